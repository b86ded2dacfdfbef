#pragma once
// The registry value "DeviceIP" under "Software\Zentrimax": the bound tester's dotted address,
// which the test program reads to find its tester.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace deviceip {

inline constexpr char kKeyPath[] = "Software\\Zentrimax";
inline constexpr char kValueName[] = "DeviceIP";
// Writing is retried this many times in all before it is given up.
constexpr int kWriteAttempts = 4;
// The value is read into a buffer of this size, terminator included.
constexpr std::size_t kReadBufferSize = 256;

// A store that already holds the address is left as it is.
// false, and nothing written, for 0.0.0.0; true otherwise, also when the store refused the write
// (the binding goes on without it; the refusal is said on standard error, once a minute at most).
bool Write(std::span<const std::uint8_t, 4> address);
// The stored text, "" when the key or value is missing.
std::string Read();

}  // namespace deviceip
