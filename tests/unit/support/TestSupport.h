#pragma once
// Small fixtures shared by the tests: a temporary folder that is removed afterwards, and an
// environment variable set for one scope.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }
    std::string Str() const { return m_Path.string(); }
    // Writes a file below the folder, creating its directories.
    void WriteFile(const std::string& relative, const std::string& text) const;
    std::string ReadFile(const std::string& relative) const;

private:
    std::filesystem::path m_Path;
};

class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_strName;
    std::optional<std::string> m_Old;
};

// A local socket's path of its own for a test: inside dir on Linux; on Windows, where the
// socket is a named pipe, under this user's pipe prefix named after dir.
std::string LocalSocketPath(const TempDir& dir, const std::string& leaf);
// A private folder of local sockets for a test, named name, not made yet: inside dir on Linux;
// on Windows this user's pipe prefix named after dir and name.
std::string LocalSocketFolder(const TempDir& dir, const std::string& name);
// A name that no other process and no earlier call uses: prefix, a random tag of this process
// and a counter (shared-memory names of tests run side by side).
std::string UniqueName(const std::string& prefix);

// Points the application directory at a folder for one scope (the --home of the program).
class ScopedAppHome {
public:
    explicit ScopedAppHome(const std::string& dir);
    ~ScopedAppHome();
};

}  // namespace testsupport
