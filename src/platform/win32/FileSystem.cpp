#include "platform/FileSystem.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/WideText.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a file handle at the end of its scope.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE handle) : m_hFile(handle) {}
    ~CFileHandle() { Close(); }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    bool IsValid() const { return m_hFile != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_hFile; }
    bool Close() {
        const bool ok = !IsValid() || CloseHandle(m_hFile) != 0;
        m_hFile = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE m_hFile;
};

bool WriteAll(HANDLE file, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, p, chunk, &written, nullptr) || written == 0)
            return false;
        p += written;
        left -= written;
    }
    return true;
}

}  // namespace

std::string_view PathSeparators() {
    return "\\/";
}

bool PathExists(const std::string& path) {
    return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirectory(const std::string& path, unsigned /*mode: the folder inherits its ACL*/) {
    const std::wstring wide = Utf8ToWide(path);
    if (CreateDirectoryW(wide.c_str(), nullptr))
        return true;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// mode has no meaning here: a new file takes its access rights from the folder's ACL.
bool WriteFileAtomically(const std::string& path, const std::string& text, unsigned /*mode*/) {
    const std::wstring wide = Utf8ToWide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // A read-only file is refused, as the system refuses to write it.
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
            return false;
        // The monitors write the same configuration values every second: a file that already
        // holds the text is left as it is, once it is known that it could be replaced.
        CFileHandle current(CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size{};
        std::string stored;
        if (current.IsValid() && GetFileSizeEx(current.Get(), &size) &&
            static_cast<unsigned long long>(size.QuadPart) == text.size()) {
            current.Close();
            if (ReadFileText(path, &stored, text.size() + 1) && stored == text)
                return true;
        }
    }
    const std::wstring tmp = wide + L".tmp." + std::to_wstring(GetCurrentProcessId());
    // A leftover at the temporary name is removed, never opened: the new file is made fresh.
    DeleteFileW(tmp.c_str());
    CFileHandle file(CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return false;
    // Flushed before the rename, so that a crash leaves the old text or the new, never an empty
    // file under the name.
    const bool written = WriteAll(file.Get(), text) && FlushFileBuffers(file.Get());
    if (!file.Close() || !written ||
        !MoveFileExW(tmp.c_str(), wide.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(tmp.c_str());
        return false;
    }
    return true;
}

bool CreateEmptyFile(const std::string& path) {
    CFileHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsValid();
}

bool ReadFileText(const std::string& path, std::string* pText, std::size_t maxBytes) {
    CFileHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return false;
    std::string text;
    char buf[4096];
    while (text.size() < maxBytes) {
        const std::size_t want = std::min(sizeof(buf), maxBytes - text.size());
        DWORD got = 0;
        if (!ReadFile(file.Get(), buf, static_cast<DWORD>(want), &got, nullptr) || got == 0)
            break;
        text.append(buf, got);
    }
    *pText = std::move(text);
    return true;
}

}  // namespace platform
