#include "engine/CEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "capture/pcap/CPcapCaptureSource.h"
#include "common/ExcludedAdapterWords.h"
#include "common/IniFile.h"
#include "engine/IViewBridge.h"
#include "netcfg/FillInventoryFromDevices.h"
#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/ThreadTopLevel.h"
#include "tester/ITestProgramLink.h"
#include "tester/ITesterAccess.h"
#include "wire/TesterState.h"

namespace {

constexpr char kCaptureFilter[] = "net 224.0.0.252";
// The filter's mask for a device without an IPv4 mask.
constexpr std::array<std::uint8_t, 4> kDefaultFilterNetmask{255, 255, 255, 0};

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

CEngine::CEngine() : CEngine(std::make_shared<CPcapCaptureSource>()) {}

CEngine::CEngine(std::shared_ptr<ICaptureSource> pCaptureSource)
    : m_pCaptureSource(std::move(pCaptureSource)) {
    if (!m_pCaptureSource)
        throw std::invalid_argument("CEngine: no capture source");
    LoadDefaultAddressList();
}

CEngine::~CEngine() {
    // Normally the root has stopped the threads already; none may run on into a freed engine.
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

bool CEngine::IsCaptureOpen() const {
    return m_pCaptureSource->IsOpen();
}

std::string CEngine::OpenDeviceName() const {
    return m_pCaptureSource->DeviceName();
}

void CEngine::CloseCapture() {
    m_pCaptureSource->Close();
}

bool CEngine::InjectFrame(std::span<const std::uint8_t> frame) {
    return m_pCaptureSource->Inject(frame);
}

std::string CEngine::FillInventoryFromDevices() {
    {
        std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
        m_AdapterInventory.m_nCount = 0;
    }
    std::vector<CCaptureDevice> captureDevices;
    if (!m_pCaptureSource->ListDevices(captureDevices))
        return {};
    std::vector<CCaptureDeviceEntry> devices;
    for (const CCaptureDevice& device : captureDevices) {
        CCaptureDeviceEntry entry;
        entry.strName = device.strName;
        entry.strDescription = device.strDescription;
        if (!device.addresses.empty()) {
            entry.bHasIpv4 = true;
            std::copy_n(device.addresses[0].address.begin(), 4, entry.address);
            if (device.addresses[0].bHasNetmask)
                std::copy_n(device.addresses[0].netmask.begin(), 4, entry.netmask);
        }
        devices.push_back(std::move(entry));
    }

    NetCardInfo records[CAdapterInventory::kMaxCards];
    {
        std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
        std::copy(std::begin(m_AdapterInventory.m_Cards), std::end(m_AdapterInventory.m_Cards),
                  std::begin(records));
    }
    int count = 0;
    std::string lastMac = FillRecordsFromDevices(devices, records, count, platform::InterfaceMac);
    {
        std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
        std::copy(std::begin(records), std::end(records), std::begin(m_AdapterInventory.m_Cards));
        m_AdapterInventory.m_nCount = count;
    }
    return lastMac;
}

void CEngine::StartEngine() {
    // The system's adapters are read again only when their watch reports a change. A
    // configuration put in by a test has no such watch.
    if (!m_AdapterInventory.IsConfigReplaced() && m_pAdapterWatch &&
        m_pAdapterWatch->Start([this](int) { OnAdapterChange(); }))
        m_AdapterInventory.WatchChanges(m_pAdapterWatch.get());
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
    BindTester(RunState(), connectIp, nullptr, nullptr);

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

    std::vector<CCaptureDevice> devices;
    if (!m_pCaptureSource->ListDevices(devices))
        return -2;
    if (devices.empty())
        return -3;

    // The card's setting id is its interface name (Linux) or the GUID in the device's name
    // (Windows): matched whole, not as a part of another name.
    // A chosen card is opened by its own id (positions move as cards come and go) and never
    // swapped for another one; the record at index serves only while no card is chosen.
    const std::string chosen = CurrentAdapterCopy().settingId;
    const std::string settingId =
        !chosen.empty() ? chosen
                        : m_AdapterInventory.GetRecordCopy(index < 0 ? 0 : index).settingId;
    const CCaptureDevice* pDevice = nullptr;
    for (const CCaptureDevice& d : devices)
        if (IsDeviceOfCard(d.strName, settingId)) {
            pDevice = &d;
            break;
        }
    // Otherwise the first device that is neither wireless nor virtual.
    for (const CCaptureDevice& d : devices)
        if (!pDevice && chosen.empty() && !HasExcludedAdapterWord(d.strDescription))
            pDevice = &d;
    if (!pDevice)
        return -4;

    int result = OpenDevice(*pDevice);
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

int CEngine::OpenDevice(const CCaptureDevice& device) {
    int result = m_pCaptureSource->Open(device.strName);
    if (result != ICaptureSource::kOk)
        return result;
    std::array<std::uint8_t, 4> netmask = kDefaultFilterNetmask;
    for (const CCaptureAddress& address : device.addresses)
        if (address.bHasNetmask) {
            netmask = address.netmask;
            break;
        }
    result = m_pCaptureSource->SetFilter(kCaptureFilter, netmask);
    if (result != ICaptureSource::kOk) {
        m_pCaptureSource->Close();
        return result;
    }
    return 1;
}

void CEngine::RequestCaptureStop() {
    m_bStopCapture.store(1);
    m_CaptureWake.Raise();
    m_pCaptureSource->InterruptRead();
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
    const std::unique_ptr<ICaptureReader> reader = m_pCaptureSource->StartReading();
    if (!reader)
        return -1;
    while (!m_bStopCapture.load()) {
        CCapturedFrame frame;
        const ICaptureReader::ReadResult r = reader->Read(m_CaptureWake, frame);
        if (r == ICaptureReader::ReadResult::Frame) {
            m_nFramesHandled.fetch_add(1, std::memory_order_relaxed);
            // A frame that makes its handling throw is dropped; the next one is read as usual.
            platform::RunCaught("capture", [&] { HandleFrame(frame.data, &frame.header); });
            continue;
        }
        if (r == ICaptureReader::ReadResult::Ended)
            break;  // the device went away; a later StartCapture reopens
        if (r == ICaptureReader::ReadResult::Woken && !m_bStopCapture.load())
            m_CaptureWake.Clear();  // left from a stop that a restart has undone
    }
    return 1;
}

void CEngine::RequestMonitorsStop() {
    m_bStopMonitors.store(1);
    m_bStopTesterMonitor.store(1);
    m_MonitorSleep.Notify();
    if (ITestProgramLink* pLink = TestProgramLink())
        pLink->RequestLinkThreadStop();
    // A probe of a tester that never answers would otherwise sit out its windows (seconds).
    if (ITesterAccess* pTesters = TesterAccess())
        pTesters->CancelExchanges();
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
    if (ITestProgramLink* pLink = TestProgramLink(); bWithMonitors && pLink)
        pLink->WaitLinkThreadStop(kLinkThreadStopWaitMs);
    if (bWithMonitors && m_pAdapterWatch)
        m_pAdapterWatch->Stop();
    if (testerMonitor)
        m_evTesterMonitorDone.Wait(kTesterMonitorStopWaitMs);
    if (bWithMonitors)
        m_pTesterMonitorThread.Join();

    SetStopTime(platform::TickCount() - start);
    return captureEnded && processMonitorEnded ? 1 : 0;
}
