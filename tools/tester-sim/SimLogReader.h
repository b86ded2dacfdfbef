// Reader for tester-sim's log lines (flat JSON objects of strings, integers and booleans), for
// tests that follow what a tester-sim received. Header only, so tests can include it directly.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsim {

// One log line: key -> value. Strings are unescaped; numbers and booleans keep their text.
using LogEntry = std::map<std::string, std::string>;

namespace detail {
// Writes one code point as one, two or three bytes. Three are enough because ParseString passes at
// most four hex digits, so 0xFFFF is the ceiling. For 0xE9 the second branch gives 0xC0 | 3 = 0xC3
// and 0x80 | 0x29 = 0xA9.
inline void AppendUtf8(std::string& out, std::uint32_t nCode) {
    if (nCode < 0x80) {
        out.push_back(static_cast<char>(nCode));
    } else if (nCode < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (nCode >> 6)));
        out.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (nCode >> 12)));
        out.push_back(static_cast<char>(0x80 | ((nCode >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (nCode & 0x3F)));
    }
}

// Reads a quoted string that must start at s[i] and appends its unescaped text to out. On success
// i stands just past the closing quote, where ParseLogLine goes on. On failure i and out may be
// partly advanced, so the caller has to give up on the line.
inline bool ParseString(std::string_view s, std::size_t& i, std::string& out) {
    if (i >= s.size() || s[i] != '"') {
        return false;
    }
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return true;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (++i >= s.size()) {
            return false;
        }
        switch (s[i]) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'u': {
                // Here i is still on the 'u', so the last digit sits at i + 4 and must exist
                // before the loop below reads it.
                if (i + 4 >= s.size()) {
                    return false;
                }
                std::uint32_t nCode = 0;
                for (int k = 1; k <= 4; ++k) {
                    char h = s[i + k];
                    int d = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
                    if (d < 0) {
                        return false;
                    }
                    nCode = nCode * 16 + static_cast<std::uint32_t>(d);
                }
                // Leaves i on the last digit; the ++i of the outer loop then steps past it.
                i += 4;
                AppendUtf8(out, nCode);
                break;
            }
            // Covers the escaped quote, backslash and slash, which stand for themselves.
            default:
                out.push_back(s[i]);
                break;
        }
    }
    return false;
}
}  // namespace detail

// Walks the line once with a single index and returns nullopt at the first thing that does not
// fit, so a caller never sees a partial entry. An empty object is valid and gives an empty entry,
// which is not the same as nullopt.
inline std::optional<LogEntry> ParseLogLine(std::string_view s) {
    LogEntry entry;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) {
            ++i;
        }
    };
    skip();
    if (i >= s.size() || s[i++] != '{') {
        return std::nullopt;
    }
    skip();
    if (i < s.size() && s[i] == '}') {
        return entry;
    }
    while (true) {
        skip();
        std::string key;
        // A comma right before the closing brace fails here, because a key has to follow it.
        if (!detail::ParseString(s, i, key)) {
            return std::nullopt;
        }
        skip();
        if (i >= s.size() || s[i++] != ':') {
            return std::nullopt;
        }
        skip();
        std::string value;
        if (i < s.size() && s[i] == '"') {
            if (!detail::ParseString(s, i, value)) {
                return std::nullopt;
            }
        } else {
            // An unquoted value keeps its spelling, so callers compare against text such as "12"
            // or "true".
            while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ' ') {
                value.push_back(s[i++]);
            }
            if (value.empty()) {
                return std::nullopt;
            }
        }
        // A repeated key keeps its last value.
        entry[key] = value;
        skip();
        if (i >= s.size()) {
            return std::nullopt;
        }
        if (s[i] == '}') {
            return entry;
        }
        if (s[i++] != ',') {
            return std::nullopt;
        }
    }
}

// Every complete line of a log file; a partly written last line is left for the next read.
inline std::vector<LogEntry> ReadLogFile(const std::string& strPath) {
    std::vector<LogEntry> entries;
    // A file that cannot be opened makes the first getline fail, so the result is empty, as for an
    // empty file.
    std::ifstream in(strPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof while still succeeding only when the text ran out before a newline.
        // After a final newline the next call reads nothing and ends the loop by itself.
        if (in.eof()) {
            break;  // no newline yet: the writer is still at it
        }
        // Lines that do not parse are skipped without a trace in the result.
        if (auto entry = ParseLogLine(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

// Entries whose "ev" is strEvent and that hold every given key with the given value.
inline std::vector<LogEntry> FindEvents(const std::vector<LogEntry>& entries,
                                        std::string_view strEvent, const LogEntry& match = {}) {
    std::vector<LogEntry> found;
    for (const auto& entry : entries) {
        auto it = entry.find("ev");
        if (it == entry.end() || it->second != strEvent) {
            continue;
        }
        // With an empty match the loop does not run and every entry of the event is taken.
        bool bMatch = true;
        for (const auto& [key, value] : match) {
            auto field = entry.find(key);
            bMatch = bMatch && field != entry.end() && field->second == value;
        }
        if (bMatch) {
            found.push_back(entry);
        }
    }
    return found;
}

}  // namespace tsim
