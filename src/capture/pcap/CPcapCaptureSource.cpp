#include "capture/pcap/CPcapCaptureSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "capture/pcap/PcapApi.h"
#include "capture/pcap/PcapReadWait.h"
#include "platform/NetInterfaces.h"

namespace {

constexpr int kSnapLength = 65535;

// IPv4 bytes of a socket address in network order; false for any other family.
bool Ipv4Bytes(const sockaddr* address, std::array<std::uint8_t, 4>& out) {
    if (!address || address->sa_family != AF_INET)
        return false;
    std::memcpy(out.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    return true;
}

}  // namespace

struct CPcapCaptureSource::CHandle {
    CHandle(const CPcapApi& a, pcap_t* p) : api(a), pPcap(p) {}
    ~CHandle() { api.close(pPcap); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    const CPcapApi& api;
    pcap_t* const pPcap;
    // One libpcap call on the handle at a time: libpcap does not make one handle safe for several
    // threads (its error text at least is shared). Held around each read, injection, filter and
    // counter call, never across the reader's wait for frames between reads.
    std::mutex useLock;
    // Calls other than the reader's that wait for useLock; the reader lets them go first and is
    // told when they are through.
    std::atomic<int> nOthersWaiting{0};
    std::condition_variable othersThrough;
};

namespace {

// A call on the handle beside the reader: where a read blocks in the driver (Windows) it is
// broken, so that a send or a counter query never waits out the read time, or, under Wine, an
// idle link.
class COtherTurn {
public:
    explicit COtherTurn(CPcapCaptureSource::CHandle& handle) : m_Handle(handle) {
        m_Handle.nOthersWaiting.fetch_add(1);
        BreakPcapRead(m_Handle.api, m_Handle.pPcap);
        m_Lock = std::unique_lock<std::mutex>(m_Handle.useLock);
        m_Handle.nOthersWaiting.fetch_sub(1);
    }
    ~COtherTurn() {
        m_Lock.unlock();
        m_Handle.othersThrough.notify_all();
    }
    COtherTurn(const COtherTurn&) = delete;
    COtherTurn& operator=(const COtherTurn&) = delete;

private:
    CPcapCaptureSource::CHandle& m_Handle;
    std::unique_lock<std::mutex> m_Lock;
};

class CPcapReader final : public ICaptureReader {
public:
    explicit CPcapReader(std::shared_ptr<CPcapCaptureSource::CHandle> pHandle)
        : m_pHandle(std::move(pHandle)), m_Wait(m_pHandle->api, m_pHandle->pPcap) {}

    ReadResult Read(const platform::CWakeUp& wake, CCapturedFrame& frame) override {
        CPcapCaptureSource::CHandle& handle = *m_pHandle;
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        int r;
        {
            std::unique_lock<std::mutex> lock(handle.useLock);
            handle.othersThrough.wait(lock, [&] { return handle.nOthersWaiting.load() == 0; });
            r = handle.api.next_ex(handle.pPcap, &header, &data);
        }
        if (r == 1) {
            m_Wait.AfterFrame();
            // The frame stays valid until the next read of this handle, which only this reader
            // does; an injection in between does not touch the capture buffer.
            frame.header.nCaptured = header->caplen;
            frame.header.nWire = header->len;
            frame.header.nSeconds = header->ts.tv_sec;
            frame.data = std::span<const std::uint8_t>(data, header->caplen);
            return ReadResult::Frame;
        }
        if (r < 0 && r != PCAP_ERROR_BREAK)
            return ReadResult::Ended;  // the device went away
        return m_Wait.AfterEmptyRead(wake);
    }

private:
    std::shared_ptr<CPcapCaptureSource::CHandle> m_pHandle;
    CPcapReadWait m_Wait;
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
    std::string missing;
    const CPcapApi* api = PcapApi(missing);
    if (!api) {
        SetError(missing.c_str());
        return false;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* pAllDevs = nullptr;
    if (api->findalldevs(&pAllDevs, errbuf) != 0) {
        SetError(errbuf);
        return false;
    }
    std::unique_ptr<pcap_if_t, void (*)(pcap_if_t*)> owner(pAllDevs, api->freealldevs);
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
    std::string missing;
    const CPcapApi* api = PcapApi(missing);
    if (!api) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nLastOpenStatus = 0;
        m_strLastError = missing;
        return kOpenFailed;
    }
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    int status = 0;
    std::shared_ptr<CHandle> handle;
    pcap_t* raw = nullptr;
    try {
        raw = api->create(settingId.c_str(), errbuf);
        if (raw) {
            api->set_snaplen(raw, kSnapLength);
            api->set_promisc(raw, 1);
            // Frames reach us within the read time: the Linux kernel hands a block over when it
            // fills or when the read time has passed; Npcap ends a read then. No immediate mode: it
            // gives every frame a ring slot of the capture length (64 KiB on a card with
            // segmentation offload, some 30 frames in the default ring), and one burst of replies
            // from a few hundred testers overflowed it; blocks hold frames packed by their own
            // length.
            api->set_timeout(raw, kPcapReadTimeoutMs);
            status = api->activate(raw);
            if (status < 0) {
                std::snprintf(errbuf, sizeof(errbuf), "%s", api->geterr(raw));
                api->close(raw);
                raw = nullptr;
            } else {
                status = 0;  // a warning: the device is open
                handle = std::make_shared<CHandle>(*api, raw);
            }
        }
    } catch (...) {
        if (raw && !handle)
            api->close(raw);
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
    if (api->datalink(handle->pPcap) != DLT_EN10MB)
        return kNotEthernet;
    if (!PreparePcapReading(*api, handle->pPcap, errbuf)) {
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
    const CPcapApi& api = handle->api;
    COtherTurn turn(*handle);
    bpf_program program{};
    if (api.compile(handle->pPcap, &program, filter.c_str(), 1, mask) != 0) {
        SetError(api.geterr(handle->pPcap));
        return kFilterNotCompiled;
    }
    const int result = api.setfilter(handle->pPcap, &program);
    api.freecode(&program);
    if (result != 0) {
        SetError(api.geterr(handle->pPcap));
        return kFilterRefused;
    }
    return kOk;
}

std::unique_ptr<ICaptureReader> CPcapCaptureSource::StartReading() {
    std::shared_ptr<CHandle> handle = Handle();
    if (!handle)
        return nullptr;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pReading = handle;
    }
    return std::make_unique<CPcapReader>(std::move(handle));
}

void CPcapCaptureSource::InterruptRead() {
    std::shared_ptr<CHandle> reading;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        reading = m_pReading.lock();
    }
    if (reading)
        BreakPcapRead(reading->api, reading->pPcap);
}

bool CPcapCaptureSource::Inject(std::span<const std::uint8_t> frame) {
    std::shared_ptr<CHandle> handle = Handle();
    if (!handle || frame.empty())
        return false;
    COtherTurn turn(*handle);
    // The whole frame or a failure: pcap_inject, which could tell a part, is missing under Wine.
    return handle->api.sendpacket(handle->pPcap, frame.data(), static_cast<int>(frame.size())) == 0;
}

bool CPcapCaptureSource::Stats(CCaptureStats& stats) {
    std::shared_ptr<CHandle> handle = Handle();
    if (!handle)
        return false;
    pcap_stat counters{};
    {
        COtherTurn turn(*handle);
        if (handle->api.stats(handle->pPcap, &counters) != 0)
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
