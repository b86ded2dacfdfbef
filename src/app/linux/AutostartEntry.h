#pragma once
// Start at logon, machine-wide: an XDG autostart entry that runs this program for every user who
// logs in to a desktop session.
#include <optional>
#include <string>
#include <string_view>

inline constexpr char kAutostartEntryPath[] = "/etc/xdg/autostart/tolvar-center.desktop";

// One argument of an Exec line: double-quoted, with '"', '`', '$' and '\' escaped inside the
// quotes, then the value's own escaping ('\' doubled) and '%' written as "%%".
std::string QuoteExecArgument(std::string_view argument);

// The whole entry for the program at exePath; nullopt for a path that no entry can carry
// (relative, empty, not UTF-8, or with control characters).
std::optional<std::string> BuildAutostartEntry(std::string_view exePath);

// Writes the entry at entryPath in one step (a reader never sees half of it), creating the last
// folder when missing. false when the path is unusable or the system refused; nothing is shown.
bool WriteAutostartEntry(const std::string& entryPath, const std::string& exePath);
