#include "platform/DynamicLibrary.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/WideText.h"

namespace platform {

bool CDynamicLibrary::Load(const std::string& path) {
    Free();
    std::wstring wide = Utf8ToWide(path);
    // The loader takes only backslashes as separators.
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    // The library and what it needs come from our own folder and System32, never from the current
    // folder or PATH, where anyone could plant a DLL of the same name. A missing library is no
    // error box, only a false.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = LoadLibraryExW(
        wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetThreadErrorMode(previousMode, nullptr);
    m_hModule = module;
    return m_hModule != nullptr;
}

void CDynamicLibrary::Free() {
    if (m_hModule)
        FreeLibrary(static_cast<HMODULE>(m_hModule));
    m_hModule = nullptr;
}

void* CDynamicLibrary::Symbol(const std::string& name) const {
    if (!m_hModule)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_hModule), name.c_str()));
}

}  // namespace platform
