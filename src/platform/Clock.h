#pragma once
// Monotonic milliseconds and sleeping, the tick count of the program.
#include <chrono>
#include <cstdint>
#include <thread>

namespace platform {

inline std::uint64_t TickCount() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

inline void SleepMs(std::uint64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
