#pragma once
// One adapter configuration object and the four methods the program runs on it.
#include <cstdint>
#include <string>

#include "netcfg/ArdoLibWMI.h"

class CNetAdpCfgObjWMI : public ArdoLib::CObjectExpandWMI {
public:
    using ArdoLib::CObjectExpandWMI::CObjectExpandWMI;

    // Each returns the status of the first failing step, else that of the method call.
    ArdoLib::HRESULT EnableStatic(const std::string* addresses, const std::string* masks,
                                  int count);
    ArdoLib::HRESULT SetDNSServerSearchOrder(const std::string* servers, int count);
    ArdoLib::HRESULT SetGateways(const std::string* gateways, const std::uint8_t* metrics,
                                 int count);
    // The DNS server list sent empty (taken from DHCP again), then DHCP enabled; the result is
    // the status of enabling DHCP.
    ArdoLib::HRESULT ResetToDHCP();

private:
    // Prepares method, spawns its input instance and lets fill set the parameters on it.
    template <typename Fill>
    ArdoLib::HRESULT RunWithParameters(const std::string& method, Fill fill);
};
