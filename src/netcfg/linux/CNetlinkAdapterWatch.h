#pragma once
// The Linux adapter change watch: an rtnetlink socket subscribed to link, IPv4 and IPv6 address
// and IPv4 route changes, read by a thread of its own that sleeps until the kernel reports one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "netcfg/IAdapterChangeWatch.h"
#include "platform/WakeUp.h"

namespace netcfg_linux {

// One report of the kernel, as far as the inventory cares.
struct CAdapterEvent {
    enum class EKind { Link, LinkGone, Address, AddressGone, Route, RouteGone };
    EKind kind = EKind::Link;
    int nIndex = 0;         // the interface (for a route: its output interface, 0 without one)
    unsigned nFlags = 0;    // a link's IFF_* flags
    std::string strName;    // a link's name
    bool bCarrier = false;  // a link that is up with carrier (IFF_RUNNING)
};

// The reports in one datagram of the socket, in their order; what the inventory does not read
// (other message types, other route tables, malformed tails) is left out.
std::vector<CAdapterEvent> ParseAdapterEvents(std::span<const std::uint8_t> datagram);

class CNetlinkAdapterWatch : public IAdapterChangeWatch {
public:
    CNetlinkAdapterWatch() = default;
    ~CNetlinkAdapterWatch() override;
    CNetlinkAdapterWatch(const CNetlinkAdapterWatch&) = delete;
    CNetlinkAdapterWatch& operator=(const CNetlinkAdapterWatch&) = delete;

    bool Start(std::function<void(int index)> onChange) override;
    void Stop() override;
    bool IsWatching() const override { return m_bWatching.load(); }
    std::uint64_t Generation() const override { return m_nGeneration.load(); }

private:
    void Run();
    // Reads every datagram waiting; false when the socket failed for good.
    bool Drain();
    void Changed(int index);

    std::mutex m_ControlLock;  // Start and Stop
    int m_nFd = -1;
    std::thread m_Thread;
    platform::CWakeUp m_Stop;
    std::function<void(int)> m_OnChange;
    std::atomic<bool> m_bWatching{false};
    std::atomic<std::uint64_t> m_nGeneration{0};
};

}  // namespace netcfg_linux
