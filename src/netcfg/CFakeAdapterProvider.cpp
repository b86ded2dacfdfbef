/*
 * Imitates the WMI provider behind the adapter code with objects held in memory.
 * CFakeAdapterEnvironment installs a factory whose providers share one CFakeAdapterState, which
 * holds the adapters, the injected results and the recorded calls. A caller connects, queries for
 * copies of the adapters, gets the class object to build method parameters from, and runs methods
 * by object path; ExecMethod then edits the held objects, so a new query shows the change. The
 * connected flag belongs to each provider, while the security flag and the connection count belong
 * to the shared state.
 */
#include "netcfg/CFakeAdapterProvider.h"

#include <algorithm>

namespace ArdoLib {

namespace {

// Wraps an object so that spawning an instance from it (or from its methods' signatures) fails.
class CSpawnFailing : public IWbemObject {
public:
    CSpawnFailing(std::shared_ptr<IWbemObject> inner, HRESULT hr)
        : m_pInner(std::move(inner)), m_hr(hr) {}
    HRESULT Get(const std::string& name, WbemValue& value) const override {
        return m_pInner->Get(name, value);
    }
    HRESULT Put(const std::string& name, const WbemValue& value) override {
        return m_pInner->Put(name, value);
    }
    // The signature is wrapped as well, because callers spawn the input instance from it and not
    // from the class object. A failed lookup or an empty signature passes through unchanged.
    HRESULT GetMethod(const std::string& name,
                      std::shared_ptr<IWbemObject>& signature) const override {
        HRESULT hr = m_pInner->GetMethod(name, signature);
        if (!Failed(hr) && signature)
            signature = std::make_shared<CSpawnFailing>(signature, m_hr);
        return hr;
    }
    // Leaves the output pointer untouched and returns the injected status.
    HRESULT SpawnInstance(std::shared_ptr<IWbemObject>&) const override { return m_hr; }

private:
    std::shared_ptr<IWbemObject> m_pInner;
    HRESULT m_hr;
};

// An empty list turns into a null value, so readers meet a null property and not an array of
// length zero.
WbemValue ArrayOrNull(const std::vector<std::string>& values) {
    if (values.empty())
        return std::monostate{};
    return values;
}

}  // namespace

// The path is built from a counter that is not wound back on removal, so a path a test has kept
// does not come to name a later adapter. Methods find their adapter by this path.
std::string CFakeAdapterState::AddAdapter(const CFakeAdapter& adapter, std::size_t position) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::int32_t index = m_nNextIndex++;
    std::string path = AdapterObjectPath(index);
    auto object = std::make_shared<CWbemObject>();
    object->Set("__CLASS", std::string(kAdapterClass));
    object->Set("__PATH", path);
    object->Set("Index", index);
    object->Set("IPEnabled", true);
    object->Set("Description", adapter.description);
    object->Set("SettingID", adapter.settingId);
    object->Set("MACAddress", adapter.mac ? WbemValue(*adapter.mac) : WbemValue());
    object->Set("IPAddress", ArrayOrNull(adapter.addresses));
    object->Set("IPSubnet", ArrayOrNull(adapter.subnets));
    object->Set("DefaultIPGateway", ArrayOrNull(adapter.gateways));
    object->Set("DHCPEnabled", adapter.dhcpEnabled ? WbemValue(*adapter.dhcpEnabled) : WbemValue());
    // The default SIZE_MAX is cut down to the list size, which appends; 0 puts the adapter first.
    position = std::min(position, m_Adapters.size());
    m_Adapters.emplace(m_Adapters.begin() + static_cast<std::ptrdiff_t>(position), path,
                       std::move(object));
    return path;
}

void CFakeAdapterState::RemoveAdapter(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::erase_if(m_Adapters, [&](const auto& entry) { return entry.first == path; });
}

void CFakeAdapterState::SetProperty(const std::string& path, const std::string& name,
                                    WbemValue value) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& [adapterPath, object] : m_Adapters)
        if (adapterPath == path)
            object->Set(name, value);
}

// Gives nullopt both for an unknown path and for a property whose Get fails. A null property that
// Get does deliver comes back as a filled optional holding the null value.
std::optional<WbemValue> CFakeAdapterState::Property(const std::string& path,
                                                     const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const auto& [adapterPath, object] : m_Adapters) {
        WbemValue value;
        if (adapterPath == path && !Failed(object->Get(name, value)))
            return value;
    }
    return std::nullopt;
}

std::vector<CFakeMethodCall> CFakeAdapterState::Calls() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Calls;
}

void CFakeAdapterState::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.clear();
}

// An injected failure is answered first and does not use up the one success. After that success,
// further calls get kRpcTooLate, even from another provider on the same state, since the flag
// lives there.
HRESULT CFakeAdapterProvider::InitializeSecurity() {
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    if (Failed(m_pState->m_hrSecurity))
        return m_pState->m_hrSecurity;
    if (m_pState->m_bSecurityDone)
        return kRpcTooLate;
    m_pState->m_bSecurityDone = true;
    return kOk;
}

HRESULT CFakeAdapterProvider::ConnectServer(const std::string& strNamespace) {
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    if (Failed(m_pState->m_hrConnect))
        return m_pState->m_hrConnect;
    if (!CaseInsensitiveLess::Equal(strNamespace, kAdapterNamespace))
        return kWbemInvalidNamespace;
    // Counts successful connections only; the refusals above return earlier.
    ++m_pState->m_nConnections;
    m_bConnected = true;
    return kOk;
}

// Needs a successful ConnectServer on this same provider. Language and query text must equal the
// expected constants exactly, including case, unlike the namespace and the class name.
HRESULT CFakeAdapterProvider::ExecQuery(const std::string& language, const std::string& query,
                                        std::int32_t, std::unique_ptr<IWbemObjectEnum>& result) {
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    if (!m_bConnected)
        return kWbemTransportFailure;
    if (Failed(m_pState->m_hrQuery))
        return m_pState->m_hrQuery;
    if (language != kAdapterQueryLanguage)
        return kWbemInvalidQueryType;
    if (query != kAdapterQuery)
        return kWbemInvalidQuery;
    // Copies go out instead of the shared pointers, which would let a caller's Put edit the held
    // adapters outside the lock.
    std::vector<std::shared_ptr<IWbemObject>> snapshot;
    for (const auto& [path, object] : m_pState->m_Adapters)
        snapshot.push_back(std::make_shared<CWbemObject>(*object));
    result = std::make_unique<CWbemSnapshotEnum>(std::move(snapshot));
    return kOk;
}

// Serves only the class definition, not single adapters. An injected spawn failure does not show
// here: the call succeeds and the returned wrapper fails later, at SpawnInstance.
HRESULT CFakeAdapterProvider::GetObject(const std::string& path,
                                        std::shared_ptr<IWbemObject>& object) {
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    if (Failed(m_pState->m_hrGetObject))
        return m_pState->m_hrGetObject;
    if (!CaseInsensitiveLess::Equal(path, kAdapterClass))
        return kWbemInvalidClass;
    object = MakeAdapterConfigClass();
    if (Failed(m_pState->m_hrSpawn))
        object = std::make_shared<CSpawnFailing>(object, m_pState->m_hrSpawn);
    return kOk;
}

HRESULT CFakeAdapterProvider::ExecMethod(const std::string& path, const std::string& method,
                                         std::int32_t, const IWbemObject* pIn,
                                         std::shared_ptr<IWbemObject>*) {
    std::lock_guard<std::mutex> lock(m_pState->m_Lock);
    CFakeMethodCall call{path, method, {}};
    // A null pIn makes the cast null and leaves the parameters empty. Names that begin with two
    // underscores are system properties and are left out: "__CLASS" is dropped, "SubnetMask" is
    // kept.
    if (const auto* params = dynamic_cast<const CWbemObject*>(pIn))
        for (const auto& [name, value] : params->Properties())
            if (name.rfind("__", 0) != 0)
                call.parameters[name] = value;
    // Recorded before any outcome is decided, so a test also sees calls that are refused, name an
    // unknown adapter or name an unknown method.
    m_pState->m_Calls.push_back(call);

    // Only a failing entry ends the call, and it does so before the adapter is touched. A success
    // code set for the method lets the change go ahead.
    auto result = m_pState->m_MethodResults.find(method);
    if (result != m_pState->m_MethodResults.end() && Failed(result->second))
        return result->second;
    std::shared_ptr<CWbemObject> adapter;
    for (auto& [adapterPath, object] : m_pState->m_Adapters)
        if (adapterPath == path)
            adapter = object;
    if (!adapter)
        return kWbemNotFound;

    // What the machine shows after the change.
    auto param = [&](const char* name) {
        // A parameter that was not sent reads as null, so SetDNSServerSearchOrder without servers
        // nulls the adapter's list.
        auto it = call.parameters.find(name);
        return it == call.parameters.end() ? WbemValue() : it->second;
    };
    // The parameter and the property differ in name here: SubnetMask ends up in IPSubnet.
    if (method == "EnableStatic") {
        adapter->Set("IPAddress", param("IPAddress"));
        adapter->Set("IPSubnet", param("SubnetMask"));
        adapter->Set("DHCPEnabled", false);
    } else if (method == "SetGateways") {
        // Only the addresses reach the adapter; anything else sent along stays in the recorded
        // call.
        adapter->Set("DefaultIPGateway", param("DefaultIPGateway"));
    } else if (method == "SetDNSServerSearchOrder") {
        adapter->Set("DNSServerSearchOrder", param("DNSServerSearchOrder"));
    } else if (method == "EnableDHCP") {
        // The DNS list is left alone, so a caller going back to DHCP has to reset it with a call
        // of its own.
        adapter->Set("DHCPEnabled", true);
        adapter->Set("IPAddress", std::vector<std::string>{"0.0.0.0"});
        adapter->Set("IPSubnet", std::vector<std::string>{"0.0.0.0"});
        adapter->Set("DefaultIPGateway", std::monostate{});
    } else {
        return kWbemInvalidMethod;
    }
    return kOk;
}

CFakeAdapterEnvironment::CFakeAdapterEnvironment()
    : m_pState(std::make_shared<CFakeAdapterState>()) {
    // The lambda holds its own reference to the state and not this, so the factory and its
    // providers do not depend on the environment's lifetime. The unreachable flag is read at each
    // factory call, so a test can switch it midway.
    std::shared_ptr<CFakeAdapterState> state = m_pState;
    m_Previous =
        SetAdapterConfigProviderFactory([state]() -> std::unique_ptr<IAdapterConfigProvider> {
            if (state->m_bUnreachable)
                return nullptr;
            return std::make_unique<CFakeAdapterProvider>(state);
        });
}

// Nested environments must end in reverse order, or an outer one's fake factory would be put back
// after it has gone.
CFakeAdapterEnvironment::~CFakeAdapterEnvironment() {
    SetAdapterConfigProviderFactory(std::move(m_Previous));
}

}  // namespace ArdoLib
