#pragma once
// A dynamically loaded library and its exports; a missing library or export is not an error.
#include <string>

namespace platform {

class CDynamicLibrary {
public:
    CDynamicLibrary() = default;
    ~CDynamicLibrary() { Free(); }
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    bool Load(const std::string& path);
    void Free();
    bool IsLoaded() const { return m_hModule != nullptr; }
    void* Symbol(const std::string& name) const;

private:
    void* m_hModule = nullptr;
};

}  // namespace platform
