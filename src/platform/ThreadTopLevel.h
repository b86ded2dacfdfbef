#pragma once
// The top level of a worker thread: what its work throws is caught here and said on standard
// error, so that no exception leaves the thread (that would end the whole program) and the thread
// can go on with its next cycle or end through its normal exit path.
#include <cstdio>
#include <exception>
#include <utility>

namespace platform {

// Runs work(); false when it threw. thread names the thread in the report.
template <typename Work>
bool RunCaught(const char* thread, Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tolvar-center: %s thread: caught exception: %s\n", thread, e.what());
    } catch (...) {
        std::fprintf(stderr, "tolvar-center: %s thread: caught unknown exception\n", thread);
    }
    return false;
}

}  // namespace platform
