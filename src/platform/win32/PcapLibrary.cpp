/*
 * Finds and loads wpcap.dll: the path list feeds the loader, and the handle it returns is kept in
 * a static behind a mutex.
 */
#include "platform/win32/PcapLibrary.h"

#include <mutex>

namespace platform {

HMODULE PcapLibrary(std::string& error) {
    static std::mutex lock;
    static HMODULE module = nullptr;
    // Held during the load too, so two first callers cannot both load the library.
    std::lock_guard<std::mutex> guard(lock);
    if (!module)
        module = LoadPcapLibraryFrom(PcapLibraryPaths(), error);
    return module;
}

std::vector<std::wstring> PcapLibraryPaths() {
    std::vector<std::wstring> paths;
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // Zero means the call failed and MAX_PATH or more that the buffer was too small; then only the
    // bare name is tried.
    if (length > 0 && length < MAX_PATH)
        paths.push_back(std::wstring(system, length) + L"\\Npcap\\wpcap.dll");
    paths.push_back(L"wpcap.dll");
    return paths;
}

HMODULE LoadPcapLibraryFrom(const std::vector<std::wstring>& paths, std::string& error) {
    // Stands in the message when paths is empty.
    DWORD lastError = ERROR_MOD_NOT_FOUND;
    for (const std::wstring& path : paths) {
        const bool bFullPath = path.find(L'\\') != std::wstring::npos;
        // A bare name never searches the current folder or PATH, where a planted DLL could wait.
        HMODULE module = LoadLibraryExW(
            path.c_str(), nullptr,
            bFullPath ? LOAD_WITH_ALTERED_SEARCH_PATH : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module)
            return module;
        // Each failure overwrites the one before, so the message carries the last path's error.
        lastError = GetLastError();
    }
    error = "Capturing needs Npcap, which is not installed (wpcap.dll could not be loaded, error " +
            std::to_string(lastError) + "). Get it from https://npcap.com and install it.";
    return nullptr;
}

}  // namespace platform
