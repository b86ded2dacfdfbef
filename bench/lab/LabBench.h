#pragma once
// Shared by the lab load programs: the guard that keeps them inside the lab's namespaces, bounded
// numeric options, a monotonic clock and a stop flag for SIGINT/SIGTERM.
#include <atomic>
#include <cstdint>
#include <string>

namespace labbench {

// Exits with status 1 unless this process runs in one of the lab's network namespaces
// (scripts/lab's tvl* names); returns that name.
std::string RequireLabNamespace(const char* program);

// The value of "--name V" or "--name=V" at argv[i] (advancing i past a separate value), or
// nothing when argv[i] is another option.
bool OptionValue(int argc, char** argv, int& i, const char* name, std::string& value);
// value as an integer within [min, max]; exits with status 2 and a message otherwise.
std::int64_t BoundedInt(const char* name, const std::string& value, std::int64_t min,
                        std::int64_t max);

std::int64_t MonotonicNs();

// Set by SIGINT and SIGTERM once InstallStopHandlers ran.
extern std::atomic<int> g_bStop;
void InstallStopHandlers();

}  // namespace labbench
