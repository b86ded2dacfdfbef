#pragma once
// The values of Win32_NetworkAdapterConfiguration as the adapter entries hold them. WMI answers
// differently on Windows and under Wine (address order, MAC case, missing InterfaceIndex, a
// SettingID that is not the adapter's GUID); these functions make both read alike.
#include <oaidl.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netcfg/IAdapterConfig.h"

namespace netcfg_win32 {

using MacBytes = std::array<std::uint8_t, 6>;

// The texts of a string array variant (VT_ARRAY | VT_BSTR); a single string gives one text,
// anything else (VT_NULL for a property without a value) none.
std::vector<std::string> VariantTexts(const VARIANT& value);
// A string variant's text; "" for anything else.
std::string VariantText(const VARIANT& value);
// An integer variant's value (WMI hands uint16/uint32 over as VT_I4); none for VT_NULL.
std::optional<std::int64_t> VariantInteger(const VARIANT& value);

// The values of an integer array variant (GatewayCostMetric: VT_ARRAY | VT_I4); none for
// anything else.
std::vector<std::int64_t> VariantIntegers(const VARIANT& value);

// "00:1A:2B:3C:4D:5E" in either case, with ':' or '-'; none for anything else.
std::optional<MacBytes> ParseWmiMac(const std::string& text);

// Addresses and masks as the entries hold them: the IPv4 addresses first, each with the subnet
// at its own position in the WMI list (Wine lists IPv6 first), then the IPv6 ones; "0.0.0.0"
// for a card without an IPv4 address.
void OrderAddresses(const std::vector<std::string>& addresses,
                    const std::vector<std::string>& subnets, std::vector<std::string>& ordered,
                    std::vector<std::string>& masks);
// The default gateways: IPv4 by their cost metric (the WMI order among equals), then IPv6.
std::vector<std::string> OrderGateways(const std::vector<std::string>& gateways,
                                       const std::vector<std::int64_t>& metrics);

// One adapter as the IP Helper lists it.
struct CIpHelperAdapter {
    std::uint32_t nIfIndex = 0;
    std::string strGuid;  // AdapterName: "{...}", the name the capture driver gives the card too
    std::optional<MacBytes> mac;
    // As the platform's interface facts tell it: Ethernet is wired, 802.11 wireless, any other
    // type (loopback, tunnels, PPP) virtual.
    EAdapterKind kind = EAdapterKind::Wired;
    bool bUp = false;
};

// The IP Helper's entry for a WMI adapter: by interface index where WMI gives one, else by MAC
// (Wine gives no index). None when nothing matches.
const CIpHelperAdapter* MatchIpHelperAdapter(const std::vector<CIpHelperAdapter>& adapters,
                                             std::optional<std::int64_t> interfaceIndex,
                                             const std::optional<MacBytes>& mac);

// What one Win32_NetworkAdapterConfiguration object holds, as read (absent properties empty).
struct CWmiAdapterValues {
    std::string strDescription;
    std::string strSettingId;
    std::string strMac;
    std::vector<std::string> addresses;
    std::vector<std::string> subnets;
    std::vector<std::string> gateways;
    std::vector<std::int64_t> gatewayMetrics;
    std::optional<bool> dhcpEnabled;
    std::optional<std::int64_t> interfaceIndex;  // Wine has none
};

// The entry for one WMI adapter. Index, GUID, kind and carrier come from the IP Helper's entry
// for the same card where WMI lacks them, so that the setting id is always the GUID the capture
// driver names the card by (Wine's SettingID is not). The description gets the kind's word
// ("Wireless", "Virtual") where the maker left it out ("Wi-Fi"), so that the inventory's
// description rules see the kind.
CAdapterEntry MakeWmiAdapterEntry(const CWmiAdapterValues& values,
                                  const std::vector<CIpHelperAdapter>& helpers);

// What SetGateways is given: the gateways with their metrics (1 to 9999). No gateway at all is
// written as the adapter's own first IPv4 address, the documented way to clear them.
struct CGatewayParameters {
    std::vector<std::string> gateways;
    std::vector<std::int32_t> metrics;
};
CGatewayParameters GatewayParameters(const std::vector<CGatewayEntry>& gateways,
                                     const CAdapterEntry& adapter);

// Whether a text has the form "{" + 36 characters + "}", as an adapter's GUID does.
bool IsGuidText(const std::string& text);

// The ReturnValue of a Win32_NetworkAdapterConfiguration method: 0 done, 1 done and a restart
// is needed, anything else the error it stands for with its text.
CAdapterResult MethodReturnResult(const std::string& method, std::int64_t code);
// A failed COM or WMI call.
CAdapterResult HresultResult(const std::string& what, HRESULT hr);

}  // namespace netcfg_win32
