#pragma once
// The engine: capture on the chosen card, the tables of testers and other PCs, the binding state
// and the three worker threads (capture, process monitor, tester monitor).
#include <pcap/pcap.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "capture/CRelayDevice.h"
#include "netcfg/CNetAnalysis.h"
#include "netcfg/NetCardInfo.h"
#include "platform/Event.h"

class IViewBridge;

// One worker thread: the thread object is "running" while its flag is set; the procedure clears
// the flag itself on leaving, as the stop protocol expects.
struct CWorkerThread {
    std::thread m_Thread;
    std::atomic<int> m_bRunning{0};

    bool IsRunning() const { return m_bRunning.load() != 0; }
    // Forgets a thread after its wait: joins it if it has ended, otherwise lets it finish alone.
    void Forget();
    ~CWorkerThread();
};

class CWinpcapCapture {
public:
    static constexpr unsigned kDefaultListSize = 260;
    static constexpr unsigned kCaptureStopWaitMs = 1500;
    static constexpr unsigned kProcessMonitorStopWaitMs = 1200;
    static constexpr unsigned kTesterMonitorStopWaitMs = 2100;
    static constexpr unsigned kLinkThreadStopWaitMs = 1500;

    CWinpcapCapture();
    virtual ~CWinpcapCapture();
    CWinpcapCapture(const CWinpcapCapture&) = delete;
    CWinpcapCapture& operator=(const CWinpcapCapture&) = delete;

    // The operation view's side, as far as the engine needs it; null until the view registers.
    void SetViewBridge(IViewBridge* pView) { m_pView.store(pView); }
    IViewBridge* ViewBridge() const { return m_pView.load(); }

    void StartEngine();
    int StartCapture(int index);
    int StopThreads(bool bWithMonitors);

    static int CaptureThreadProc(CWinpcapCapture* pEngine);
    static int ProcessMonitorThreadProc(CWinpcapCapture* pEngine);
    static int TesterMonitorThreadProc(CWinpcapCapture* pEngine);

    // Frame decoding and discovery; called on the capture thread for every frame.
    int HandleFrame(std::span<const std::uint8_t> frame, const struct pcap_pkthdr* header);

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

    // ---- Members, in the order of the engine's description ----
    std::string m_strStopTime;
    NetCardInfo m_CurrentAdapter;
    CNetAnalysis m_NetAnalysis{this};
    std::atomic<int> m_nSelectedAdapter{0};
    std::atomic<int> m_bLinkDown{0};

    pcap_t* m_pPcap = nullptr;
    std::string m_strDeviceName;
    bpf_u_int32 m_nFilterNetmask = 0;
    char m_szErrBuf[PCAP_ERRBUF_SIZE] = {};

    // Guards the tester table, the list of other PCs and the default address list and flags.
    mutable std::mutex m_TablesLock;
    CBaseObjectList m_TesterTable;
    CBasePtrList m_ProgramList;
    std::array<std::uint8_t, 32> m_SearchRequest{};
    std::array<std::uint8_t, 320> m_LastReply{};
    std::array<std::uint8_t, 19> m_TesterState{};
    std::string m_DefaultAddresses[kDefaultListSize];
    int m_DefaultFlags[kDefaultListSize] = {};
    unsigned m_nDefaultCount = 0;
    std::atomic<int> m_nNotUpgradedCount{0};
    std::atomic<int> m_bListRefresh{0};
    int m_nProbeRound = 0;

    std::array<std::uint8_t, 6> m_BoundMac{};
    std::array<std::uint8_t, 4> m_BoundIp{};
    std::array<std::uint8_t, 6> m_TargetMac{};
    std::array<std::uint8_t, 4> m_NewIp{};
    std::array<std::uint8_t, 4> m_NewMask{};
    std::array<std::uint8_t, 4> m_NewGateway{1, 1, 1, 1};
    std::atomic<int> m_bBound{0};
    std::atomic<int> m_nDeviceCount{0};

    std::atomic<int> m_bStopMonitors{0};
    std::atomic<int> m_bStopCapture{0};
    std::atomic<int> m_bStopTesterMonitor{0};
    CWorkerThread m_pProcessMonitorThread;
    CWorkerThread m_pCaptureThread;
    CWorkerThread m_pTesterMonitorThread;
    std::atomic<int> m_bProbeEnabled{1};
    std::atomic<int> m_bMonitorEnabled{1};
    platform::CAutoResetEvent m_evCaptureDone;
    platform::CAutoResetEvent m_evProcessMonitorDone;
    platform::CAutoResetEvent m_evTesterMonitorDone;
    std::uint64_t m_nRoundStart = 0;
    std::atomic<int> m_bKivaRunning{1};
    std::atomic<int> m_bZentrimaxRunning{1};

    // Guarded by the adapter lock (m_NetAnalysis.Lock()) together with m_CurrentAdapter.
    std::array<std::uint8_t, 13> m_SubnetPrefix{};
    std::array<std::array<std::uint8_t, 256>, 4> m_AddrState{};

private:
    // Guards the capture handle and the device name against the capture thread's reads.
    mutable std::mutex m_PcapLock;
    mutable std::mutex m_StopTimeLock;
    std::atomic<IViewBridge*> m_pView{nullptr};
    std::atomic<std::uint64_t> m_nFramesHandled{0};

    void SetStopTime(std::uint64_t elapsedMs);
    void CloseCapture();
    // Starts a worker; false when the thread could not be created.
    static bool StartWorker(CWorkerThread& worker, int (*proc)(CWinpcapCapture*),
                            CWinpcapCapture* pEngine);
};
