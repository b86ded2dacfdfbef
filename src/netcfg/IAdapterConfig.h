#pragma once
// Reading and changing the IP configuration of the machine's network adapters. The Linux
// implementation works on rtnetlink, sysfs, NetworkManager and the DHCP client; the fake keeps
// adapters in memory for tests. Adapters are named by their index.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class EAdapterKind { Wired, Wireless, Virtual };

// One IP-enabled adapter (an interface that is switched on).
struct CAdapterEntry {
    std::int32_t nIndex = 0;
    std::string strSettingId;    // on Linux: the interface name
    std::string strDescription;  // "Wireless" or "Virtual" in it for those kinds
    EAdapterKind kind = EAdapterKind::Wired;
    std::optional<std::array<std::uint8_t, 6>> mac;  // none for a link without one
    // IPv4 addresses first ("0.0.0.0" when the card has none, as one waiting for its lease),
    // then IPv6; one mask per address: dotted for IPv4, the prefix length for IPv6.
    std::vector<std::string> addresses;
    std::vector<std::string> masks;
    std::vector<std::string> gateways;  // IPv4 by metric, then IPv6
    bool bDhcpEnabled = false;
    bool bCarrier = false;
};

enum class EAdapterError {
    None,
    Unreachable,      // the configuration service cannot be reached at all
    NotFound,         // no adapter with that index
    InvalidArgument,  // an address, mask or gateway that cannot be applied
    AccessDenied,
    NotSupported,  // nothing on this machine can carry the change
    Failed,
};

struct CAdapterResult {
    EAdapterError error = EAdapterError::None;
    std::string strText;  // what went wrong, for the log

    bool Ok() const { return error == EAdapterError::None; }
    static CAdapterResult Done() { return {}; }
    static CAdapterResult Fail(EAdapterError error, std::string text) {
        return {error, std::move(text)};
    }
};

// The name of an error, as logs and test output show it.
const char* AdapterErrorName(EAdapterError error);

struct CStaticAddress {
    std::string strAddress;
    std::string strMask;
};

struct CGatewayEntry {
    std::string strAddress;
    std::uint32_t nMetric = 1;
};

class IAdapterConfig {
public:
    virtual ~IAdapterConfig() = default;

    // The IP-enabled adapters in index order.
    virtual CAdapterResult ListAdapters(std::vector<CAdapterEntry>& adapters) = 0;
    // Replaces the adapter's IPv4 addresses; a DHCP client serving it stops.
    virtual CAdapterResult SetStaticAddresses(std::int32_t index,
                                              const std::vector<CStaticAddress>& addresses) = 0;
    // Replaces the adapter's IPv4 default gateways.
    virtual CAdapterResult SetGateways(std::int32_t index,
                                       const std::vector<CGatewayEntry>& gateways) = 0;
    // The DNS servers; an empty list takes them from DHCP again, "0.0.0.0" entries leave them.
    virtual CAdapterResult SetDnsServers(std::int32_t index,
                                         const std::vector<std::string>& servers) = 0;
    // Hands the adapter's addresses and gateways back to DHCP.
    virtual CAdapterResult EnableDhcp(std::int32_t index) = 0;
};

// The platform's own implementation (linux/ on Linux).
std::unique_ptr<IAdapterConfig> CreatePlatformAdapterConfig();
