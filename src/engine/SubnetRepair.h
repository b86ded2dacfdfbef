#pragma once
// What a subnet repair works on and what it found.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The tester a subnet repair works on: its address, mask and gateway and its MAC.
struct CRepairTarget {
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 4> mask{};
    std::array<std::uint8_t, 4> gateway{};
    std::array<std::uint8_t, 6> mac{};
};

// An address in the tester's subnet that the PC could take.
struct CPcChange {
    std::string strIp, strMask, strGateway;
};

// What a subnet repair did.
struct CSubnetRepair {
    int nResult = 0;  // 1 when the tester was told to move
    std::string strNewIp;
    std::array<std::uint8_t, 4> newMask{};
    std::array<std::uint8_t, 4> newGateway{};
    // Set when only moving the PC can help (an interactive repair, the operator's own choice, a
    // tester without a real MAC in another subnet).
    std::optional<CPcChange> pcChange;
};
