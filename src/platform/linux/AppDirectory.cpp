/*
 * Finds the folder the program works from. An override set in the process wins, then a non-empty
 * TOLVAR_HOME, then the folder of the running executable. The override sits behind a mutex, so one
 * thread may change it while another asks.
 */
#include "platform/AppDirectory.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex g_OverrideLock;
std::string g_strOverride;

std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/')
        dir.push_back('/');
    return dir;
}
}  // namespace

std::string GetExecutablePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminator, so the length it returns sets the string's end.
    return std::string(buf, static_cast<std::size_t>(n));
}

void SetAppDirectoryOverride(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_OverrideLock);
    g_strOverride = dir;
}

std::string GetAppDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_OverrideLock);
        if (!g_strOverride.empty())
            return WithSlash(g_strOverride);
    }
    if (const char* home = std::getenv("TOLVAR_HOME"); home && *home)
        return WithSlash(home);
    return GetExecutableDirectory();
}

std::string GetExecutableDirectory() {
    // The executable's folder with its slash; a path without one gives "" (relative paths).
    std::string exe = GetExecutablePath();
    std::size_t pos = exe.find_last_of('/');
    if (pos == std::string::npos || pos == 0)
        return {};
    return exe.substr(0, pos + 1);
}

bool RunsWithRaisedRights() {
    // The kernel makes AT_SECURE nonzero for a start that gains rights, as through set-user-ID or
    // file capabilities.
    return getauxval(AT_SECURE) != 0;
}

}  // namespace platform
