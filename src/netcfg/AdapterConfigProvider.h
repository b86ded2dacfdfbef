#pragma once
// The adapter-configuration provider: the services behind one connection of the access layer.
// The Linux provider reads and changes the machine through rtnetlink, sysfs, NetworkManager and
// the DHCP client; the fake provider serves tests. Every operation makes its own connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netcfg/WbemTypes.h"

namespace ArdoLib {

// Forward-only walk over the results of a query.
class IWbemObjectEnum {
public:
    virtual ~IWbemObjectEnum() = default;
    // Hands out the next object; returned is 0 when the walk is over.
    virtual HRESULT Next(std::uint32_t timeout, std::uint32_t count,
                         std::shared_ptr<IWbemObject>& object, std::uint32_t& returned) = 0;
};

// Walk over objects taken at query time.
class CWbemSnapshotEnum : public IWbemObjectEnum {
public:
    explicit CWbemSnapshotEnum(std::vector<std::shared_ptr<IWbemObject>> objects)
        : m_Objects(std::move(objects)) {}
    HRESULT Next(std::uint32_t timeout, std::uint32_t count, std::shared_ptr<IWbemObject>& object,
                 std::uint32_t& returned) override;

private:
    std::vector<std::shared_ptr<IWbemObject>> m_Objects;
    std::size_t m_nNext = 0;
};

class IAdapterConfigProvider {
public:
    virtual ~IAdapterConfigProvider() = default;
    // Process-wide set-up; kRpcTooLate once it has been done (the caller accepts that).
    virtual HRESULT InitializeSecurity() = 0;
    virtual HRESULT ConnectServer(const std::string& strNamespace) = 0;
    virtual HRESULT ExecQuery(const std::string& language, const std::string& query,
                              std::int32_t flags, std::unique_ptr<IWbemObjectEnum>& result) = 0;
    // A class definition by its name.
    virtual HRESULT GetObject(const std::string& path, std::shared_ptr<IWbemObject>& object) = 0;
    // Runs a method on the object at path; pOut may be null.
    virtual HRESULT ExecMethod(const std::string& path, const std::string& method,
                               std::int32_t flags, const IWbemObject* pIn,
                               std::shared_ptr<IWbemObject>* pOut) = 0;
};

using AdapterConfigProviderFactory = std::function<std::unique_ptr<IAdapterConfigProvider>()>;

// The factory every connection uses; the platform's provider unless one was set. Setting an empty
// factory restores the platform's. Returns the previous one.
AdapterConfigProviderFactory SetAdapterConfigProviderFactory(AdapterConfigProviderFactory factory);
// A new provider from the current factory; null when none can be made ("unreachable").
std::unique_ptr<IAdapterConfigProvider> CreateAdapterConfigProvider();
// The platform's own provider (linux/ on Linux).
std::unique_ptr<IAdapterConfigProvider> CreatePlatformAdapterConfigProvider();

}  // namespace ArdoLib
