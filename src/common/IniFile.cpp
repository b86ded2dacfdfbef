/*
 * Reads and writes the program's settings through the platform's profile functions, opening no
 * file handle of its own. The one-call helpers build a CIniFile on the configuration path each
 * time, so no parsed content is kept between calls. Every write goes through WriteString, which
 * moves a process-wide counter and throws when the system refuses. The reporting functions turn
 * such a refusal into a rate-limited line on standard error. EnsureConfigFile creates the missing
 * directories before the empty file.
 */
#include "common/IniFile.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "platform/AppDirectory.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/PathSeparators.h"
#include "platform/PrivateProfile.h"

namespace {
constexpr std::size_t kReadChunk = 2048;
constexpr std::size_t kMaxDirectoryLevels = 12;
}  // namespace

std::string CIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    // The profile read reports a cut value with size - 1, so this grows only for a value of
    // exactly size - 2 characters, and values longer than 2047 come back cut.
    std::size_t size = kReadChunk;
    // A value of exactly 2046 characters costs a second read with size 4096, where 2046 no longer
    // equals 4094 and the loop ends.
    for (;;) {
        platform::ProfileReadResult r =
            platform::ProfileReadString(m_strPath, section, key, def, size);
        if (r.length != size - 2)
            return r.text;
        size += kReadChunk;
    }
}

namespace {
// Shared by all CIniFile objects whatever their path; a refused write counts too.
std::atomic<std::uint64_t> g_nConfigWrites{0};
}  // namespace

std::uint64_t ConfigWriteCount() {
    return g_nConfigWrites.load();
}

void CIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    // Counted before the write, so that a copy taken while it runs is already old.
    g_nConfigWrites.fetch_add(1);
    if (!platform::ProfileWriteString(m_strPath, section, key, value))
        throw CIniFileException(m_strPath);
}

void CIniFile::WriteInt(const std::string& section, const std::string& key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

std::string GetAppDirectory() {
    return platform::GetAppDirectory();
}

std::string GetConfigFilePath() {
    // Joined without a separator, so the directory text has to end with one.
    return GetAppDirectory() + "cfg/TolvarCenterCFG.ini";
}

std::string ReadConfigValue(const std::string& section, const std::string& key) {
    // A missing key and a key stored empty both come back as the empty string.
    return CIniFile(GetConfigFilePath()).ReadString(section, key, "");
}

void WriteConfigValue(const std::string& section, const std::string& key,
                      const std::string& value) {
    // Lets CIniFileException through, so the caller has to catch it.
    CIniFile(GetConfigFilePath()).WriteString(section, key, value);
}

void CreatePathDirectories(const std::string& path) {
    if (path.empty())
        return;
    const char* separators = platform::PathSeparators();
    std::size_t cut = path.find_last_of(separators);
    // The last component is taken as a file name and cut: "/opt/app/cfg/x.ini" gives
    // "/opt/app/cfg", and then the levels "/opt", "/opt/app" and "/opt/app/cfg".
    std::string dir = (cut == std::string::npos || cut == 0) ? path : path.substr(0, cut);
    std::size_t first = dir.find_first_of(separators);
    if (first == std::string::npos)
        return;
    // Every prefix that ends before a further separator, then the directory itself; what stands
    // before the first separator (the root) is never created.
    std::vector<std::string> levels;
    for (std::size_t pos = dir.find_first_of(separators, first + 1);
         pos != std::string::npos && levels.size() < kMaxDirectoryLevels;
         pos = dir.find_first_of(separators, pos + 1)) {
        // With a leading double separator the second one directly follows the first; the prefix
        // before it is only the root and is skipped.
        if (pos > first + 1 || first > 0)
            levels.push_back(dir.substr(0, pos));
    }
    if (levels.size() < kMaxDirectoryLevels)
        levels.push_back(dir);
    // The shortest prefix comes first, so a parent exists before its child is made. A failed
    // creation is not reported here.
    for (const std::string& level : levels)
        if (!platform::PathExists(level))
            platform::MakeDirectory(level);
}

void EnsureConfigFile() {
    std::string path = GetConfigFilePath();
    if (platform::PathExists(path))
        return;
    CreatePathDirectories(path);
    platform::CreateEmptyFile(path);
}

int ConfigTextToInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps the next multiplication far from overflow. "99999999999"
        // gives 2147483647, and with a minus sign -2147483647.
        if (value > 0x7FFFFFFFLL)
            value = 0x7FFFFFFFLL;
    }
    return static_cast<int>(negative ? -value : value);
}

void ReportConfigWriteFailure(const CIniFileException& e) {
    ReportRefusedWrite(e.Path(), std::string(e.what()) + "; the setting is not saved.");
}

void ReportRefusedWrite(const std::string& path, const std::string& text) {
    static std::mutex lock;
    static std::map<std::string, std::uint64_t> lastReport;
    std::uint64_t now = platform::TickCount();
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = lastReport.find(path);
        if (it != lastReport.end() && now - it->second < 60000)
            return;
        // Stored only when a line is really printed, so suppressed reports do not prolong the
        // silence. The lock is released before printing.
        lastReport[path] = now;
    }
    std::fprintf(stderr, "tolvar-center: %s\n", text.c_str());
}
