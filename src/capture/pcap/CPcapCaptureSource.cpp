#include "capture/pcap/CPcapCaptureSource.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Clock.h"
#include "platform/NetInterfaces.h"
#include "platform/WakeUp.h"

namespace {

constexpr int kSnapLength = 65535;
constexpr int kReadTimeoutMs = 10;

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

// IPv4 bytes of a socket address in network order; false for any other family.
bool Ipv4Bytes(const sockaddr* address, std::array<std::uint8_t, 4>& out) {
    if (!address || address->sa_family != AF_INET)
        return false;
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return true;
}

}  // namespace

struct CPcapCaptureSource::CHandle {
    explicit CHandle(pcap_t* p) : pPcap(p) {}
    ~CHandle() { pcap_close(pPcap); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    pcap_t* const pPcap;
    // One libpcap call on the handle at a time: libpcap does not make one handle safe for several
    // threads (its error text at least is shared). Held around each read, injection, filter and
    // counter call, never across the reader's wait for frames.
    std::mutex useLock;
};

namespace {

class CPcapReader final : public ICaptureReader {
public:
    explicit CPcapReader(std::shared_ptr<CPcapCaptureSource::CHandle> pHandle)
        : m_pHandle(std::move(pHandle)),
          m_nFd(pcap_get_selectable_fd(m_pHandle->pPcap)),
          m_nWaitMs(CaptureWaitMs(m_pHandle->pPcap, m_nFd)) {}

    ReadResult Read(const platform::CWakeUp& wake, CCapturedFrame& frame) override {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        int r;
        {
            std::lock_guard<std::mutex> lock(m_pHandle->useLock);
            r = pcap_next_ex(m_pHandle->pPcap, &header, &data);
        }
        if (r == 1) {
            // The frame stays valid until the next read of this handle, which only this reader
            // does; an injection in between does not touch the capture buffer.
            m_bReadyWithoutFrame = false;
            frame.header.nCaptured = header->caplen;
            frame.header.nWire = header->len;
            frame.header.nSeconds = header->ts.tv_sec;
            frame.data = std::span<const std::uint8_t>(data, header->caplen);
            return ReadResult::Frame;
        }
        if (r < 0)
            return ReadResult::Ended;  // the device went away
        // A descriptor that keeps saying "ready" with nothing to read must not spin the thread:
        // it then waits the read time for the wake-up alone, as a plain poll loop would.
        const bool bPause = m_bReadyWithoutFrame;
        const platform::CWakeUp::WaitResult wait =
            wake.WaitReadable(bPause ? -1 : m_nFd, bPause ? kReadTimeoutMs : m_nWaitMs);
        m_bReadyWithoutFrame = wait == platform::CWakeUp::WaitResult::Ready;
        if (wait == platform::CWakeUp::WaitResult::Woken)
            return ReadResult::Woken;
        if (wait == platform::CWakeUp::WaitResult::Error)
            platform::SleepMs(kReadTimeoutMs);
        return ReadResult::Idle;
    }

private:
    std::shared_ptr<CPcapCaptureSource::CHandle> m_pHandle;
    const int m_nFd;
    const int m_nWaitMs;
    bool m_bReadyWithoutFrame = false;
};

}  // namespace

std::shared_ptr<CPcapCaptureSource::CHandle> CPcapCaptureSource::Handle() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_pHandle;
}

void CPcapCaptureSource::SetError(const char* text) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_strLastError = text ? text : "";
}

bool CPcapCaptureSource::ListDevices(std::vector<CCaptureDevice>& devices) {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* pAllDevs = nullptr;
    if (pcap_findalldevs(&pAllDevs, errbuf) != 0) {
        SetError(errbuf);
        return false;
    }
    std::unique_ptr<pcap_if_t, void (*)(pcap_if_t*)> owner(pAllDevs, pcap_freealldevs);
    std::vector<CCaptureDevice> list;
    for (pcap_if_t* d = pAllDevs; d; d = d->next) {
        CCaptureDevice device;
        device.strName = d->name ? d->name : "";
        // libpcap describes few Linux devices, so each gets the description the adapters get;
        // capture pseudo-devices ("any", "nflog") read as virtual.
        device.strDescription = platform::InterfaceDescription(device.strName);
        for (pcap_addr_t* a = d->addresses; a; a = a->next) {
            CCaptureAddress address;
            if (!Ipv4Bytes(a->addr, address.address))
                continue;
            address.bHasNetmask = Ipv4Bytes(a->netmask, address.netmask);
            device.addresses.push_back(address);
        }
        list.push_back(std::move(device));
    }
    devices = std::move(list);
    return true;
}

int CPcapCaptureSource::Open(const std::string& settingId) {
    Close();
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    int status = 0;
    std::shared_ptr<CHandle> handle;
    pcap_t* raw = nullptr;
    try {
        raw = pcap_create(settingId.c_str(), errbuf);
        if (raw) {
            pcap_set_snaplen(raw, kSnapLength);
            pcap_set_promisc(raw, 1);
            // Frames reach us within the read time: the kernel hands a block over when it fills
            // or when the read time has passed. No immediate mode: it gives every frame a ring
            // slot of the capture length (64 KiB on a card with segmentation offload, some 30
            // frames in the default ring), and one burst of replies from a few hundred testers
            // overflowed it; blocks hold frames packed by their own length.
            pcap_set_timeout(raw, kReadTimeoutMs);
            status = pcap_activate(raw);
            if (status < 0) {
                std::snprintf(errbuf, sizeof(errbuf), "%s", pcap_geterr(raw));
                pcap_close(raw);
                raw = nullptr;
            } else {
                status = 0;  // a warning: the device is open
                handle = std::make_shared<CHandle>(raw);
            }
        }
    } catch (...) {
        if (raw && !handle)
            pcap_close(raw);
        return kOpenException;
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nLastOpenStatus = status;
        if (!handle)
            m_strLastError = errbuf;
    }
    if (!handle)
        return kOpenFailed;
    if (pcap_datalink(handle->pPcap) != DLT_EN10MB)
        return kNotEthernet;
    // Non-blocking reads, and the reader blocks in a poll of the descriptor and its wake-up: a
    // blocking read on Linux does not return after the timeout when no frame arrives, and the
    // capture thread must see its stop.
    if (pcap_setnonblock(handle->pPcap, 1, errbuf) != 0) {
        SetError(errbuf);
        return kNonBlockingRefused;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pHandle = std::move(handle);
    m_strDeviceName = settingId;
    return kOk;
}

int CPcapCaptureSource::SetFilter(const std::string& filter,
                                  const std::array<std::uint8_t, 4>& netmask) {
    std::shared_ptr<CHandle> handle = Handle();
    if (!handle)
        return kFilterRefused;
    bpf_u_int32 mask = 0;  // network order, as libpcap keeps it
    std::memcpy(&mask, netmask.data(), sizeof(mask));
    std::lock_guard<std::mutex> use(handle->useLock);
    bpf_program program{};
    if (pcap_compile(handle->pPcap, &program, filter.c_str(), 1, mask) != 0) {
        SetError(pcap_geterr(handle->pPcap));
        return kFilterNotCompiled;
    }
    const int result = pcap_setfilter(handle->pPcap, &program);
    pcap_freecode(&program);
    if (result != 0) {
        SetError(pcap_geterr(handle->pPcap));
        return kFilterRefused;
    }
    return kOk;
}

std::unique_ptr<ICaptureReader> CPcapCaptureSource::StartReading() {
    std::shared_ptr<CHandle> handle = Handle();
    if (!handle)
        return nullptr;
    return std::make_unique<CPcapReader>(std::move(handle));
}

bool CPcapCaptureSource::Inject(std::span<const std::uint8_t> frame) {
    std::shared_ptr<CHandle> handle = Handle();
    if (!handle || frame.empty())
        return false;
    std::lock_guard<std::mutex> use(handle->useLock);
    return pcap_inject(handle->pPcap, frame.data(), frame.size()) == static_cast<int>(frame.size());
}

bool CPcapCaptureSource::Stats(CCaptureStats& stats) {
    std::shared_ptr<CHandle> handle = Handle();
    if (!handle)
        return false;
    pcap_stat counters{};
    {
        std::lock_guard<std::mutex> use(handle->useLock);
        if (pcap_stats(handle->pPcap, &counters) != 0)
            return false;
    }
    stats.nReceived = counters.ps_recv;
    stats.nDropped = counters.ps_drop;
    stats.nInterfaceDropped = counters.ps_ifdrop;
    return true;
}

int CPcapCaptureSource::LastOpenStatus() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nLastOpenStatus;
}

std::string CPcapCaptureSource::LastError() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_strLastError;
}

void CPcapCaptureSource::Close() {
    std::shared_ptr<CHandle> old;
    std::lock_guard<std::mutex> lock(m_Lock);
    old = std::move(m_pHandle);
    m_strDeviceName.clear();
}

bool CPcapCaptureSource::IsOpen() const {
    return Handle() != nullptr;
}

std::string CPcapCaptureSource::DeviceName() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_strDeviceName;
}
