#include "netcfg/linux/CNetlinkAdapterWatch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ThreadTopLevel.h"

std::unique_ptr<IAdapterChangeWatch> CreatePlatformAdapterChangeWatch() {
    return std::make_unique<netcfg_linux::CNetlinkAdapterWatch>();
}

namespace netcfg_linux {

namespace {

// One datagram of reports; the kernel's own notifications stay well below it.
constexpr std::size_t kDatagramBuffer = 32768;
// Room for a burst (a card going away takes its addresses and routes with it) before an
// overrun, which the watch would then report as "anything may have changed".
constexpr int kReceiveBuffer = 256 * 1024;

// The attributes after a message's fixed header, each handed to fn(type, payload, length).
template <typename Fn>
void ForEachAttribute(const nlmsghdr* nlh, std::size_t headerSize, Fn fn) {
    const std::size_t start = NLMSG_LENGTH(headerSize);
    if (nlh->nlmsg_len < start)
        return;
    int left = static_cast<int>(nlh->nlmsg_len - NLMSG_ALIGN(start));
    auto* attr =
        reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(nlh) + NLMSG_ALIGN(start));
    for (; RTA_OK(attr, left); attr = RTA_NEXT(attr, left))
        fn(attr->rta_type, RTA_DATA(attr), RTA_PAYLOAD(attr));
}

std::uint32_t U32(const void* payload, std::size_t length) {
    std::uint32_t value = 0;
    if (length >= sizeof value)
        std::memcpy(&value, payload, sizeof value);
    return value;
}

bool ParseLink(const nlmsghdr* nlh, CAdapterEvent& event) {
    if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
        return false;
    const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(nlh));
    event.kind = nlh->nlmsg_type == RTM_NEWLINK ? CAdapterEvent::EKind::Link
                                                : CAdapterEvent::EKind::LinkGone;
    event.nIndex = info->ifi_index;
    event.nFlags = info->ifi_flags;
    event.bCarrier = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING);
    ForEachAttribute(nlh, sizeof(ifinfomsg), [&](unsigned type, const void* data, std::size_t n) {
        if (type == IFLA_IFNAME)
            event.strName.assign(static_cast<const char*>(data),
                                 strnlen(static_cast<const char*>(data), n));
    });
    return true;
}

bool ParseAddress(const nlmsghdr* nlh, CAdapterEvent& event) {
    if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(nlh));
    event.kind = nlh->nlmsg_type == RTM_NEWADDR ? CAdapterEvent::EKind::Address
                                                : CAdapterEvent::EKind::AddressGone;
    event.nIndex = static_cast<int>(info->ifa_index);
    return true;
}

// Only default routes of the main table: the inventory's gateways. Every address brings a
// subnet route of its own, which the address report already covers.
bool ParseRoute(const nlmsghdr* nlh, CAdapterEvent& event) {
    if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(nlh));
    std::uint32_t table = info->rtm_table;
    int oif = 0;
    ForEachAttribute(nlh, sizeof(rtmsg), [&](unsigned type, const void* data, std::size_t n) {
        if (type == RTA_TABLE)
            table = U32(data, n);
        else if (type == RTA_OIF)
            oif = static_cast<int>(U32(data, n));
    });
    if (info->rtm_dst_len != 0 || table != RT_TABLE_MAIN)
        return false;
    event.kind = nlh->nlmsg_type == RTM_NEWROUTE ? CAdapterEvent::EKind::Route
                                                 : CAdapterEvent::EKind::RouteGone;
    event.nIndex = oif;
    return true;
}

}  // namespace

std::vector<CAdapterEvent> ParseAdapterEvents(std::span<const std::uint8_t> datagram) {
    // Walked in an aligned copy: a recorded datagram may sit anywhere.
    std::vector<nlmsghdr> aligned((datagram.size() + sizeof(nlmsghdr) - 1) / sizeof(nlmsghdr));
    if (!datagram.empty())
        std::memcpy(aligned.data(), datagram.data(), datagram.size());
    std::vector<CAdapterEvent> events;
    int left = static_cast<int>(datagram.size());
    for (const nlmsghdr* nlh = aligned.data(); NLMSG_OK(nlh, left); nlh = NLMSG_NEXT(nlh, left)) {
        CAdapterEvent event;
        bool known = false;
        switch (nlh->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
                known = ParseLink(nlh, event);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                known = ParseAddress(nlh, event);
                break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                known = ParseRoute(nlh, event);
                break;
            default:
                break;
        }
        if (known)
            events.push_back(std::move(event));
    }
    return events;
}

CNetlinkAdapterWatch::~CNetlinkAdapterWatch() {
    Stop();
}

bool CNetlinkAdapterWatch::Start(std::function<void(int)> onChange) {
    std::lock_guard<std::mutex> control(m_ControlLock);
    if (m_Thread.joinable())
        return m_bWatching.load();
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    const int size = kReceiveBuffer;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd);
        return false;
    }
    m_nFd = fd;
    m_OnChange = std::move(onChange);
    m_Stop.Clear();
    // Whatever happened before the watch began is not known to be in a copy read earlier.
    m_nGeneration.fetch_add(1);
    m_bWatching.store(true);
    m_Thread = std::thread([this] { platform::RunCaught("adapter watch", [this] { Run(); }); });
    return true;
}

void CNetlinkAdapterWatch::Stop() {
    std::lock_guard<std::mutex> control(m_ControlLock);
    if (!m_Thread.joinable())
        return;
    m_Stop.Raise();
    m_Thread.join();
    m_bWatching.store(false);
    close(m_nFd);
    m_nFd = -1;
    m_OnChange = nullptr;
}

void CNetlinkAdapterWatch::Run() {
    for (;;) {
        const platform::CWakeUp::WaitResult woke = m_Stop.WaitReadable(m_nFd, -1);
        if (woke == platform::CWakeUp::WaitResult::Woken)
            break;
        if (woke == platform::CWakeUp::WaitResult::Error || !Drain()) {
            // Nothing is watched any more: readers read every time from now on.
            m_bWatching.store(false);
            Changed(0);
            break;
        }
    }
}

bool CNetlinkAdapterWatch::Drain() {
    alignas(nlmsghdr) std::uint8_t buffer[kDatagramBuffer];
    for (;;) {
        const ssize_t n = recv(m_nFd, buffer, sizeof buffer, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            if (errno == ENOBUFS) {
                // Reports were lost: anything may have changed.
                Changed(0);
                continue;
            }
            return false;
        }
        std::vector<int> indexes;
        for (const CAdapterEvent& event :
             ParseAdapterEvents(std::span<const std::uint8_t>(buffer, static_cast<size_t>(n))))
            if (std::find(indexes.begin(), indexes.end(), event.nIndex) == indexes.end())
                indexes.push_back(event.nIndex);
        for (int index : indexes)
            Changed(index);
    }
}

void CNetlinkAdapterWatch::Changed(int index) {
    // The count grows before anyone is told, so a reader woken by the call sees its copy is old.
    m_nGeneration.fetch_add(1);
    if (m_OnChange)
        platform::RunCaught("adapter watch", [&] { m_OnChange(index); });
}

}  // namespace netcfg_linux
