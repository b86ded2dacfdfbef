#pragma once
// The few file-system operations the program needs, behind our own names.
#include <string>
#include <string_view>

namespace platform {

// The characters that end a folder's name in a path: "/" on Linux, "\\" and "/" on Windows.
std::string_view PathSeparators();

bool PathExists(const std::string& path);
// Creates one directory (mode 0755, or the given mode); true when it exists afterwards.
bool MakeDirectory(const std::string& path, unsigned mode = 0755);
// Writes the whole text to a temporary file beside path and renames it over path, so a reader
// never sees half a file. A new file gets mode; an existing one keeps its own (on Windows mode has
// no meaning: the file takes the folder's access rules).
bool WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode = 0644);
// Creates or truncates a file; true on success.
bool CreateEmptyFile(const std::string& path);
// Reads a whole file up to maxBytes; false when it cannot be opened.
bool ReadFileText(const std::string& path, std::string* pText, std::size_t maxBytes = 1u << 24);

}  // namespace platform
