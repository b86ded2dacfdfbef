#include "netcfg/HostIpConfig.h"

#include <cstring>
#include <span>

#include "common/AddressText.h"
#include "engine/CEngine.h"
#include "netcfg/ArdoLibWMI.h"
#include "netcfg/CNetAdpCfgObjWMI.h"

using ArdoLib::CInitWMI;
using ArdoLib::Failed;

namespace {

constexpr std::int32_t kQueryFlags = ArdoLib::kFlagForwardOnly | ArdoLib::kFlagReturnImmediately;
constexpr std::uint8_t kGatewayCostMetric = 1;

// An all-zero MAC means no adapter has been chosen; it must not pick the loopback or a tunnel,
// whose MAC reads as zeros too.
bool HasMac(const NetCardInfo& card) {
    static const std::uint8_t kZero[6] = {};
    return std::memcmp(card.mac, kZero, 6) != 0;
}

bool MacMatches(const CNetAdpCfgObjWMI& adapter, const NetCardInfo& chosen) {
    std::string text;
    adapter.GetStringValue("MACAddress", text);
    std::uint8_t mac[6] = {};
    ParseAddressText(text, std::span<std::uint8_t>(mac, 6));
    return std::memcmp(mac, chosen.mac, 6) == 0;
}

}  // namespace

bool AddressListHasIpv4(const std::string& joined) {
    std::size_t start = 0;
    while (start < joined.size()) {
        std::size_t cut = joined.find(';', start);
        if (cut == std::string::npos)
            cut = joined.size();
        std::string piece = joined.substr(start, cut - start);
        // Only a dotted IPv4 text counts; an IPv6 address beside it is not an address here.
        if (piece.find('.') != std::string::npos && piece.find(':') == std::string::npos &&
            piece != "0.0.0.0")
            return true;
        start = cut + 1;
    }
    return false;
}

int SetStaticAddress(CEngine& engine, const std::string& dns, const std::string& ip,
                     const std::string& mask, const std::string& gateway) {
    CInitWMI wmi;
    if (Failed(wmi.Connect()))
        return -1;
    NetCardInfo chosen = engine.CurrentAdapterCopy();
    if (!HasMac(chosen))
        return -1;
    wmi.ExecAdapterQuery(kQueryFlags);
    CNetAdpCfgObjWMI adapter;
    bool found = false;
    while (!Failed(wmi.Next(adapter, ArdoLib::kWbemInfinite, 1)))
        if (MacMatches(adapter, chosen)) {
            found = true;
            break;
        }
    if (!found)
        return -1;
    // Every step runs; any refusal is reported, so the operator is told to set it by hand
    // instead of being left with a half-changed card that claims success.
    bool ok = !Failed(adapter.EnableStatic(&ip, &mask, 1));
    ok = !Failed(adapter.SetGateways(&gateway, &kGatewayCostMetric, 1)) && ok;
    ok = !Failed(adapter.SetDNSServerSearchOrder(&dns, 1)) && ok;
    return ok ? 1 : 0;
}

int RestoreDhcp(CEngine& engine) {
    CInitWMI wmi;
    if (Failed(wmi.Connect()))
        return -1;
    NetCardInfo chosen = engine.CurrentAdapterCopy();
    if (!HasMac(chosen))
        return 1;
    wmi.ExecAdapterQuery(kQueryFlags);
    CNetAdpCfgObjWMI adapter;
    int result = 1;
    // Every entry with the MAC is reset: a card may be listed more than once.
    while (!Failed(wmi.Next(adapter, ArdoLib::kWbemInfinite, 1)))
        if (MacMatches(adapter, chosen) && Failed(adapter.ResetToDHCP()))
            result = 0;
    return result;
}

int SelectedAdapterHasAddress(CEngine& engine) {
    CInitWMI wmi;
    if (Failed(wmi.Connect()))
        return -1;
    NetCardInfo chosen = engine.CurrentAdapterCopy();
    int result = 0;
    wmi.ExecAdapterQuery(kQueryFlags);
    CNetAdpCfgObjWMI adapter;
    while (!Failed(wmi.Next(adapter, ArdoLib::kWbemInfinite, 1))) {
        std::string settingId;
        adapter.GetStringValue("SettingID", settingId);
        // Interface names are matched whole: "eth1" is not the start of "eth10" here.
        if (settingId.empty() || settingId != chosen.settingId)
            continue;
        std::string addresses;
        adapter.GetStringValue("IPAddress", addresses);
        if (AddressListHasIpv4(addresses))
            result = 1;
    }
    return result;
}
