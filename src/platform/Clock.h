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

// Whole milliseconds from now to deadline for a system wait, rounded up: a wait for them does not
// end before the deadline (rounded down, a 10 ms wait ended after 9). 0 once it has passed.
inline int MsUntil(std::chrono::steady_clock::time_point deadline) {
    const long long left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

inline void SleepMs(std::uint64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace platform
