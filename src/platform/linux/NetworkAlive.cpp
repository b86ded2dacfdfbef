/*
 * Walks the IPv4 addresses of all interfaces and gathers in flags which kinds of network are up.
 * Success means at least one flag was set.
 */
#include "platform/NetworkAlive.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

bool IsNetworkAlive(std::uint32_t& flags) {
    flags = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        // IFF_RUNNING is the operational state: the link has carrier.
        unsigned state = entry->ifa_flags;
        // Loopback is skipped because it is up even without a network.
        if ((state & IFF_LOOPBACK) || !(state & IFF_UP) || !(state & IFF_RUNNING))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (address->sin_addr.s_addr == 0)
            continue;
        // Flags add up: an Ethernet card and a point-to-point tunnel together set both.
        flags |= (state & IFF_POINTOPOINT) ? kNetworkAliveWan : kNetworkAliveLan;
    }
    freeifaddrs(list);
    return flags != 0;
}

}  // namespace platform
