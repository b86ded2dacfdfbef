#pragma once
// The per-user registry that the test program reads. On Windows the real one (HKEY_CURRENT_USER,
// REG_SZ values); on Linux a small one of our own: ${XDG_CONFIG_HOME:-~/.config}/Zentrimax/
// registry.ini, one section per key path ("Software\Zentrimax"), file mode 0600.
#include <optional>
#include <string>

namespace platform {

// Where the store is, for messages: the file's path ("" when neither XDG_CONFIG_HOME nor HOME is
// known), on Windows the registry key.
std::string RegistryStorePath();
// The value, or nullopt when the file, key or value is missing.
std::optional<std::string> RegistryReadString(const std::string& keyPath, const std::string& name);
// Creates the folder (0700) and file (0600) as needed. false when the store cannot be written.
bool RegistryWriteString(const std::string& keyPath, const std::string& name,
                         const std::string& value);

}  // namespace platform
