// The engine's operations for the components beside it: the card open with its message, the
// in-use mark of the bound tester, the tester channel's fallback binding and the subnet check of
// the view message and the link command.
#include "common/AddressText.h"
#include "common/CaptureRightText.h"
#include "common/OperatorNotice.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/AppDirectory.h"
#include "platform/Signals.h"
#include "tester/CTesterChannel.h"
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
    std::lock_guard<std::mutex> lock(m_TablesLock);
    for (auto& record : m_TesterTable.items()) {
        std::array<std::uint8_t, 6> mac{};
        ParseAddressText(record->m_strMac, mac);
        if (mac == m_BoundMac)
            record->m_nStatus = state;
    }
}

void CEngine::BindFallbackAddress(const std::string& address) {
    RunState().SetConnectIP(address);
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        ParseAddressText(CTesterChannel::kPlaceholderMac, m_BoundMac);
    }
    // Records it as the bound tester and publishes it to "DeviceIP".
    BindTester(address, nullptr);
}

int CEngine::CheckBoundTesterSubnet() {
    if (IsBoundTesterSilent())
        return 0;
    const std::array<std::uint8_t, 19> state = TesterStateCopy();
    const NetCardInfo card = CurrentAdapterCopy();
    IViewBridge* pView = ViewBridge();
    if (state[testerstate::kIp] == 0 || card.addresses[0][0] == 0 || !pView ||
        !pView->DeviceListExists())
        return -1;
    bool bOfferPcChange = false;
    if (RepairSubnet(true, &bOfferPcChange) == 1)
        return 1;
    // Only an operator who chose the tester by hand is asked to move the PC.
    if (bOfferPcChange && RunState().m_nManualSelect.load() != 0)
        pView->OfferPcChange();
    return 0;
}
