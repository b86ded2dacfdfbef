/*
 * Registers a program to start at logon by writing its quoted path under each given Run key. The
 * text is built and checked once, before any key is opened, so an unusable path returns 0 with the
 * registry unchanged.
 */
#include "app/win32/RunAtLogon.h"

#include "platform/win32/WideText.h"

CRunKeys MachineRunKeys() {
    return {HKEY_LOCAL_MACHINE,
            {L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
             L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"}};
}

std::wstring RunValueText(const std::string& exePath) {
    const std::wstring path = platform::Utf8ToWide(exePath);
    // A drive path ("C:\...") or a UNC path ("\\server\..."); anything else is looked up relative
    // to whatever folder logon starts in.
    const bool absolute = (path.size() > 2 && path[1] == L':' && path[2] == L'\\') ||
                          (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\');
    if (!absolute || path.empty())
        return {};
    for (wchar_t c : path)
        if (c == L'"' || c < 0x20 || c == 0x7F)
            return {};
    return L"\"" + path + L"\"";
}

int WriteRunAtLogon(const CRunKeys& keys, const std::string& exePath) {
    const std::wstring text = RunValueText(exePath);
    if (text.empty())
        return 0;
    int written = 0;
    for (const std::wstring& subKey : keys.subKeys) {
        HKEY hKey = nullptr;
        // A key that cannot be opened or created is skipped, and the others are still tried.
        if (RegCreateKeyExW(keys.hRoot, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &hKey, nullptr) != ERROR_SUCCESS)
            continue;
        // The size is in bytes and includes the terminating null: C:\a.exe with its quotes is 10
        // characters, so 22 bytes.
        const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        if (RegSetValueExW(hKey, kRunValueName, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS)
            ++written;
        RegCloseKey(hKey);
    }
    return written;
}
