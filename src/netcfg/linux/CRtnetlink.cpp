/*
 * Reads links, addresses and default routes from the kernel over a routing netlink socket, and
 * adds or deletes addresses and default routes. Open has to succeed first; until then the other
 * calls return -ENOTCONN. The listing methods pass a per-message callback to Dump, which reads
 * datagrams until the kernel ends the list, while the changing methods build one message on the
 * stack and pass it to Request, which waits for the acknowledgement. Both use the same socket,
 * port id and sequence counter without a lock, so exchanges must not overlap. Results are 0 or a
 * negative errno value.
 */
#include "netcfg/linux/CRtnetlink.h"

#include <arpa/inet.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace netcfg_linux {

namespace {

// Large enough for one dump datagram however many attributes a link carries.
constexpr std::size_t kDumpBuffer = 32768;

// Sets all host bits of the address, in host byte order; the caller converts the result with
// htonl. For prefix 24 the mask is 0xFFFFFF00, so the last byte becomes 255. The prefix must lie
// within 0 to 32.
std::uint32_t Ipv4Broadcast(const std::array<std::uint8_t, 4>& address, int prefix) {
    std::uint32_t host = (std::uint32_t{address[0]} << 24) | (std::uint32_t{address[1]} << 16) |
                         (std::uint32_t{address[2]} << 8) | address[3];
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined.
    std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return host | ~mask;
}

// libmnl's iteration macros assign from void*, which C++ does not allow; these walk the same way.
template <typename Fn>
void ForEachAttribute(const nlmsghdr* nlh, std::size_t offset, Fn fn) {
    // offset is the size of the fixed header before the attributes (ifinfomsg, ifaddrmsg or
    // rtmsg); a wrong one would read header bytes as attributes. The remaining length is signed on
    // purpose: mnl_attr_next rounds up to 4 bytes and may step past the tail, and the negative
    // rest then ends the loop.
    const char* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
    for (auto* attr = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(nlh, offset));
         mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)));
         attr = mnl_attr_next(attr))
        fn(attr);
}

// The same walk inside one attribute whose payload is itself a list of attributes, bounded by that
// payload rather than by the message.
template <typename Fn>
void ForEachNested(const nlattr* nest, Fn fn) {
    const char* tail =
        static_cast<const char*>(mnl_attr_get_payload(nest)) + mnl_attr_get_payload_len(nest);
    for (auto* attr = static_cast<const nlattr*>(mnl_attr_get_payload(nest));
         mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<const char*>(attr)));
         attr = mnl_attr_next(attr))
        fn(attr);
}

}  // namespace

CRtnetlink::~CRtnetlink() {
    if (m_pSocket)
        mnl_socket_close(m_pSocket);
}

int CRtnetlink::Open() {
    // A second call keeps the open socket and its sequence counter.
    if (m_pSocket)
        return 0;
    m_pSocket = mnl_socket_open(NETLINK_ROUTE);
    if (!m_pSocket)
        return -errno;
    if (mnl_socket_bind(m_pSocket, 0, MNL_SOCKET_AUTOPID) < 0) {
        // Saved before the close, which may overwrite errno.
        int error = -errno;
        mnl_socket_close(m_pSocket);
        // Reset so that the destructor does not close it again and a later Open can try afresh.
        m_pSocket = nullptr;
        return error;
    }
    // The kernel chose the port id at bind; mnl_cb_run compares it with the one in each reply.
    m_nPortId = mnl_socket_get_portid(m_pSocket);
    // libmnl skips its sequence check when the number is 0, so the counter starts from the clock
    // rather than from zero.
    m_nSeq = static_cast<unsigned>(time(nullptr));
    return 0;
}

// Sends one dump request and calls callback for each entry of the reply. The callback has to
// return MNL_CB_OK even for entries it skips: stopping early would leave the rest of the list in
// the socket, where the next exchange would read it. On an error the entries delivered so far stay
// with the caller, so a list is complete only when 0 is returned.
template <typename Callback>
int CRtnetlink::Dump(std::uint16_t type, std::uint8_t family, std::size_t headerSize,
                     Callback callback) {
    if (!m_pSocket)
        return -ENOTCONN;
    std::vector<char> buffer(kDumpBuffer);
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer.data());
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    // Every request gets a new number, and mnl_cb_run fails on a reply that carries a different
    // one.
    nlh->nlmsg_seq = ++m_nSeq;
    // Every dump header starts with its family byte.
    auto* header = static_cast<std::uint8_t*>(mnl_nlmsg_put_extra_header(nlh, headerSize));
    header[0] = family;
    if (mnl_socket_sendto(m_pSocket, nlh, nlh->nlmsg_len) < 0)
        return -errno;

    // libmnl takes a plain function pointer and a void*, so the capturing lambda travels behind
    // the pointer and the trampoline calls it. It must live until the loop ends.
    std::function<int(const nlmsghdr*)> each = callback;
    auto trampoline = [](const nlmsghdr* message, void* data) -> int {
        return (*static_cast<std::function<int(const nlmsghdr*)>*>(data))(message);
    };
    for (;;) {
        // The reply overwrites the request, which has already been sent. A datagram larger than
        // the buffer comes back as an error, not as a shortened list.
        ssize_t n = mnl_socket_recvfrom(m_pSocket, buffer.data(), buffer.size());
        if (n < 0)
            return -errno;
        int run = mnl_cb_run(buffer.data(), static_cast<std::size_t>(n), m_nSeq, m_nPortId,
                             trampoline, &each);
        if (run < 0)
            return -errno;
        // The kernel spreads a long list over several datagrams; MNL_CB_STOP comes with its end
        // marker, and until then the loop reads on.
        if (run == MNL_CB_STOP)
            return 0;
    }
}

// Sends a message built by the caller, adding the flags and sequence number here, so callers set
// only their type and special flags. Blocks until the kernel answers: an address that exists
// already, for example, comes back as error -17, becomes errno 17 and is returned as -EEXIST.
int CRtnetlink::Request(void* message) {
    if (!m_pSocket)
        return -ENOTCONN;
    auto* nlh = static_cast<nlmsghdr*>(message);
    nlh->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
    nlh->nlmsg_seq = ++m_nSeq;
    if (mnl_socket_sendto(m_pSocket, nlh, nlh->nlmsg_len) < 0)
        return -errno;
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(m_pSocket, buffer, sizeof(buffer));
        if (n < 0)
            return -errno;
        // The acknowledgement carries the kernel's verdict; mnl_cb_run turns an error into errno.
        int run =
            mnl_cb_run(buffer, static_cast<std::size_t>(n), m_nSeq, m_nPortId, nullptr, nullptr);
        if (run < 0)
            return -errno;
        if (run == MNL_CB_STOP)
            return 0;
    }
}

int CRtnetlink::DumpLinks(std::vector<CLinkEntry>& links) {
    links.clear();
    return Dump(RTM_GETLINK, AF_UNSPEC, sizeof(ifinfomsg), [&](const nlmsghdr* nlh) {
        const auto* ifm = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
        CLinkEntry link;
        link.nIndex = ifm->ifi_index;
        link.nFlags = ifm->ifi_flags;
        link.nType = ifm->ifi_type;
        ForEachAttribute(nlh, sizeof(*ifm), [&](const nlattr* attr) {
            switch (mnl_attr_get_type(attr)) {
                case IFLA_IFNAME:
                    // The check makes sure of a terminator inside the payload before the text is
                    // read as a C string.
                    if (mnl_attr_validate(attr, MNL_TYPE_NUL_STRING) >= 0)
                        link.strName = mnl_attr_get_str(attr);
                    break;
                case IFLA_ADDRESS: {
                    const auto* bytes =
                        static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
                    // The length comes from the attribute, since not every link type has a
                    // six-byte address.
                    link.Mac.assign(bytes, bytes + mnl_attr_get_payload_len(attr));
                    break;
                }
                case IFLA_LINKINFO:
                    // The kind is nested one level down. Virtual links such as bridges name
                    // theirs; without the attribute strKind stays as constructed.
                    ForEachNested(attr, [&](const nlattr* info) {
                        if (mnl_attr_get_type(info) == IFLA_INFO_KIND &&
                            mnl_attr_validate(info, MNL_TYPE_NUL_STRING) >= 0)
                            link.strKind = mnl_attr_get_str(info);
                    });
                    break;
                default:
                    break;
            }
        });
        links.push_back(std::move(link));
        return MNL_CB_OK;
    });
}

int CRtnetlink::DumpAddresses(std::vector<CAddrEntry>& addresses) {
    addresses.clear();
    return Dump(RTM_GETADDR, AF_UNSPEC, sizeof(ifaddrmsg), [&](const nlmsghdr* nlh) {
        const auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(nlh));
        // AF_UNSPEC asks for all families, so others can appear in the reply and are passed over.
        if (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6)
            return MNL_CB_OK;
        CAddrEntry entry;
        entry.nIndex = static_cast<int>(ifa->ifa_index);
        entry.nFamily = ifa->ifa_family;
        entry.nPrefix = ifa->ifa_prefixlen;
        entry.nFlags = ifa->ifa_flags;
        std::size_t size = ifa->ifa_family == AF_INET ? 4 : 16;
        bool haveLocal = false;
        ForEachAttribute(nlh, sizeof(*ifa), [&](const nlattr* attr) {
            int type = mnl_attr_get_type(attr);
            // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer on a
            // point-to-point link, and the same as IFA_LOCAL otherwise.
            if ((type == IFA_LOCAL || (type == IFA_ADDRESS && !haveLocal)) &&
                mnl_attr_get_payload_len(attr) == size) {
                std::memcpy(entry.Address.data(), mnl_attr_get_payload(attr), size);
                haveLocal = haveLocal || type == IFA_LOCAL;
            } else if (type == IFA_FLAGS && mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) {
                // The header has room for only 8 flag bits; the attribute holds all 32 and
                // replaces them.
                entry.nFlags = mnl_attr_get_u32(attr);
            }
        });
        addresses.push_back(entry);
        return MNL_CB_OK;
    });
}

int CRtnetlink::DumpDefaultRoutes(std::vector<CRouteEntry>& routes) {
    routes.clear();
    return Dump(RTM_GETROUTE, AF_UNSPEC, sizeof(rtmsg), [&](const nlmsghdr* nlh) {
        const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
        // A destination length of 0 marks a default route. The type test drops defaults that lead
        // nowhere, such as unreachable or blackhole ones.
        if (rtm->rtm_dst_len != 0 || rtm->rtm_type != RTN_UNICAST ||
            (rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6))
            return MNL_CB_OK;
        CRouteEntry route;
        route.nFamily = rtm->rtm_family;
        route.nTable = rtm->rtm_table;
        route.nProtocol = rtm->rtm_protocol;
        route.nScope = rtm->rtm_scope;
        std::size_t size = rtm->rtm_family == AF_INET ? 4 : 16;
        ForEachAttribute(nlh, sizeof(*rtm), [&](const nlattr* attr) {
            switch (mnl_attr_get_type(attr)) {
                case RTA_TABLE:
                    if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0)
                        route.nTable = mnl_attr_get_u32(attr);
                    break;
                case RTA_OIF:
                    if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0)
                        route.nOif = static_cast<int>(mnl_attr_get_u32(attr));
                    break;
                case RTA_PRIORITY:
                    if (mnl_attr_validate(attr, MNL_TYPE_U32) >= 0)
                        route.nPriority = mnl_attr_get_u32(attr);
                    break;
                case RTA_GATEWAY:
                    if (mnl_attr_get_payload_len(attr) == size) {
                        std::memcpy(route.Gateway.data(), mnl_attr_get_payload(attr), size);
                        route.bHasGateway = true;
                    }
                    break;
                default:
                    break;
            }
        });
        // Tested only after the walk, because RTA_TABLE may have replaced the header's value.
        if (route.nTable == RT_TABLE_MAIN)
            routes.push_back(route);
        return MNL_CB_OK;
    });
}

int CRtnetlink::AddIpv4Address(int index, const std::array<std::uint8_t, 4>& address, int prefix) {
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_NEWADDR;
    // With replace instead of exclusive, setting an address the interface already has succeeds.
    nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_REPLACE;
    auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    ifa->ifa_family = AF_INET;
    ifa->ifa_prefixlen = static_cast<std::uint8_t>(prefix);
    ifa->ifa_scope = RT_SCOPE_UNIVERSE;
    ifa->ifa_index = static_cast<unsigned>(index);
    mnl_attr_put(nlh, IFA_LOCAL, 4, address.data());
    // The same value in both attributes marks an ordinary address without a point-to-point peer.
    mnl_attr_put(nlh, IFA_ADDRESS, 4, address.data());
    // A /31 or /32 has no address to spare for broadcast.
    if (prefix < 31) {
        std::uint32_t broadcast = htonl(Ipv4Broadcast(address, prefix));
        mnl_attr_put(nlh, IFA_BROADCAST, 4, &broadcast);
    }
    return Request(nlh);
}

// Takes an entry as DumpAddresses delivers it, of either family; family, prefix, interface and
// address together tell the kernel which one to remove.
int CRtnetlink::DeleteAddress(const CAddrEntry& address) {
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_DELADDR;
    auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    ifa->ifa_family = static_cast<std::uint8_t>(address.nFamily);
    ifa->ifa_prefixlen = static_cast<std::uint8_t>(address.nPrefix);
    ifa->ifa_index = static_cast<unsigned>(address.nIndex);
    std::size_t size = address.nFamily == AF_INET ? 4 : 16;
    mnl_attr_put(nlh, IFA_LOCAL, size, address.Address.data());
    return Request(nlh);
}

int CRtnetlink::AddIpv4DefaultRoute(int index, const std::array<std::uint8_t, 4>& gateway,
                                    std::uint32_t metric) {
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_NEWROUTE;
    // Exclusive: if the kernel already has such a route, the call returns -EEXIST and leaves that
    // route alone.
    nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = AF_INET;
    // Length 0 and no RTA_DST attribute make this the default route.
    rtm->rtm_dst_len = 0;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = RTPROT_STATIC;
    rtm->rtm_scope = RT_SCOPE_UNIVERSE;
    rtm->rtm_type = RTN_UNICAST;
    // The kernel refuses a gateway it cannot reach directly over the interface, so the interface's
    // address has to be set first.
    mnl_attr_put(nlh, RTA_GATEWAY, 4, gateway.data());
    mnl_attr_put_u32(nlh, RTA_OIF, static_cast<std::uint32_t>(index));
    mnl_attr_put_u32(nlh, RTA_PRIORITY, metric);
    return Request(nlh);
}

// Expects an entry from DumpDefaultRoutes. The table is fixed to main, the only one listed there,
// and route.nTable is not looked at.
int CRtnetlink::DeleteRoute(const CRouteEntry& route) {
    char buffer[MNL_SOCKET_BUFFER_SIZE];
    nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
    nlh->nlmsg_type = RTM_DELROUTE;
    auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
    rtm->rtm_family = static_cast<std::uint8_t>(route.nFamily);
    rtm->rtm_dst_len = 0;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = route.nProtocol;
    rtm->rtm_scope = RT_SCOPE_NOWHERE;  // any scope
    rtm->rtm_type = RTN_UNICAST;
    // A default route straight onto a link has no gateway; sending the unused field would ask for
    // a different route.
    if (route.bHasGateway)
        mnl_attr_put(nlh, RTA_GATEWAY, route.nFamily == AF_INET ? 4 : 16, route.Gateway.data());
    mnl_attr_put_u32(nlh, RTA_OIF, static_cast<std::uint32_t>(route.nOif));
    // Metric and interface tell apart several default routes through the same gateway.
    mnl_attr_put_u32(nlh, RTA_PRIORITY, route.nPriority);
    return Request(nlh);
}

}  // namespace netcfg_linux
