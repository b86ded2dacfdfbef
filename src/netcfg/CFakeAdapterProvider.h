#pragma once
// A provider of adapter configurations held in memory, for tests: adapters are described by their
// property values, every step can be made to fail, and method calls are recorded and applied to
// the adapters the way the machine would show them afterwards.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netcfg/AdapterConfigProvider.h"

namespace ArdoLib {

struct CFakeAdapter {
    std::string description;
    std::string settingId;
    std::optional<std::string> mac;  // absent: a null property
    std::vector<std::string> addresses;
    std::vector<std::string> subnets;
    std::vector<std::string> gateways;  // empty: a null property
    std::optional<bool> dhcpEnabled;    // absent: a null property
};

struct CFakeMethodCall {
    std::string path;
    std::string method;
    std::map<std::string, WbemValue, CaseInsensitiveLess> parameters;
};

// Everything a test sets and reads; shared by all the providers the factory makes.
class CFakeAdapterState {
public:
    // Adds an adapter and returns its object path. It is listed at position (the end by default),
    // as a card the machine enumerates ahead of the others.
    std::string AddAdapter(const CFakeAdapter& adapter, std::size_t position = SIZE_MAX);
    // Takes the adapter at path out, as a card pulled from the machine.
    void RemoveAdapter(const std::string& path);
    // Replaces a property of the adapter at path (for changes "the machine" makes by itself).
    void SetProperty(const std::string& path, const std::string& name, WbemValue value);
    std::optional<WbemValue> Property(const std::string& path, const std::string& name) const;

    std::vector<CFakeMethodCall> Calls() const;
    void ClearCalls();

    // Failures to inject; kOk means the step succeeds.
    bool m_bUnreachable = false;  // the factory makes no provider
    HRESULT m_hrSecurity = kOk;   // beyond the process-wide kRpcTooLate after the first
    HRESULT m_hrConnect = kOk;
    HRESULT m_hrQuery = kOk;
    HRESULT m_hrGetObject = kOk;
    HRESULT m_hrSpawn = kOk;
    std::map<std::string, HRESULT> m_MethodResults;  // by method name
    int m_nConnections = 0;

private:
    friend class CFakeAdapterProvider;
    mutable std::mutex m_Lock;
    bool m_bSecurityDone = false;
    std::vector<std::pair<std::string, std::shared_ptr<CWbemObject>>> m_Adapters;
    std::vector<CFakeMethodCall> m_Calls;
    std::int32_t m_nNextIndex = 1;
};

class CFakeAdapterProvider : public IAdapterConfigProvider {
public:
    explicit CFakeAdapterProvider(std::shared_ptr<CFakeAdapterState> state)
        : m_pState(std::move(state)) {}

    HRESULT InitializeSecurity() override;
    HRESULT ConnectServer(const std::string& strNamespace) override;
    HRESULT ExecQuery(const std::string& language, const std::string& query, std::int32_t flags,
                      std::unique_ptr<IWbemObjectEnum>& result) override;
    HRESULT GetObject(const std::string& path, std::shared_ptr<IWbemObject>& object) override;
    HRESULT ExecMethod(const std::string& path, const std::string& method, std::int32_t flags,
                       const IWbemObject* pIn, std::shared_ptr<IWbemObject>* pOut) override;

private:
    std::shared_ptr<CFakeAdapterState> m_pState;
    bool m_bConnected = false;
};

// Installs the fake provider for its lifetime and puts the previous factory back afterwards.
class CFakeAdapterEnvironment {
public:
    CFakeAdapterEnvironment();
    ~CFakeAdapterEnvironment();
    CFakeAdapterEnvironment(const CFakeAdapterEnvironment&) = delete;
    CFakeAdapterEnvironment& operator=(const CFakeAdapterEnvironment&) = delete;

    CFakeAdapterState& State() { return *m_pState; }

private:
    std::shared_ptr<CFakeAdapterState> m_pState;
    AdapterConfigProviderFactory m_Previous;
};

}  // namespace ArdoLib
