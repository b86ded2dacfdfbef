#pragma once
// Changes of the PC's own IP settings on the chosen adapter, and the test whether that adapter
// has an address yet. The adapter is looked up afresh by its MAC (or, for the address test, its
// setting id) among all IP-enabled adapters, wireless and virtual ones included.
#include <string>
#include <vector>

#include "netcfg/IAdapterConfig.h"
#include "netcfg/NetCardInfo.h"

// The public resolver the operation view passes with its fixed static address.
inline constexpr char kDefaultDnsServer[] = "114.114.114.114";

// Gives the chosen adapter one static address, mask, default gateway (cost 1) and DNS server
// ("0.0.0.0": leave DNS as it is). 1 done; 0 a step was refused (the steps after it still run);
// -1 the configuration service is unreachable or no adapter has the chosen MAC.
int SetStaticAddress(IAdapterConfig& config, const NetCardInfo& chosen, const std::string& dns,
                     const std::string& ip, const std::string& mask, const std::string& gateway);

// Hands every adapter entry with the chosen MAC back to DHCP (DNS from DHCP too). 1 done or no
// such adapter; 0 an adapter refused; -1 unreachable.
int RestoreDhcp(IAdapterConfig& config, const NetCardInfo& chosen);

// 1 when the chosen adapter has an IPv4 address other than 0.0.0.0; 0 when it has none or is
// not found; -1 unreachable.
int SelectedAdapterHasAddress(IAdapterConfig& config, const NetCardInfo& chosen);

// Whether an adapter's address list holds an IPv4 address other than 0.0.0.0.
bool AddressListHasIpv4(const std::vector<std::string>& addresses);
