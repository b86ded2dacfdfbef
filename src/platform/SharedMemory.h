#pragma once
// A named shared-memory block (POSIX shm on Linux, a named file mapping on Windows), created or
// opened, mapped over its whole length.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class CSharedMemory {
public:
    CSharedMemory() = default;
    ~CSharedMemory();
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Creates the block (mode 0600) or opens an existing one, grows it to at least size bytes and
    // maps it. Name as for shm_open ("/ZentrimaxMem"). An existing block of another user is
    // refused; one of ours is made 0600. false with Error() set on failure. On Windows the mapping
    // is named without the slash, lives in the user's session and cannot grow: a smaller one fails.
    bool Open(const std::string& name, std::size_t size);
    void Close();
    // Removes the name; mappings stay valid until closed.
    static bool Unlink(const std::string& name);

    bool IsOpen() const { return m_pData != nullptr; }
    std::uint8_t* Data() const { return m_pData; }
    std::size_t Size() const { return m_nSize; }
    const std::string& Error() const { return m_strError; }

private:
    std::uint8_t* m_pData = nullptr;
    std::size_t m_nSize = 0;
    // The system's handle of the block while it is mapped, where a name lives only as long as a
    // handle to it does (Windows); unused on Linux.
    void* m_hMapping = nullptr;
    std::string m_strError;
};

}  // namespace platform
