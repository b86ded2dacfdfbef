#pragma once
// Where the program keeps cfg/ and Hex/: the executable's folder, unless --home DIR or TOLVAR_HOME
// names another one.
#include <string>

namespace platform {

// Full path of the running executable ("" when the system does not say).
std::string GetExecutablePath();
// Overrides the application directory for this process (--home); "" removes the override.
void SetAppDirectoryOverride(const std::string& dir);
// The override, else TOLVAR_HOME, else the executable's folder; always with a trailing separator
// ('/', or on Windows '\\' unless the folder was given with '/').
// "" when none is known, so that paths become relative.
std::string GetAppDirectory();
// The running executable's own folder with a trailing separator ("" when not known), whatever the
// override or TOLVAR_HOME say.
std::string GetExecutableDirectory();
// Whether the system runs this process in secure mode: it has rights (file capabilities,
// set-user-ID; on Windows an elevated token) that the user who started it, and chose its arguments
// and environment, has not.
bool RunsWithRaisedRights();

}  // namespace platform
