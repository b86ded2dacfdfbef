#include "platform/SharedMemory.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {

CSharedMemory::~CSharedMemory() {
    Close();
}

bool CSharedMemory::Open(const std::string& name, std::size_t size) {
    Close();
    // Callers give the POSIX form ("/ZentrimaxMem"); the test program's mapping has the bare name.
    const std::string bare = !name.empty() && name.front() == '/' ? name.substr(1) : name;
    const unsigned long long length = size;
    // Without a prefix the name lives in the session's own namespace, and the default security
    // gives the mapping to its creator: another user's mapping is never the one opened here.
    // Memory backed by the paging file starts zero-filled.
    HANDLE mapping = CreateFileMappingW(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(length >> 32),
        static_cast<DWORD>(length & 0xFFFFFFFFu), Utf8ToWide(bare).c_str());
    if (!mapping) {
        m_strError = "CreateFileMapping " + name + ": " + SystemErrorText(GetLastError());
        return false;
    }
    // An existing mapping keeps its size (it cannot grow): a smaller one fails here.
    void* p = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (!p) {
        m_strError = "MapViewOfFile " + name + ": " + SystemErrorText(GetLastError());
        CloseHandle(mapping);
        return false;
    }
    // The handle stays open with the view: the name goes with the last handle, not the view.
    m_hMapping = mapping;
    m_pData = static_cast<std::uint8_t*>(p);
    m_nSize = size;
    m_strError.clear();
    return true;
}

void CSharedMemory::Close() {
    if (m_pData)
        UnmapViewOfFile(m_pData);
    if (m_hMapping)
        CloseHandle(m_hMapping);
    m_hMapping = nullptr;
    m_pData = nullptr;
    m_nSize = 0;
}

bool CSharedMemory::Unlink(const std::string& /*name*/) {
    // A named mapping has no name to remove: it ends with the last handle to it, so a leftover of
    // a crashed process cannot outlive that process.
    return true;
}

}  // namespace platform
