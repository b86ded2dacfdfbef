#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

CSharedMemory::~CSharedMemory() {
    Close();
}

bool CSharedMemory::Open(const std::string& name, std::size_t size) {
    Close();
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        m_strError = std::string("shm_open ") + name + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        m_strError = std::string("fstat ") + name + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    // The name is fixed and /dev/shm is shared by every user: a segment that another user made
    // could be written by that user, who would then drive the link. Our own leftover (a crashed
    // test program's) is taken and made private again.
    if (st.st_uid != geteuid()) {
        m_strError = name + " belongs to another user";
        close(fd);
        return false;
    }
    if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
        m_strError = std::string("making ") + name + " private: " + std::strerror(errno);
        close(fd);
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) < size &&
        ftruncate(fd, static_cast<off_t>(size)) != 0) {
        m_strError = std::string("sizing ") + name + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        m_strError = std::string("mmap ") + name + ": " + std::strerror(errno);
        return false;
    }
    m_pData = static_cast<std::uint8_t*>(p);
    m_nSize = size;
    m_strError.clear();
    return true;
}

void CSharedMemory::Close() {
    if (m_pData)
        munmap(m_pData, m_nSize);
    m_pData = nullptr;
    m_nSize = 0;
}

bool CSharedMemory::Unlink(const std::string& name) {
    return shm_unlink(name.c_str()) == 0;
}

}  // namespace platform
