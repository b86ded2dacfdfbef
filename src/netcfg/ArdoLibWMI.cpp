/*
 * Wraps one provider connection for reading adapter objects and calling methods on them. Connect
 * comes first, then ExecAdapterQuery, then Next until it returns kNoObject. Each object Next
 * delivers borrows the connection, so its method calls need the CInitWMI to be alive still. A
 * method call takes its parameter object from PrepareMethod, has it filled by the Put calls and
 * hands it to ExecMethod. Results travel as HRESULTs, and the wrappers return kPointer when an
 * earlier step has not supplied its object.
 */
#include "netcfg/ArdoLibWMI.h"

#include "netcfg/CNetAdpCfgObjWMI.h"

namespace ArdoLib {

namespace {
constexpr int kMaxJoinedElements = 4;
}

// The enumerator came from the provider, so it goes before the provider does.
CInitWMI::~CInitWMI() {
    m_pEnumerator.reset();
    m_pServices.reset();
}

HRESULT CInitWMI::Connect() {
    std::unique_ptr<IAdapterConfigProvider> provider = CreateAdapterConfigProvider();
    if (!provider)
        return kClassNotRegistered;
    HRESULT hr = provider->InitializeSecurity();
    if (Failed(hr) && hr != kRpcTooLate)
        return hr;
    hr = provider->ConnectServer(kAdapterNamespace);
    if (Failed(hr))
        return hr;
    // The members change only after the new provider is connected, so a failed Connect leaves the
    // earlier connection and its enumerator in place.
    m_pEnumerator.reset();
    m_pServices = std::move(provider);
    return kOk;
}

HRESULT CInitWMI::ExecAdapterQuery(std::int32_t flags) {
    m_pEnumerator.reset();
    if (!m_pServices)
        return kPointer;
    return m_pServices->ExecQuery(kAdapterQueryLanguage, kAdapterQuery, flags, m_pEnumerator);
}

HRESULT CInitWMI::Next(CNetAdpCfgObjWMI& target, std::uint32_t timeout, std::uint32_t count) {
    if (!m_pEnumerator)
        return kPointer;
    std::shared_ptr<IWbemObject> object;
    std::uint32_t returned = 0;
    HRESULT hr = m_pEnumerator->Next(timeout, count, object, returned);
    // The count decides, not hr: a failed call that returned nothing also ends as kNoObject, so
    // callers cannot tell it from the end of the walk.
    if (returned == 0)
        return kNoObject;
    target.SetObject(std::move(object));
    target.SetServices(m_pServices.get());
    return hr;
}

HRESULT CObjectBaseWMI::Get(const std::string& name, WbemValue& value) const {
    if (!m_pObject)
        return kPointer;
    return m_pObject->Get(name, value);
}

HRESULT CObjectBaseWMI::GetPath(std::string& path) const {
    WbemValue value;
    HRESULT hr = Get("__PATH", value);
    if (Failed(hr))
        return hr;
    const std::string* text = std::get_if<std::string>(&value);
    if (!text)
        return kWbemTypeMismatch;
    path = *text;
    return kOk;
}

HRESULT CObjectBaseWMI::GetClass(WbemValue& value) const {
    return Get("__CLASS", value);
}

bool CObjectBaseWMI::GetStringValue(const std::string& name, std::string& text) const {
    WbemValue value;
    if (Failed(Get(name, value)))
        return false;
    if (const std::string* single = std::get_if<std::string>(&value)) {
        text = *single;
    } else if (const std::vector<std::string>* array = AsStringArray(value)) {
        // Five elements a, b, c, d, e give "a;b;c;d;", with the fifth dropped.
        if (!array->empty()) {
            std::string joined;
            for (int i = 0; i < static_cast<int>(array->size()) && i < kMaxJoinedElements; ++i)
                joined += (*array)[static_cast<std::size_t>(i)] + ";";
            text = joined;
        }
    }
    return true;
}

HRESULT CObjectBaseWMI::PutStringArray(const std::string& name, const std::string* strings,
                                       int count) {
    if (!m_pObject)
        return kPointer;
    // A null pointer is accepted together with count 0 and stores an empty array.
    if (count < 0 || (count > 0 && !strings))
        return kInvalidArg;
    return m_pObject->Put(name, std::vector<std::string>(strings, strings + count));
}

HRESULT CObjectBaseWMI::PutGatewayCostMetric(const std::uint8_t* metrics, int count) {
    if (!m_pObject)
        return kPointer;
    if (count < 0 || (count > 0 && !metrics))
        return kInvalidArg;
    return m_pObject->Put("GatewayCostMetric", std::vector<std::uint8_t>(metrics, metrics + count));
}

HRESULT CObjectExpandWMI::PrepareMethod(CObjectBaseWMI& holder, const std::string& method) const {
    WbemValue className;
    HRESULT hr = GetClass(className);
    if (Failed(hr))
        return hr;
    const std::string* name = std::get_if<std::string>(&className);
    if (!name)
        return kWbemTypeMismatch;
    if (!m_pServices)
        return kPointer;
    std::shared_ptr<IWbemObject> definition;
    hr = m_pServices->GetObject(*name, definition);
    if (Failed(hr))
        return hr;
    if (!definition)
        return kWbemNotFound;
    std::shared_ptr<IWbemObject> signature;
    hr = definition->GetMethod(method, signature);
    definition.reset();
    if (Failed(hr))
        return hr;
    // The holder is replaced only on success, but a method that yields no signature leaves it with
    // a null object, so HasObject tells whether there are parameters to fill.
    holder.SetObject(std::move(signature));
    return hr;
}

HRESULT CObjectExpandWMI::ExecMethod(const std::string& method, const CObjectBaseWMI* pIn,
                                     CObjectBaseWMI* pOut) const {
    std::string path;
    HRESULT hr = GetPath(path);
    if (Failed(hr))
        return hr;
    if (!m_pServices)
        return kPointer;
    std::shared_ptr<IWbemObject> out;
    hr = m_pServices->ExecMethod(path, method, 0, pIn ? pIn->Object().get() : nullptr,
                                 pOut ? &out : nullptr);
    // Done even when the call failed, so pOut does not keep the result of an earlier call. The
    // early returns above leave it as it was.
    if (pOut)
        pOut->SetObject(std::move(out));
    return hr;
}

}  // namespace ArdoLib
