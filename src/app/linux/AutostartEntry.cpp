/*
 * Builds the text of a desktop autostart entry for one executable path and writes it to disk. The
 * path is checked first, and a refused path leaves the disk untouched. An accepted one goes into
 * the entry twice, under different escaping rules: as a quoted command argument in Exec and as a
 * plain string in TryExec.
 */
#include "app/linux/AutostartEntry.h"

#include "common/Utf8Text.h"
#include "platform/FileSystem.h"

namespace {

// A value of type string: '\' is the escape character of the file format itself.
std::string EscapeStringValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool IsUsablePath(std::string_view path) {
    if (path.empty() || path.front() != '/' || !utf8::IsValid(path))
        return false;
    // The validity check above comes first because this loop decodes code points. A line break in
    // the path would otherwise start a new line of the entry.
    for (std::size_t pos = 0; pos < path.size();)
        if (utf8::IsControl(utf8::NextCodePoint(path, &pos)))
            return false;
    return true;
}

}  // namespace

std::string QuoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    // Quoting comes first, so its backslashes are doubled here: a$b% becomes "a\\$b%%", and one
    // backslash in the path ends up as four.
    for (char c : EscapeStringValue(quoted)) {
        if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> BuildAutostartEntry(std::string_view exePath) {
    if (!IsUsablePath(exePath))
        return std::nullopt;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tolvar Center\n"
           "Comment=Keeps the relay test program connected to the relay testers\n"
           "Exec=" +
           QuoteExecArgument(exePath) +
           "\n"
           "TryExec=" +
           EscapeStringValue(exePath) +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool WriteAutostartEntry(const std::string& entryPath, const std::string& exePath) {
    const std::optional<std::string> entry = BuildAutostartEntry(exePath);
    if (!entry)
        return false;
    // A slash at position 0 means the parent is the root, which needs no creating. The folder's
    // result is not checked, as the write reports failure itself.
    const std::size_t slash = entryPath.rfind('/');
    if (slash != std::string::npos && slash > 0)
        platform::MakeDirectory(entryPath.substr(0, slash), 0755);
    return platform::WriteFileAtomically(entryPath, *entry, 0644);
}
