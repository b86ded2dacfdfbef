/*
 * Presents the network interfaces that are up as WMI-style adapter objects and carries out the
 * methods that change their addresses, gateways, DNS servers and DHCP state. ConnectServer has to
 * succeed first, since ExecQuery and ExecMethod share the netlink connection it opens and refuse
 * to work without it. ExecQuery reads links, addresses and default routes and turns them into
 * objects, while ExecMethod finds the link named by an object path and hands it to the method's
 * handler. The handlers check their input before they change anything, then clear the old IPv4
 * settings and add the new ones. Static addresses belong before gateways, because a gateway needs
 * a connected subnet. Kernel errors come back as negative errno values and leave as HRESULTs.
 */
#include "netcfg/linux/CLinuxAdapterProvider.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/NetInterfaces.h"

using ArdoLib::CWbemObject;
using ArdoLib::Failed;
using ArdoLib::HRESULT;
using ArdoLib::IWbemObject;
using ArdoLib::WbemValue;

namespace ArdoLib {
std::unique_ptr<IAdapterConfigProvider> CreatePlatformAdapterConfigProvider() {
    return std::make_unique<netcfg_linux::CLinuxAdapterProvider>();
}
}  // namespace ArdoLib

namespace netcfg_linux {

namespace {

// Nothing to set up per process on Linux; the first connection still tells the later ones that
// it was done, as the layer's callers expect.
std::atomic<bool> g_bSecurityDone{false};

// Windows gives new gateways this cost unless told otherwise.
constexpr std::uint32_t kDefaultGatewayMetric = 1;

// An IPv4 address uses just the first four of the sixteen bytes. The buffer starts zeroed, so a
// family that inet_ntop refuses gives an empty string.
std::string AddressText(int family, const std::array<std::uint8_t, 16>& address) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, address.data(), text, sizeof(text));
    return text;
}

// A property without values is shown as null, not as an empty array.
WbemValue ArrayOrNull(std::vector<std::string> values) {
    if (values.empty())
        return std::monostate{};
    return values;
}

// A property that is missing, null or of another type reads as an empty list, so callers cannot
// tell these cases from an array that was given empty.
std::vector<std::string> StringArray(const IWbemObject& in, const char* name) {
    WbemValue value;
    if (Failed(in.Get(name, value)))
        return {};
    const std::vector<std::string>* array = ArdoLib::AsStringArray(value);
    return array ? *array : std::vector<std::string>();
}

bool IsValidDnsServer(const std::string& text) {
    std::array<std::uint8_t, 16> buffer{};
    return ParseIpv4Text(text) || inet_pton(AF_INET6, text.c_str(), buffer.data()) == 1;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ParseIpv4Text(const std::string& text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        std::size_t start = pos;
        unsigned value = 0;
        // At most three digits are taken, so the value stays at 999 or below before the range
        // check. In "1.2.3.1234" the last digit is left over and the length check at the end
        // refuses the text.
        while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        if (pos == start || value > 255)
            return std::nullopt;
        bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size())
        return std::nullopt;
    return bytes;
}

std::optional<int> MaskPrefixLength(const std::array<std::uint8_t, 4>& mask) {
    std::uint32_t value = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                          (std::uint32_t{mask[2]} << 8) | mask[3];
    int prefix = 0;
    // The bound is tested first, which keeps the shift below 32 for a mask of all ones.
    while (prefix < 32 && (value & (0x80000000u >> prefix)))
        ++prefix;
    // Every bit after the first zero must be zero too.
    std::uint32_t expected = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if (value != expected)
        return std::nullopt;
    return prefix;
}

// The reverse of MaskPrefixLength: 20 becomes 0xFFFFF000, or 255.255.240.0. Zero is handled apart
// because shifting a 32-bit value by 32 is undefined, and prefixes above 32 count as 32.
std::string MaskText(int prefix) {
    std::uint32_t value = prefix <= 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix, 32));
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF,
                  (value >> 8) & 0xFF, value & 0xFF);
    return text;
}

// Hardware addresses that are not six bytes long, such as those of some tunnels, give an empty
// string.
std::string MacPropertyText(const std::vector<std::uint8_t>& mac) {
    if (mac.size() != 6)
        return {};
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// The length must stay below IFNAMSIZ because that size includes the terminating null.
bool IsSafeInterfaceArgument(const std::string& ifname) {
    return !ifname.empty() && ifname[0] != '-' && ifname.size() < IFNAMSIZ;
}

// Expects zero or a negative errno, as the netlink calls return it. An unreachable network or host
// counts as a bad parameter, since it is the answer to a gateway the card cannot reach.
HRESULT StatusFromErrno(int negativeErrno) {
    switch (-negativeErrno) {
        case 0:
            return ArdoLib::kOk;
        case EPERM:
        case EACCES:
            return ArdoLib::kWbemAccessDenied;
        case EINVAL:
        case ERANGE:
        case ENETUNREACH:
        case EHOSTUNREACH:
            return ArdoLib::kWbemInvalidParameter;
        case ENODEV:
        case ENXIO:
            return ArdoLib::kWbemNotFound;
        default:
            return ArdoLib::kWbemFailed;
    }
}

// Builds the object from dumps that cover all interfaces, picking out the entries with this link's
// index. IPAddress and IPSubnet are parallel arrays, so every push to one needs a push to the
// other.
std::shared_ptr<CWbemObject> MakeAdapterObject(const CLinkEntry& link,
                                               const std::string& description,
                                               const std::vector<CAddrEntry>& addresses,
                                               const std::vector<CRouteEntry>& routes,
                                               bool bDhcpClientRunning) {
    auto object = std::make_shared<CWbemObject>();
    object->Set("__CLASS", std::string(ArdoLib::kAdapterClass));
    object->Set("__PATH", ArdoLib::AdapterObjectPath(link.nIndex));
    object->Set("Index", static_cast<std::int32_t>(link.nIndex));
    object->Set("IPEnabled", true);
    object->Set("Description", description);
    object->Set("SettingID", link.strName);
    object->Set("MACAddress",
                link.Mac.size() == 6 ? WbemValue(MacPropertyText(link.Mac)) : WbemValue());

    // IPv4 first, then IPv6; a card without an IPv4 address shows 0.0.0.0, as one that waits
    // for its lease does.
    std::vector<std::string> ips;
    std::vector<std::string> subnets;
    bool dynamic = false;
    for (const CAddrEntry& entry : addresses)
        if (entry.nIndex == link.nIndex && entry.nFamily == AF_INET) {
            ips.push_back(AddressText(AF_INET, entry.Address));
            subnets.push_back(MaskText(entry.nPrefix));
            // A leased address carries a lifetime; a configured one is permanent.
            dynamic = dynamic || !(entry.nFlags & IFA_F_PERMANENT);
        }
    // The placeholder has to go in before the IPv6 addresses are added, so that the first entry of
    // both arrays is an IPv4 one.
    if (ips.empty()) {
        ips.push_back("0.0.0.0");
        subnets.push_back("0.0.0.0");
    }
    for (const CAddrEntry& entry : addresses)
        if (entry.nIndex == link.nIndex && entry.nFamily == AF_INET6) {
            ips.push_back(AddressText(AF_INET6, entry.Address));
            // For IPv6 the subnet entry is the prefix length as a decimal number, such as "64",
            // not a mask.
            subnets.push_back(std::to_string(entry.nPrefix));
        }
    object->Set("IPAddress", ips);
    object->Set("IPSubnet", subnets);

    std::vector<CRouteEntry> own;
    for (const CRouteEntry& route : routes)
        if (route.nOif == link.nIndex && route.bHasGateway)
            own.push_back(route);
    // IPv4 gateways come first, and within a family the lowest metric leads, so metrics 100 and 20
    // are listed as 20, 100. Equal metrics keep the kernel's order.
    std::stable_sort(own.begin(), own.end(), [](const CRouteEntry& a, const CRouteEntry& b) {
        if (a.nFamily != b.nFamily)
            return a.nFamily == AF_INET;
        return a.nPriority < b.nPriority;
    });
    std::vector<std::string> gateways;
    for (const CRouteEntry& route : own)
        gateways.push_back(AddressText(route.nFamily, route.Gateway));
    object->Set("DefaultIPGateway", ArrayOrNull(gateways));
    // Either sign is enough: a running client counts even before it has a lease, and an IPv4
    // address with a lifetime counts even if no client of ours is found.
    object->Set("DHCPEnabled", dynamic || bDhcpClientRunning);
    return object;
}

// The helpers are built from m_Options, not from the parameter, which has been moved from by then.
// This relies on m_Options being declared before them in the class.
CLinuxAdapterProvider::CLinuxAdapterProvider(CProviderOptions options)
    : m_Options(std::move(options)),
      m_NetworkManager(m_Options.run, m_Options.find),
      m_Resolved(m_Options.run, m_Options.find, m_Options.strResolvedMarker),
      m_Dhcp(m_Options.run, m_Options.find, m_Options.strStateDir) {}

HRESULT CLinuxAdapterProvider::InitializeSecurity() {
    // The exchange reads and sets the flag in one step, so of several threads calling at once
    // exactly one gets kOk.
    return g_bSecurityDone.exchange(true) ? ArdoLib::kRpcTooLate : ArdoLib::kOk;
}

HRESULT CLinuxAdapterProvider::ConnectServer(const std::string& strNamespace) {
    if (!ArdoLib::CaseInsensitiveLess::Equal(strNamespace, ArdoLib::kAdapterNamespace))
        return ArdoLib::kWbemInvalidNamespace;
    if (m_Netlink.Open() != 0)
        return ArdoLib::kWbemTransportFailure;
    m_bConnected = true;
    return ArdoLib::kOk;
}

// Language and query text must match the expected strings exactly; no query is parsed. The flags
// are ignored.
HRESULT CLinuxAdapterProvider::ExecQuery(const std::string& language, const std::string& query,
                                         std::int32_t,
                                         std::unique_ptr<ArdoLib::IWbemObjectEnum>& result) {
    if (!m_bConnected)
        return ArdoLib::kWbemTransportFailure;
    if (language != ArdoLib::kAdapterQueryLanguage)
        return ArdoLib::kWbemInvalidQueryType;
    if (query != ArdoLib::kAdapterQuery)
        return ArdoLib::kWbemInvalidQuery;
    std::vector<CLinkEntry> links;
    std::vector<CAddrEntry> addresses;
    std::vector<CRouteEntry> routes;
    // The three dumps run one after another, and the first error skips the rest. They are separate
    // requests, so an interface may change between them.
    int error = m_Netlink.DumpLinks(links);
    if (error == 0)
        error = m_Netlink.DumpAddresses(addresses);
    if (error == 0)
        error = m_Netlink.DumpDefaultRoutes(routes);
    if (error != 0)
        return ArdoLib::kWbemProviderFailure;

    // Sorting by index gives callers the same order whatever order the kernel reports.
    std::sort(links.begin(), links.end(),
              [](const CLinkEntry& a, const CLinkEntry& b) { return a.nIndex < b.nIndex; });
    std::vector<std::shared_ptr<IWbemObject>> objects;
    for (const CLinkEntry& link : links) {
        // IP-enabled: an interface that is switched on; one switched off carries no IP.
        if (!(link.nFlags & IFF_UP) || link.strName.empty())
            continue;
        objects.push_back(MakeAdapterObject(link, platform::InterfaceDescription(link.strName),
                                            addresses, routes,
                                            !m_Dhcp.RunningClients(link.strName).empty()));
    }
    result = std::make_unique<ArdoLib::CWbemSnapshotEnum>(std::move(objects));
    return ArdoLib::kOk;
}

// Serves only the class definition, not single adapters, and needs no connection.
HRESULT CLinuxAdapterProvider::GetObject(const std::string& path,
                                         std::shared_ptr<IWbemObject>& object) {
    if (!ArdoLib::CaseInsensitiveLess::Equal(path, ArdoLib::kAdapterClass))
        return ArdoLib::kWbemInvalidClass;
    object = ArdoLib::MakeAdapterConfigClass();
    return ArdoLib::kOk;
}

// Resolves the path to a link, then picks the handler by method name without regard to case. The
// links are read anew on each call, so an index whose interface has gone gives kWbemNotFound.
// Unlike ExecQuery, this also accepts an interface that is down.
HRESULT CLinuxAdapterProvider::ExecMethod(const std::string& path, const std::string& method,
                                          std::int32_t, const IWbemObject* pIn,
                                          std::shared_ptr<IWbemObject>* pOut) {
    if (!m_bConnected)
        return ArdoLib::kWbemTransportFailure;
    std::int32_t index = 0;
    if (!ArdoLib::ParseAdapterObjectPath(path, index))
        return ArdoLib::kWbemInvalidParameter;
    std::vector<CLinkEntry> links;
    if (m_Netlink.DumpLinks(links) != 0)
        return ArdoLib::kWbemProviderFailure;
    // The iterator points into links, which must stay unchanged until the handler returns.
    auto link = std::find_if(links.begin(), links.end(),
                             [index](const CLinkEntry& l) { return l.nIndex == index; });
    if (link == links.end())
        return ArdoLib::kWbemNotFound;

    auto is = [&method](const char* name) {
        return ArdoLib::CaseInsensitiveLess::Equal(method, name);
    };
    HRESULT hr;
    // These two need input parameters. SetDNSServerSearchOrder may come without any, which means
    // an empty server list.
    if (is("EnableStatic") || is("SetGateways")) {
        if (!pIn)
            return ArdoLib::kWbemInvalidMethodParameters;
        hr = is("EnableStatic") ? EnableStatic(*link, *pIn) : SetGateways(*link, *pIn);
    } else if (is("SetDNSServerSearchOrder")) {
        hr = SetDnsServers(*link, pIn);
    } else if (is("EnableDHCP")) {
        hr = EnableDhcp(*link);
    } else {
        return ArdoLib::kWbemInvalidMethod;
    }
    // The output object is made only on success, so its ReturnValue is always 0 and failures show
    // in the returned status alone.
    if (pOut && !Failed(hr)) {
        auto out = std::make_shared<CWbemObject>();
        out->Set("ReturnValue", std::int32_t{0});
        *pOut = out;
    }
    return hr;
}

// The first real error is kept and turns the remaining passes into no-ops. A failed dump therefore
// deletes nothing and is reported as it is.
HRESULT CLinuxAdapterProvider::FlushIpv4Addresses(int index) {
    std::vector<CAddrEntry> addresses;
    int error = m_Netlink.DumpAddresses(addresses);
    for (const CAddrEntry& entry : addresses)
        if (error == 0 && entry.nIndex == index && entry.nFamily == AF_INET) {
            error = m_Netlink.DeleteAddress(entry);
            // A secondary goes with its primary when promotion is off.
            if (error == -EADDRNOTAVAIL)
                error = 0;
        }
    return StatusFromErrno(error);
}

// Works like FlushIpv4Addresses. It also takes default routes without a gateway, which
// MakeAdapterObject does not list.
HRESULT CLinuxAdapterProvider::FlushIpv4DefaultRoutes(int index) {
    std::vector<CRouteEntry> routes;
    int error = m_Netlink.DumpDefaultRoutes(routes);
    for (const CRouteEntry& route : routes)
        if (error == 0 && route.nOif == index && route.nFamily == AF_INET) {
            error = m_Netlink.DeleteRoute(route);
            if (error == -ESRCH)
                error = 0;  // gone with the address it depended on
        }
    return StatusFromErrno(error);
}

HRESULT CLinuxAdapterProvider::EnableStatic(const CLinkEntry& link, const IWbemObject& in) {
    std::vector<std::string> ips = StringArray(in, "IPAddress");
    std::vector<std::string> masks = StringArray(in, "SubnetMask");
    if (ips.empty() || ips.size() != masks.size())
        return ArdoLib::kWbemInvalidParameter;
    std::vector<std::pair<std::array<std::uint8_t, 4>, int>> wanted;
    for (std::size_t i = 0; i < ips.size(); ++i) {
        auto address = ParseIpv4Text(ips[i]);
        auto mask = ParseIpv4Text(masks[i]);
        std::optional<int> prefix = mask ? MaskPrefixLength(*mask) : std::nullopt;
        // Refuses broken text, masks with holes, the empty mask, and addresses starting with 0 or
        // with 224 and above, the multicast and reserved ranges.
        if (!address || !prefix || *prefix == 0 || (*address)[0] == 0 || (*address)[0] >= 224)
            return ArdoLib::kWbemInvalidParameter;
        wanted.emplace_back(*address, *prefix);
    }
    // A static address means no DHCP client may replace it later.
    m_Dhcp.StopClients(link.strName);
    HRESULT hr = FlushIpv4Addresses(link.nIndex);
    if (Failed(hr))
        return hr;
    for (const auto& [address, prefix] : wanted) {
        int error = m_Netlink.AddIpv4Address(link.nIndex, address, prefix);
        if (error != 0)
            return StatusFromErrno(error);
    }
    return ArdoLib::kOk;
}

// Replaces the link's IPv4 default routes. A missing or empty gateway list passes the checks and
// just removes the present routes.
HRESULT CLinuxAdapterProvider::SetGateways(const CLinkEntry& link, const IWbemObject& in) {
    std::vector<std::string> texts = StringArray(in, "DefaultIPGateway");
    std::vector<std::uint8_t> metrics;
    WbemValue value;
    if (!Failed(in.Get("GatewayCostMetric", value)))
        if (const auto* given = std::get_if<std::vector<std::uint8_t>>(&value))
            metrics = *given;
    std::vector<std::array<std::uint8_t, 4>> gateways;
    for (const std::string& text : texts) {
        auto gateway = ParseIpv4Text(text);
        if (!gateway || (*gateway)[0] == 0 || (*gateway)[0] >= 224)
            return ArdoLib::kWbemInvalidParameter;
        gateways.push_back(*gateway);
    }
    HRESULT hr = FlushIpv4DefaultRoutes(link.nIndex);
    if (Failed(hr))
        return hr;
    for (std::size_t i = 0; i < gateways.size(); ++i) {
        // Metrics pair with gateways by position and may be fewer: three gateways with the single
        // metric 5 get 5, 1 and 1.
        std::uint32_t metric = i < metrics.size() ? metrics[i] : kDefaultGatewayMetric;
        // The kernel refuses a gateway that no connected subnet of the card reaches.
        int error = m_Netlink.AddIpv4DefaultRoute(link.nIndex, gateways[i], metric);
        if (error != 0)
            return StatusFromErrno(error);
    }
    return ArdoLib::kOk;
}

HRESULT CLinuxAdapterProvider::SetDnsServers(const CLinkEntry& link, const IWbemObject* pIn) {
    std::vector<std::string> given =
        pIn ? StringArray(*pIn, "DNSServerSearchOrder") : std::vector<std::string>();
    std::vector<std::string> servers;
    for (const std::string& server : given) {
        if (!IsValidDnsServer(server))
            return ArdoLib::kWbemInvalidParameter;
        // 0.0.0.0 stands for "leave the servers as they are".
        if (server != "0.0.0.0")
            servers.push_back(server);
    }
    // Tests both lists, because an empty servers alone would also match the request to go back to
    // DHCP.
    if (!given.empty() && servers.empty())
        return ArdoLib::kOk;
    if (!IsSafeInterfaceArgument(link.strName))
        return ArdoLib::kWbemInvalidParameter;

    std::string uuid;
    // Manages receives uuid by reference and must run before the call that passes it on.
    // systemd-resolved is tried only for links NetworkManager does not manage.
    if (m_NetworkManager.Manages(link.strName, MacPropertyText(link.Mac), uuid))
        return m_NetworkManager.SetDnsServers(link.strName, uuid, servers);
    if (m_Resolved.Available())
        return m_Resolved.SetDnsServers(link.strName, servers);
    // Without a manager the DHCP client's own script writes the resolver's servers, so handing
    // them back to DHCP leaves nothing to undo; servers of our own have nowhere to go.
    return servers.empty() ? ArdoLib::kOk : ArdoLib::kWbemNotSupported;
}

// NetworkManager does the whole switch for a link it manages. Otherwise the old client is stopped,
// the IPv4 addresses and default routes are cleared, and a new client is started.
HRESULT CLinuxAdapterProvider::EnableDhcp(const CLinkEntry& link) {
    if (!IsSafeInterfaceArgument(link.strName))
        return ArdoLib::kWbemInvalidParameter;
    std::string uuid;
    if (m_NetworkManager.Manages(link.strName, MacPropertyText(link.Mac), uuid))
        return m_NetworkManager.EnableDhcp(link.strName, uuid);
    // Nothing is removed unless a client can take over, so a failure leaves the card as it was.
    if (!m_Dhcp.Installed())
        return ArdoLib::kWbemNotSupported;
    // Running clients are stopped before the flush, so they cannot put an address back while it is
    // being cleared.
    m_Dhcp.StopClients(link.strName);
    HRESULT hr = FlushIpv4Addresses(link.nIndex);
    if (!Failed(hr))
        hr = FlushIpv4DefaultRoutes(link.nIndex);
    if (Failed(hr))
        return hr;
    // Started last, so that the flush cannot remove the address or route the new client sets.
    return m_Dhcp.Start(link.strName);
}

}  // namespace netcfg_linux
