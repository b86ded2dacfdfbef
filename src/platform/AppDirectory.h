#pragma once
// Where the program keeps cfg/ and Hex/: the executable's folder, unless --home DIR or TOLVAR_HOME
// names another one.
#include <string>

namespace platform {

// Full path of the running executable ("" when the system does not say).
std::string GetExecutablePath();
// Overrides the application directory for this process (--home); "" removes the override.
void SetAppDirectoryOverride(const std::string& dir);
// The override, else TOLVAR_HOME, else the executable's folder; always with a trailing '/'.
// "" when none is known, so that paths become relative.
std::string GetAppDirectory();

}  // namespace platform
