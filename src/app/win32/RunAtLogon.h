#pragma once
// Start at logon, machine-wide: the string value "TolvarCenter" in the Run keys of
// HKEY_LOCAL_MACHINE (the native one and the 32-bit programs' one), holding the quoted path of the
// program, so that it runs for every user who logs on.
#include <windows.h>

#include <string>
#include <vector>

inline constexpr wchar_t kRunValueName[] = L"TolvarCenter";

struct CRunKeys {
    HKEY hRoot = HKEY_LOCAL_MACHINE;
    std::vector<std::wstring> subKeys;
};

// HKLM "Software\Microsoft\Windows\CurrentVersion\Run" and its WOW6432Node twin.
CRunKeys MachineRunKeys();

// The value's text: the path in double quotes (it holds a space: "Tolvar Center.exe"). Empty for
// a path that no command line can carry (empty, relative, or with a '"' or a control character).
std::wstring RunValueText(const std::string& exePath);

// Creates each key as needed and sets the value in it. The number of keys that took the value;
// without the rights to write there nothing is written and nothing is shown.
int WriteRunAtLogon(const CRunKeys& keys, const std::string& exePath);
