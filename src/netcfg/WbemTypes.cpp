/*
 * Keeps adapter configurations as property bags and supplies the provider that hands them out. A
 * class definition lists properties and methods; instances spawned from it, or from a method's
 * parameter signature, start as copies of its properties and cannot gain new ones through Put.
 * Adapters are addressed by a text path that ends in their index. The provider comes from a
 * replaceable factory behind a mutex, with the platform's own as the fallback.
 */
#include "netcfg/WbemTypes.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "netcfg/AdapterConfigProvider.h"

namespace ArdoLib {

// Folds only ASCII letters, whatever the locale, and compares bytes as unsigned. When the common
// part is equal the shorter name sorts first, so "Index" equals "INDEX" and precedes "IndexA".
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb)
            return ca < cb;
    }
    return a.size() < b.size();
}

HRESULT CWbemObject::Get(const std::string& name, WbemValue& value) const {
    auto it = m_Properties.find(name);
    if (it == m_Properties.end())
        return kWbemNotFound;
    value = it->second;
    return kOk;
}

HRESULT CWbemObject::Put(const std::string& name, const WbemValue& value) {
    auto it = m_Properties.find(name);
    if (it == m_Properties.end()) {
        // An instance has the shape of its class; only a definition may grow.
        if (m_bInstance)
            return kWbemNotFound;
        m_Properties.emplace(name, value);
        return kOk;
    }
    it->second = value;
    return kOk;
}

HRESULT CWbemObject::GetMethod(const std::string& name,
                               std::shared_ptr<IWbemObject>& inSignature) const {
    auto it = m_Methods.find(name);
    if (it == m_Methods.end())
        return kWbemNotFound;
    inSignature = it->second;
    return kOk;
}

HRESULT CWbemObject::SpawnInstance(std::shared_ptr<IWbemObject>& instance) const {
    // Methods are not copied, so GetMethod finds nothing on an instance; it has to be asked on the
    // definition.
    auto spawned = std::make_shared<CWbemObject>(true);
    spawned->m_Properties = m_Properties;
    instance = std::move(spawned);
    return kOk;
}

std::shared_ptr<CWbemObject> MakeAdapterConfigClass() {
    auto definition = std::make_shared<CWbemObject>();
    definition->Set("__CLASS", std::string(kAdapterClass));
    definition->Set("__PATH", std::string(kAdapterClass));
    auto params = [](std::initializer_list<const char*> names) {
        auto signature = std::make_shared<CWbemObject>();
        signature->Set("__CLASS", std::string("__PARAMETERS"));
        // Null values declare the names, so that Put on a spawned instance accepts these
        // parameters and refuses undeclared ones.
        for (const char* name : names)
            signature->Set(name, std::monostate{});
        return signature;
    };
    definition->AddMethod("EnableStatic", params({"IPAddress", "SubnetMask"}));
    definition->AddMethod("SetGateways", params({"DefaultIPGateway", "GatewayCostMetric"}));
    definition->AddMethod("SetDNSServerSearchOrder", params({"DNSServerSearchOrder"}));
    definition->AddMethod("EnableDHCP", nullptr);
    return definition;
}

namespace {
constexpr char kPathPrefix[] = "Win32_NetworkAdapterConfiguration.Index=";
}

std::string AdapterObjectPath(std::int32_t index) {
    return kPathPrefix + std::to_string(index);
}

bool ParseAdapterObjectPath(const std::string& path, std::int32_t& index) {
    std::string prefix = kPathPrefix;
    if (path.size() <= prefix.size())
        return false;
    if (!CaseInsensitiveLess::Equal(path.substr(0, prefix.size()), prefix))
        return false;
    const char* first = path.data() + prefix.size();
    const char* last = path.data() + path.size();
    std::int32_t value = 0;
    // The whole rest must be a number: "7" gives 7, while "7x", "-1" and "2147483648", which
    // overflows, are refused and leave index unchanged.
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || value < 0)
        return false;
    index = value;
    return true;
}

const std::vector<std::string>* AsStringArray(const WbemValue& value) {
    return std::get_if<std::vector<std::string>>(&value);
}

// Hands out one object at a time however many count asks for, and does not wait, so the timeout is
// ignored. The end is kFalse, which Failed does not treat as an error; callers must also look at
// returned.
HRESULT CWbemSnapshotEnum::Next(std::uint32_t, std::uint32_t count,
                                std::shared_ptr<IWbemObject>& object, std::uint32_t& returned) {
    returned = 0;
    if (count == 0)
        return kInvalidArg;
    if (m_nNext >= m_Objects.size())
        return kFalse;
    object = m_Objects[m_nNext++];
    returned = 1;
    return kOk;
}

namespace {

std::mutex g_FactoryLock;
AdapterConfigProviderFactory& Factory() {
    static AdapterConfigProviderFactory factory;
    return factory;
}

}  // namespace

AdapterConfigProviderFactory SetAdapterConfigProviderFactory(AdapterConfigProviderFactory factory) {
    std::lock_guard<std::mutex> lock(g_FactoryLock);
    AdapterConfigProviderFactory previous = std::move(Factory());
    Factory() = std::move(factory);
    return previous;
}

std::unique_ptr<IAdapterConfigProvider> CreateAdapterConfigProvider() {
    AdapterConfigProviderFactory factory;
    {
        // The factory is copied under the lock but called outside it, so it may itself replace the
        // factory without a deadlock.
        std::lock_guard<std::mutex> lock(g_FactoryLock);
        factory = Factory();
    }
    if (factory)
        return factory();
    return CreatePlatformAdapterConfigProvider();
}

}  // namespace ArdoLib
