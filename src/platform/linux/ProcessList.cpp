#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/ProcessList.h"

namespace platform {

std::string ImageNameOf(const std::string& argv0) {
    std::size_t pos = argv0.find_last_of("/\\");
    return pos == std::string::npos ? argv0 : argv0.substr(pos + 1);
}

namespace {

// A file of a process's /proc folder, whole. The process may end at any point of the read (the
// kernel then says ESRCH) or be gone before the open: every error means "no such process", and
// the result is empty. Plain read(2): a stream would throw from its buffer on such an error.
std::string ReadProcessFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            text.clear();
        break;
    }
    close(fd);
    return text;
}

// The raw command line (arguments separated by NUL) of every process under procRoot that has one;
// kernel threads have an empty one. visit gets the image name and the command line.
template <typename Visit>
void ForEachCommandLine(const std::string& procRoot, Visit visit) {
    DIR* dir = opendir(procRoot.c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        const std::string cmdline = ReadProcessFile(procRoot + "/" + entry->d_name + "/cmdline");
        std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        if (!argv0.empty())
            visit(ImageNameOf(argv0), cmdline);
    }
    closedir(dir);
}

// Whether an argument after argv[0] of a raw command line is one of args.
bool HasArgument(const std::string& cmdline, const std::vector<std::string>& args) {
    std::size_t at = cmdline.find('\0');
    while (at != std::string::npos && at + 1 < cmdline.size()) {
        const std::size_t begin = at + 1;
        at = cmdline.find('\0', begin);
        const std::string arg =
            cmdline.substr(begin, (at == std::string::npos ? cmdline.size() : at) - begin);
        if (std::find(args.begin(), args.end(), arg) != args.end())
            return true;
    }
    return false;
}

}  // namespace

std::vector<std::string> ListProcessImageNames(const std::string& procRoot) {
    std::vector<std::string> names;
    ForEachCommandLine(
        procRoot, [&](const std::string& image, const std::string&) { names.push_back(image); });
    return names;
}

std::vector<std::string> CProcessImageWatch::ImageNames() {
    const std::uint64_t look = ++m_nLook;
    const bool rereadAll = look % kRereadEvery == 1;
    m_nLastReads = 0;
    std::vector<std::string> names;
    DIR* dir = opendir(m_strProcRoot.c_str());
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        CKnown& known = m_Known[std::strtol(entry->d_name, nullptr, 10)];
        if (known.nLooks < kYoungLooks || rereadAll) {
            const std::string cmdline =
                ReadProcessFile(m_strProcRoot + "/" + entry->d_name + "/cmdline");
            const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
            known.strImage = argv0.empty() ? std::string() : ImageNameOf(argv0);
            ++m_nLastReads;
        }
        if (known.nLooks < kYoungLooks)
            ++known.nLooks;
        known.nSeenAt = look;
        if (!known.strImage.empty())
            names.push_back(known.strImage);
    }
    closedir(dir);
    // A process no longer listed is gone; its id may come back as another process.
    std::erase_if(m_Known, [look](const auto& item) { return item.second.nSeenAt != look; });
    return names;
}

int CountProcessesByImageName(const std::string& name,
                              const std::vector<std::string>& exceptWithArgs,
                              const std::string& procRoot) {
    int count = 0;
    ForEachCommandLine(procRoot, [&](const std::string& image, const std::string& cmdline) {
        if (image == name && (exceptWithArgs.empty() || !HasArgument(cmdline, exceptWithArgs)))
            ++count;
    });
    return count;
}

}  // namespace platform
