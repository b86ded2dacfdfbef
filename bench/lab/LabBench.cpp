/*
 * These helpers carry a load program from its start to its end: the namespace guard and the option
 * parsers print to stderr and exit on failure, so their callers need no error path. The signal
 * handler only raises a flag, which the program's own loop must poll.
 */
#include "LabBench.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "SimLinuxHost.h"

namespace labbench {

std::atomic<int> g_bStop{0};

std::string RequireLabNamespace(const char* program) {
    std::string detail;
    std::optional<std::string> name = tsim::LabNamespaceName(detail);
    if (!name) {
        std::fprintf(stderr, "%s: refusing to run: %s\n", program, detail.c_str());
        std::exit(1);
    }
    return *name;
}

bool OptionValue(int argc, char** argv, int& i, const char* name, std::string& value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(argv[i], name, n) != 0)
        return false;
    // The character after the name decides: for "--crowd", "--crowd=5" gives "5", while
    // "--crowd-ip" fails here and is left to its own test.
    if (argv[i][n] == '=') {
        value = argv[i] + n + 1;
        return true;
    }
    if (argv[i][n] != '\0')
        return false;
    if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", name);
        std::exit(2);
    }
    value = argv[++i];
    return true;
}

std::int64_t BoundedInt(const char* name, const std::string& value, std::int64_t min,
                        std::int64_t max) {
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    // *end catches trailing text such as "10x"; the empty check is needed because strtoll stops at
    // the terminator there too.
    if (value.empty() || *end != '\0' || v < min || v > max) {
        std::fprintf(stderr, "%s: '%s' is not a number in %lld..%lld\n", name, value.c_str(),
                     static_cast<long long>(min), static_cast<long long>(max));
        std::exit(2);
    }
    return v;
}

std::int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void InstallStopHandlers() {
    struct sigaction sa {};
    // A signal handler may do very little; a lock-free atomic store is allowed.
    sa.sa_handler = [](int) { g_bStop.store(1); };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace labbench
