#pragma once
// The access layer's wrapper classes. Every operation of the inventory and of the address changes
// builds its own objects on the stack and drops them when it returns; nothing survives between
// operations.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "netcfg/AdapterConfigProvider.h"
#include "netcfg/WbemTypes.h"

class CNetAdpCfgObjWMI;

namespace ArdoLib {

// One connection and the enumerator of its last query.
class CInitWMI {
public:
    CInitWMI() = default;
    virtual ~CInitWMI();
    CInitWMI(const CInitWMI&) = delete;
    CInitWMI& operator=(const CInitWMI&) = delete;

    // Makes a provider, sets up the process once (a second connection meets kRpcTooLate and goes
    // on) and connects to the adapter namespace.
    HRESULT Connect();
    // Runs the one adapter query; the previous enumerator is dropped first.
    HRESULT ExecAdapterQuery(std::int32_t flags);
    // The next adapter into target (which then uses this connection); kNoObject when none came.
    HRESULT Next(CNetAdpCfgObjWMI& target, std::uint32_t timeout, std::uint32_t count);

    IAdapterConfigProvider* Services() const { return m_pServices.get(); }

private:
    std::unique_ptr<IAdapterConfigProvider> m_pServices;
    std::unique_ptr<IWbemObjectEnum> m_pEnumerator;
};

class CObjectBaseWMI {
public:
    CObjectBaseWMI() = default;
    virtual ~CObjectBaseWMI() = default;

    HRESULT Get(const std::string& name, WbemValue& value) const;
    HRESULT GetPath(std::string& path) const;
    HRESULT GetClass(WbemValue& value) const;
    // A text property; an array is joined as "a;b;" over at most its first four elements. A null
    // or other value, or an empty array, leaves text as it was. False only when the read fails.
    bool GetStringValue(const std::string& name, std::string& text) const;
    HRESULT PutStringArray(const std::string& name, const std::string* strings, int count);
    HRESULT PutGatewayCostMetric(const std::uint8_t* metrics, int count);

    const std::shared_ptr<IWbemObject>& Object() const { return m_pObject; }
    void SetObject(std::shared_ptr<IWbemObject> object) { m_pObject = std::move(object); }
    bool HasObject() const { return m_pObject != nullptr; }

private:
    std::shared_ptr<IWbemObject> m_pObject;
};

class CObjectExpandWMI : public CObjectBaseWMI {
public:
    explicit CObjectExpandWMI(IAdapterConfigProvider* pServices = nullptr)
        : m_pServices(pServices) {}

    // The method's input-parameter definition into holder.
    HRESULT PrepareMethod(CObjectBaseWMI& holder, const std::string& method) const;
    HRESULT ExecMethod(const std::string& method, const CObjectBaseWMI* pIn,
                       CObjectBaseWMI* pOut) const;

    void SetServices(IAdapterConfigProvider* pServices) { m_pServices = pServices; }
    IAdapterConfigProvider* Services() const { return m_pServices; }

private:
    IAdapterConfigProvider* m_pServices;  // borrowed from the operation's CInitWMI
};

}  // namespace ArdoLib
