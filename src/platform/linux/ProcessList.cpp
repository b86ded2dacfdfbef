#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/ProcessList.h"

namespace platform {

std::string ImageNameOf(const std::string& argv0) {
    std::size_t pos = argv0.find_last_of("/\\");
    return pos == std::string::npos ? argv0 : argv0.substr(pos + 1);
}

namespace {

// The raw command line (arguments separated by NUL) of every process that has one; kernel threads
// have an empty one. visit gets the image name and the command line.
template <typename Visit>
void ForEachCommandLine(Visit visit) {
    DIR* dir = opendir("/proc");
    if (!dir)
        return;
    while (dirent* entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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

std::vector<std::string> ListProcessImageNames() {
    std::vector<std::string> names;
    ForEachCommandLine(
        [&](const std::string& image, const std::string&) { names.push_back(image); });
    return names;
}

int CountProcessesByImageName(const std::string& name,
                              const std::vector<std::string>& exceptWithArgs) {
    int count = 0;
    ForEachCommandLine([&](const std::string& image, const std::string& cmdline) {
        if (image == name && (exceptWithArgs.empty() || !HasArgument(cmdline, exceptWithArgs)))
            ++count;
    });
    return count;
}

}  // namespace platform
