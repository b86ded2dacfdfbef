#include "platform/NetworkAlive.h"

// winsock2.h before the IP Helper headers, which need its types.
#include <winsock2.h>
#include <ws2ipdef.h>

#include <iphlpapi.h>

#include <vector>

namespace platform {

// From the adapter list rather than sensapi's IsNetworkAlive: the rule is then the one the Linux
// build applies (up, not loopback, an IPv4 address), where sensapi's own rule is not documented.
bool IsNetworkAlive(std::uint32_t& flags) {
    flags = 0;
    const ULONG options = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                          GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        status =
            GetAdaptersAddresses(AF_INET, options, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != NO_ERROR)
        return false;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        // Operationally up is the carrier: the cable is in and the link negotiated.
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->OperStatus != IfOperStatusUp)
            continue;
        bool hasAddress = false;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast && !hasAddress;
             unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            hasAddress = address && address->sa_family == AF_INET &&
                         reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr != 0;
        }
        if (!hasAddress)
            continue;
        const bool pointToPoint =
            adapter->IfType == IF_TYPE_PPP || adapter->IfType == IF_TYPE_TUNNEL;
        flags |= pointToPoint ? kNetworkAliveWan : kNetworkAliveLan;
    }
    return flags != 0;
}

}  // namespace platform
