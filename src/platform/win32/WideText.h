#pragma once
// Text across the Win32 boundary: the program's strings are UTF-8, the wide calls take UTF-16;
// and the system's error messages.
#include <string>

namespace platform {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
// A terminated wide string (as the system hands them out), null read as empty.
std::string WideToUtf8(const wchar_t* text);
// The system's message for a GetLastError code, in UTF-8, without the trailing line break.
std::string SystemErrorText(unsigned long code);

}  // namespace platform
