// The engine's operations for the components beside it: the card open with its message, the
// in-use mark of the bound tester, the tester channel's fallback binding and the subnet check of
// the view message and the link command.
#include "common/AddressText.h"
#include "common/CaptureRightText.h"
#include "common/OperatorNotice.h"
#include "common/TesterAddresses.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/AppDirectory.h"
#include "platform/Signals.h"
#include "tester/ITestProgramLink.h"
#include "wire/TesterState.h"

void CEngine::TellOperator(const std::string& text) const {
    if (IOperatorNotice* pNotice = m_pNotice.load())
        pNotice->Tell(text);
}

bool CEngine::IsTestSoftwareWorking() const {
    ITestProgramLink* pLink = TestProgramLink();
    return pLink && pLink->IsZentrimaxWorking();
}

bool CEngine::HasCaptureRight() const {
    return platform::HasCaptureRight();
}

int CEngine::OpenSelectedCard() {
    const int r = StartSelectedCapture(m_nSelectedAdapter.load());
    // Only a refused open (-5) is the operator's business: the others are passing states.
    if (r == -5)
        TellOperator(BuildCardOpenFailedText(HasCaptureRight(), platform::GetExecutablePath()));
    return r;
}

void CEngine::MarkBoundTesterInUse(int state) {
    m_Tables.MarkBoundTesterInUse(state);
}

void CEngine::BindFallbackAddress(const std::string& address) {
    // Records it as the bound tester, with no known MAC, and publishes it to "DeviceIP".
    BindTester(RunState(), address, nullptr, &kPlaceholderMac);
}

int CEngine::CheckBoundTesterSubnet() {
    if (IsBoundTesterSilent())
        return 0;
    const CTesterState state = TesterStateCopy();
    const NetCardInfo card = CurrentAdapterCopy();
    IViewBridge* pView = ViewBridge();
    if (state[testerstate::kIp] == 0 || card.addresses[0][0] == 0 || !pView ||
        !pView->DeviceListExists())
        return -1;
    const CSubnetRepair repair = RepairSubnet(RunState(), true);
    if (repair.nResult == 1)
        return 1;
    // Only an operator who chose the tester by hand is offered the move (RepairTester decides).
    if (repair.pcChange)
        pView->OfferPcChange(*repair.pcChange);
    return 0;
}
