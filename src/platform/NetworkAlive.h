#pragma once
// Whether the machine has a network connection, in the terms of the network-awareness call the
// program was first written against: a LAN, WAN or AOL connection flag.
#include <cstdint>

namespace platform {

inline constexpr std::uint32_t kNetworkAliveLan = 0x1;
inline constexpr std::uint32_t kNetworkAliveWan = 0x2;
inline constexpr std::uint32_t kNetworkAliveAol = 0x4;

// True when some interface other than loopback is up, has carrier and an IPv4 address; flags
// then say which kinds: a point-to-point link (PPP, a tunnel) counts as WAN, any other as LAN.
bool IsNetworkAlive(std::uint32_t& flags);

}  // namespace platform
