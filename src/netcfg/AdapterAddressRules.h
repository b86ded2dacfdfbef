#pragma once
// The address texts the adapter configurations accept and show, shared by every implementation
// so that they refuse the same inputs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "netcfg/IAdapterConfig.h"

using Ipv4Bytes = std::array<std::uint8_t, 4>;

// Strict dotted IPv4 text ("192.168.1.5"), four decimal parts of 0..255.
std::optional<Ipv4Bytes> ParseIpv4Text(const std::string& text);
// Prefix length of a contiguous mask; nullopt for a mask with holes.
std::optional<int> MaskPrefixLength(const Ipv4Bytes& mask);
std::string MaskText(int prefix);
// "AA:BB:CC:DD:EE:FF", as the adapters show a MAC.
std::string AdapterMacText(const std::array<std::uint8_t, 6>& mac);

// Checked static addresses as address and prefix length: at least one, each a host address (not
// 0.x or multicast) with a contiguous mask of 1..32 bits.
CAdapterResult CheckStaticAddresses(const std::vector<CStaticAddress>& addresses,
                                    std::vector<std::pair<Ipv4Bytes, int>>& checked);
// Checked gateways: each a host address (not 0.x or multicast).
CAdapterResult CheckGateways(const std::vector<CGatewayEntry>& gateways,
                             std::vector<Ipv4Bytes>& checked);
