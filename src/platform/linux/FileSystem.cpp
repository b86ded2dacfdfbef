#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace platform {

std::string_view PathSeparators() {
    return "/";
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool MakeDirectory(const std::string& path, unsigned mode) {
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Whether a new file could be made and renamed in path's folder.
bool FolderWritable(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    const std::string dir = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
    return access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode) {
    struct stat st {};
    mode_t fileMode = static_cast<mode_t>(mode);
    if (stat(path.c_str(), &st) == 0) {
        // A read-only file is refused, as the system refuses to write it.
        if (access(path.c_str(), W_OK) != 0)
            return false;
        fileMode = st.st_mode & 07777;
        // The monitors write the same configuration values every second: a file that already
        // holds the text is left as it is, once the write is known to be allowed.
        std::string current;
        if (S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == text.size() &&
            ReadFileText(path, &current, text.size() + 1) && current == text &&
            FolderWritable(path))
            return true;
    }
    std::string tmp = path + ".tmp." + std::to_string(getpid());
    // Whatever sits at the temporary name (a leftover, or a link planted to another file) is
    // removed, never opened: the new file is made fresh and exclusively.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode);
    if (fd < 0)
        return false;
    fchmod(fd, fileMode);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool CreateEmptyFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool ReadFileText(const std::string& path, std::string* pText, std::size_t maxBytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string text;
    char buf[4096];
    while (text.size() < maxBytes) {
        in.read(buf, sizeof(buf));
        if (in.gcount() <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(in.gcount()));
    }
    if (text.size() > maxBytes)
        text.resize(maxBytes);
    *pText = std::move(text);
    return true;
}

}  // namespace platform
