#pragma once
// One network adapter of the inventory, laid out as the inventory and the engine share it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// Fills four addresses from an adapter's list: all 16 bytes are cleared, then at most the first
// four texts are read with ParseAddressText; an empty text leaves its entry at 0.0.0.0.
void ParseAddressList(const std::vector<std::string>& texts, std::uint8_t out[4][4]);

// Copies text into one of the record's text fields: at most 255 characters, NUL-terminated, the
// rest of the field cleared.
void CopyCardText(char (&field)[256], const std::string& text);
