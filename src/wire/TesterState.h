#pragma once

#include <cstddef>

// Byte offsets of the engine's published record of the bound tester (m_TesterState, 19 bytes):
// address, mask, gateway, MAC, status.
namespace testerstate {
constexpr std::size_t kIp = 0;
constexpr std::size_t kMask = 4;
constexpr std::size_t kGateway = 8;
constexpr std::size_t kMac = 12;
constexpr std::size_t kStatus = 18;
constexpr std::size_t kSize = 19;
}  // namespace testerstate
