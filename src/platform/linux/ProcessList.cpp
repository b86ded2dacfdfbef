#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ProcessList.h"
#include "platform/ProcessListing.h"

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

// Calls visit with the folder name (the process id in digits) of every process under procRoot.
template <typename Visit>
void ForEachProcessFolder(const std::string& procRoot, Visit visit) {
    DIR* dir = opendir(procRoot.c_str());
    if (!dir)
        return;
    while (dirent* entry = readdir(dir))
        if (std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            visit(static_cast<const char*>(entry->d_name));
    closedir(dir);
}

// The raw command line (arguments separated by NUL) of a process folder; kernel threads have an
// empty one.
std::string CommandLineOf(const std::string& procRoot, const char* folder) {
    return ReadProcessFile(procRoot + "/" + folder + "/cmdline");
}

std::string FirstArgument(const std::string& cmdline) {
    return cmdline.substr(0, cmdline.find('\0'));
}

// Every process under procRoot that has a command line: visit gets the image name and the
// command line.
template <typename Visit>
void ForEachCommandLine(const std::string& procRoot, Visit visit) {
    ForEachProcessFolder(procRoot, [&](const char* folder) {
        const std::string cmdline = CommandLineOf(procRoot, folder);
        const std::string argv0 = FirstArgument(cmdline);
        if (!argv0.empty())
            visit(ImageNameOf(argv0), cmdline);
    });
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

namespace detail {

void ListProcesses(const std::string& procRoot,
                   const std::function<void(long pid, const ReadImageFn& readImage)>& visit) {
    ForEachProcessFolder(procRoot, [&](const char* folder) {
        visit(std::strtol(folder, nullptr, 10), [&procRoot, folder] {
            return ImageNameOf(FirstArgument(CommandLineOf(procRoot, folder)));
        });
    });
}

long NewestProcessId(const std::string& procRoot, int* pFd) {
    // The last field of loadavg is the id the kernel handed out last in the reader's process
    // namespace, to a process or a thread. Kept open: one read a look.
    if (*pFd < 0)
        *pFd = open((procRoot + "/loadavg").c_str(), O_RDONLY | O_CLOEXEC);
    if (*pFd < 0)
        return -1;
    char text[128];
    const ssize_t n = pread(*pFd, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    const char* last = std::strrchr(text, ' ');
    if (!last || !std::isdigit(static_cast<unsigned char>(last[1])))
        return -1;
    return std::strtol(last + 1, nullptr, 10);
}

void CloseProcessIdSource(int fd) {
    if (fd >= 0)
        close(fd);
}

bool ProcessIsListed(const std::string& procRoot, long pid) {
    struct stat info {};
    return stat((procRoot + "/" + std::to_string(pid)).c_str(), &info) == 0;
}

}  // namespace detail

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
