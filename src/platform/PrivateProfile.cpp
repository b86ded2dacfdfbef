/*
 * Reads and writes single values of a text file of sections and keys, with no cache: a call loads
 * the file into lines and scans them from the top. A header line turns a section flag on or off,
 * and keys count just while it is on. A read ends at the first matching key; a write changes or
 * adds one line and hands the whole text to WriteFileAtomically. One mutex covers the file access
 * of both.
 */
#include "platform/PrivateProfile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {
namespace {

// One writer at a time inside the process, as the system's profile calls serialise.
std::mutex g_ProfileLock;

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether the file is larger than a profile of ours can be.
bool IsOverLimit(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // A file whose size cannot be read, such as a missing one, counts as within the limit, so a
    // first write can still create it.
    return !ec && size > kMaxProfileFileBytes;
}

std::vector<std::string> ReadLines(const std::string& path, bool* pExists) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    *pExists = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode leaves the '\r' of a CRLF ending in the line, so it is dropped here;
        // ProfileWriteString ends every line with CRLF again.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[name]" gives name; other lines give nullopt-like empty with false.
bool SectionName(const std::string& line, std::string* pName) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[')
        return false;
    std::size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    *pName = Trim(t.substr(1, close - 1));
    return true;
}

bool KeyValue(const std::string& line, std::string* pKey, std::string* pValue) {
    // Only the first '=' splits, so "a=b=c" gives key a and value b=c.
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    *pKey = Trim(line.substr(0, eq));
    *pValue = Trim(line.substr(eq + 1));
    return true;
}

// A value enclosed in one pair of matching quotes reads without them.
std::string Unquote(const std::string& v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

ProfileReadResult ProfileReadString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& def,
                                    std::size_t size) {
    std::string value = def;
    {
        std::lock_guard<std::mutex> lock(g_ProfileLock);
        bool exists = false;
        std::vector<std::string> lines;
        if (!IsOverLimit(path))
            lines = ReadLines(path, &exists);
        bool inSection = false;
        for (const std::string& line : lines) {
            std::string name, k, v;
            if (SectionName(line, &name)) {
                // A repeated header turns the flag on again, so a key missing from the first
                // section of that name is still found in a later one.
                inSection = EqualsNoCase(name, section);
                continue;
            }
            if (inSection && KeyValue(line, &k, &v) && EqualsNoCase(k, key)) {
                value = Unquote(v);
                break;
            }
        }
    }
    if (size < 2)
        return {std::string(), 0};
    // One place is kept for a buffer's terminator: with size 5, "abcdef" becomes "abcd" with
    // length 4. A default is cut the same way.
    if (value.size() > size - 1)
        return {value.substr(0, size - 1), size - 1};
    return {value, value.size()};
}

bool ProfileWriteString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value, unsigned mode) {
    // A line break inside a value would make a key of its own on the next read.
    std::string clean = value;
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    std::replace(clean.begin(), clean.end(), '\r', ' ');

    // Held from the read to the replacement, so two writers cannot both start from the same lines
    // and lose one change.
    std::lock_guard<std::mutex> lock(g_ProfileLock);
    if (IsOverLimit(path))
        return false;
    bool exists = false;
    std::vector<std::string> lines = ReadLines(path, &exists);
    bool inSection = false, sectionFound = false, done = false;
    std::size_t insertAt = lines.size();
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        std::string name, k, v;
        if (SectionName(lines[i], &name)) {
            if (inSection) {
                // The section ended without the key: the new line goes right above this header,
                // and later sections of the same name are not searched.
                insertAt = i;
                break;
            }
            inSection = EqualsNoCase(name, section);
            if (inSection) {
                sectionFound = true;
                insertAt = i + 1;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (KeyValue(lines[i], &k, &v) && EqualsNoCase(k, key)) {
            // The key keeps the file's own spelling, not the caller's.
            lines[i] = k + "=" + clean;
            done = true;
        } else if (!Trim(lines[i]).empty()) {
            // Blank lines do not move the point, so in the file's last section a new key lands
            // above trailing ones: for "[A]", "x=1", "" it goes to index 2.
            insertAt = i + 1;
        }
    }
    if (!done) {
        if (sectionFound) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), key + "=" + clean);
        } else {
            lines.push_back("[" + section + "]");
            lines.push_back(key + "=" + clean);
        }
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return WriteFileAtomically(path, text, mode);
}

}  // namespace platform
