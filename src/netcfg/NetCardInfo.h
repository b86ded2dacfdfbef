#pragma once
// One network adapter of the inventory, laid out as the inventory and the engine share it.
#include <array>
#include <cstdint>

struct NetCardInfo {
    char description[256] = {};
    std::uint8_t mac[6] = {};
    std::uint8_t gateways[4][4] = {};
    std::uint8_t addresses[4][4] = {};
    std::uint8_t masks[4][4] = {};
    std::int32_t dhcpEnabled = 0;  // -1 when DHCP is on
    char settingId[256] = {};      // on Linux: the interface name
    std::int32_t deviceIndex = -1;
};
