#include "platform/AppDirectory.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

#include "platform/win32/WideText.h"

namespace platform {
namespace {
std::mutex g_OverrideLock;
std::string g_strOverride;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string WithSlash(std::string dir) {
    if (!dir.empty() && !IsSeparator(dir.back()))
        dir.push_back('\\');
    return dir;
}
}  // namespace

std::string GetExecutablePath() {
    // Long paths (\\?\ and long-path aware systems) go past MAX_PATH: grow until it fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return WideToUtf8(buffer);
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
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
    // The wide environment: the narrow one holds the name in the ANSI code page.
    if (const wchar_t* home = _wgetenv(L"TOLVAR_HOME"); home && *home)
        return WithSlash(WideToUtf8(home));
    return GetExecutableDirectory();
}

std::string GetExecutableDirectory() {
    // The executable's folder with its separator; a path without one gives "" (relative paths).
    std::string exe = GetExecutablePath();
    std::size_t pos = exe.find_last_of("\\/");
    if (pos == std::string::npos || pos == 0)
        return {};
    return exe.substr(0, pos + 1);
}

bool RunsWithRaisedRights() {
    // An elevated token is the set-user-ID analogue: unelevated programs set its environment.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const bool ok =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) != 0;
    CloseHandle(token);
    return ok && elevation.TokenIsElevated != 0;
}

}  // namespace platform
