/*
 * Plays a capture source in memory: frames fed by a test go into the open device's queue, and a
 * reader takes them out, usually on another thread. Source and readers share one CShared block,
 * whose mutex guards the source's own members as well as every device. Open creates a fresh
 * CDevice each time, and StartReading ties a reader to the device open at that moment. Feed,
 * TakeDeviceAway and InterruptRead change the device under the lock and then notify the condition,
 * which cuts short a waiting Read. Results set beforehand decide how Open, SetFilter, Inject and
 * ListDevices answer.
 */
#include "capture/CFakeCaptureSource.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <utility>

#include "platform/WakeUp.h"

namespace {

// How often a waiting read looks at the wake-up: the fake has no descriptor to wait on with it.
constexpr auto kWakeCheck = std::chrono::milliseconds(1);

}  // namespace

struct CFakeCaptureSource::CDevice {
    struct CFrame {
        Bytes data;
        std::int64_t nSeconds = 0;
    };
    std::deque<CFrame> frames;
    // Never cleared again; only a new Open, with its new device, gets past it.
    bool bGone = false;
    // InterruptRead came and no read has ended on it yet, as libpcap's break flag.
    bool bBreak = false;
    // Counts frames when they are fed, so Stats includes those no reader has taken yet.
    std::uint32_t nFed = 0;
};

struct CFakeCaptureSource::CShared {
    // Guards everything of the source and its devices.
    std::mutex lock;
    // Told when a frame is fed or the device goes away.
    std::condition_variable cond;
    // Milliseconds; a negative value means a read has no deadline.
    int nReadWaitMs = 10;
    bool bBlocksInDriver = false;
    int nReaders = 0;
    int nMostReaders = 0;
    int nWaiting = 0;
};

namespace {

// Holds shared ownership of both the common block and its device, so it can go on reading, and
// lower the reader count at the end, after the source has dropped them.
class CFakeReader final : public ICaptureReader {
public:
    CFakeReader(std::shared_ptr<CFakeCaptureSource::CShared> pShared,
                std::shared_ptr<CFakeCaptureSource::CDevice> pDevice)
        : m_pShared(std::move(pShared)), m_pDevice(std::move(pDevice)) {
        std::lock_guard<std::mutex> lock(m_pShared->lock);
        // The count is raised first and then compared, so the peak includes this reader.
        m_pShared->nMostReaders = std::max(m_pShared->nMostReaders, ++m_pShared->nReaders);
    }
    ~CFakeReader() override {
        std::lock_guard<std::mutex> lock(m_pShared->lock);
        --m_pShared->nReaders;
    }
    CFakeReader(const CFakeReader&) = delete;
    CFakeReader& operator=(const CFakeReader&) = delete;

    // Each round checks in a fixed order: queued frame, device gone, wake-up, deadline. Frames
    // therefore come out before Ended or Woken is reported. The loop is left only by break, so
    // that nWaiting is lowered again at the end.
    ReadResult Read(const platform::CWakeUp& wake, CCapturedFrame& frame) override {
        using Clock = std::chrono::steady_clock;
        std::unique_lock<std::mutex> lock(m_pShared->lock);
        // Taken once per call, so a changed wait time applies from the next Read.
        const int waitMs = m_pShared->nReadWaitMs;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        ++m_pShared->nWaiting;
        ReadResult result = ReadResult::Idle;
        for (;;) {
            if (!m_pDevice->frames.empty()) {
                // The bytes move from the queue into the reader, where they stay until the next
                // frame is taken.
                m_Current = std::move(m_pDevice->frames.front());
                m_pDevice->frames.pop_front();
                frame.header.nCaptured = static_cast<std::uint32_t>(m_Current.data.size());
                frame.header.nWire = frame.header.nCaptured;
                frame.header.nSeconds = m_Current.nSeconds;
                frame.data = m_Current.data;
                result = ReadResult::Frame;
                break;
            }
            if (m_pDevice->bGone) {
                result = ReadResult::Ended;
                break;
            }
            // Reading the flag also clears it, so one InterruptRead ends at most one read. A break
            // that arrives before the read starts is kept until a round finds no frame and the
            // device still there.
            const bool bBroken = std::exchange(m_pDevice->bBreak, false);
            if (bBroken || !m_pShared->bBlocksInDriver) {
                // The wake-up is asked without the lock, so feeding and the other calls aren't
                // held up meanwhile. The device may change in this gap.
                lock.unlock();
                const bool bWoken =
                    wake.WaitReadable(-1, 0) == platform::CWakeUp::WaitResult::Woken;
                lock.lock();
                if (bWoken) {
                    result = ReadResult::Woken;
                    break;
                }
                // A break without a raised wake-up ends the read early as Idle.
                if (bBroken)
                    break;
            }
            const Clock::time_point now = Clock::now();
            if (waitMs >= 0 && now >= deadline)
                break;
            // The slice never runs past the deadline: with 0.4 ms left it waits 0.4 ms, not the
            // full 1 ms.
            const auto slice = waitMs >= 0 ? std::min<Clock::duration>(kWakeCheck, deadline - now)
                                           : Clock::duration(kWakeCheck);
            // Releases the lock while waiting. A notification sent during the unlocked gap above
            // is missed, but the short slice limits the delay before the queue is looked at again.
            m_pShared->cond.wait_for(lock, slice);
        }
        --m_pShared->nWaiting;
        return result;
    }

private:
    std::shared_ptr<CFakeCaptureSource::CShared> m_pShared;
    std::shared_ptr<CFakeCaptureSource::CDevice> m_pDevice;
    CFakeCaptureSource::CDevice::CFrame m_Current;
};

}  // namespace

CFakeCaptureSource::CFakeCaptureSource() : m_pShared(std::make_shared<CShared>()) {}

CFakeCaptureSource::~CFakeCaptureSource() = default;

void CFakeCaptureSource::SetDevices(std::vector<CCaptureDevice> devices) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_Devices = std::move(devices);
}

void CFakeCaptureSource::SetListError(const std::string& error) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_strListError = error;
}

void CFakeCaptureSource::SetOpenResult(const std::string& name, int result, int status,
                                       const std::string& error) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    // Replaces an earlier result for the same name and stays in force for every later Open of it.
    // A kOk result opens the device even if it isn't listed.
    m_OpenResults[name] = COpenResult{result, status, error};
}

void CFakeCaptureSource::SetFilterResult(int result) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_nFilterResult = result;
}

void CFakeCaptureSource::SetReadBlocksInDriver(bool bBlocks) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_pShared->bBlocksInDriver = bBlocks;
}

void CFakeCaptureSource::SetInjectRefused(bool bRefused) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_bInjectRefused = bRefused;
}

void CFakeCaptureSource::SetReadWaitMs(int ms) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_pShared->nReadWaitMs = ms;
}

bool CFakeCaptureSource::Feed(std::span<const std::uint8_t> frame, std::int64_t seconds) {
    {
        std::lock_guard<std::mutex> lock(m_pShared->lock);
        if (!m_pOpen)
            return false;
        // Goes to the device open now; a reader still on an earlier device won't see it.
        m_pOpen->frames.push_back({Bytes(frame.begin(), frame.end()), seconds});
        ++m_pOpen->nFed;
    }
    m_pShared->cond.notify_all();
    return true;
}

// The device stays open as far as the source is concerned: IsOpen remains true until Close.
void CFakeCaptureSource::TakeDeviceAway() {
    {
        std::lock_guard<std::mutex> lock(m_pShared->lock);
        if (m_pOpen)
            m_pOpen->bGone = true;
    }
    m_pShared->cond.notify_all();
}

std::vector<CFakeCaptureSource::Bytes> CFakeCaptureSource::Injected() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_Injected;
}

std::string CFakeCaptureSource::Filter() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_strFilter;
}

std::array<std::uint8_t, 4> CFakeCaptureSource::FilterNetmask() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_FilterNetmask;
}

int CFakeCaptureSource::OpenCount() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_nOpenCount;
}

int CFakeCaptureSource::ReadersNow() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_pShared->nReaders;
}

int CFakeCaptureSource::MostReadersAtOnce() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_pShared->nMostReaders;
}

int CFakeCaptureSource::ReadersWaiting() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_pShared->nWaiting;
}

bool CFakeCaptureSource::ListDevices(std::vector<CCaptureDevice>& devices) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    // On failure the caller's vector is left as it was.
    if (!m_strListError.empty()) {
        m_strLastError = m_strListError;
        return false;
    }
    devices = m_Devices;
    return true;
}

int CFakeCaptureSource::Open(const std::string& settingId) {
    // Must run before the lock is taken, since Close locks the same non-recursive mutex. The old
    // device is closed even when the new open then fails.
    Close();
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    const bool bListed =
        std::any_of(m_Devices.begin(), m_Devices.end(),
                    [&](const CCaptureDevice& d) { return d.strName == settingId; });
    // A result set for the name comes first, then the device list; this failure remains when
    // neither knows the name.
    COpenResult outcome{kOpenFailed, 0, settingId + ": no such device"};
    if (auto it = m_OpenResults.find(settingId); it != m_OpenResults.end())
        outcome = it->second;
    else if (bListed)
        outcome = COpenResult{};
    m_nLastOpenStatus = outcome.nStatus;
    // An open without error text keeps the previous last error.
    if (!outcome.strError.empty())
        m_strLastError = outcome.strError;
    if (outcome.nResult != kOk)
        return outcome.nResult;
    // A new object rather than a reset one, so a reader of the previous device keeps its own queue
    // and flags.
    m_pOpen = std::make_shared<CDevice>();
    m_strDeviceName = settingId;
    ++m_nOpenCount;
    return kOk;
}

int CFakeCaptureSource::SetFilter(const std::string& filter,
                                  const std::array<std::uint8_t, 4>& netmask) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    if (!m_pOpen)
        return kFilterRefused;
    // A forced failure leaves the last accepted filter and netmask in place.
    if (m_nFilterResult != kOk)
        return m_nFilterResult;
    m_strFilter = filter;
    m_FilterNetmask = netmask;
    return kOk;
}

std::unique_ptr<ICaptureReader> CFakeCaptureSource::StartReading() {
    std::shared_ptr<CDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_pShared->lock);
        device = m_pOpen;
        if (device)
            m_pReading = device;
    }
    if (!device)
        return nullptr;
    // Built outside the locked block because the reader's constructor takes the same mutex.
    return std::make_unique<CFakeReader>(m_pShared, std::move(device));
}

// Reaches the device of the last reader started, even after Close. Since m_pReading is weak, the
// call does nothing once neither source nor reader holds that device.
void CFakeCaptureSource::InterruptRead() {
    {
        std::lock_guard<std::mutex> lock(m_pShared->lock);
        std::shared_ptr<CDevice> device = m_pReading.lock();
        if (!device)
            return;
        device->bBreak = true;
    }
    m_pShared->cond.notify_all();
}

bool CFakeCaptureSource::Inject(std::span<const std::uint8_t> frame) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    if (!m_pOpen || frame.empty() || m_bInjectRefused)
        return false;
    // Sent frames pile up over all devices opened; neither Open nor Close empties the list.
    m_Injected.emplace_back(frame.begin(), frame.end());
    return true;
}

bool CFakeCaptureSource::Stats(CCaptureStats& stats) {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    if (!m_pOpen)
        return false;
    // Only the received count is filled in, and it starts from zero with each opened device.
    stats = CCaptureStats{};
    stats.nReceived = m_pOpen->nFed;
    return true;
}

int CFakeCaptureSource::LastOpenStatus() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_nLastOpenStatus;
}

std::string CFakeCaptureSource::LastError() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_strLastError;
}

// Drops only the source's own reference. A reader isn't told and goes on with its device, whose
// queue can no longer be fed.
void CFakeCaptureSource::Close() {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    m_pOpen.reset();
    m_strDeviceName.clear();
}

bool CFakeCaptureSource::IsOpen() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_pOpen != nullptr;
}

std::string CFakeCaptureSource::DeviceName() const {
    std::lock_guard<std::mutex> lock(m_pShared->lock);
    return m_strDeviceName;
}
