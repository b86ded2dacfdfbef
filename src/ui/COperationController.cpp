/*
 * Turns view messages and button presses into calls on the view's dialogs, the engine and the
 * tester access. A message enters through OnViewMessage, which answers it on the spot, except for
 * the connect address, whose answer joins a queue of waiters. That change is the one job that
 * leaves the UI thread: SetConnectAddress starts a thread, the thread queues FinishConnectAddress
 * back, and this empties the queue. The text methods gather engine and link state into plain input
 * structs and leave the wording to the Build functions.
 */
#include "ui/COperationController.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "netcfg/HostIpConfig.h"
#include "platform/ThreadTopLevel.h"
#include "tester/CZentrimaxLink.h"
#include "tester/ITesterAccess.h"
#include "ui/OperationViewTexts.h"
#include "wire/SearchFrames.h"
#include "wire/TesterState.h"
#include "wire/ViewMessages.h"

namespace {

using testerstate::kGateway;
using testerstate::kIp;
using testerstate::kMask;

// offset must be at most 15: the read covers offset to offset + 3, and 15 + 3 = 18 is the last
// index of the 19 bytes.
std::array<std::uint8_t, 4> Quad(const std::array<std::uint8_t, 19>& state, std::size_t offset) {
    return {state[offset], state[offset + 1], state[offset + 2], state[offset + 3]};
}

// Taking a reference to an array of exactly four lets the compiler reject a field of another
// length or a bare pointer.
std::array<std::uint8_t, 4> Quad(const std::uint8_t (&bytes)[4]) {
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

}  // namespace

COperationController::COperationController(IOperationViewActions& view, CEngine& engine,
                                           ITesterAccess& testers, const CZentrimaxLink& link)
    : m_View(view), m_Engine(engine), m_Testers(testers), m_Link(link) {}

COperationController::~COperationController() {
    WaitForAddressWorker();
}

void COperationController::OnViewMessage(unsigned msg, CDone answer) {
    std::intptr_t result = 0;
    switch (msg) {
        case WM_SHOW_DEVICE_LIST:
            m_View.ShowTesterList();
            break;
        case WM_SHOW_CARD_LIST:
            m_View.ShowCardList();
            break;
        case WM_SHOW_TESTER_INFO:
            m_View.ShowTesterInfo();
            break;
        case WM_REFRESH_DEVICE_LIST:
            m_View.RefreshDeviceList();
            break;
        case WM_SHOW_PENDING_MESSAGE:
            m_View.ShowPendingMessage();
            break;
        case WM_CHECK_TESTER_SUBNET:
            result = CheckBoundTesterSubnet();
            break;
        case WM_TESTER_IN_USE:
            // The query goes out before the mark is set. Neither call returns anything, so the
            // answer is 1 whatever became of them.
            SendSearchQuery();
            MarkBoundTesterInUse(1);
            result = 1;
            break;
        case WM_TESTER_IDLE:
            MarkBoundTesterInUse(0);
            result = 1;
            break;
        case WM_SET_CONNECT_ADDRESS:
            // The answer now belongs to the queue of waiters, so this case returns instead of
            // breaking: the call after the switch would use a moved-from function.
            SetConnectAddress(std::move(answer));
            return;
        default:
            break;
    }
    // Calling an empty std::function throws, so a sender that wants no answer may pass an empty
    // one.
    if (answer)
        answer(result);
}

int COperationController::CheckBoundTesterSubnet() {
    return m_Engine.CheckBoundTesterSubnet();
}

void COperationController::MarkBoundTesterInUse(int state) {
    m_Engine.MarkBoundTesterInUse(state);
}

void COperationController::SendSearchQuery() {
    m_Engine.SendSearchRequest(search::SEARCH_QUERY);
}

void COperationController::SetConnectAddress(CDone done) {
    // Queued before the running check, so a request during a change still gets its answer. Two
    // requests arriving while one runs make three waiters, one thread and three calls with the
    // same result.
    if (done)
        m_AddressWaiters.push_back(std::move(done));
    if (m_bAddressChangeRunning)
        return;
    m_bAddressChangeRunning = true;
    // A finished thread stays joinable until it is joined, and assigning to a joinable std::thread
    // ends the program.
    if (m_AddressThread.joinable())
        m_AddressThread.join();  // the last change has handed over its result already
    try {
        m_AddressThread = std::thread([this] {
            // A change that throws ends as a failed one.
            std::intptr_t result = -1;
            platform::RunCaught("address change",
                                [this, &result] { result = ApplyConnectAddress(); });
            // The destructor joins this thread first; the view drops the call when it is gone.
            m_View.QueueOnUiThread([this, result] { FinishConnectAddress(result); });
        });
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "tolvar-center: no thread for the address change: %s\n", e.what());
        // No worker exists to queue the finish, so it runs right here: the running mark is cleared
        // and the waiters hear -1 before SetConnectAddress returns.
        FinishConnectAddress(-1);
    }
}

void COperationController::WaitForAddressWorker() {
    // False both before the first change and after an earlier join, so a subclass destructor and
    // the base destructor may each call this. The subclass has to wait itself because, once its
    // destructor is done, the virtual call on the worker would no longer reach its
    // ApplyConnectAddress.
    if (m_AddressThread.joinable())
        m_AddressThread.join();
}

int COperationController::ApplyConnectAddress() {
    // Evaluated on the worker, so the card is the one current when the change begins there, not
    // when the button was pressed.
    return SetStaticAddress(*m_Engine.m_AdapterInventory.AdapterConfig(),
                            m_Engine.CurrentAdapterCopy(), kDefaultDnsServer, kConnectIp,
                            kConnectMask, kConnectGateway);
}

void COperationController::FinishConnectAddress(std::intptr_t result) {
    m_bAddressChangeRunning = false;
    std::vector<CDone> waiters;
    // The mark is cleared and the queue emptied before the first call. A waiter that asks for the
    // address again therefore starts a new change, and its push_back cannot disturb the loop
    // below.
    waiters.swap(m_AddressWaiters);
    for (const auto& done : waiters)
        done(result);
}

std::string COperationController::TestConnect() {
    // Lives until the function returns, so the pause covers the whole connection attempt.
    CProbePause pause(&m_Engine);
    const std::array<std::uint8_t, 4> boundIp = m_Engine.Tables().BoundTester().ip;
    return m_Testers.TryConnect(FormatIp(boundIp)) != 0 ? kConnectSucceeded : kConnectFailed;
}

void COperationController::SelectFirstCard() {
    try {
        m_Engine.m_AdapterInventory.SelectAdapter(true, 0);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
}

void COperationController::SelectCard(int index) {
    // Stored before the call that can throw, and the catch does not take it back: that is how the
    // choice survives a refused configuration file.
    m_Engine.m_nSelectedAdapter.store(index);
    try {
        m_Engine.m_AdapterInventory.SelectAdapter(false, index);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
}

std::string COperationController::MonitorStateText() const {
    CMonitorStateInput in;
    // One copy supplies both address and description, so the two belong to the same card even if
    // another is chosen meanwhile.
    const NetCardInfo card = m_Engine.CurrentAdapterCopy();
    in.cardIp = Quad(card.addresses[0]);
    // strnlen stops at the field's size, so a description that fills it without a closing null is
    // not read past its end.
    in.strCardDescription =
        std::string(card.description, strnlen(card.description, sizeof(card.description)));
    // Address and MAC come from one copy and so describe the same tester.
    const CBoundTester bound = m_Engine.Tables().BoundTester();
    in.boundIp = bound.ip;
    in.boundMac = bound.mac;
    in.bBound = m_Engine.m_bBound.load() != 0;
    in.bKivaRunning = m_Engine.m_bKivaRunning.load() != 0;
    in.testerIp = Quad(m_Engine.TesterStateCopy(), kIp);
    in.nInSubnet = m_Engine.m_AdapterInventory.IsTesterInAdapterSubnet();
    return BuildMonitorStateText(in);
}

std::string COperationController::CardDetailsText() const {
    std::vector<NetCardInfo> cards;
    for (int i = 0; i < m_Engine.m_AdapterInventory.GetCount(); ++i)
        cards.push_back(m_Engine.m_AdapterInventory.GetRecordCopy(i));
    return BuildCardDetailsText(cards);
}

std::string COperationController::BindingInformationLine() const {
    CBindingInfoInput in;
    // Address, mask and gateway are cut from a single copy, as are the four link words below, so a
    // change in between cannot mix old and new values within either group.
    const CTesterState state = m_Engine.TesterStateCopy();
    in.testerIp = Quad(state, kIp);
    in.testerMask = Quad(state, kMask);
    in.testerGateway = Quad(state, kGateway);
    in.boundMac = m_Engine.Tables().BoundMac();
    in.strConnectIp = m_Engine.RunState().GetConnectIP();
    const linkarea::LinkBytes link = m_Link.CurrentCopy();
    in.nWordZentrimax = link[linkarea::kOffWordZentrimax];
    in.nWordCenter = link[linkarea::kOffWordCenter];
    in.nZMStart = link[linkarea::kOffZMStart];
    in.nZMStop = link[linkarea::kOffZMStop];
    return BuildBindingInfoLine(in);
}
