#include <dirent.h>

#include <cctype>
#include <fstream>
#include <iterator>

#include "platform/ProcessList.h"

namespace platform {

std::string ImageNameOf(const std::string& argv0) {
    std::size_t pos = argv0.find_last_of("/\\");
    return pos == std::string::npos ? argv0 : argv0.substr(pos + 1);
}

std::vector<std::string> ListProcessImageNames() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc");
    if (!dir)
        return names;
    while (dirent* entry = readdir(dir)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0])))
            continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Kernel threads have an empty command line.
        std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        if (!argv0.empty())
            names.push_back(ImageNameOf(argv0));
    }
    closedir(dir);
    return names;
}

int CountProcessesByImageName(const std::string& name) {
    int count = 0;
    for (const std::string& image : ListProcessImageNames())
        if (image == name)
            ++count;
    return count;
}

}  // namespace platform
