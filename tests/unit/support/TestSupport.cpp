#include "TestSupport.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/AppDirectory.h"

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvar-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_Path = tmpl;
}

TempDir::~TempDir() {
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
    std::ifstream in(m_Path / relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : m_strName(name) {
    if (const char* old = std::getenv(name.c_str()))
        m_Old = old;
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (m_Old)
        setenv(m_strName.c_str(), m_Old->c_str(), 1);
    else
        unsetenv(m_strName.c_str());
}

ScopedAppHome::ScopedAppHome(const std::string& dir) {
    platform::SetAppDirectoryOverride(dir);
}
ScopedAppHome::~ScopedAppHome() {
    platform::SetAppDirectoryOverride("");
}

}  // namespace testsupport
