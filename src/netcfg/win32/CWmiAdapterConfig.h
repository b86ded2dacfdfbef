#pragma once
// The adapter configuration on Windows: the IP-enabled adapters are read from WMI
// (Win32_NetworkAdapterConfiguration in ROOT\CIMV2) and changed through its methods; the IP
// Helper supplies what WMI leaves out under Wine (index, GUID, kind, carrier). Every operation
// initialises COM on its calling thread and connects anew, so any thread may call it.
#include <vector>

#include "netcfg/IAdapterConfig.h"

namespace netcfg_win32 {

class CWmiAdapterConfig : public IAdapterConfig {
public:
    CAdapterResult ListAdapters(std::vector<CAdapterEntry>& adapters) override;
    // Where WMI lacks a method (Wine has none of these) the result is NotSupported, checked
    // before any adapter is looked up.
    CAdapterResult SetStaticAddresses(std::int32_t index,
                                      const std::vector<CStaticAddress>& addresses) override;
    CAdapterResult SetGateways(std::int32_t index,
                               const std::vector<CGatewayEntry>& gateways) override;
    CAdapterResult SetDnsServers(std::int32_t index,
                                 const std::vector<std::string>& servers) override;
    CAdapterResult EnableDhcp(std::int32_t index) override;
};

}  // namespace netcfg_win32
