#include "platform/RegistryStore.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {
namespace {

// Closes a registry key at the end of its scope.
class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    HKEY* Out() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

}  // namespace

std::string RegistryStorePath() {
    // The store is the user's registry; messages name the key that the test program reads.
    return "HKEY_CURRENT_USER\\Software\\Zentrimax";
}

std::optional<std::string> RegistryReadString(const std::string& keyPath, const std::string& name) {
    CRegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToWide(keyPath).c_str(), 0, KEY_QUERY_VALUE,
                      key.Out()) != ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring valueName = Utf8ToWide(name);
    // The value may change between asking its size and reading it: ask again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = 0;
        DWORD bytes = 0;
        LONG status =
            RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type, nullptr, &bytes);
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegQueryValueExW(key.Get(), valueName.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(text.data()), &bytes);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // A REG_SZ value may or may not carry its terminating NUL in the data.
        text.resize(bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return WideToUtf8(text);
    }
    return std::nullopt;
}

bool RegistryWriteString(const std::string& keyPath, const std::string& name,
                         const std::string& value) {
    CRegKey key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWide(keyPath).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.Out(),
                        nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring text = Utf8ToWide(value);
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), Utf8ToWide(name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

}  // namespace platform
