#include "netcfg/HostIpConfig.h"

#include <cstring>

namespace {

constexpr std::uint32_t kGatewayCostMetric = 1;

// An all-zero MAC means no adapter has been chosen; it must not pick the loopback or a tunnel,
// whose MAC reads as zeros too.
bool HasMac(const NetCardInfo& card) {
    static const std::uint8_t kZero[6] = {};
    return std::memcmp(card.mac, kZero, 6) != 0;
}

bool MacMatches(const CAdapterEntry& adapter, const NetCardInfo& chosen) {
    std::uint8_t mac[6] = {};
    if (adapter.mac)
        std::memcpy(mac, adapter.mac->data(), 6);
    return std::memcmp(mac, chosen.mac, 6) == 0;
}

// The adapters, or -1 when the service is unreachable. Any other failure lists nothing.
int List(IAdapterConfig& config, std::vector<CAdapterEntry>& adapters) {
    return config.ListAdapters(adapters).error == EAdapterError::Unreachable ? -1 : 0;
}

}  // namespace

bool AddressListHasIpv4(const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses)
        // Only a dotted IPv4 text counts; an IPv6 address beside it is not an address here.
        if (address.find('.') != std::string::npos && address.find(':') == std::string::npos &&
            address != "0.0.0.0")
            return true;
    return false;
}

int SetStaticAddress(IAdapterConfig& config, const NetCardInfo& chosen, const std::string& dns,
                     const std::string& ip, const std::string& mask, const std::string& gateway) {
    std::vector<CAdapterEntry> adapters;
    if (List(config, adapters) < 0 || !HasMac(chosen))
        return -1;
    for (const CAdapterEntry& adapter : adapters) {
        if (!MacMatches(adapter, chosen))
            continue;
        // Every step runs; any refusal is reported, so the operator is told to set it by hand
        // instead of being left with a half-changed card that claims success.
        bool ok = config.SetStaticAddresses(adapter.nIndex, {{ip, mask}}).Ok();
        ok = config.SetGateways(adapter.nIndex, {{gateway, kGatewayCostMetric}}).Ok() && ok;
        ok = config.SetDnsServers(adapter.nIndex, {dns}).Ok() && ok;
        return ok ? 1 : 0;
    }
    return -1;
}

int RestoreDhcp(IAdapterConfig& config, const NetCardInfo& chosen) {
    std::vector<CAdapterEntry> adapters;
    if (List(config, adapters) < 0)
        return -1;
    if (!HasMac(chosen))
        return 1;
    int result = 1;
    // Every entry with the MAC is reset: a card may be listed more than once. The DNS servers go
    // back to DHCP first; a refusal there leaves the addresses alone.
    for (const CAdapterEntry& adapter : adapters)
        if (MacMatches(adapter, chosen) && (!config.SetDnsServers(adapter.nIndex, {}).Ok() ||
                                            !config.EnableDhcp(adapter.nIndex).Ok()))
            result = 0;
    return result;
}

int SelectedAdapterHasAddress(IAdapterConfig& config, const NetCardInfo& chosen) {
    std::vector<CAdapterEntry> adapters;
    if (List(config, adapters) < 0)
        return -1;
    int result = 0;
    for (const CAdapterEntry& adapter : adapters)
        // Interface names are matched whole: "eth1" is not the start of "eth10" here.
        if (!adapter.strSettingId.empty() && adapter.strSettingId == chosen.settingId &&
            AddressListHasIpv4(adapter.addresses))
            result = 1;
    return result;
}
