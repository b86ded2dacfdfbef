/*
 * Runs the configuration methods of one adapter object through WMI. RunWithParameters does the
 * shared work: it gets the method's input definition, spawns an instance, has the caller's lambda
 * fill it and executes the method. The public methods differ mainly in the parameters they fill
 * in, and the first failing status ends the sequence before the method runs.
 */
#include "netcfg/CNetAdpCfgObjWMI.h"

using ArdoLib::CObjectBaseWMI;
using ArdoLib::Failed;
using ArdoLib::HRESULT;

template <typename Fill>
HRESULT CNetAdpCfgObjWMI::RunWithParameters(const std::string& method, Fill fill) {
    CObjectBaseWMI definition;
    HRESULT hr = PrepareMethod(definition, method);
    if (Failed(hr))
        return hr;
    // Preparing can succeed and still leave no definition object, and then there is nothing to
    // spawn from.
    if (!definition.HasObject())
        return ArdoLib::kWbemInvalidMethodParameters;
    std::shared_ptr<ArdoLib::IWbemObject> spawned;
    hr = definition.Object()->SpawnInstance(spawned);
    if (Failed(hr))
        return hr;
    CObjectBaseWMI input;
    input.SetObject(std::move(spawned));
    hr = fill(input);
    if (Failed(hr))
        return hr;
    return ExecMethod(method, &input, nullptr);
}

// count applies to both arrays, and masks[i] belongs to addresses[i].
HRESULT CNetAdpCfgObjWMI::EnableStatic(const std::string* addresses, const std::string* masks,
                                       int count) {
    return RunWithParameters("EnableStatic", [&](CObjectBaseWMI& input) {
        HRESULT hr = input.PutStringArray("IPAddress", addresses, count);
        if (Failed(hr))
            return hr;
        return input.PutStringArray("SubnetMask", masks, count);
    });
}

HRESULT CNetAdpCfgObjWMI::SetDNSServerSearchOrder(const std::string* servers, int count) {
    return RunWithParameters("SetDNSServerSearchOrder", [&](CObjectBaseWMI& input) {
        return input.PutStringArray("DNSServerSearchOrder", servers, count);
    });
}

// gateways and metrics are paired by position and must both hold count items.
HRESULT CNetAdpCfgObjWMI::SetGateways(const std::string* gateways, const std::uint8_t* metrics,
                                      int count) {
    return RunWithParameters("SetGateways", [&](CObjectBaseWMI& input) {
        HRESULT hr = input.PutStringArray("DefaultIPGateway", gateways, count);
        if (Failed(hr))
            return hr;
        return input.PutGatewayCostMetric(metrics, count);
    });
}

HRESULT CNetAdpCfgObjWMI::ResetToDHCP() {
    // The server list stays unset, so the adapter takes its DNS servers from DHCP again.
    HRESULT hr =
        RunWithParameters("SetDNSServerSearchOrder", [](CObjectBaseWMI&) { return ArdoLib::kOk; });
    // If the DNS step fails, EnableDHCP is not sent and its status is returned instead.
    if (Failed(hr))
        return hr;
    return ExecMethod("EnableDHCP", nullptr, nullptr);
}
