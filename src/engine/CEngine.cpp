#include "engine/CEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/CTolvarControlApp.h"
#include "common/ExcludedAdapterWords.h"
#include "common/IniFile.h"
#include "engine/IViewBridge.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/ThreadTopLevel.h"
#include "wire/TesterState.h"

namespace {

constexpr int kSnapLength = 65535;
constexpr int kReadTimeoutMs = 10;
constexpr char kCaptureFilter[] = "net 224.0.0.252";
// 255.255.255.0 for a device without an address.
constexpr bpf_u_int32 kDefaultFilterNetmask = 0x00FFFFFFu;

// How long the capture thread may block between reads. On Linux (TPACKET_V3) the kernel hands a
// block of frames over, and wakes a poll on the descriptor, once the block fills or the read time
// has passed since the block was opened: a lone frame waits at most the read time without our
// own time-out. Where libpcap asks for one, or gives no descriptor, the thread wakes that often.
int CaptureWaitMs(pcap_t* p, int fd) {
    if (fd < 0)
        return kReadTimeoutMs;
    const timeval* required = pcap_get_required_select_timeout(p);
    if (!required)
        return -1;
    const long long ms = static_cast<long long>(required->tv_sec) * 1000 +
                         (static_cast<long long>(required->tv_usec) + 999) / 1000;
    return static_cast<int>(std::clamp<long long>(ms, 1, kReadTimeoutMs));
}

}  // namespace

bool CWorkerThread::Start(int (*proc)(CEngine*), CEngine* pEngine) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Thread.joinable()) {
        if (IsRunning())
            m_Thread.detach();
        else
            m_Thread.join();
    }
    m_bRunning.store(1);
    try {
        m_Thread = std::thread([proc, pEngine] { proc(pEngine); });
    } catch (const std::system_error&) {
        m_bRunning.store(0);
        return false;
    }
    return true;
}

void CWorkerThread::Forget() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Thread.joinable())
        return;
    // A thread that did not end in time is let go; it still clears its flag when it leaves.
    // A thread forgetting itself (the process monitor ending the program) cannot join itself.
    if (IsRunning() || m_Thread.get_id() == std::this_thread::get_id())
        m_Thread.detach();
    else
        m_Thread.join();
}

bool CWorkerThread::Join() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!m_Thread.joinable())
        return true;
    if (m_Thread.get_id() == std::this_thread::get_id())
        return false;
    m_Thread.join();
    return true;
}

CEngine::CEngine() {
    LoadDefaultAddressList();
}

CEngine::~CEngine() {
    // Normally the view has stopped the threads already; none may run on into a freed engine.
    StopThreads(true);
    SaveDefaultAddressList();
    m_Tables.Clear();
}

void CEngine::FillInventoryFallback() {
    FillInventoryFromDevices();
}

void CEngine::CurrentTesterSubnet(std::uint8_t address[4], std::uint8_t mask[4]) const {
    const std::array<std::uint8_t, testerstate::kSize> state = TesterStateCopy();
    std::memcpy(address, state.data() + testerstate::kIp, 4);
    std::memcpy(mask, state.data() + testerstate::kMask, 4);
}

void CEngine::SetStopTime(std::uint64_t elapsedMs) {
    char text[64];
    std::snprintf(text, sizeof(text), "结束线程用时%d毫秒。", static_cast<int>(elapsedMs));
    std::lock_guard<std::mutex> lock(m_StopTimeLock);
    m_strStopTime = text;
}

std::string CEngine::StopTimeText() const {
    std::lock_guard<std::mutex> lock(m_StopTimeLock);
    return m_strStopTime;
}

std::shared_ptr<pcap_t> CEngine::CaptureHandle() const {
    std::lock_guard<std::mutex> lock(m_PcapLock);
    return m_pPcap;
}

bool CEngine::IsCaptureOpen() const {
    return CaptureHandle() != nullptr;
}

std::string CEngine::OpenDeviceName() const {
    std::lock_guard<std::mutex> lock(m_PcapLock);
    return m_strDeviceName;
}

void CEngine::CloseCapture() {
    std::lock_guard<std::mutex> lock(m_PcapLock);
    m_pPcap.reset();
    m_strDeviceName.clear();
}

bool CEngine::InjectFrame(std::span<const std::uint8_t> frame) {
    std::shared_ptr<pcap_t> pcap = CaptureHandle();
    if (!pcap || frame.empty())
        return false;
    std::lock_guard<std::mutex> lock(m_PcapUseLock);
    return pcap_inject(pcap.get(), frame.data(), frame.size()) == static_cast<int>(frame.size());
}

void CEngine::StartEngine() {
    m_AdapterInventory.EnumerateAdapters();
    if (IViewBridge* pView = ViewBridge()) {
        std::vector<std::string> items;
        const int count = m_AdapterInventory.GetCount();
        for (int i = 0; i < count; ++i)
            items.push_back(std::to_string(i) + "." +
                            m_AdapterInventory.GetRecordCopy(i).description);
        pView->SetCardItems(items);
    }
    const std::string connectIp = ReadConfigValue(kSectionConnectDevice, "DeviceIP");
    BindTester(TheApp(), connectIp, nullptr, nullptr);

    // The set-address fields until the first repair: a link-local address, the card's mask and
    // gateway.
    const NetCardInfo card = CurrentAdapterCopy();
    CAddressTarget target = m_Tables.AddressTarget();
    target.ip = {169, 254, 1, 133};
    std::copy_n(card.gateways[0], 4, target.gateway.begin());
    std::copy_n(card.masks[0], 4, target.mask.begin());
    m_Tables.SetAddressTarget(target);
    RefreshBinding(true, false);

    // The monitors start once the card is chosen: the process monitor opens the capture before
    // its first cycle only when it finds a chosen card, and while the test program's
    // configuration switches the monitoring off nothing else would open it.
    if (!m_pProcessMonitorThread.IsRunning()) {
        m_bStopMonitors.store(0);
        m_pProcessMonitorThread.Start(&CEngine::ProcessMonitorThreadProc, this);
    }
    if (!m_pTesterMonitorThread.IsRunning()) {
        m_bStopTesterMonitor.store(0);
        m_pTesterMonitorThread.Start(&CEngine::TesterMonitorThreadProc, this);
    }
}

int CEngine::StartCapture(int index) {
    if (index > 9)
        return -1;
    std::lock_guard<std::mutex> control(m_StartCaptureLock);

    // The reader of the old handle ends before another handle is opened: one still running would
    // go on reading the old handle and leave the new one without a reader.
    if (m_pCaptureThread.IsRunning()) {
        std::uint64_t start = platform::TickCount();
        const bool ended = StopCaptureThread();
        SetStopTime(platform::TickCount() - start);
        if (!ended) {
            // It keeps the handle it reads, which stays the current one.
            m_bStopCapture.store(0);
            return kCaptureThreadStuck;
        }
    }

    {
        std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
        for (auto& row : m_AddrState)
            row.fill(0);
    }
    CloseCapture();

    pcap_if_t* pAllDevs = nullptr;
    if (pcap_findalldevs(&pAllDevs, m_szErrBuf) != 0)
        return -2;
    if (!pAllDevs)
        return -3;

    // The card's setting id is its interface name: matched whole, not as a part of another name.
    // A chosen card is opened by its own id (positions move as cards come and go) and never
    // swapped for another one; the record at index serves only while no card is chosen.
    const std::string chosen = CurrentAdapterCopy().settingId;
    const std::string settingId =
        !chosen.empty() ? chosen
                        : m_AdapterInventory.GetRecordCopy(index < 0 ? 0 : index).settingId;
    pcap_if_t* pDevice = nullptr;
    for (pcap_if_t* d = pAllDevs; d && !settingId.empty(); d = d->next)
        if (settingId == d->name) {
            pDevice = d;
            break;
        }
    // Otherwise the first device that is neither wireless nor virtual. libpcap on Linux gives few
    // descriptions, so the description is the one the inventory gives the interface.
    for (pcap_if_t* d = pAllDevs; d && !pDevice && chosen.empty(); d = d->next)
        if (!HasExcludedAdapterWord(platform::InterfaceDescription(d->name)))
            pDevice = d;
    if (!pDevice) {
        pcap_freealldevs(pAllDevs);
        return -4;
    }

    int result = OpenDevice(pDevice);
    pcap_freealldevs(pAllDevs);
    if (result != 1)
        return result;

    m_bStopCapture.store(0);
    m_CaptureWake.Clear();
    // A thread that ended on its own is joined first, so that the signal it left is in and is
    // cleared: it belongs to no thread now.
    m_pCaptureThread.Forget();
    m_evCaptureDone.Reset();
    if (!m_pCaptureThread.Start(&CEngine::CaptureThreadProc, this))
        return -10;
    platform::SleepMs(500);
    return 1;
}

int CEngine::OpenDevice(pcap_if_t* pDevice) {
    pcap_t* raw = nullptr;
    m_nLastOpenStatus = 0;
    try {
        raw = pcap_create(pDevice->name, m_szErrBuf);
        if (raw) {
            pcap_set_snaplen(raw, kSnapLength);
            pcap_set_promisc(raw, 1);
            // Frames reach us within the read time: the kernel hands a block over when it fills
            // or when the read time has passed. No immediate mode: it gives every frame a ring
            // slot of the capture length (64 KiB on a card with segmentation offload, some 30
            // frames in the default ring), and one burst of replies from a few hundred testers
            // overflowed it; blocks hold frames packed by their own length.
            pcap_set_timeout(raw, kReadTimeoutMs);
            int status = pcap_activate(raw);
            if (status < 0) {
                m_nLastOpenStatus = status;
                std::snprintf(m_szErrBuf, sizeof(m_szErrBuf), "%s", pcap_geterr(raw));
                pcap_close(raw);
                raw = nullptr;
            }
        }
    } catch (...) {
        if (raw)
            pcap_close(raw);
        return -5;
    }
    if (!raw)
        return -6;
    std::shared_ptr<pcap_t> pcap(raw, pcap_close);

    if (pcap_datalink(raw) != DLT_EN10MB)
        return -7;

    m_nFilterNetmask = kDefaultFilterNetmask;
    for (pcap_addr_t* a = pDevice->addresses; a; a = a->next)
        if (a->addr && a->addr->sa_family == AF_INET && a->netmask) {
            m_nFilterNetmask = reinterpret_cast<const sockaddr_in*>(a->netmask)->sin_addr.s_addr;
            break;
        }

    bpf_program program{};
    if (pcap_compile(raw, &program, kCaptureFilter, 1, m_nFilterNetmask) != 0)
        return -8;
    int setResult = pcap_setfilter(raw, &program);
    pcap_freecode(&program);
    if (setResult != 0)
        return -9;

    // Non-blocking reads, and the thread blocks in a poll of the descriptor and its stop wake-up:
    // a blocking read on Linux does not return after the timeout when no frame arrives, and the
    // thread must see its stop flag. A blocking handle would keep the thread from its stop.
    if (pcap_setnonblock(raw, 1, m_szErrBuf) != 0)
        return kNonBlockingRefused;

    std::lock_guard<std::mutex> lock(m_PcapLock);
    m_pPcap = std::move(pcap);
    m_strDeviceName = pDevice->name;
    return 1;
}

void CEngine::RequestCaptureStop() {
    m_bStopCapture.store(1);
    m_CaptureWake.Raise();
}

bool CEngine::StopCaptureThread() {
    if (m_pCaptureThread.IsRunning()) {
        RequestCaptureStop();
        // The running flag decides: the thread clears it before it signals, and a signal left
        // from an earlier end does not end this wait.
        const std::uint64_t deadline = platform::TickCount() + kCaptureStopWaitMs;
        while (m_pCaptureThread.IsRunning()) {
            const std::uint64_t now = platform::TickCount();
            if (now >= deadline)
                return false;
            m_evCaptureDone.Wait(static_cast<unsigned>(deadline - now));
        }
    }
    m_pCaptureThread.Forget();
    return true;
}

int CEngine::CaptureThreadProc(CEngine* pEngine) {
    int result = -1;
    platform::RunCaught("capture", [&] { result = pEngine->CaptureLoop(); });
    pEngine->m_pCaptureThread.m_bRunning.store(0);
    pEngine->m_evCaptureDone.Set();
    return result;
}

int CEngine::CaptureLoop() {
    std::shared_ptr<pcap_t> pcap = CaptureHandle();
    if (!pcap)
        return -1;
    const int fd = pcap_get_selectable_fd(pcap.get());
    const int waitMs = CaptureWaitMs(pcap.get(), fd);
    bool bReadyWithoutFrame = false;
    while (!m_bStopCapture.load()) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        int r;
        {
            std::lock_guard<std::mutex> lock(m_PcapUseLock);
            r = pcap_next_ex(pcap.get(), &header, &data);
        }
        if (r == 1) {
            // The frame stays valid until the next read of this handle, which only this thread
            // does; an injection in between does not touch the capture buffer.
            bReadyWithoutFrame = false;
            m_nFramesHandled.fetch_add(1, std::memory_order_relaxed);
            // A frame that makes its handling throw is dropped; the next one is read as usual.
            platform::RunCaught("capture", [&] {
                HandleFrame(std::span<const std::uint8_t>(data, header->caplen), header);
            });
            continue;
        }
        if (r < 0)
            break;  // the device went away; a later StartCapture reopens
        // A descriptor that keeps saying "ready" with nothing to read must not spin the thread:
        // it then waits the read time for the stop wake-up alone, as a plain poll loop would.
        const bool bPause = bReadyWithoutFrame;
        const platform::CWakeUp::WaitResult wait =
            m_CaptureWake.WaitReadable(bPause ? -1 : fd, bPause ? kReadTimeoutMs : waitMs);
        bReadyWithoutFrame = wait == platform::CWakeUp::WaitResult::Ready;
        if (wait == platform::CWakeUp::WaitResult::Woken && !m_bStopCapture.load())
            m_CaptureWake.Clear();  // left from a stop that a restart has undone
        else if (wait == platform::CWakeUp::WaitResult::Error)
            platform::SleepMs(kReadTimeoutMs);
    }
    return 1;
}

void CEngine::RequestMonitorsStop() {
    m_bStopMonitors.store(1);
    m_bStopTesterMonitor.store(1);
    m_MonitorSleep.Notify();
    if (IViewBridge* pView = ViewBridge()) {
        pView->RequestLinkThreadStop();
        // A probe of a tester that never answers would otherwise sit out its windows (seconds).
        pView->CancelTesterExchanges();
    }
}

int CEngine::StopThreads(bool bWithMonitors) {
    std::uint64_t start = platform::TickCount();
    bool processMonitor = bWithMonitors && m_pProcessMonitorThread.IsRunning();
    bool testerMonitor = bWithMonitors && m_pTesterMonitorThread.IsRunning();
    if (bWithMonitors)
        RequestMonitorsStop();

    // Each stop waits a bounded time for the thread's end; the join that follows is the real
    // end, so that nothing the thread uses goes away under it. Not beside a StartCapture, which
    // may be starting the thread this stop is for. A thread stopping itself is joined by the
    // next stop from another thread (or the engine's destructor).
    auto stopCapture = [this] {
        std::lock_guard<std::mutex> control(m_StartCaptureLock);
        const bool ended = StopCaptureThread();
        return m_pCaptureThread.Join() && ended;
    };
    bool captureEnded = stopCapture();

    bool processMonitorEnded = true;
    if (processMonitor)
        processMonitorEnded = m_evProcessMonitorDone.Wait(kProcessMonitorStopWaitMs);
    if (bWithMonitors) {
        processMonitorEnded = m_pProcessMonitorThread.Join() && processMonitorEnded;
        // The process monitor may have opened the card again before it saw its stop.
        captureEnded = stopCapture() && captureEnded;
    }
    if (bWithMonitors && ViewBridge())
        ViewBridge()->WaitLinkThreadStop(kLinkThreadStopWaitMs);
    if (testerMonitor)
        m_evTesterMonitorDone.Wait(kTesterMonitorStopWaitMs);
    if (bWithMonitors)
        m_pTesterMonitorThread.Join();

    SetStopTime(platform::TickCount() - start);
    return captureEnded && processMonitorEnded ? 1 : 0;
}
