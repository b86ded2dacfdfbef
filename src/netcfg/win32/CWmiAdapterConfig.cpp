/*
 * Reads and changes network adapters through WMI. Each public operation opens its own session, and
 * those given addresses check them first, so bad input fails before COM is touched. Listing runs
 * one query, joins each object with the IP Helper's list and sorts the entries by index. The
 * changing operations share one path: it finds the method, reads the adapters again to get the
 * target's object path, lets a callback fill the parameters, executes, and translates the method's
 * own return code. Failures travel back as results, with HRESULTs wrapped on the way.
 */
#include "netcfg/win32/CWmiAdapterConfig.h"

// The IP Helper headers need the socket headers before them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "common/AddressText.h"
#include "netcfg/AdapterAddressRules.h"
#include "netcfg/win32/WmiAdapterValues.h"
#include "platform/win32/WideText.h"

std::unique_ptr<IAdapterConfig> CreatePlatformAdapterConfig() {
    return std::make_unique<netcfg_win32::CWmiAdapterConfig>();
}

namespace netcfg_win32 {

namespace {

constexpr const wchar_t* kClass = L"Win32_NetworkAdapterConfiguration";
// TRUE rather than the -1 of old scripts: Wine's WQL refuses -1 and Windows takes both.
constexpr const wchar_t* kQuery =
    L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled = TRUE";
// A WMI service that stops answering ends the operation instead of holding its thread forever.
constexpr long kNextTimeoutMs = 20000;

// Holds one COM interface and releases it.
template <typename T>
class CComRef {
public:
    CComRef() = default;
    ~CComRef() { Reset(); }
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    // Gives the slot a COM call writes its result to. The interface held before is released first,
    // as the callee overwrites the pointer without releasing it; a call that writes nothing leaves
    // null, not a stale interface.
    T** Out() {
        Reset();
        return &m_p;
    }
    void Reset() {
        if (m_p)
            m_p->Release();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// Owns one VARIANT and the string or array in it. Out clears the old content first, so one object
// can take property after property without leaking, and a call that writes nothing leaves
// VT_EMPTY.
class CVariant {
public:
    CVariant() { VariantInit(&m_Value); }
    ~CVariant() { VariantClear(&m_Value); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    VARIANT* Out() {
        VariantClear(&m_Value);
        return &m_Value;
    }
    const VARIANT& Value() const { return m_Value; }

private:
    VARIANT m_Value;
};

class CBstr {
public:
    explicit CBstr(const std::wstring& text)
        : m_Text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~CBstr() { SysFreeString(m_Text); }
    CBstr(const CBstr&) = delete;
    CBstr& operator=(const CBstr&) = delete;
    BSTR Get() const { return m_Text; }

private:
    BSTR m_Text;
};

// COM on the calling thread for one operation. A thread already in a single-threaded apartment
// (a window's thread) keeps it and is used as it is; only an initialisation of our own is undone.
class CComUse {
public:
    CComUse() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~CComUse() {
        // S_FALSE, COM already initialised here in the same mode, counts as success too and needs
        // its own CoUninitialize. RPC_E_CHANGED_MODE added no reference, so undoing it would take
        // COM from whoever initialised the thread.
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    CComUse(const CComUse&) = delete;
    CComUse& operator=(const CComUse&) = delete;
    bool Usable() const { return SUCCEEDED(m_hr) || m_hr == RPC_E_CHANGED_MODE; }
    HRESULT Status() const { return m_hr; }

private:
    HRESULT m_hr;
};

// One connection to ROOT\CIMV2, released in reverse order before COM is left.
struct CWmiSession {
    CComUse com;
    CComRef<IWbemLocator> locator;
    CComRef<IWbemServices> services;
};

// Each step needs the one before it. An early return may leave the session half filled; its
// destructor releases just what was obtained. Once COM is usable, a failure keeps HresultResult's
// text but is reported as Unreachable.
CAdapterResult Connect(CWmiSession& session) {
    if (!session.com.Usable())
        return HresultResult("CoInitializeEx", session.com.Status());
    // Process-wide and settable once; RPC_E_TOO_LATE means it is set already.
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    HRESULT hr =
        CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                         reinterpret_cast<void**>(session.locator.Out()));
    if (FAILED(hr)) {
        CAdapterResult result = HresultResult("WMI locator", hr);
        result.error = EAdapterError::Unreachable;
        return result;
    }
    CBstr space(L"ROOT\\CIMV2");
    hr = session.locator->ConnectServer(space.Get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                        session.services.Out());
    if (FAILED(hr)) {
        CAdapterResult result = HresultResult("WMI ConnectServer", hr);
        result.error = EAdapterError::Unreachable;
        return result;
    }
    hr = CoSetProxyBlanket(session.services.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    if (FAILED(hr)) {
        CAdapterResult result = HresultResult("CoSetProxyBlanket", hr);
        result.error = EAdapterError::Unreachable;
        return result;
    }
    return CAdapterResult::Done();
}

// A property's value; VT_EMPTY when the object has no such property (Wine lacks some).
void GetProperty(IWbemClassObject* object, const wchar_t* name, CVariant& value) {
    // Called here only for its clearing: a failed read must not leave anything of an earlier
    // property in the reused value.
    if (FAILED(object->Get(name, 0, value.Out(), nullptr, nullptr)))
        value.Out();
}

// One CVariant serves for every property: GetProperty clears it before each read, so a property
// the object lacks is converted from VT_EMPTY and not from its predecessor's value.
CWmiAdapterValues ReadValues(IWbemClassObject* object) {
    CWmiAdapterValues values;
    CVariant value;
    GetProperty(object, L"Description", value);
    values.strDescription = VariantText(value.Value());
    GetProperty(object, L"SettingID", value);
    values.strSettingId = VariantText(value.Value());
    GetProperty(object, L"MACAddress", value);
    values.strMac = VariantText(value.Value());
    GetProperty(object, L"IPAddress", value);
    values.addresses = VariantTexts(value.Value());
    GetProperty(object, L"IPSubnet", value);
    values.subnets = VariantTexts(value.Value());
    GetProperty(object, L"DefaultIPGateway", value);
    values.gateways = VariantTexts(value.Value());
    GetProperty(object, L"GatewayCostMetric", value);
    values.gatewayMetrics = VariantIntegers(value.Value());
    GetProperty(object, L"DHCPEnabled", value);
    if (std::optional<std::int64_t> dhcp = VariantInteger(value.Value()))
        values.dhcpEnabled = *dhcp != 0;
    GetProperty(object, L"InterfaceIndex", value);
    values.interfaceIndex = VariantInteger(value.Value());
    return values;
}

// The adapters as GetAdaptersAddresses lists them; empty when it fails.
std::vector<CIpHelperAdapter> ListIpHelperAdapters() {
    std::vector<CIpHelperAdapter> adapters;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the sizing call and the reading one.
    for (int attempt = 0; attempt < 3 && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
        // When the buffer is too small the call writes the size it needs into size. If the list
        // takes 20000 bytes, the first pass with 16384 sets size to 20000 and the second resizes
        // to that. After three overflows the function gives up with an empty list.
        buffer.resize(size);
        status = GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status != NO_ERROR)
        return adapters;
    for (auto* entry = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); entry;
         entry = entry->Next) {
        CIpHelperAdapter adapter;
        // IfIndex is 0 for an interface without IPv4; the IPv6 index then identifies it.
        adapter.nIfIndex = entry->IfIndex ? entry->IfIndex : entry->Ipv6IfIndex;
        adapter.strGuid = entry->AdapterName ? entry->AdapterName : "";
        if (entry->PhysicalAddressLength == 6) {
            adapter.mac.emplace();
            std::copy(entry->PhysicalAddress, entry->PhysicalAddress + 6, adapter.mac->begin());
        }
        // Anything neither Ethernet nor 802.11 counts as virtual, loopback and tunnels included; a
        // virtual card that reports the Ethernet type counts as wired.
        adapter.kind = entry->IfType == IF_TYPE_ETHERNET_CSMACD ? EAdapterKind::Wired
                       : entry->IfType == IF_TYPE_IEEE80211     ? EAdapterKind::Wireless
                                                                : EAdapterKind::Virtual;
        adapter.bUp = entry->OperStatus == IfOperStatusUp;
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

struct CWmiAdapterRow {
    CAdapterEntry entry;
    std::wstring strPath;  // the object's __PATH, where its methods run
};

// The IP Helper's list is fetched once, before the query, and serves for each object; if it came
// back empty, the read goes on without it. A failure part way leaves the rows read so far in
// place, so callers must look at the result before using them.
CAdapterResult ReadAdapters(IWbemServices* services, std::vector<CWmiAdapterRow>& rows) {
    rows.clear();
    const std::vector<CIpHelperAdapter> helpers = ListIpHelperAdapters();
    CBstr language(L"WQL");
    CBstr query(kQuery);
    CComRef<IEnumWbemClassObject> enumerator;
    // WBEM_FLAG_RETURN_IMMEDIATELY makes this return before the query has finished, so errors of
    // the query itself can first appear in Next.
    HRESULT hr = services->ExecQuery(language.Get(), query.Get(),
                                     WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                     enumerator.Out());
    if (FAILED(hr))
        return HresultResult("WMI adapter query", hr);
    for (;;) {
        CComRef<IWbemClassObject> object;
        ULONG returned = 0;
        hr = enumerator->Next(kNextTimeoutMs, 1, object.Out(), &returned);
        // The timeout and the end of the list are both success codes. The timeout has to be tested
        // by itself and first, or a stalled service would look like a complete, shorter list. The
        // limit applies to each Next, so three objects that take 15 seconds each still pass.
        if (hr == WBEM_S_TIMEDOUT)
            return CAdapterResult::Fail(EAdapterError::Unreachable,
                                        "WMI adapter query: no answer in time");
        if (FAILED(hr))
            return HresultResult("WMI adapter query", hr);
        if (returned == 0 || !object)
            break;
        CWmiAdapterRow row;
        row.entry = MakeWmiAdapterEntry(ReadValues(object.Get()), helpers);
        CVariant path;
        GetProperty(object.Get(), L"__PATH", path);
        if (path.Value().vt == VT_BSTR && path.Value().bstrVal)
            row.strPath.assign(path.Value().bstrVal, SysStringLen(path.Value().bstrVal));
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CWmiAdapterRow& a, const CWmiAdapterRow& b) {
                         return a.entry.nIndex < b.entry.nIndex;
                     });
    return CAdapterResult::Done();
}

// Until the array is handed to the VARIANT each error exit must destroy it; from then on
// VariantClear does, whether or not Put succeeded, as Put keeps a copy of its own. An empty list
// is still written, as an array of zero elements, which differs from leaving the parameter unset.
HRESULT PutStrings(IWbemClassObject* object, const wchar_t* name,
                   const std::vector<std::string>& texts) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    if (!array)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(texts.size()); ++i) {
        CBstr text(platform::Utf8ToWide(texts[static_cast<std::size_t>(i)]));
        // The array takes a copy of the string.
        HRESULT hr = SafeArrayPutElement(array, &i, text.Get());
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_BSTR;
    value.parray = array;
    HRESULT hr = object->Put(name, 0, &value, 0);
    VariantClear(&value);
    return hr;
}

// WMI takes uint16 values as VT_I4.
HRESULT PutNumbers(IWbemClassObject* object, const wchar_t* name,
                   const std::vector<std::int32_t>& numbers) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, static_cast<ULONG>(numbers.size()));
    if (!array)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < static_cast<LONG>(numbers.size()); ++i) {
        LONG number = numbers[static_cast<std::size_t>(i)];
        HRESULT hr = SafeArrayPutElement(array, &i, &number);
        if (FAILED(hr)) {
            SafeArrayDestroy(array);
            return hr;
        }
    }
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_I4;
    value.parray = array;
    HRESULT hr = object->Put(name, 0, &value, 0);
    VariantClear(&value);
    return hr;
}

// Sets a method's parameters; the adapter is the one it runs on, as last read.
using FillInput = std::function<HRESULT(IWbemClassObject* input, const CAdapterEntry& adapter)>;

// Runs one method of the class on the adapter with that index. That WMI has the method at all
// is asked first, so a system without it refuses before any adapter is touched.
CAdapterResult RunMethod(std::int32_t index, const std::string& method, const FillInput& fill) {
    CWmiSession session;
    if (CAdapterResult connected = Connect(session); !connected.Ok())
        return connected;
    const std::wstring wideMethod = platform::Utf8ToWide(method);
    CBstr className(kClass);
    CComRef<IWbemClassObject> adapterClass;
    HRESULT hr =
        session.services->GetObject(className.Get(), 0, nullptr, adapterClass.Out(), nullptr);
    if (FAILED(hr))
        return HresultResult("WMI class Win32_NetworkAdapterConfiguration", hr);
    CComRef<IWbemClassObject> definition;
    // Only the input signature is asked for. A method without input parameters succeeds with a
    // null definition, which is why the code below tests it.
    hr = adapterClass->GetMethod(wideMethod.c_str(), 0, definition.Out(), nullptr);
    if (FAILED(hr)) {
        CAdapterResult refused = HresultResult("WMI method " + method, hr);
        return CAdapterResult::Fail(EAdapterError::NotSupported,
                                    "this system's WMI cannot run " + method +
                                        " on network adapters (" + refused.strText + ")");
    }

    std::vector<CWmiAdapterRow> rows;
    if (CAdapterResult read = ReadAdapters(session.services.Get(), rows); !read.Ok())
        return read;
    // Index 0 never matches, so a caller passing 0 gets NotFound instead of the first adapter
    // whose index happens to be 0.
    auto row = std::find_if(rows.begin(), rows.end(), [index](const CWmiAdapterRow& r) {
        return r.entry.nIndex == index && index != 0;
    });
    if (row == rows.end())
        return CAdapterResult::Fail(EAdapterError::NotFound,
                                    "no IP-enabled adapter with index " + std::to_string(index));
    if (row->strPath.empty())
        return CAdapterResult::Fail(EAdapterError::Failed,
                                    "WMI gave no object path for adapter " + std::to_string(index));

    CComRef<IWbemClassObject> input;
    // With no definition fill is not called and input stays null, which ExecMethod takes as no
    // parameters.
    if (definition) {
        hr = definition->SpawnInstance(0, input.Out());
        if (FAILED(hr))
            return HresultResult(method + " parameters", hr);
        hr = fill(input.Get(), row->entry);
        if (FAILED(hr))
            return HresultResult(method + " parameters", hr);
    }
    CBstr path(row->strPath);
    CBstr methodName(wideMethod);
    CComRef<IWbemClassObject> output;
    // A successful HRESULT says only that the method ran. Its own verdict is in ReturnValue of the
    // output object, so a missing output or value is a failure and not a silent success.
    hr = session.services->ExecMethod(path.Get(), methodName.Get(), 0, nullptr, input.Get(),
                                      output.Out(), nullptr);
    if (FAILED(hr))
        return HresultResult(method, hr);
    if (!output)
        return CAdapterResult::Fail(EAdapterError::Failed, method + " gave no return value");
    CVariant returned;
    GetProperty(output.Get(), L"ReturnValue", returned);
    std::optional<std::int64_t> code = VariantInteger(returned.Value());
    if (!code)
        return CAdapterResult::Fail(EAdapterError::Failed, method + " gave no return value");
    return MethodReturnResult(method, *code);
}

bool IsValidDnsServer(const std::string& text) {
    in6_addr address{};
    return ParseIpv4Text(text) || inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace

// The caller's list is emptied at once and filled only after the whole read has succeeded, so a
// failure gives an empty list and never a partial one.
CAdapterResult CWmiAdapterConfig::ListAdapters(std::vector<CAdapterEntry>& adapters) {
    adapters.clear();
    CWmiSession session;
    if (CAdapterResult connected = Connect(session); !connected.Ok())
        return connected;
    std::vector<CWmiAdapterRow> rows;
    CAdapterResult result = ReadAdapters(session.services.Get(), rows);
    if (!result.Ok())
        return result;
    for (CWmiAdapterRow& row : rows)
        adapters.push_back(std::move(row.entry));
    return result;
}

// Entry i of SubnetMask belongs to entry i of IPAddress, so the two lists must grow together. The
// lambda may capture them by reference because RunMethod calls it, if at all, before returning.
CAdapterResult CWmiAdapterConfig::SetStaticAddresses(std::int32_t index,
                                                     const std::vector<CStaticAddress>& given) {
    std::vector<std::pair<Ipv4Bytes, int>> checked;
    if (CAdapterResult result = CheckStaticAddresses(given, checked); !result.Ok())
        return result;
    std::vector<std::string> addresses;
    std::vector<std::string> masks;
    for (const auto& [address, prefix] : checked) {
        addresses.push_back(FormatIp(address));
        masks.push_back(MaskText(prefix));
    }
    return RunMethod(index, "EnableStatic", [&](IWbemClassObject* input, const CAdapterEntry&) {
        HRESULT hr = PutStrings(input, L"IPAddress", addresses);
        return SUCCEEDED(hr) ? PutStrings(input, L"SubnetMask", masks) : hr;
    });
}

// Addresses are written out again from their checked bytes, while metrics come from the caller's
// entries. The pairing by i relies on CheckGateways giving one result for each entry, in the same
// order.
CAdapterResult CWmiAdapterConfig::SetGateways(std::int32_t index,
                                              const std::vector<CGatewayEntry>& given) {
    std::vector<Ipv4Bytes> checked;
    if (CAdapterResult result = CheckGateways(given, checked); !result.Ok())
        return result;
    std::vector<CGatewayEntry> gateways;
    for (std::size_t i = 0; i < checked.size(); ++i)
        gateways.push_back({FormatIp(checked[i]), given[i].nMetric});
    return RunMethod(
        index, "SetGateways", [&](IWbemClassObject* input, const CAdapterEntry& adapter) {
            // Worked out inside the callback because it depends on the adapter as just read.
            const CGatewayParameters parameters = GatewayParameters(gateways, adapter);
            HRESULT hr = PutStrings(input, L"DefaultIPGateway", parameters.gateways);
            return SUCCEEDED(hr) ? PutNumbers(input, L"GatewayCostMetric", parameters.metrics) : hr;
        });
}

CAdapterResult CWmiAdapterConfig::SetDnsServers(std::int32_t index,
                                                const std::vector<std::string>& given) {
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
    // Without a server list the method hands the servers back to DHCP.
    return RunMethod(
        index, "SetDNSServerSearchOrder", [&](IWbemClassObject* input, const CAdapterEntry&) {
            // S_OK with nothing put leaves the parameter unset; PutStrings would write an empty
            // array, a different request.
            return servers.empty() ? S_OK : PutStrings(input, L"DNSServerSearchOrder", servers);
        });
}

CAdapterResult CWmiAdapterConfig::EnableDhcp(std::int32_t index) {
    return RunMethod(index, "EnableDHCP",
                     [](IWbemClassObject*, const CAdapterEntry&) { return S_OK; });
}

}  // namespace netcfg_win32
