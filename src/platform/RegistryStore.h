#pragma once
// A small per-user registry of our own: ${XDG_CONFIG_HOME:-~/.config}/Zentrimax/registry.ini, one
// section per key path ("Software\Zentrimax"), file mode 0600. The test program reads the same
// file.
#include <optional>
#include <string>

namespace platform {

// Path of the store file ("" when neither XDG_CONFIG_HOME nor HOME is known).
std::string RegistryStorePath();
// The value, or nullopt when the file, key or value is missing.
std::optional<std::string> RegistryReadString(const std::string& keyPath, const std::string& name);
// Creates the folder (0700) and file (0600) as needed. false when the store cannot be written.
bool RegistryWriteString(const std::string& keyPath, const std::string& name,
                         const std::string& value);

}  // namespace platform
