#pragma once
// The engine: capture on the chosen card, the tables of testers and other PCs, the binding state
// and the three worker threads (capture, process monitor, tester monitor).
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "capture/CRelayDevice.h"
#include "capture/CTesterTables.h"
#include "capture/ICaptureSource.h"
#include "common/RunState.h"
#include "engine/SubnetRepair.h"
#include "netcfg/CAdapterInventory.h"
#include "netcfg/NetCardInfo.h"
#include "platform/Event.h"
#include "platform/ProcessList.h"
#include "platform/WakeUp.h"

class CEngine;
class CRunState;
class IViewBridge;
class IOperatorNotice;
class ITestProgramLink;
class ITesterAccess;

// One worker thread: the thread object is "running" while its flag is set; the procedure clears
// the flag itself on leaving, as the stop protocol expects.
struct CWorkerThread {
    std::atomic<int> m_bRunning{0};

    bool IsRunning() const { return m_bRunning.load() != 0; }
    // Starts proc(pEngine); false when the thread could not be created.
    bool Start(int (*proc)(CEngine*), CEngine* pEngine);
    // Waits for the thread's end; false, leaving it to a later Join, when called on the thread
    // itself.
    bool Join();
    // Forgets a thread after its wait: joins it if it has ended, otherwise lets it finish alone.
    void Forget();
    ~CWorkerThread() { Forget(); }

private:
    std::mutex m_Lock;  // guards m_Thread against a start and a stop from two threads
    std::thread m_Thread;
};

class CEngine : private IAdapterInventoryHost {
public:
    static constexpr unsigned kCaptureStopWaitMs = 1500;
    static constexpr unsigned kProcessMonitorStopWaitMs = 1200;
    static constexpr unsigned kTesterMonitorStopWaitMs = 2100;
    static constexpr unsigned kLinkThreadStopWaitMs = 1500;
    // StartCapture's results beside 1 (open) and -1 to -10: the card refused non-blocking reads,
    // or the capture thread of the previous open did not end within its stop wait (it then goes
    // on reading the handle that stays open).
    static constexpr int kNonBlockingRefused = ICaptureSource::kNonBlockingRefused;
    static constexpr int kCaptureThreadStuck = -12;

    // Captures through libpcap.
    CEngine();
    // Captures through the source given (not null), which the engine shares with its owner.
    explicit CEngine(std::shared_ptr<ICaptureSource> pCaptureSource);
    virtual ~CEngine();
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // What the engine uses of the components beside it, handed in by the composition root
    // before the threads start. The view is null until it registers and while none exists; the
    // link, the tester access and the notice are null only in tests that leave them out.
    void SetViewBridge(IViewBridge* pView) { m_pView.store(pView); }
    IViewBridge* ViewBridge() const { return m_pView.load(); }
    void SetTestProgramLink(ITestProgramLink* pLink) { m_pLink.store(pLink); }
    ITestProgramLink* TestProgramLink() const { return m_pLink.load(); }
    void SetTesterAccess(ITesterAccess* pTesters) { m_pTesters.store(pTesters); }
    ITesterAccess* TesterAccess() const { return m_pTesters.load(); }
    void SetOperatorNotice(IOperatorNotice* pNotice) { m_pNotice.store(pNotice); }
    // The run state shared with the dialogs and the link; an engine left alone has its own.
    void SetRunState(CRunState& runState) { m_pRunState = &runState; }
    CRunState& RunState() const { return *m_pRunState; }

    // ---- operations the root and the views call (EngineServices.cpp) ----
    // The text goes to the operator's message dialog (dropped without a notice).
    void TellOperator(const std::string& text) const;
    // Capture on the chosen card; -5 tells the operator, with the reason and the remedy when the
    // capture right is missing. Touches no window.
    int OpenSelectedCard();
    // Sets the status of every tester record whose MAC is the bound MAC (1 in use, 0 idle).
    void MarkBoundTesterInUse(int state);
    // An address that the tester channel took from "DeviceIP" (or the default) for want of a
    // given one: it becomes the connect address and the bound tester, with the placeholder MAC.
    void BindFallbackAddress(const std::string& address);
    // Message 206 and command 3 of the link: 0 while the bound tester is silent, the subnet
    // repair's result while the device list exists and both the tester and the card have an
    // address, else -1. A repair that could not move the tester lets the device list offer to
    // move the PC.
    int CheckBoundTesterSubnet();
    // Card-search: set while the start-up binding looks for the configured card.
    bool IsCardSearch() const { return m_bCardSearch.load() != 0; }
    void SetCardSearch(bool searching) { m_bCardSearch.store(searching ? 1 : 0); }
    // Bound-tester-silent: the last binding pass did not find the bound tester.
    bool IsBoundTesterSilent() const { return m_bBoundTesterSilent.load() != 0; }
    void SetBoundTesterSilent(bool silent) { m_bBoundTesterSilent.store(silent ? 1 : 0); }
    // Whether the test program works with the bound tester (the link's flag; false without one).
    bool IsTestSoftwareWorking() const;

    void StartEngine();
    int StartCapture(int index);
    // Stops the capture thread, with bWithMonitors also the monitors, the link thread and the
    // tester controller's exchanges, and returns once the threads have ended (the stop time is kept
    // for the status). 1 when each ended within its wait.
    int StopThreads(bool bWithMonitors);

    static int CaptureThreadProc(CEngine* pEngine);
    static int ProcessMonitorThreadProc(CEngine* pEngine);
    static int TesterMonitorThreadProc(CEngine* pEngine);

    // Frame decoding and discovery; called on the capture thread for every frame.
    int HandleFrame(std::span<const std::uint8_t> frame, const CFrameHeader* header);

    std::string StopTimeText() const;
    bool IsCaptureOpen() const;
    bool IsCaptureThreadRunning() const { return m_pCaptureThread.IsRunning(); }
    bool IsProcessMonitorRunning() const { return m_pProcessMonitorThread.IsRunning(); }
    bool IsTesterMonitorRunning() const { return m_pTesterMonitorThread.IsRunning(); }
    // Frames handed to HandleFrame since the engine was built.
    std::uint64_t FramesHandled() const { return m_nFramesHandled.load(); }
    // Name of the capture device last opened (empty when none).
    std::string OpenDeviceName() const;
    // Injects a whole frame on the open capture; false when none is open or the send failed.
    bool InjectFrame(std::span<const std::uint8_t> frame);
    // The capture driver: its counters, the last open status and error text.
    ICaptureSource& CaptureSource() const { return *m_pCaptureSource; }

    // ---- adapter inventory ----
    // Fills the inventory from the capture devices when the configuration service listed no
    // usable adapter; returns the last MAC read. Called inside a rebuild of the inventory.
    std::string FillInventoryFromDevices();
    // ---- end of adapter inventory ----

    // ---- discovery and tables ----
    // The tester tables (testers, other PCs, default addresses, the bound tester and the search
    // request and reply that carry it) with their own lock.
    CTesterTables& Tables() { return m_Tables; }
    const CTesterTables& Tables() const { return m_Tables; }

    // Index 0..3 of the subnet-prefix entry equal to the three bytes, or -1; unused (all-zero)
    // entries never match. The member form takes the adapter lock.
    static int FindSubnetIndex(const std::array<std::uint8_t, 13>& table,
                               std::span<const std::uint8_t, 3> prefix);
    int FindSubnetIndex(std::span<const std::uint8_t, 3> prefix) const;

    // Sends a search request for SEARCH_QUERY (0) or SEARCH_SET_ADDRESS (3); nonzero when the
    // frame was injected. A set-address request whose new address starts 0.0 is not sent.
    int SendSearchRequest(int type);
    // Keeps the set-address target and sends a set-address request when the new address's first
    // byte is non-zero; nonzero when the frame was injected.
    int SendSetAddressRequest(const std::array<std::uint8_t, 6>& target,
                              const std::array<std::uint8_t, 4>& ip,
                              const std::array<std::uint8_t, 4>& mask,
                              const std::array<std::uint8_t, 4>& gateway);
    // Wraps the 32-byte payload in the request frame from the chosen card and injects it:
    // 1 when the capture library took it, 0 without an open capture or when it refused.
    int SendSearchFrame(std::span<const std::uint8_t, 32> payload);
    // A captured frame to 224.0.0.252 whose payload holds "TOLVAR"; the sender's address and MAC
    // come from the tables' last reply, where HandleFrame put the frame's own header values.
    void HandleDiscoveryFrame(std::span<const std::uint8_t, 4> destination,
                              std::string_view payloadText);

    // CONNECTDEVICE/DeviceIPDefault to the default address list and back; the save reports a
    // refused write and returns false.
    void LoadDefaultAddressList();
    bool SaveDefaultAddressList();

protected:
    // The PC sent from an address that its card record does not list: the card's addresses
    // changed, so the inventory is read again.
    virtual void OnUnlistedOwnAddress();

public:
    // ---- end of discovery and tables ----

    // ---- binding and reachability ----
    // Makes the tester the bound one: its address becomes the run's connect address, the bound
    // address and the published record (from the record, or the address text alone), pMac the
    // bound MAC when given; then "DeviceIP" and, on a new address, the device list's mark.
    void BindTester(CRunState& run, const std::string& address, const CRelayDevice* pRecord,
                    const std::array<std::uint8_t, 6>* pMac);
    static std::array<std::uint8_t, 6> MacOf(const CRelayDevice& record);
    // Chooses the card (start-up) and/or decides the bound tester (tester monitor).
    void RefreshBinding(bool bChooseCard, bool bBindTester);
    // The repair of one tester's subnet, the bound one or not; the binding stays as it is. Not
    // interactive, nothing is done while another PC searches or the test program works. A tester
    // with a real MAC outside the card's subnets is told to move into the card's first subnet;
    // for one without, an interactive repair under the operator's own choice proposes an
    // address for the PC.
    CSubnetRepair RepairTester(const CRunState& run, const CRepairTarget& tester,
                               bool bInteractive);
    static CRepairTarget RepairTargetOf(const CRelayDevice& record);
    // RepairTester for the bound tester, which is bound again at its new address when it moved.
    CSubnetRepair RepairSubnet(CRunState& run, bool bInteractive);
    // First host number 2..254 not heard from in row 0 and not the card's own; -1 when none.
    int FreeHostNumber() const;
    // A copy of the published record: address, mask, gateway, MAC, status.
    CTesterState TesterStateCopy() const;
    NetCardInfo CurrentAdapterCopy() const;

protected:
    // Asks the system to resolve the tester's address on the link (answer not used). Virtual so
    // that tests without a lab do not send.
    virtual void ResolveNeighbour(const std::array<std::uint8_t, 4>& ip);
    // The image names of the running test programs, once per process; virtual so that tests
    // choose which run.
    virtual std::vector<std::string> RunningTestPrograms() const;
    // OpenSelectedCard's capture start and its question whether the program may capture at all;
    // virtual so that tests choose the outcome without a card.
    virtual int StartSelectedCapture(int index) { return StartCapture(index); }
    virtual bool HasCaptureRight() const;

public:
    // ---- Members, in the order of the engine's description ----
    std::string m_strStopTime;
    // Tells the inventory and the process monitor of changes to the adapters; declared before
    // the inventory, which holds on to it.
    std::unique_ptr<IAdapterChangeWatch> m_pAdapterWatch = CreatePlatformAdapterChangeWatch();
    CAdapterInventory m_AdapterInventory{this};
    // The inventory's chosen card and position, under the names the engine's code reads them by
    // (the card guarded by the adapter lock).
    NetCardInfo& m_CurrentAdapter = m_AdapterInventory.m_ChosenCard;
    std::atomic<int>& m_nSelectedAdapter = m_AdapterInventory.m_nSelectedPosition;
    std::atomic<int> m_bLinkDown{0};

    std::atomic<int> m_nNotUpgradedCount{0};
    std::atomic<int> m_bListRefresh{0};
    std::atomic<int> m_nProbeRound{0};

    std::atomic<int> m_bBound{0};
    std::atomic<int> m_nDeviceCount{0};

    std::atomic<int> m_bStopMonitors{0};
    std::atomic<int> m_bStopCapture{0};
    std::atomic<int> m_bStopTesterMonitor{0};
    CWorkerThread m_pProcessMonitorThread;
    CWorkerThread m_pCaptureThread;
    CWorkerThread m_pTesterMonitorThread;
    // The default-address probe runs only while no one holds a CProbePause.
    bool IsProbeEnabled() const { return m_nProbePauses.load() == 0; }
    std::atomic<int> m_nProbePauses{0};
    std::atomic<int> m_bMonitorEnabled{1};
    platform::CAutoResetEvent m_evCaptureDone;
    platform::CAutoResetEvent m_evProcessMonitorDone;
    platform::CAutoResetEvent m_evTesterMonitorDone;
    std::uint64_t m_nRoundStart = 0;
    std::atomic<int> m_bKivaRunning{1};
    std::atomic<int> m_bZentrimaxRunning{1};

    // The inventory's subnet prefixes of the chosen card, guarded by the adapter lock
    // (m_AdapterInventory.Lock()) together with m_CurrentAdapter.
    std::array<std::uint8_t, 13>& m_SubnetPrefix = m_AdapterInventory.m_SubnetPrefix;
    std::array<std::array<std::uint8_t, 256>, 4> m_AddrState{};

private:
    // The inventory's questions: the capture devices when no adapter was listed, and the bound
    // tester's subnet.
    void FillInventoryFallback() override;
    void CurrentTesterSubnet(std::uint8_t address[4], std::uint8_t mask[4]) const override;

    // One cycle of each monitor's work; ProcessMonitorCycle returns false when the program is
    // being closed and the thread must end without signalling its event.
    void TesterMonitorCycle();
    bool ProcessMonitorCycle();
    // The process monitor's steps; those that reach the view get it once per cycle (null
    // without one). A search request, and the link thread started when it is not running.
    void SendSearchAndKeepLinkThread();
    // Com_Sub of the test program's configuration, published; non-zero switches the tester
    // monitor's work off.
    int ReadMonitoringSwitch();
    // Follows the chosen card; on a lost link empties the tables, on its return resumes.
    void WatchChosenCard(IViewBridge* pView);
    // What a look at the chosen card found; kept by the process monitor until the adapters change.
    struct CCardState {
        CAdapterChangeMark mark;  // taken before the look
        bool bVanished = false;
        bool bListed = false;  // there was anything to look at
        bool bAlive = true;
        bool bHasAddress = false;
    };
    CCardState LookAtChosenCard();
    CCardState m_KeptCardState;  // the process monitor's own
    // The watch's report: the process monitor looks at the card at once.
    void OnAdapterChange();
    std::atomic<int> m_bAdapterChanged{0};
    // The process monitor's sleep until its next cycle; a change of the adapters cuts it short
    // for a look at the card alone.
    void SleepUntilNextCycle();
    // The inventory read again; true when the chosen card is no longer listed.
    bool ChosenCardVanished();
    void MarkLinkLost(IViewBridge* pView);
    void MarkLinkBack();
    // Notes which test programs run; false when neither does.
    bool WatchTestPrograms();
    // Asks every thread to stop and the window to close.
    void CloseWithTestPrograms(IViewBridge* pView);
    mutable std::mutex m_ProcessWatchLock;
    mutable platform::CProcessImageWatch m_ProcessWatch;
    // Before the first process-monitor cycle: open the chosen card when it has an address.
    void OpenChosenCardAtStart();

    // ---- discovery and tables: the repair rules of the binding come in these three ----
    // A known tester replied: rule A (a tester that uses one of the PC's addresses).
    void ApplyAddressInUseRule(const CRelayDevice& tester, const CReplyOrigin& origin);
    // The bound tester replied: rule B (refresh of the binding and its subnet repair).
    void ApplyBoundTesterRule(const CRelayDevice& tester, const CReplyOrigin& origin);
    // A tester was seen for the first time: rule C (a new tester outside the PC's subnets).
    void ApplyNewTesterRule(const CRelayDevice& tester, const CReplyOrigin& origin);
    // Byte 31 of a query: the link's mode while the test program works with the tester, else 1.
    std::uint8_t QueryModeByte() const;

    // ---- RefreshBinding's steps ----
    // The card saved in the configuration, found by its MAC; false when none is saved or found.
    bool ChooseSavedCard();
    // The first card that is neither wireless nor virtual, saved as the choice.
    void ChooseFirstWiredCard();
    void SelectCard(int index);
    // m_bBound and the bound-tester-silent flag (its opposite).
    void SetBoundState(bool bBound);
    // Several testers: the one whose MAC the configuration names, when it is there.
    void BindConfiguredTester(CRunState& run);
    // At most one tester: the first record, else a flagged default address.
    void BindOnlyTester(CRunState& run);
    void BindRecordAndRepair(CRunState& run, const CRelayDevice& record);
    // WordCenter from the card-search and bound-tester-silent flags.
    void PublishWordCenter();

    // ---- subnet repair's steps ----
    // Sends the set-address request into the card's first subnet; false when no address is free.
    bool SendTesterIntoCardSubnet(const CRepairTarget& tester, CSubnetRepair* pResult);
    CPcChange PcChangeFor(const CRepairTarget& tester) const;

    CTesterTables m_Tables;

    // The open card. Its reader, held by the capture thread, keeps the card's handle while it
    // reads, so a restart never closes a handle under a reader that missed its stop wait.
    const std::shared_ptr<ICaptureSource> m_pCaptureSource;
    mutable std::mutex m_StopTimeLock;
    // One StartCapture at a time (the view and the process monitor both call it); the capture
    // thread never takes it, so its wait for that thread cannot deadlock.
    std::mutex m_StartCaptureLock;
    std::atomic<IViewBridge*> m_pView{nullptr};
    std::atomic<ITestProgramLink*> m_pLink{nullptr};
    std::atomic<ITesterAccess*> m_pTesters{nullptr};
    std::atomic<IOperatorNotice*> m_pNotice{nullptr};
    CRunState m_OwnRunState;
    CRunState* m_pRunState = &m_OwnRunState;
    std::atomic<int> m_bCardSearch{0};
    std::atomic<int> m_bBoundTesterSilent{0};
    std::atomic<std::uint64_t> m_nFramesHandled{0};
    // The threads block until there is work and are woken by a stop request: the capture thread
    // waits on the card's descriptor and m_CaptureWake, the monitors sleep their periods on
    // m_MonitorSleep. Raise/Notify follow the store of the stop flag.
    platform::CWakeUp m_CaptureWake;
    platform::CStopSleep m_MonitorSleep;
    void RequestCaptureStop();
    // Raises the monitors' stop flags and asks the link to end its thread and the tester access its
    // exchanges; waits for nothing.
    void RequestMonitorsStop();
    // Asks the capture thread to end and waits for it; false when it still runs after the wait
    // (its thread object is then kept). Called under m_StartCaptureLock.
    bool StopCaptureThread();
    // The capture thread's reading loop; CaptureThreadProc adds the exit path.
    int CaptureLoop();

    void SetStopTime(std::uint64_t elapsedMs);
    void CloseCapture();
    // Opens the device and sets the filter; a StartCapture result code (1 on success).
    int OpenDevice(const CCaptureDevice& device);
};

// Holds the default-address probe off for its life, for a command or a repair that uses a tester
// channel itself. Holders are counted: the probe runs again only once the last one has gone, so
// one owner never switches it back on while another still needs it off. A null engine holds
// nothing.
class CProbePause {
public:
    explicit CProbePause(CEngine* pEngine) : m_pEngine(pEngine) {
        if (m_pEngine)
            m_pEngine->m_nProbePauses.fetch_add(1);
    }
    ~CProbePause() {
        if (m_pEngine)
            m_pEngine->m_nProbePauses.fetch_sub(1);
    }
    CProbePause(const CProbePause&) = delete;
    CProbePause& operator=(const CProbePause&) = delete;

private:
    CEngine* m_pEngine;
};
