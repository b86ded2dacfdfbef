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

// argv of every process that has one (kernel threads have an empty command line).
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
        std::vector<std::string> argv;
        for (std::size_t at = 0; at < cmdline.size();) {
            std::size_t end = cmdline.find('\0', at);
            if (end == std::string::npos)
                end = cmdline.size();
            argv.push_back(cmdline.substr(at, end - at));
            at = end + 1;
        }
        if (!argv.empty() && !argv[0].empty())
            visit(argv);
    }
    closedir(dir);
}

}  // namespace

std::vector<std::string> ListProcessImageNames() {
    std::vector<std::string> names;
    ForEachCommandLine(
        [&](const std::vector<std::string>& argv) { names.push_back(ImageNameOf(argv[0])); });
    return names;
}

int CountProcessesByImageName(const std::string& name,
                              const std::vector<std::string>& exceptWithArgs) {
    int count = 0;
    ForEachCommandLine([&](const std::vector<std::string>& argv) {
        if (ImageNameOf(argv[0]) != name)
            return;
        const bool excepted = std::any_of(argv.begin() + 1, argv.end(), [&](const auto& arg) {
            return std::find(exceptWithArgs.begin(), exceptWithArgs.end(), arg) !=
                   exceptWithArgs.end();
        });
        if (!excepted)
            ++count;
    });
    return count;
}

}  // namespace platform
