#pragma once
// Addresses with a fixed meaning for testers: the two factory addresses and the placeholder MAC
// that stands for a tester known only by its address.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// Testers leave the factory at one of these; both are always in the default address list.
inline constexpr char kDefaultTesterIp1[] = "192.168.1.133";
inline constexpr char kDefaultTesterIp2[] = "192.168.1.153";

// A tester bound without a known MAC (found at a default address, typed in, or bound by the
// tester channel's fallback) gets this MAC.
inline constexpr std::array<std::uint8_t, 6> kPlaceholderMac{0x11, 0x11, 0x11, 0x11, 0x11, 0x85};
inline constexpr char kPlaceholderMacText[] = "11:11:11:11:11:85";

// A MAC whose first three bytes are 0x11 counts as no real MAC: the last bytes of the placeholder
// have been written differently by the test program's side, the prefix never.
constexpr bool IsPlaceholderMac(std::span<const std::uint8_t, 6> mac) {
    return mac[0] == 0x11 && mac[1] == 0x11 && mac[2] == 0x11;
}
// The same test on a MAC text ("11:11:11:..." in either case).
bool IsPlaceholderMacText(std::string_view text);
