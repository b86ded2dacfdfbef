// Property: the WMI adapter configuration reads WMI's values alike on Windows and under Wine
// (IPv4 first with their own masks, any MAC case, the adapter's GUID as its setting id), lists
// the IP-enabled adapters the machine has, and turns every refusal into a result with its reason.
// Read-only on the machine: the changes are only asked for adapters that do not exist.
#include <gtest/gtest.h>

// The IP Helper headers need the socket headers before them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "netcfg/AdapterAddressRules.h"
#include "netcfg/win32/CWmiAdapterConfig.h"
#include "netcfg/win32/WmiAdapterValues.h"

namespace {

using namespace netcfg_win32;

// ---- values as WMI hands them over ----

// A VARIANT holding a string array with the given lower bound.
struct CStringArray {
    // The struct owns the array through this VARIANT. A temporary lives to the end of its full
    // expression, so its value can be passed straight to the function under test.
    VARIANT value;
    // Elements are stored at lowerBound, lowerBound + 1 and so on: three texts with a lower bound
    // of 1 sit at indices 1, 2 and 3.
    CStringArray(const std::vector<std::wstring>& texts, LONG lowerBound = 0) {
        VariantInit(&value);
        SAFEARRAYBOUND bound{static_cast<ULONG>(texts.size()), lowerBound};
        SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
        for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
            LONG at = lowerBound + i;
            BSTR text = SysAllocString(texts[static_cast<std::size_t>(i)].c_str());
            // SafeArrayPutElement stores its own copy of a BSTR, so the local one has to be freed
            // after each round.
            SafeArrayPutElement(array, &at, text);
            SysFreeString(text);
        }
        // The type tag is what makes VariantClear in the destructor destroy the array together
        // with its strings.
        value.vt = VT_ARRAY | VT_BSTR;
        value.parray = array;
    }
    ~CStringArray() { VariantClear(&value); }
};

TEST(WmiValues, StringArraysBecomeUtf8Texts) {
    EXPECT_EQ(VariantTexts(CStringArray({L"192.168.5.10", L"fe80::1"}).value),
              (std::vector<std::string>{"192.168.5.10", "fe80::1"}));
    EXPECT_EQ(VariantTexts(CStringArray({L"Netzwerkkarte f\u00fcr B\u00fcro"}).value),
              (std::vector<std::string>{"Netzwerkkarte f\xc3\xbcr B\xc3\xbc"
                                        "ro"}));
    // A reader that counted from 0 would ask for an index outside the array and miss "c". The
    // empty text in the middle must stay, because lists such as addresses and masks are paired by
    // position.
    EXPECT_EQ(VariantTexts(CStringArray({L"a", L"", L"c"}, 1).value),
              (std::vector<std::string>{"a", "", "c"}))
        << "a lower bound other than 0";
    EXPECT_TRUE(VariantTexts(CStringArray({}).value).empty());

    // A lone string is accepted by both readers: as a list with one element and as plain text.
    VARIANT single;
    VariantInit(&single);
    single.vt = VT_BSTR;
    single.bstrVal = SysAllocString(L"10.0.0.1");
    EXPECT_EQ(VariantTexts(single), std::vector<std::string>{"10.0.0.1"});
    EXPECT_EQ(VariantText(single), "10.0.0.1");
    VariantClear(&single);

    VARIANT null;
    VariantInit(&null);
    null.vt = VT_NULL;  // a property without a value, as an adapter without a gateway has
    EXPECT_TRUE(VariantTexts(null).empty());
    EXPECT_EQ(VariantText(null), "");
    // An absent number gives an empty optional, so it can be told apart from a real 0.
    EXPECT_FALSE(VariantInteger(null).has_value());
}

// The numeric types used on this VARIANT own no memory, so it can be retagged from one to the next
// without VariantClear in between.
TEST(WmiValues, IntegersComeInTheirVariantTypes) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 12;
    EXPECT_EQ(VariantInteger(value), 12);
    value.vt = VT_BOOL;
    // VARIANT_TRUE is stored as -1, so the expected 1 shows that the boolean is converted and not
    // passed on raw.
    value.boolVal = VARIANT_TRUE;
    EXPECT_EQ(VariantInteger(value), 1);
    value.boolVal = VARIANT_FALSE;
    EXPECT_EQ(VariantInteger(value), 0);
    value.vt = VT_UI1;
    // 200 does not fit a signed byte; read as one it would come out as -56.
    value.bVal = 200;
    EXPECT_EQ(VariantInteger(value), 200);

    // GatewayCostMetric: uint16 values as VT_I4.
    VARIANT metrics;
    VariantInit(&metrics);
    metrics.vt = VT_ARRAY | VT_I4;
    metrics.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    LONG values[] = {256, 1, 9999};
    // For VT_I4 the function takes a pointer to the number, whereas for VT_BSTR it takes the
    // string pointer itself.
    for (LONG i = 0; i < 3; ++i)
        SafeArrayPutElement(metrics.parray, &i, &values[i]);
    EXPECT_EQ(VariantIntegers(metrics), (std::vector<std::int64_t>{256, 1, 9999}));
    VariantClear(&metrics);
    // The element type decides, not the content: "1" would parse as a number, yet a string array
    // yields an empty list.
    EXPECT_TRUE(VariantIntegers(CStringArray({L"1"}).value).empty()) << "strings are no numbers";
}

TEST(WmiValues, MacTextInEitherCaseGivesTheSameBytes) {
    // A text is accepted only with six pairs of hex digits and the same separator throughout,
    // either colon or dash. Anything else gives no MAC at all, not a partly filled one.
    const MacBytes card{0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    struct {
        const char* name;
        const char* text;
        std::optional<MacBytes> expected;
    } cases[] = {
        {"upper case (Windows)", "00:1A:2B:3C:4D:5E", card},
        {"lower case (Wine)", "00:1a:2b:3c:4d:5e", card},
        {"dashes", "00-1A-2B-3C-4D-5E", card},
        {"mixed separators", "00:1A-2B:3C:4D:5E", std::nullopt},
        {"not hex", "00:1A:2B:3C:4D:5G", std::nullopt},
        {"short", "00:1A:2B:3C:4D", std::nullopt},
        {"empty (no MAC)", "", std::nullopt},
        {"no separators", "001A2B3C4D5E", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseWmiMac(c.text), c.expected);
    }
    // Whatever case WMI used, the text made from the bytes is upper case with colons.
    EXPECT_EQ(AdapterMacText(card), "00:1A:2B:3C:4D:5E") << "shown as on Linux";
}

TEST(WmiValues, Ipv4AddressesComeFirstWithTheirOwnMasks) {
    using Texts = std::vector<std::string>;
    struct {
        const char* name;
        Texts addresses;
        Texts subnets;
        Texts ordered;
        Texts masks;
    } cases[] = {
        {"Windows: IPv4 first already",
         {"192.168.5.10", "fe80::1"},
         {"255.255.255.0", "64"},
         {"192.168.5.10", "fe80::1"},
         {"255.255.255.0", "64"}},
        {"Wine: IPv6 first",
         {"fe80::1", "192.168.5.10"},
         {"64", "255.255.255.0"},
         {"192.168.5.10", "fe80::1"},
         {"255.255.255.0", "64"}},
        {"two of each, interleaved",
         {"fe80::1", "10.1.0.2", "2001:db8::5", "172.16.4.1"},
         {"64", "255.255.0.0", "48", "255.255.255.128"},
         {"10.1.0.2", "172.16.4.1", "fe80::1", "2001:db8::5"},
         {"255.255.0.0", "255.255.255.128", "64", "48"}},
        {"only IPv6: waiting for a lease",
         {"fe80::1"},
         {"64"},
         {"0.0.0.0", "fe80::1"},
         {"0.0.0.0", "64"}},
        {"no address at all", {}, {}, {"0.0.0.0"}, {"0.0.0.0"}},
        {"fewer masks than addresses",
         {"fe80::1", "192.168.5.10"},
         {"64"},
         {"192.168.5.10", "fe80::1"},
         {"", "64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Texts ordered;
        Texts masks;
        OrderAddresses(c.addresses, c.subnets, ordered, masks);
        EXPECT_EQ(ordered, c.ordered);
        EXPECT_EQ(masks, c.masks);
    }
}

TEST(WmiValues, GatewaysAreIpv4ByMetricThenIpv6) {
    EXPECT_EQ(OrderGateways({"fe80::1", "10.0.0.1", "10.0.0.2"}, {256, 20, 10}),
              (std::vector<std::string>{"10.0.0.2", "10.0.0.1", "fe80::1"}));
    EXPECT_EQ(OrderGateways({"10.0.0.1", "10.0.0.2"}, {}),
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}))
        << "without metrics the WMI order stays";
    EXPECT_TRUE(OrderGateways({}, {}).empty());
}

// An empty gateway list is a request to remove the gateways. It is expressed by naming the
// adapter's own IPv4 address as the gateway with metric 1, so the result depends on the adapter as
// well as on the list.
TEST(WmiValues, GatewayParametersClearWithTheAdaptersOwnAddress) {
    CAdapterEntry adapter;
    adapter.addresses = {"192.168.5.10", "fe80::1"};
    CAdapterEntry waiting;  // no IPv4 address yet
    waiting.addresses = {"0.0.0.0", "fe80::1"};
    struct {
        const char* name;
        std::vector<CGatewayEntry> gateways;
        // The rows refer to the two entries declared above instead of copying them, so those must
        // outlive the table.
        const CAdapterEntry& adapter;
        std::vector<std::string> expected;
        std::vector<std::int32_t> metrics;
    } cases[] = {
        {"as given",
         {{"192.168.5.1", 1}, {"192.168.5.2", 20}},
         adapter,
         {"192.168.5.1", "192.168.5.2"},
         {1, 20}},
        {"metrics kept in 1..9999",
         {{"192.168.5.1", 0}, {"192.168.5.2", 70000}},
         adapter,
         {"192.168.5.1", "192.168.5.2"},
         {1, 9999}},
        {"none: the adapter's own address", {}, adapter, {"192.168.5.10"}, {1}},
        {"none, and no address to clear with", {}, waiting, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Metrics outside 1..9999 are moved to the nearer end and not refused: 0 becomes 1 and
        // 70000 becomes 9999. Both lists must stay equally long, as a metric belongs to the
        // gateway at its position.
        CGatewayParameters parameters = GatewayParameters(c.gateways, c.adapter);
        EXPECT_EQ(parameters.gateways, c.expected);
        EXPECT_EQ(parameters.metrics, c.metrics);
    }
}

// ---- one entry from WMI's values and the IP Helper's list ----

const MacBytes kCardMac{0x52, 0x54, 0x00, 0xab, 0xcd, 0xef};
// Used in both the IP Helper list and the WMI values, so that the two describe the same card.
const char* kCardGuid = "{6A1E0C2B-93D4-4F1A-8B77-0C5E2D9A4F10}";

// Three adapters that differ in what an entry takes from its match: a loopback with no MAC set, a
// card that is up, and a radio whose bUp is left at its default. Tests select one by interface
// index 1, 7 or 9, or by MAC when WMI gives no index.
std::vector<CIpHelperAdapter> HelperList() {
    CIpHelperAdapter loopback;
    loopback.nIfIndex = 1;
    loopback.strGuid = "{00000000-0000-0000-0000-000000000001}";
    loopback.kind = EAdapterKind::Virtual;
    loopback.bUp = true;
    // The kind is left at its default here; the entry tests expect Wired from it.
    CIpHelperAdapter card;
    card.nIfIndex = 7;
    card.strGuid = kCardGuid;
    card.mac = kCardMac;
    card.bUp = true;
    CIpHelperAdapter radio;
    radio.nIfIndex = 9;
    radio.strGuid = "{2F3B4C5D-6E7F-4081-92A3-B4C5D6E7F809}";
    radio.mac = MacBytes{0x52, 0x54, 0x00, 0x11, 0x22, 0x33};
    radio.kind = EAdapterKind::Wireless;
    return {loopback, card, radio};
}

// Values in the form Windows delivers: an interface index, an upper-case MAC and IPv4 first. The
// MAC and index 7 both point to the card in HelperList, and the tests change single fields from
// this starting point.
CWmiAdapterValues CardValues() {
    CWmiAdapterValues values;
    values.strDescription = "Gigabit Network Connection";
    values.strSettingId = kCardGuid;
    values.strMac = "52:54:00:AB:CD:EF";
    values.addresses = {"192.168.5.10", "fe80::5054:ff:feab:cdef"};
    values.subnets = {"255.255.255.0", "64"};
    values.gateways = {"192.168.5.1"};
    values.gatewayMetrics = {0};
    values.dhcpEnabled = false;
    values.interfaceIndex = 7;
    return values;
}

TEST(WmiEntry, WindowsValuesKeepTheirIndexAndSettingId) {
    CAdapterEntry entry = MakeWmiAdapterEntry(CardValues(), HelperList());
    EXPECT_EQ(entry.nIndex, 7);
    EXPECT_EQ(entry.strSettingId, kCardGuid);
    EXPECT_EQ(entry.strDescription, "Gigabit Network Connection");
    EXPECT_EQ(entry.mac, kCardMac);
    EXPECT_EQ(entry.kind, EAdapterKind::Wired);
    // CardValues sets nothing about a link; the carrier comes from bUp of the matched adapter.
    EXPECT_TRUE(entry.bCarrier);
    EXPECT_FALSE(entry.bDhcpEnabled);
    EXPECT_EQ(entry.addresses,
              (std::vector<std::string>{"192.168.5.10", "fe80::5054:ff:feab:cdef"}));
    EXPECT_EQ(entry.masks, (std::vector<std::string>{"255.255.255.0", "64"}));
    EXPECT_EQ(entry.gateways, std::vector<std::string>{"192.168.5.1"});
}

// Without an interface index the MAC is the only link to the IP Helper's list. The lower-case text
// must give the same bytes as kCardMac, and the match then supplies both index 7 and the GUID,
// replacing the setting id WMI gave.
TEST(WmiEntry, WineValuesTakeIndexAndGuidFromTheIpHelperByMac) {
    CWmiAdapterValues values = CardValues();
    values.interfaceIndex.reset();
    values.strMac = "52:54:00:ab:cd:ef";
    values.strSettingId = "{1F2E3D4C-0000-1111-2222-333344445555}";  // not the card's GUID
    values.addresses = {"fe80::5054:ff:feab:cdef", "192.168.5.10"};
    values.subnets = {"64", "255.255.255.0"};
    values.dhcpEnabled = true;
    CAdapterEntry entry = MakeWmiAdapterEntry(values, HelperList());
    EXPECT_EQ(entry.nIndex, 7);
    EXPECT_EQ(entry.strSettingId, kCardGuid);
    EXPECT_EQ(entry.mac, kCardMac);
    // The IPv6 address was first in the input, so the front elements show that building an entry
    // also puts the addresses and masks in order.
    EXPECT_EQ(entry.addresses.front(), "192.168.5.10");
    EXPECT_EQ(entry.masks.front(), "255.255.255.0");
    EXPECT_TRUE(entry.bDhcpEnabled);
}

// For a card that is not wired the kind is added to the description in brackets, because the
// inventory filters by that word. A description that already contains the word stays unchanged, as
// "Wireless LAN Card" does.
TEST(WmiEntry, KindAndCarrierComeFromTheMatchedCard) {
    CWmiAdapterValues values = CardValues();
    // Index 9 selects the radio. Its bUp was not set in HelperList, hence no carrier below.
    values.interfaceIndex = 9;
    values.strMac = "52:54:00:11:22:33";
    values.strDescription = "Dual Band Wi-Fi 6 Adapter";
    CAdapterEntry radio = MakeWmiAdapterEntry(values, HelperList());
    EXPECT_EQ(radio.kind, EAdapterKind::Wireless);
    EXPECT_FALSE(radio.bCarrier);
    EXPECT_EQ(radio.strDescription, "Dual Band Wi-Fi 6 Adapter (Wireless)")
        << "the inventory leaves it out by its word";
    values.strDescription = "Wireless LAN Card";
    EXPECT_EQ(MakeWmiAdapterEntry(values, HelperList()).strDescription, "Wireless LAN Card");

    // The loopback is found by its index alone, since it has no MAC to compare. An empty MAC text
    // must leave the entry's MAC unset.
    values.interfaceIndex = 1;
    values.strMac.clear();
    values.strDescription = "Software Loopback Interface 1";
    CAdapterEntry loopback = MakeWmiAdapterEntry(values, HelperList());
    EXPECT_EQ(loopback.kind, EAdapterKind::Virtual);
    EXPECT_FALSE(loopback.mac.has_value());
    EXPECT_EQ(loopback.strDescription, "Software Loopback Interface 1 (Virtual)");
}

TEST(WmiEntry, AnAdapterTheIpHelperDoesNotListKeepsWhatWmiSays) {
    // In the first row the MAC does match the card, but index 42 is not in the list, so there must
    // be no second attempt by MAC. The zero and empty MACs must not match the loopback, which has
    // no MAC set.
    struct {
        const char* name;
        std::optional<std::int64_t> interfaceIndex;
        std::string mac;
    } cases[] = {
        {"unknown index", 42, "52:54:00:AB:CD:EF"},  // the index decides where there is one
        {"unknown MAC, no index", std::nullopt, "52:54:00:99:99:99"},
        {"zero MAC, no index", std::nullopt, "00:00:00:00:00:00"},
        {"no MAC, no index", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWmiAdapterValues values = CardValues();
        values.interfaceIndex = c.interfaceIndex;
        values.strMac = c.mac;
        // This GUID differs from all those in HelperList, so a wrong match would show up as a
        // replaced setting id.
        values.strSettingId = "{AAAAAAAA-0000-1111-2222-333344445555}";
        CAdapterEntry entry = MakeWmiAdapterEntry(values, HelperList());
        // An index that WMI gave is kept even when nobody lists it, so 42 stays 42; without one
        // the entry gets 0.
        EXPECT_EQ(entry.nIndex, c.interfaceIndex.value_or(0));
        EXPECT_EQ(entry.strSettingId, values.strSettingId);
        EXPECT_FALSE(entry.bCarrier);
    }
}

// ---- method results ----

TEST(WmiResults, MethodReturnValuesBecomeResultsWithTheirReason) {
    // Codes 0 and 1 both count as success. Known codes are sorted into error kinds with an
    // explanation, and an unknown one becomes Failed with its number.
    struct {
        // The type is 64 bits wide because 2147749889 is larger than the 2147483647 a signed
        // 32-bit number can hold.
        std::int64_t code;
        EAdapterError error;
        const char* text;  // "" for none
    } cases[] = {
        {0, EAdapterError::None, ""},
        {1, EAdapterError::None, ""},  // done, a restart is needed
        {64, EAdapterError::NotSupported, "EnableStatic returned 64: method not supported"},
        {66, EAdapterError::InvalidArgument, "EnableStatic returned 66: invalid subnet mask"},
        {70, EAdapterError::InvalidArgument, "EnableStatic returned 70: invalid IP address"},
        {84, EAdapterError::NotFound, "EnableStatic returned 84: IP not enabled"},
        {91, EAdapterError::AccessDenied, "EnableStatic returned 91: access denied"},
        {97, EAdapterError::NotSupported, "EnableStatic returned 97: interface not configurable"},
        {2147749889, EAdapterError::Failed, "EnableStatic returned 2147749889"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CAdapterResult result = MethodReturnResult("EnableStatic", c.code);
        EXPECT_EQ(result.error, c.error) << AdapterErrorName(result.error);
        // Only the beginning is compared, so more text may follow the expected one. For the rows
        // with "" this compares two empty texts and therefore says nothing about the result's
        // text.
        EXPECT_EQ(result.strText.substr(0, std::string(c.text).size()), c.text);
    }
}

// Access can be refused by COM or by WMI itself, each with a code of its own; both must lead to
// AccessDenied. The text keeps the exact code, so the two remain distinguishable.
TEST(WmiResults, FailedCallsNameTheirCode) {
    struct {
        HRESULT hr;
        EAdapterError error;
        const char* code;
    } cases[] = {
        {static_cast<HRESULT>(WBEM_E_NOT_FOUND), EAdapterError::NotFound, "0x80041002"},
        {E_ACCESSDENIED, EAdapterError::AccessDenied, "0x80070005"},
        {static_cast<HRESULT>(WBEM_E_ACCESS_DENIED), EAdapterError::AccessDenied, "0x80041003"},
        {static_cast<HRESULT>(WBEM_E_METHOD_NOT_IMPLEMENTED), EAdapterError::NotSupported,
         "0x80041055"},
        {static_cast<HRESULT>(WBEM_E_INVALID_PARAMETER), EAdapterError::InvalidArgument,
         "0x80041008"},
        {E_FAIL, EAdapterError::Failed, "0x80004005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CAdapterResult result = HresultResult("ExecMethod", c.hr);
        EXPECT_EQ(result.error, c.error) << AdapterErrorName(result.error);
        // The name of the call and the code must appear together, for example "ExecMethod failed:
        // 0x80041002"; other text may surround them.
        EXPECT_NE(result.strText.find(std::string("ExecMethod failed: ") + c.code),
                  std::string::npos)
            << result.strText;
    }
}

// ---- the machine's own WMI, read only ----

bool UnderWine() {
    // Wine's ntdll exports wine_get_version and the one of Windows does not. GetModuleHandleW
    // takes no reference to the module, so there is nothing to release.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Sets make the later comparison independent of the order in which WMI and the IP Helper list the
// addresses.
struct CHelperCard {
    std::set<std::string> ipv4;
    std::set<std::string> ipv4Gateways;
    bool bLoopback = false;
};

// GUID → what the IP Helper lists for that adapter, asked for here on its own.
std::map<std::string, CHelperCard> IpHelperCardsByGuid() {
    std::map<std::string, CHelperCard> byGuid;
    // If the list does not fit into 64 KiB the call fails and the map stays empty, which the
    // caller's check for a non-empty map reports.
    ULONG size = 64 * 1024;
    std::vector<unsigned char> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    // Gateways are filled in only when the flag asks for them. AF_UNSPEC covers both address
    // families, so adapters with only IPv6 are in the list too.
    if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_GATEWAYS, nullptr, first, &size) !=
        NO_ERROR)
        return byGuid;
    for (auto* adapter = first; adapter; adapter = adapter->Next) {
        // AdapterName is the adapter's GUID as text. Indexing the map creates the entry even for
        // an adapter without IPv4, so a lookup by GUID finds it with empty sets.
        CHelperCard& card = byGuid[adapter->AdapterName];
        card.bLoopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            // The cast to sockaddr_in below is valid only for this family; IPv6 addresses have
            // another layout.
            if (unicast->Address.lpSockaddr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            auto* in = reinterpret_cast<sockaddr_in*>(unicast->Address.lpSockaddr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            card.ipv4.insert(text);
        }
        for (auto* gateway = adapter->FirstGatewayAddress; gateway; gateway = gateway->Next) {
            if (gateway->Address.lpSockaddr->sa_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            auto* in = reinterpret_cast<sockaddr_in*>(gateway->Address.lpSockaddr);
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            card.ipv4Gateways.insert(text);
        }
    }
    return byGuid;
}

bool IsIpv4(const std::string& text) {
    return ParseIpv4Text(text).has_value();
}

TEST(WmiMachine, ListsTheIpEnabledAdaptersByTheirGuidWithIpv4First) {
    CWmiAdapterConfig config;
    std::vector<CAdapterEntry> adapters;
    CAdapterResult listed = config.ListAdapters(adapters);
    ASSERT_TRUE(listed.Ok()) << listed.strText;
    const auto helper = IpHelperCardsByGuid();
    ASSERT_FALSE(helper.empty());
    // A card with an IPv4 address is IP-enabled: WMI lists it.
    for (const auto& [guid, card] : helper) {
        // Loopbacks and cards without an IPv4 address may be missing from WMI's list, so nothing
        // is demanded for them here.
        if (card.bLoopback || card.ipv4.empty())
            continue;
        EXPECT_TRUE(std::any_of(adapters.begin(), adapters.end(),
                                [&](const CAdapterEntry& a) { return a.strSettingId == guid; }))
            << guid << " with " << *card.ipv4.begin() << " is not listed";
    }
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        const CAdapterEntry& adapter = adapters[i];
        SCOPED_TRACE(adapter.strDescription + " " + adapter.strSettingId);
        if (i > 0) {
            EXPECT_LE(adapters[i - 1].nIndex, adapter.nIndex) << "index order";
        }
        EXPECT_GT(adapter.nIndex, 0);
        EXPECT_TRUE(IsGuidText(adapter.strSettingId));
        auto found = helper.find(adapter.strSettingId);
        // This has to stop the test, as found is dereferenced further down.
        ASSERT_TRUE(found != helper.end()) << "the IP Helper lists no adapter with this GUID";

        ASSERT_FALSE(adapter.addresses.empty());
        // The loop below uses one index for both lists, so their lengths must agree before it
        // starts.
        ASSERT_EQ(adapter.addresses.size(), adapter.masks.size());
        std::set<std::string> ipv4;
        // Once an IPv6 address has been seen, any later IPv4 address breaks the promised order.
        bool ipv6Seen = false;
        for (std::size_t k = 0; k < adapter.addresses.size(); ++k) {
            const std::string& address = adapter.addresses[k];
            if (!IsIpv4(address)) {
                ipv6Seen = true;
                continue;
            }
            EXPECT_FALSE(ipv6Seen) << address << " after an IPv6 address";
            std::optional<Ipv4Bytes> mask = ParseIpv4Text(adapter.masks[k]);
            ASSERT_TRUE(mask.has_value()) << address << " has the mask " << adapter.masks[k];
            // The placeholder is not an address the machine has, so it stays out of the set. An
            // adapter waiting for its lease then has an empty set, and the IP Helper must list no
            // IPv4 address for it either.
            if (address != "0.0.0.0") {
                // The mask must also have a prefix length, not just parse as four bytes.
                EXPECT_TRUE(MaskPrefixLength(*mask).has_value()) << adapter.masks[k];
                ipv4.insert(address);
            }
        }
        EXPECT_EQ(ipv4, found->second.ipv4) << "the same IPv4 addresses as the IP Helper's";
        std::set<std::string> gateways;
        for (const std::string& gateway : adapter.gateways)
            if (IsIpv4(gateway))
                gateways.insert(gateway);
        EXPECT_EQ(gateways, found->second.ipv4Gateways) << "the same IPv4 gateways";
    }
}

TEST(WmiMachine, EachThreadGetsItsComAndLeavesItAsItWas) {
    // The threads only count their failures; the test's own thread checks the count after joining
    // them, when no thread can change it any more.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&failures] {
            CWmiAdapterConfig config;
            std::vector<CAdapterEntry> adapters;
            if (!config.ListAdapters(adapters).Ok())
                ++failures;
            // Nothing was left initialised: this thread may still choose its apartment.
            HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            // S_OK means COM was not yet initialised on this thread. S_FALSE or a changed-mode
            // error would show that listing the adapters had left an initialisation behind.
            if (hr != S_OK)
                ++failures;
            // Every successful CoInitializeEx needs its own CoUninitialize, and S_FALSE counts as
            // success too.
            if (SUCCEEDED(hr))
                CoUninitialize();
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // A window's thread keeps its single-threaded apartment.
    std::thread window([&failures] {
        // The apartment is chosen before WMI is used, so the configuration has to work with a
        // thread that is already single-threaded and must not undo that.
        if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) {
            ++failures;
            return;
        }
        CWmiAdapterConfig config;
        std::vector<CAdapterEntry> adapters;
        if (!config.ListAdapters(adapters).Ok())
            ++failures;
        HRESULT again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (again != S_FALSE)
            ++failures;  // S_FALSE: still in its apartment
        if (SUCCEEDED(again))
            CoUninitialize();
        // Balances the thread's first initialisation; the one before it balances the repeated
        // call.
        CoUninitialize();
    });
    window.join();
    EXPECT_EQ(failures.load(), 0);
}

// No adapter has this index, so nothing on the machine can change whatever WMI does with it.
std::int32_t UnknownIndex(CWmiAdapterConfig& config) {
    // With adapters 7 and 9 the index goes from 1 to 8 and then to 10, and the result is 100010.
    // The distance leaves room for adapters that appear while the test runs. An empty list gives
    // 100001.
    std::vector<CAdapterEntry> adapters;
    EXPECT_TRUE(config.ListAdapters(adapters).Ok());
    std::int32_t index = 1;
    for (const CAdapterEntry& adapter : adapters)
        index = std::max(index, adapter.nIndex + 1);
    return index + 100000;
}

TEST(WmiMachine, ChangesAreRefusedWhereWmiLacksTheMethodAndUnknownAdaptersAreNotFound) {
    CWmiAdapterConfig config;
    const std::int32_t unknown = UnknownIndex(config);
    // The calls are wrapped in functions so that each one runs inside the loop, under its own
    // trace. They hold references to config and unknown, which outlive the table.
    struct {
        const char* method;
        std::function<CAdapterResult()> call;
    } cases[] = {
        {"EnableStatic",
         [&] {
             return config.SetStaticAddresses(unknown, {{"10.20.30.40", "255.255.0.0"}});
         }},
        {"SetGateways",
         [&] {
             return config.SetGateways(unknown, {{"10.20.0.1", 1}});
         }},
        {"SetDNSServerSearchOrder", [&] { return config.SetDnsServers(unknown, {"10.20.0.2"}); }},
        {"EnableDHCP", [&] { return config.EnableDhcp(unknown); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        CAdapterResult result = c.call();
        if (UnderWine()) {
            // Wine's WMI has none of the class's methods.
            EXPECT_EQ(result.error, EAdapterError::NotSupported) << result.strText;
            EXPECT_NE(result.strText.find(std::string("cannot run ") + c.method), std::string::npos)
                << result.strText;
        } else {
            // With the methods available, the index decides, and no adapter has it.
            EXPECT_EQ(result.error, EAdapterError::NotFound) << result.strText;
        }
    }
}

TEST(WmiMachine, BadValuesAreRefusedBeforeWmiIsAsked) {
    CWmiAdapterConfig config;
    const std::int32_t unknown = UnknownIndex(config);
    // The index is unknown as well, so InvalidArgument instead of NotFound shows that the values
    // are checked before the adapter is looked up. Here the octet 400 is out of range.
    EXPECT_EQ(config.SetStaticAddresses(unknown, {{"10.20.30.400", "255.255.0.0"}}).error,
              EAdapterError::InvalidArgument);
    // An empty list is refused for addresses, although for gateways GatewayParameters takes it as
    // a request to clear them.
    EXPECT_EQ(config.SetStaticAddresses(unknown, {}).error, EAdapterError::InvalidArgument);
    // This text has the form of an IPv4 address but is still refused as a gateway, so the check
    // goes beyond the syntax.
    EXPECT_EQ(config.SetGateways(unknown, {{"0.0.0.1", 1}}).error, EAdapterError::InvalidArgument);
    EXPECT_EQ(config.SetDnsServers(unknown, {"8.8.8.300"}).error, EAdapterError::InvalidArgument);
    // "Leave the servers as they are" needs no method at all.
    EXPECT_TRUE(config.SetDnsServers(unknown, {"0.0.0.0"}).Ok());
}

}  // namespace
