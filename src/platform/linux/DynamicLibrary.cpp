/*
 * Keeps one dlopen handle, null while no library is loaded.
 */
#include <dlfcn.h>

#include "platform/DynamicLibrary.h"

namespace platform {

bool CDynamicLibrary::Load(const std::string& path) {
    Free();
    // RTLD_NOW makes an unresolved function fail the load here, not at its first call.
    m_hModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return m_hModule != nullptr;
}

void CDynamicLibrary::Free() {
    if (m_hModule)
        dlclose(m_hModule);
    m_hModule = nullptr;
}

void* CDynamicLibrary::Symbol(const std::string& name) const {
    return m_hModule ? dlsym(m_hModule, name.c_str()) : nullptr;
}

}  // namespace platform
