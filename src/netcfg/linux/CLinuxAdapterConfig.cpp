/*
 * Reads and changes adapter settings through rtnetlink, with DNS and DHCP passed on to whichever
 * service runs the card. Listing dumps links, addresses and default routes and joins them by
 * interface index. Each change opens its own netlink connection, looks the link up afresh by
 * index, checks its input and only then alters anything. Setting addresses removes the old IPv4
 * ones first, and the kernel drops routes that depended on them, so gateways have to be set after
 * addresses. Kernel errors arrive as negative errno values and leave as adapter results.
 */
#include "netcfg/linux/CLinuxAdapterConfig.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "netcfg/AdapterAddressRules.h"
#include "platform/NetInterfaces.h"

std::unique_ptr<IAdapterConfig> CreatePlatformAdapterConfig() {
    return std::make_unique<netcfg_linux::CLinuxAdapterConfig>();
}

namespace netcfg_linux {

namespace {

// For AF_INET inet_ntop reads only the first four of the 16 bytes. The buffer starts zeroed, so a
// family it does not know gives an empty text.
std::string AddressText(int family, const std::array<std::uint8_t, 16>& address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, address.data(), text, sizeof(text));
    return text;
}

bool IsValidDnsServer(const std::string& text) {
    std::array<std::uint8_t, 16> buffer{};
    return ParseIpv4Text(text) || inet_pton(AF_INET6, text.c_str(), buffer.data()) == 1;
}

EAdapterKind KindOf(const std::string& ifname) {
    switch (platform::GetInterfaceKind(ifname)) {
        case platform::InterfaceKind::Wired:
            return EAdapterKind::Wired;
        case platform::InterfaceKind::Wireless:
            return EAdapterKind::Wireless;
        default:
            return EAdapterKind::Virtual;
    }
}

// Gives an empty text for a link whose hardware address is not six bytes long, so no MAC is made
// up for it.
std::string MacTextOf(const CLinkEntry& link) {
    if (link.Mac.size() != 6)
        return {};
    std::array<std::uint8_t, 6> mac{};
    std::copy(link.Mac.begin(), link.Mac.end(), mac.begin());
    return AdapterMacText(mac);
}

// Only a failed Open is reported this way. Callers such as SetStaticAddress take Unreachable to
// mean the whole service is gone, while a failed dump comes back as an ordinary error.
CAdapterResult Unreachable(int error) {
    return CAdapterResult::Fail(EAdapterError::Unreachable,
                                std::string("rtnetlink: ") + std::strerror(-error));
}

}  // namespace

bool IsSafeInterfaceArgument(const std::string& ifname) {
    // The name may end up as a command argument, where a leading dash would read as an option.
    // IFNAMSIZ is 16 with the NUL, so at most 15 characters pass.
    return !ifname.empty() && ifname[0] != '-' && ifname.size() < IFNAMSIZ;
}

// Takes the netlink convention of 0 or a negative errno: -EPERM becomes AccessDenied, with the
// text of what in front of the system's message.
CAdapterResult ResultFromErrno(int negativeErrno, const std::string& what) {
    if (negativeErrno == 0)
        return CAdapterResult::Done();
    std::string text = what + ": " + std::strerror(-negativeErrno);
    switch (-negativeErrno) {
        case EPERM:
        case EACCES:
            return CAdapterResult::Fail(EAdapterError::AccessDenied, text);
        case EINVAL:
        case ERANGE:
        case ENETUNREACH:
        case EHOSTUNREACH:
            return CAdapterResult::Fail(EAdapterError::InvalidArgument, text);
        case ENODEV:
        case ENXIO:
            return CAdapterResult::Fail(EAdapterError::NotFound, text);
        default:
            return CAdapterResult::Fail(EAdapterError::Failed, text);
    }
}

// Works only on the lists it is given. These cover all interfaces, so every address and route is
// first matched to this link by index.
CAdapterEntry MakeAdapterEntry(const CLinkEntry& link, const std::string& description,
                               EAdapterKind kind, const std::vector<CAddrEntry>& addresses,
                               const std::vector<CRouteEntry>& routes, bool bDhcpClientRunning) {
    CAdapterEntry entry;
    entry.nIndex = link.nIndex;
    entry.strSettingId = link.strName;
    entry.strDescription = description;
    entry.kind = kind;
    if (link.Mac.size() == 6) {
        entry.mac.emplace();
        std::copy(link.Mac.begin(), link.Mac.end(), entry.mac->begin());
    }
    // IFF_UP alone says the interface is switched on; IFF_RUNNING adds that the link is
    // operational, as with a cable plugged in.
    entry.bCarrier = (link.nFlags & IFF_UP) && (link.nFlags & IFF_RUNNING);

    // IPv4 first, then IPv6; a card without an IPv4 address shows 0.0.0.0, as one that waits
    // for its lease does.
    bool dynamic = false;
    for (const CAddrEntry& address : addresses)
        if (address.nIndex == link.nIndex && address.nFamily == AF_INET) {
            entry.addresses.push_back(AddressText(AF_INET, address.Address));
            entry.masks.push_back(MaskText(address.nPrefix));
            // A leased address carries a lifetime; a configured one is permanent.
            dynamic = dynamic || !(address.nFlags & IFA_F_PERMANENT);
        }
    // The placeholder mask keeps addresses and masks the same length, one mask per address, with
    // the IPv4 part never empty.
    if (entry.addresses.empty()) {
        entry.addresses.push_back("0.0.0.0");
        entry.masks.push_back("0.0.0.0");
    }
    for (const CAddrEntry& address : addresses)
        if (address.nIndex == link.nIndex && address.nFamily == AF_INET6) {
            entry.addresses.push_back(AddressText(AF_INET6, address.Address));
            entry.masks.push_back(std::to_string(address.nPrefix));
        }

    std::vector<CRouteEntry> own;
    for (const CRouteEntry& route : routes)
        if (route.nOif == link.nIndex && route.bHasGateway)
            own.push_back(route);
    // Metrics of different families are not compared. IPv4 with metric 100, IPv6 with 50 and IPv4
    // with 20 come out as IPv4 20, IPv4 100, IPv6 50; equal metrics keep the order of the dump.
    std::stable_sort(own.begin(), own.end(), [](const CRouteEntry& a, const CRouteEntry& b) {
        if (a.nFamily != b.nFamily)
            return a.nFamily == AF_INET;
        return a.nPriority < b.nPriority;
    });
    for (const CRouteEntry& route : own)
        entry.gateways.push_back(AddressText(route.nFamily, route.Gateway));
    // A client still waiting for its lease has no address to show a lifetime, so a running client
    // counts by itself.
    entry.bDhcpEnabled = dynamic || bDhcpClientRunning;
    return entry;
}

// The argument is moved away first, so the other members read m_Options instead. Members are built
// in the order of their declaration, so m_Options must stay declared ahead of them.
CLinuxAdapterConfig::CLinuxAdapterConfig(CAdapterConfigOptions options)
    : m_Options(std::move(options)),
      m_NetworkManager(m_Options.run, m_Options.find),
      m_Resolved(m_Options.run, m_Options.find, m_Options.strResolvedMarker) {}

CDhcpClientControl CLinuxAdapterConfig::DhcpClient() const {
    return CDhcpClientControl(m_Options.run, m_Options.find,
                              m_Options.strStateDir.empty()
                                  ? CDhcpClientControl::DefaultStateDirectory()
                                  : m_Options.strStateDir);
}

CAdapterResult CLinuxAdapterConfig::ListAdapters(std::vector<CAdapterEntry>& adapters) {
    adapters.clear();
    CRtnetlink netlink;
    if (int error = netlink.Open(); error != 0)
        return Unreachable(error);
    std::vector<CLinkEntry> links;
    std::vector<CAddrEntry> addresses;
    std::vector<CRouteEntry> routes;
    int error = netlink.DumpLinks(links);
    // Each dump runs only if the one before succeeded, so error holds the first failure and no
    // entry is built from partial lists.
    if (error == 0)
        error = netlink.DumpAddresses(addresses);
    if (error == 0)
        error = netlink.DumpDefaultRoutes(routes);
    if (error != 0)
        return ResultFromErrno(error, "rtnetlink dump");

    std::sort(links.begin(), links.end(),
              [](const CLinkEntry& a, const CLinkEntry& b) { return a.nIndex < b.nIndex; });
    for (const CLinkEntry& link : links) {
        // IP-enabled: an interface that is switched on; one switched off carries no IP.
        if (!(link.nFlags & IFF_UP) || link.strName.empty())
            continue;
        adapters.push_back(MakeAdapterEntry(link, platform::InterfaceDescription(link.strName),
                                            KindOf(link.strName), addresses, routes,
                                            !DhcpClient().RunningClients(link.strName).empty()));
    }
    return CAdapterResult::Done();
}

// Leaves netlink open on success, since callers send their changes over the same connection. Links
// that are switched off are found too, unlike in ListAdapters.
CAdapterResult CLinuxAdapterConfig::FindLink(CRtnetlink& netlink, std::int32_t index,
                                             CLinkEntry& link) {
    if (int error = netlink.Open(); error != 0)
        return Unreachable(error);
    std::vector<CLinkEntry> links;
    if (int error = netlink.DumpLinks(links); error != 0)
        return ResultFromErrno(error, "rtnetlink dump");
    auto found = std::find_if(links.begin(), links.end(),
                              [index](const CLinkEntry& l) { return l.nIndex == index; });
    if (found == links.end())
        return CAdapterResult::Fail(EAdapterError::NotFound,
                                    "no interface with index " + std::to_string(index));
    link = *found;
    return CAdapterResult::Done();
}

CAdapterResult CLinuxAdapterConfig::FlushIpv4Addresses(CRtnetlink& netlink, int index) {
    std::vector<CAddrEntry> addresses;
    // A failed dump or a first real refusal stops further deletions: the loop runs on but skips
    // every entry while error is set. IPv6 addresses stay.
    int error = netlink.DumpAddresses(addresses);
    for (const CAddrEntry& entry : addresses)
        if (error == 0 && entry.nIndex == index && entry.nFamily == AF_INET) {
            error = netlink.DeleteAddress(entry);
            // A secondary goes with its primary when promotion is off.
            if (error == -EADDRNOTAVAIL)
                error = 0;
        }
    return ResultFromErrno(error, "removing an address");
}

CAdapterResult CLinuxAdapterConfig::FlushIpv4DefaultRoutes(CRtnetlink& netlink, int index) {
    std::vector<CRouteEntry> routes;
    int error = netlink.DumpDefaultRoutes(routes);
    for (const CRouteEntry& route : routes)
        if (error == 0 && route.nOif == index && route.nFamily == AF_INET) {
            error = netlink.DeleteRoute(route);
            if (error == -ESRCH)
                error = 0;  // gone with the address it depended on
        }
    return ResultFromErrno(error, "removing a default route");
}

CAdapterResult CLinuxAdapterConfig::SetStaticAddresses(
    std::int32_t index, const std::vector<CStaticAddress>& addresses) {
    CRtnetlink netlink;
    CLinkEntry link;
    if (CAdapterResult found = FindLink(netlink, index, link); !found.Ok())
        return found;
    std::vector<std::pair<Ipv4Bytes, int>> wanted;
    // The addresses are checked before the DHCP client is stopped, so a bad one leaves the card as
    // it was.
    if (CAdapterResult checked = CheckStaticAddresses(addresses, wanted); !checked.Ok())
        return checked;
    // A static address means no DHCP client may replace it later.
    DhcpClient().StopClients(link.strName);
    // Has to follow the stop, since a client still running could put its leased address back.
    if (CAdapterResult flushed = FlushIpv4Addresses(netlink, link.nIndex); !flushed.Ok())
        return flushed;
    for (const auto& [address, prefix] : wanted) {
        int error = netlink.AddIpv4Address(link.nIndex, address, prefix);
        if (error != 0)
            return ResultFromErrno(error, "adding an address");
    }
    return CAdapterResult::Done();
}

CAdapterResult CLinuxAdapterConfig::SetGateways(std::int32_t index,
                                                const std::vector<CGatewayEntry>& gateways) {
    CRtnetlink netlink;
    CLinkEntry link;
    if (CAdapterResult found = FindLink(netlink, index, link); !found.Ok())
        return found;
    std::vector<Ipv4Bytes> checked;
    if (CAdapterResult result = CheckGateways(gateways, checked); !result.Ok())
        return result;
    if (CAdapterResult flushed = FlushIpv4DefaultRoutes(netlink, link.nIndex); !flushed.Ok())
        return flushed;
    // Metrics are taken from gateways by the same index, so CheckGateways has to return one
    // address per entry, in the same order.
    for (std::size_t i = 0; i < checked.size(); ++i) {
        // The kernel refuses a gateway that no connected subnet of the card reaches.
        int error = netlink.AddIpv4DefaultRoute(link.nIndex, checked[i], gateways[i].nMetric);
        if (error != 0)
            return ResultFromErrno(error, "adding a default route");
    }
    return CAdapterResult::Done();
}

CAdapterResult CLinuxAdapterConfig::SetDnsServers(std::int32_t index,
                                                  const std::vector<std::string>& given) {
    CRtnetlink netlink;
    CLinkEntry link;
    if (CAdapterResult found = FindLink(netlink, index, link); !found.Ok())
        return found;
    std::vector<std::string> servers;
    for (const std::string& server : given) {
        if (!IsValidDnsServer(server))
            return CAdapterResult::Fail(EAdapterError::InvalidArgument,
                                        "not a DNS server address: " + server);
        // 0.0.0.0 stands for "leave the servers as they are".
        if (server != "0.0.0.0")
            servers.push_back(server);
    }
    if (!given.empty() && servers.empty())
        return CAdapterResult::Done();
    if (!IsSafeInterfaceArgument(link.strName))
        return CAdapterResult::Fail(EAdapterError::InvalidArgument,
                                    "interface name not usable: " + link.strName);

    std::string uuid;
    // Manages fills uuid for the call that follows, so the two belong together. m_Resolved is
    // tried only for a card that NetworkManager does not manage.
    if (m_NetworkManager.Manages(link.strName, MacTextOf(link), uuid))
        return m_NetworkManager.SetDnsServers(link.strName, uuid, servers);
    if (m_Resolved.Available())
        return m_Resolved.SetDnsServers(link.strName, servers);
    // Without a manager the DHCP client's own script writes the resolver's servers, so handing
    // them back to DHCP leaves nothing to undo; servers of our own have nowhere to go.
    if (servers.empty())
        return CAdapterResult::Done();
    return CAdapterResult::Fail(EAdapterError::NotSupported, "no manager holds DNS servers");
}

CAdapterResult CLinuxAdapterConfig::EnableDhcp(std::int32_t index) {
    CRtnetlink netlink;
    CLinkEntry link;
    if (CAdapterResult found = FindLink(netlink, index, link); !found.Ok())
        return found;
    if (!IsSafeInterfaceArgument(link.strName))
        return CAdapterResult::Fail(EAdapterError::InvalidArgument,
                                    "interface name not usable: " + link.strName);
    std::string uuid;
    // For a managed card the change is left to NetworkManager entirely; the steps below, which
    // stop clients and remove addresses directly, are not reached.
    if (m_NetworkManager.Manages(link.strName, MacTextOf(link), uuid))
        return m_NetworkManager.EnableDhcp(link.strName, uuid);
    // Nothing is removed unless a client can take over, so a failure leaves the card as it was.
    const CDhcpClientControl dhcp = DhcpClient();
    if (!dhcp.Installed())
        return CAdapterResult::Fail(EAdapterError::NotSupported, "no DHCP client installed");
    // The order matters: a client left running could restore what the flush removes, and the new
    // one starts only on a card cleared of IPv4 addresses and default routes.
    dhcp.StopClients(link.strName);
    CAdapterResult result = FlushIpv4Addresses(netlink, link.nIndex);
    if (result.Ok())
        result = FlushIpv4DefaultRoutes(netlink, link.nIndex);
    if (!result.Ok())
        return result;
    return dhcp.Start(link.strName);
}

}  // namespace netcfg_linux
