/*
 * Keeps registry-style values in one ini file under the user's configuration folder, with the key
 * path as section. Reads and writes find the file anew through RegistryStorePath, and both fail
 * when no folder is known.
 */
#include "platform/RegistryStore.h"

#include <cstdlib>

#include "platform/FileSystem.h"
#include "platform/PrivateProfile.h"

namespace platform {
namespace {
std::string ConfigHome() {
    // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        return x;
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config";
    return {};
}
// Values are kept on one line; a lone marker tells "missing" from "empty".
constexpr char kMissing[] = "\x01missing\x01";
}  // namespace

std::string RegistryStorePath() {
    std::string home = ConfigHome();
    return home.empty() ? std::string() : home + "/Zentrimax/registry.ini";
}

std::optional<std::string> RegistryReadString(const std::string& keyPath, const std::string& name) {
    std::string path = RegistryStorePath();
    if (path.empty())
        return std::nullopt;
    ProfileReadResult r = ProfileReadString(path, keyPath, name, kMissing, 4096);
    // The marker comes back only as the default, so a stored empty value still returns an empty
    // string.
    if (r.text == kMissing)
        return std::nullopt;
    return r.text;
}

bool RegistryWriteString(const std::string& keyPath, const std::string& name,
                         const std::string& value) {
    std::string path = RegistryStorePath();
    if (path.empty())
        return false;
    std::string dir = path.substr(0, path.rfind('/'));
    std::string parent = dir.substr(0, dir.rfind('/'));
    // The parent's result is ignored, since the next call fails anyway if the parent is missing.
    MakeDirectory(parent, 0700);
    if (!MakeDirectory(dir, 0700))
        return false;
    return ProfileWriteString(path, keyPath, name, value, 0600);
}

}  // namespace platform
