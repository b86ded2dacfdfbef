// The two monitor threads: the tester monitor on a 2 s cycle and the process monitor on a 1 s
// cycle, each sleeping what is left of its period until a stop request wakes it.
#include <algorithm>

#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/TesterAddresses.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/HostIpConfig.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/ProcessList.h"
#include "platform/ThreadTopLevel.h"
#include "tester/ITestProgramLink.h"
#include "tester/ITesterAccess.h"
#include "wire/LinkArea.h"
#include "wire/SearchFrames.h"

namespace {

constexpr std::uint64_t kTesterMonitorPeriodMs = 2000;
constexpr std::uint64_t kProcessMonitorPeriodMs = 1000;
// The default-address probe runs every sixth tester-monitor cycle.
constexpr int kProbeEvery = 6;
constexpr char kKivaImage[] = "Kiva.exe";
constexpr char kZentrimaxImage[] = "Zentrimax.exe";

// The rest of the period, cut short by StopThreads (which notifies after raising the flag).
void SleepRestOfPeriod(platform::CStopSleep& sleep, std::uint64_t start, std::uint64_t period,
                       const std::atomic<int>& stop) {
    const std::uint64_t elapsed = platform::TickCount() - start;
    if (elapsed < period)
        sleep.SleepFor(stop, period - elapsed);
}

}  // namespace

int CEngine::TesterMonitorThreadProc(CEngine* pEngine) {
    pEngine->m_nProbeRound.store(0);
    while (!pEngine->m_bStopTesterMonitor.load()) {
        std::uint64_t start = platform::TickCount();
        if (pEngine->m_bMonitorEnabled.load())
            platform::RunCaught("tester monitor", [pEngine] { pEngine->TesterMonitorCycle(); });
        SleepRestOfPeriod(pEngine->m_MonitorSleep, start, kTesterMonitorPeriodMs,
                          pEngine->m_bStopTesterMonitor);
    }
    pEngine->m_pTesterMonitorThread.m_bRunning.store(0);
    pEngine->m_evTesterMonitorDone.Set();
    return 1;
}

int CEngine::ProcessMonitorThreadProc(CEngine* pEngine) {
    platform::RunCaught("process monitor", [pEngine] { pEngine->OpenChosenCardAtStart(); });
    while (!pEngine->m_bStopMonitors.load()) {
        pEngine->m_nRoundStart = platform::TickCount();
        bool bGoOn = true;
        platform::RunCaught("process monitor",
                            [pEngine, &bGoOn] { bGoOn = pEngine->ProcessMonitorCycle(); });
        if (!bGoOn)
            break;  // the program is closing
        pEngine->SleepUntilNextCycle();
    }
    pEngine->m_pProcessMonitorThread.m_bRunning.store(0);
    pEngine->m_evProcessMonitorDone.Set();
    return 1;
}

void CEngine::SleepUntilNextCycle() {
    for (;;) {
        const std::uint64_t elapsed = platform::TickCount() - m_nRoundStart;
        if (elapsed >= kProcessMonitorPeriodMs)
            return;
        m_MonitorSleep.SleepFor(m_bStopMonitors, m_bAdapterChanged,
                                kProcessMonitorPeriodMs - elapsed);
        if (m_bStopMonitors.load())
            return;
        // A card that lost its carrier or address is marked now, not at the next cycle.
        if (m_bAdapterChanged.exchange(0) && RunState().m_nComSub.load() == 0)
            platform::RunCaught("process monitor", [this] { WatchChosenCard(ViewBridge()); });
    }
}

void CEngine::OnAdapterChange() {
    m_bAdapterChanged.store(1);
    m_MonitorSleep.Notify();
}

std::vector<std::string> CEngine::RunningTestPrograms() const {
    std::lock_guard<std::mutex> lock(m_ProcessWatchLock);
    return m_ProcessWatch.ImagesRunning({kKivaImage, kZentrimaxImage});
}

void CEngine::TesterMonitorCycle() {
    ITesterAccess* pTesters = TesterAccess();
    const CAgingResult aging = m_Tables.Age();

    // Default addresses: every sixth cycle each one is probed over the tester channel, unless a
    // tester that answers the search already sits there. A flagged entry stays counted.
    int notUpgraded = 0;
    if (IsProbeEnabled() && !IsTestSoftwareWorking()) {
        if (m_nProbeRound.load() == 0) {
            const std::vector<CDefaultEntry> entries = m_Tables.CopyDefaultList();
            for (std::size_t i = 0; i < entries.size() && !m_bStopTesterMonitor.load(); ++i) {
                const CDefaultEntry& entry = entries[i];
                if ((entry.strAddress == kDefaultTesterIp1 && aging.bHasIp1) ||
                    (entry.strAddress == kDefaultTesterIp2 && aging.bHasIp2)) {
                    m_Tables.SetDefaultFlag(i, entry.strAddress, 0);
                } else if (entry.nFlag == 1) {
                    ++notUpgraded;
                } else if (!IsPeerAddressText(entry.strAddress)) {
                    // An empty entry reads as 0.0.0.0, which Linux connects to this host.
                    m_Tables.SetDefaultFlag(i, entry.strAddress, 0);
                } else {
                    const bool answers = pTesters && pTesters->TryConnect(entry.strAddress) > 0;
                    m_Tables.SetDefaultFlag(i, entry.strAddress, answers ? 1 : 0);
                    notUpgraded += answers ? 1 : 0;
                }
            }
        }
        m_nProbeRound.store((m_nProbeRound.load() + 1) % kProbeEvery);
    }
    m_nDeviceCount.store(aging.nAlive + notUpgraded);
    m_nNotUpgradedCount.store(notUpgraded);

    if (m_nDeviceCount.load() > 0)
        RefreshBinding(false, true);

    // Row 0 of the address-state table counts down, so that hosts not heard from become free.
    std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
    for (std::size_t host = 2; host < 256; ++host)
        if (m_AddrState[0][host] != 0)
            --m_AddrState[0][host];
}

void CEngine::OpenChosenCardAtStart() {
    if (!IsCardSearch() &&
        SelectedAdapterHasAddress(*m_AdapterInventory.AdapterConfig(), CurrentAdapterCopy()) == 1)
        OpenSelectedCard();
}

// One second of the process monitor: the search request and the link thread, the test program's
// monitoring switch, the chosen card and its link, and the test programs themselves.
bool CEngine::ProcessMonitorCycle() {
    IViewBridge* pView = ViewBridge();
    SendSearchAndKeepLinkThread();
    if (ReadMonitoringSwitch() == 0)
        WatchChosenCard(pView);
    if (!WatchTestPrograms()) {
        CloseWithTestPrograms(pView);
        return false;
    }
    return true;
}

void CEngine::SendSearchAndKeepLinkThread() {
    SendSearchRequest(search::SEARCH_QUERY);
    ITestProgramLink* pLink = TestProgramLink();
    if (pLink && !pLink->IsLinkThreadRunning())
        pLink->StartLinkThread();
}

int CEngine::ReadMonitoringSwitch() {
    ITesterAccess* pTesters = TesterAccess();
    const int comSub = pTesters ? pTesters->ReadQvaConfig() : 0;
    RunState().m_nComSub.store(comSub);
    if (comSub != 0) {
        m_bMonitorEnabled.store(0);
        if (ITestProgramLink* pLink = TestProgramLink())
            pLink->SetWordCenter(linkarea::kCenterNormal);
    } else {
        m_bMonitorEnabled.store(1);
    }
    return comSub;
}

bool CEngine::ChosenCardVanished() {
    // The chosen card is followed by its setting id wherever the enumeration now puts it;
    // when it is not listed any more it was taken out, whatever other cards remain.
    const bool hadCard = CurrentAdapterCopy().settingId[0] != '\0';
    try {
        return m_AdapterInventory.ReselectChosenAdapter() < 0 && hadCard;
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);  // only a found card is saved, so it is still there
    }
    return false;
}

CEngine::CCardState CEngine::LookAtChosenCard() {
    CCardState state;
    state.mark = m_AdapterInventory.ChangeMark();
    state.bVanished = ChosenCardVanished();
    state.bListed = m_AdapterInventory.GetCount() > 0 || state.bVanished;
    if (state.bListed) {
        // A vanished card is a lost link too: its testers are out of reach just the same. So
        // is a card without carrier: Linux keeps its static address, and another live card
        // (Wi-Fi) keeps the machine's network alive.
        state.bAlive = !state.bVanished && m_AdapterInventory.GetNetworkAliveState() != 0 &&
                       platform::InterfaceHasCarrier(CurrentAdapterCopy().settingId);
        state.bHasAddress =
            !state.bVanished && SelectedAdapterHasAddress(*m_AdapterInventory.AdapterConfig(),
                                                          CurrentAdapterCopy()) == 1;
    }
    return state;
}

void CEngine::WatchChosenCard(IViewBridge* pView) {
    // The last look stands until the adapters change: the system is asked again only when its
    // watch reports a change, a change was made here, or the look is getting old.
    if (!m_AdapterInventory.IsUnchangedSince(m_KeptCardState.mark))
        m_KeptCardState = LookAtChosenCard();
    const CCardState& card = m_KeptCardState;
    if (card.bListed && (!card.bAlive || !card.bHasAddress) && m_bLinkDown.load() == 0)
        MarkLinkLost(pView);
    const bool alive = !card.bListed || card.bAlive;
    if (alive) {
        if (!m_pCaptureThread.IsRunning() && m_bStopCapture.load() == 0)
            OpenSelectedCard();
        if (card.bListed && card.bHasAddress && m_bLinkDown.load() == 1)
            MarkLinkBack();
    }
    if (ITestProgramLink* pLink = TestProgramLink())
        pLink->SetAliveMark();
}

void CEngine::MarkLinkLost(IViewBridge* pView) {
    ITestProgramLink* pLink = TestProgramLink();
    if (pLink)
        pLink->SetWordCenter(linkarea::kCenterLinkDown);
    m_Tables.ClearOnLinkLoss();
    m_bLinkDown.store(1);
    if (pLink)
        pLink->SetZentrimaxWorking(false);
    if (pView)
        pView->PostViewMessage(WM_REFRESH_DEVICE_LIST);
}

void CEngine::MarkLinkBack() {
    m_bMonitorEnabled.store(1);
    m_nProbeRound.store(0);
    if (ITestProgramLink* pLink = TestProgramLink())
        pLink->SetWordCenter(linkarea::kCenterNormal);
    m_bLinkDown.store(0);
}

bool CEngine::WatchTestPrograms() {
    const std::vector<std::string> images = RunningTestPrograms();
    const bool kiva = std::find(images.begin(), images.end(), kKivaImage) != images.end();
    const bool zentrimax = std::find(images.begin(), images.end(), kZentrimaxImage) != images.end();
    if (m_bKivaRunning.load() && !kiva)
        MarkBoundTesterInUse(0);
    m_bKivaRunning.store(kiva ? 1 : 0);
    m_bZentrimaxRunning.store(zentrimax ? 1 : 0);
    return kiva || zentrimax;
}

void CEngine::CloseWithTestPrograms(IViewBridge* pView) {
    // The test programs are gone: this program ends with them. This thread only asks the
    // others to stop and the window to close; the shutdown then waits for every thread,
    // this one included, which cannot wait for its own end.
    if (ITestProgramLink* pLink = TestProgramLink())
        pLink->SetWordZentrimax(0);
    RequestMonitorsStop();
    RequestCaptureStop();
    if (pView)
        pView->PostCloseRequest();
}
