/*
 * Turns what WMI hands over (variants, MAC text, method return codes, HRESULTs) into plain values,
 * adapter entries and results. The variant readers and ParseWmiMac do the decoding, and
 * MakeWmiAdapterEntry joins one adapter's values with the matching IP Helper entry, using the
 * match and ordering functions on the way. GatewayParameters goes the other way, from an entry
 * back to method arguments, and depends on the address order that OrderAddresses sets up. Nothing
 * here keeps state between calls. Input that cannot be read gives an empty value, not an error.
 */
#include "netcfg/win32/WmiAdapterValues.h"

#include <oleauto.h>
#include <wbemcli.h>

#include <algorithm>
#include <cstdio>

#include "netcfg/AdapterAddressRules.h"
#include "platform/win32/WideText.h"

namespace netcfg_win32 {

namespace {

// A null BSTR is a valid empty string, so it is caught before the wstring constructor, which must
// not get a null pointer. The length comes from SysStringLen, not from a terminator, so embedded
// nulls are kept. The caller still owns the string.
std::string BstrText(BSTR text) {
    if (!text)
        return {};
    return platform::WideToUtf8(std::wstring(text, SysStringLen(text)));
}

// The -1 for a character that is no hex digit is what ParseWmiMac tests to refuse the text.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsIpv4Text(const std::string& text) {
    return ParseIpv4Text(text).has_value();
}

// One row of the table that MethodReturnResult searches. Codes 0 and 1 have no row because they
// are handled as success before the search.
struct CMethodCode {
    std::int64_t nCode;
    EAdapterError error;
    const char* pszText;
};

// The documented return values of the class's methods that this program can meet.
constexpr CMethodCode kMethodCodes[] = {
    {64, EAdapterError::NotSupported, "method not supported on this platform"},
    {65, EAdapterError::Failed, "unknown failure"},
    {66, EAdapterError::InvalidArgument, "invalid subnet mask"},
    {67, EAdapterError::Failed, "error processing the returned instance"},
    {68, EAdapterError::InvalidArgument, "invalid input parameter"},
    {69, EAdapterError::InvalidArgument, "more than five gateways"},
    {70, EAdapterError::InvalidArgument, "invalid IP address"},
    {71, EAdapterError::InvalidArgument, "invalid gateway IP address"},
    {72, EAdapterError::Failed, "error accessing the registry"},
    {80, EAdapterError::Failed, "unable to configure the TCP/IP service"},
    {81, EAdapterError::Failed, "unable to configure the DHCP service"},
    {82, EAdapterError::Failed, "unable to renew the DHCP lease"},
    {83, EAdapterError::Failed, "unable to release the DHCP lease"},
    {84, EAdapterError::NotFound, "IP not enabled on the adapter"},
    {90, EAdapterError::InvalidArgument, "parameter out of bounds"},
    {91, EAdapterError::AccessDenied, "access denied"},
    {92, EAdapterError::Failed, "out of memory"},
    {93, EAdapterError::Failed, "already exists"},
    {94, EAdapterError::NotFound, "path, file or object not found"},
    {95, EAdapterError::Failed, "unable to notify the service"},
    {96, EAdapterError::Failed, "unable to notify the DNS service"},
    {97, EAdapterError::NotSupported, "interface not configurable"},
    {98, EAdapterError::Failed, "not all DHCP leases could be released or renewed"},
    {100, EAdapterError::NotSupported, "DHCP not enabled on the adapter"},
};

// HRESULT is signed, so it is cast to the unsigned type that %08lX expects; E_ACCESSDENIED gives
// "0x80070005". That is 10 characters and the terminator, within the 16 of the buffer.
std::string HexCode(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

}  // namespace

std::vector<std::string> VariantTexts(const VARIANT& value) {
    std::vector<std::string> texts;
    if (value.vt == VT_BSTR) {
        texts.push_back(BstrText(value.bstrVal));
        return texts;
    }
    // The loop below passes a single index to SafeArrayGetElement, which is right only for an
    // array of one dimension.
    if (value.vt != (VT_ARRAY | VT_BSTR) || !value.parray || SafeArrayGetDim(value.parray) != 1)
        return texts;
    LONG lower = 0;
    // Both bounds are inclusive and the lower one need not be 0. An empty array has its upper
    // bound one below the lower, so the loop does not run.
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
        return texts;
    for (LONG i = lower; i <= upper; ++i) {
        BSTR item = nullptr;
        // The array keeps its strings; the copy is ours to free.
        if (SUCCEEDED(SafeArrayGetElement(value.parray, &i, &item))) {
            // A null element still adds an empty text, so the later ones keep their positions;
            // OrderAddresses pairs addresses and subnets by position.
            texts.push_back(BstrText(item));
            SysFreeString(item);
        }
    }
    return texts;
}

std::string VariantText(const VARIANT& value) {
    return value.vt == VT_BSTR ? BstrText(value.bstrVal) : std::string();
}

// Each type is read through its own field, so signed values keep their sign and a large VT_UI4
// such as 4294967295 stays positive in 64 bits.
std::optional<std::int64_t> VariantInteger(const VARIANT& value) {
    switch (value.vt) {
        case VT_I1:
            return value.cVal;
        case VT_UI1:
            return value.bVal;
        case VT_I2:
            return value.iVal;
        case VT_UI2:
            return value.uiVal;
        case VT_I4:
        case VT_INT:
            return value.lVal;
        case VT_UI4:
        case VT_UINT:
            return value.ulVal;
        case VT_BOOL:
            // VARIANT_TRUE is -1, so the value is turned into 1 here and not passed on as it is.
            return value.boolVal != VARIANT_FALSE ? 1 : 0;
        default:
            return std::nullopt;
    }
}

std::vector<std::int64_t> VariantIntegers(const VARIANT& value) {
    std::vector<std::int64_t> numbers;
    // Without the array flag this is the element type, which item carries below so that
    // VariantInteger picks the matching field.
    const VARTYPE type = static_cast<VARTYPE>(value.vt & ~VT_ARRAY);
    // Only the types that fit the variant's value field are read into it.
    const bool integer = type == VT_I1 || type == VT_UI1 || type == VT_I2 || type == VT_UI2 ||
                         type == VT_I4 || type == VT_UI4 || type == VT_INT || type == VT_UINT;
    if (!(value.vt & VT_ARRAY) || !integer || !value.parray || SafeArrayGetDim(value.parray) != 1)
        return numbers;
    LONG lower = 0;
    LONG upper = -1;
    if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(value.parray, 1, &upper)))
        return numbers;
    for (LONG i = lower; i <= upper; ++i) {
        VARIANT item;
        VariantInit(&item);
        item.vt = type;
        // SafeArrayGetElement writes only as many bytes as an element has, at the start of the
        // union that all the value fields share. The item holds a plain number, so there is
        // nothing to clear afterwards.
        item.llVal = 0;
        if (SUCCEEDED(SafeArrayGetElement(value.parray, &i, &item.lVal)))
            numbers.push_back(VariantInteger(item).value_or(0));
    }
    return numbers;
}

std::optional<MacBytes> ParseWmiMac(const std::string& text) {
    // Six pairs of digits and five separators: 6 * 2 + 5 = 17. The check also keeps every index
    // below in range.
    if (text.size() != 17)
        return std::nullopt;
    // The first separator sets the one that the rest must use, so a text mixing ':' and '-' is
    // refused.
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return std::nullopt;
    MacBytes mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        // Each byte takes three characters. In "00:1A:2B:3C:4D:5E" byte 2 starts at 6, its
        // separator is at 5, and '2' and 'B' give 2 * 16 + 11 = 43. Byte 0 has no separator before
        // it, hence the test of i.
        const std::size_t at = i * 3;
        if (i > 0 && text[at - 1] != separator)
            return std::nullopt;
        const int high = HexDigit(text[at]);
        const int low = HexDigit(text[at + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

void OrderAddresses(const std::vector<std::string>& addresses,
                    const std::vector<std::string>& subnets, std::vector<std::string>& ordered,
                    std::vector<std::string>& masks) {
    ordered.clear();
    masks.clear();
    // A subnet list shorter than the address list gives empty masks, so ordered and masks stay
    // equally long.
    auto maskAt = [&](std::size_t i) { return i < subnets.size() ? subnets[i] : std::string(); };
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (IsIpv4Text(addresses[i])) {
            ordered.push_back(addresses[i]);
            masks.push_back(maskAt(i));
        }
    // This must come between the two passes: the placeholder then stands at the front, where
    // GatewayParameters looks for the IPv4 address.
    if (ordered.empty()) {
        ordered.push_back("0.0.0.0");
        masks.push_back("0.0.0.0");
    }
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (!addresses[i].empty() && !IsIpv4Text(addresses[i])) {
            ordered.push_back(addresses[i]);
            masks.push_back(maskAt(i));
        }
}

std::vector<std::string> OrderGateways(const std::vector<std::string>& gateways,
                                       const std::vector<std::int64_t>& metrics) {
    struct CGateway {
        std::string strAddress;
        std::int64_t nMetric;
        bool bIpv4;
    };
    std::vector<CGateway> list;
    for (std::size_t i = 0; i < gateways.size(); ++i)
        if (!gateways[i].empty())
            list.push_back(
                {gateways[i], i < metrics.size() ? metrics[i] : 0, IsIpv4Text(gateways[i])});
    // Two gateways that are not IPv4 compare as equal whatever their metrics, and the stable sort
    // then keeps them in WMI order.
    std::stable_sort(list.begin(), list.end(), [](const CGateway& a, const CGateway& b) {
        if (a.bIpv4 != b.bIpv4)
            return a.bIpv4;
        return a.bIpv4 && a.nMetric < b.nMetric;
    });
    std::vector<std::string> ordered;
    for (const CGateway& gateway : list)
        ordered.push_back(gateway.strAddress);
    return ordered;
}

// The result points into adapters, so it is valid only while that vector lives unchanged.
const CIpHelperAdapter* MatchIpHelperAdapter(const std::vector<CIpHelperAdapter>& adapters,
                                             std::optional<std::int64_t> interfaceIndex,
                                             const std::optional<MacBytes>& mac) {
    // A positive index decides alone: when no adapter has it, the MAC is not tried.
    if (interfaceIndex && *interfaceIndex > 0) {
        for (const CIpHelperAdapter& adapter : adapters)
            if (adapter.nIfIndex == *interfaceIndex)
                return &adapter;
        return nullptr;
    }
    // An all-zero MAC (loopback, tunnels) names no card.
    if (!mac || *mac == MacBytes{})
        return nullptr;
    // mac holds a value here, so an adapter without a MAC cannot compare equal.
    for (const CIpHelperAdapter& adapter : adapters)
        if (adapter.mac == mac)
            return &adapter;
    return nullptr;
}

// helper may be null, so each field taken from it has a fallback.
CAdapterEntry MakeWmiAdapterEntry(const CWmiAdapterValues& values,
                                  const std::vector<CIpHelperAdapter>& helpers) {
    CAdapterEntry entry;
    const std::optional<MacBytes> mac = ParseWmiMac(values.strMac);
    const CIpHelperAdapter* helper = MatchIpHelperAdapter(helpers, values.interfaceIndex, mac);
    // With neither a WMI index nor a helper, nIndex keeps the entry's default.
    if (values.interfaceIndex && *values.interfaceIndex > 0)
        entry.nIndex = static_cast<std::int32_t>(*values.interfaceIndex);
    else if (helper)
        entry.nIndex = static_cast<std::int32_t>(helper->nIfIndex);
    entry.strSettingId =
        helper && IsGuidText(helper->strGuid) ? helper->strGuid : values.strSettingId;
    // The MAC that WMI gives comes first; the helper's fills in only when that text did not parse.
    entry.mac = mac ? mac : helper ? helper->mac : std::nullopt;
    entry.kind = helper ? helper->kind : EAdapterKind::Wired;
    entry.strDescription = values.strDescription;
    const char* word = entry.kind == EAdapterKind::Wireless  ? "Wireless"
                       : entry.kind == EAdapterKind::Virtual ? "Virtual"
                                                             : nullptr;
    // "Wi-Fi Adapter" of a wireless card becomes "Wi-Fi Adapter (Wireless)". The search is
    // case-sensitive, and a wired card has no word to add.
    if (word && entry.strDescription.find(word) == std::string::npos)
        entry.strDescription += std::string(" (") + word + ")";
    OrderAddresses(values.addresses, values.subnets, entry.addresses, entry.masks);
    entry.gateways = OrderGateways(values.gateways, values.gatewayMetrics);
    entry.bDhcpEnabled = values.dhcpEnabled.value_or(false);
    entry.bCarrier = helper && helper->bUp;
    return entry;
}

CGatewayParameters GatewayParameters(const std::vector<CGatewayEntry>& gateways,
                                     const CAdapterEntry& adapter) {
    CGatewayParameters parameters;
    for (const CGatewayEntry& gateway : gateways) {
        parameters.gateways.push_back(gateway.strAddress);
        // The clamp runs on the unsigned value, before the cast: 0 becomes 1 and 20000 becomes
        // 9999.
        parameters.metrics.push_back(
            static_cast<std::int32_t>(std::clamp<std::uint32_t>(gateway.nMetric, 1, 9999)));
    }
    if (gateways.empty() && !adapter.addresses.empty() && adapter.addresses.front() != "0.0.0.0" &&
        IsIpv4Text(adapter.addresses.front())) {
        parameters.gateways.push_back(adapter.addresses.front());
        parameters.metrics.push_back(1);
    }
    return parameters;
}

// Only the length and the braces are checked, not the digits between them. The size test comes
// first, so front and back are not called on an empty text.
bool IsGuidText(const std::string& text) {
    return text.size() == 38 && text.front() == '{' && text.back() == '}';
}

// Code 70 from "EnableStatic" gives InvalidArgument with "EnableStatic returned 70: invalid IP
// address". A code that the table lacks becomes Failed with the number alone.
CAdapterResult MethodReturnResult(const std::string& method, std::int64_t code) {
    if (code == 0 || code == 1)
        return CAdapterResult::Done();
    for (const CMethodCode& known : kMethodCodes)
        if (known.nCode == code)
            return CAdapterResult::Fail(
                known.error, method + " returned " + std::to_string(code) + ": " + known.pszText);
    return CAdapterResult::Fail(EAdapterError::Failed,
                                method + " returned " + std::to_string(code));
}

// hr is not tested for success, so callers must pass only a failed one: S_OK would come out as
// Failed too.
CAdapterResult HresultResult(const std::string& what, HRESULT hr) {
    std::string text = what + " failed: " + HexCode(hr);
    // WMI's codes are unsigned constants, COM's are HRESULTs: compared as HRESULTs.
    auto is = [hr](auto... codes) { return ((hr == static_cast<HRESULT>(codes)) || ...); };
    if (is(WBEM_E_ACCESS_DENIED, E_ACCESSDENIED))
        return CAdapterResult::Fail(EAdapterError::AccessDenied, text + " (access denied)");
    if (is(WBEM_E_NOT_FOUND, WBEM_E_INVALID_OBJECT_PATH))
        return CAdapterResult::Fail(EAdapterError::NotFound, text + " (no such object)");
    if (is(WBEM_E_METHOD_NOT_IMPLEMENTED, WBEM_E_NOT_SUPPORTED, WBEM_E_INVALID_METHOD, E_NOTIMPL))
        return CAdapterResult::Fail(EAdapterError::NotSupported, text + " (not supported)");
    if (is(WBEM_E_INVALID_PARAMETER, WBEM_E_TYPE_MISMATCH, E_INVALIDARG))
        return CAdapterResult::Fail(EAdapterError::InvalidArgument, text + " (invalid parameter)");
    // Codes in none of the groups keep their hex value in the text, the only thing that tells them
    // apart.
    return CAdapterResult::Fail(EAdapterError::Failed, text);
}

}  // namespace netcfg_win32
