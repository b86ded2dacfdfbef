/*
 * Gives tests folders, files, environment settings and names that do not collide with those of
 * other tests. The scoped types make their change in the constructor and undo it in the
 * destructor. The environment and the application directory belong to the whole process, so
 * overlapping scopes affect one another and should end in reverse order. Socket paths are derived
 * from a TempDir, whose random name keeps them apart.
 */
#include "TestSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/AppDirectory.h"
#include "platform/LocalSocket.h"

namespace testsupport {
namespace {
// No value removes the variable, which is how ScopedEnv restores one that was not set before.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}
}  // namespace

std::string UniqueName(const std::string& prefix) {
    // The tag is drawn once per process, on the first call. The atomic counter keeps names from
    // parallel threads apart: prefix "a" gives "a-<tag>-1", then "a-<tag>-2".
    static const std::string tag = [] {
        std::random_device random;
        return std::to_string(random()) + std::to_string(random());
    }();
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + tag + "-" + std::to_string(++counter);
}

TempDir::TempDir() {
    // A fresh folder of our own: create_directory fails on a name that exists, so a name taken by
    // another test (or an attacker's link) is never reused.
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // A taken name and a real error both just lead to the next try; after 100 failures the
    // constructor throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof(name), "tolvar-test-%08x", random());
        std::error_code ec;
        if (std::filesystem::create_directory(base / name, ec)) {
            std::filesystem::permissions(base / name, std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace, ec);
            m_Path = base / name;
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made in " + base.string());
}

TempDir::~TempDir() {
    // The error_code overloads keep file system errors from throwing out of the destructor. The
    // loop restores a folder's rights before it steps into it, so a locked subfolder can be
    // listed.
    std::error_code ec;
    // Tests make folders read-only to provoke refused writes; give the rights back to remove them.
    for (auto it = std::filesystem::recursive_directory_iterator(m_Path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_Path, ec);
}

void TempDir::WriteFile(const std::string& relative, const std::string& text) const {
    std::filesystem::path p = m_Path / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string TempDir::ReadFile(const std::string& relative) const {
    // Binary mode keeps line ends as written. A file that cannot be opened reads as an empty
    // string.
    std::ifstream in(m_Path / relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : m_strName(name) {
    // The old value is copied before SetEnv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name.c_str()))
        m_Old = old;
    SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
    SetEnv(m_strName, m_Old);
}

ScopedAppHome::ScopedAppHome(const std::string& dir) {
    platform::SetAppDirectoryOverride(dir);
}
ScopedAppHome::~ScopedAppHome() {
    // An earlier override is not remembered, so the end of an inner scope does not bring back the
    // outer one's folder.
    platform::SetAppDirectoryOverride("");
}

std::string LocalSocketPath(const TempDir& dir, const std::string& leaf) {
#ifdef _WIN32
    return platform::PrivateRuntimeFolder(dir.Path().filename().string()) + "/" + leaf;
#else
    return dir.Str() + "/" + leaf;
#endif
}

std::string LocalSocketFolder(const TempDir& dir, const std::string& name) {
#ifdef _WIN32
    // Folder tolvar-test-0000002a and name "x" give tolvar-test-0000002a-x.
    return platform::PrivateRuntimeFolder(dir.Path().filename().string() + "-" + name);
#else
    return dir.Str() + "/" + name;
#endif
}

}  // namespace testsupport
