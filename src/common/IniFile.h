#pragma once
// The program's configuration file, cfg/TolvarCenterCFG.ini under the application directory, and
// the helpers that read or write one key in a call.
#include <cstdint>
#include <stdexcept>
#include <string>

// Raised when the system refuses a write. Callers catch it around their group of writes and hand
// it to ReportConfigWriteFailure; it never ends the process.
class CIniFileException : public std::runtime_error {
public:
    explicit CIniFileException(const std::string& path)
        : std::runtime_error("cannot write the configuration file " + path), m_strPath(path) {}
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

class CIniFile {
public:
    explicit CIniFile(std::string path) : m_strPath(std::move(path)) {}
    virtual ~CIniFile() = default;

    // The stored text, or def when the file, section or key is missing; at most 2047 characters.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInt(const std::string& section, const std::string& key, std::int32_t value);
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// How many configuration writes this process has made (to any file): a copy of what was
// written last is still the file's content while the count has not moved.
std::uint64_t ConfigWriteCount();

// Names of the file's sections.
inline constexpr char kSectionNetCard[] = "NETCARD";
inline constexpr char kSectionConnectDevice[] = "CONNECTDEVICE";
inline constexpr char kSectionControlCenterState[] = "CONTROLCENTERSTATE";

std::string GetAppDirectory();
std::string GetConfigFilePath();
std::string ReadConfigValue(const std::string& section, const std::string& key);
void WriteConfigValue(const std::string& section, const std::string& key, const std::string& value);
void CreatePathDirectories(const std::string& path);
void EnsureConfigFile();

// The plain decimal conversion of the file's integers: leading digits (after an optional sign),
// 0 for empty or non-numeric text.
int ConfigTextToInt(const std::string& text);

// Tells the operator's session that a write was refused (standard error, at most once a minute
// per file so that a read-only file does not flood the journal).
void ReportConfigWriteFailure(const CIniFileException& e);
// The same for any file of ours: "tolvar-center: <text>" on standard error, at most once a minute
// per path.
void ReportRefusedWrite(const std::string& path, const std::string& text);
