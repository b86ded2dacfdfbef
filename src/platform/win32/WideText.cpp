/*
 * Converts text between UTF-8 and UTF-16 by calling the system twice, once to measure and once to
 * fill, and builds error messages on top of that.
 */
#include "platform/win32/WideText.h"

#include <windows.h>

#include <cwchar>

namespace platform {

std::wstring Utf8ToWide(const std::string& text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // The explicit length keeps a terminator out of the count: "é" is two bytes in and gives n =
    // 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
    return wide;
}

std::string WideToUtf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    // The last two arguments must be null for CP_UTF8, or the call fails.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string WideToUtf8(const wchar_t* text) {
    return text ? WideToUtf8(std::wstring(text)) : std::string();
}

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result = n > 0 ? WideToUtf8(text) : std::string();
    if (text)
        LocalFree(text);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r'))
        result.pop_back();
    // A code without a message still gives a text: 12345 would read "error 12345".
    return result.empty() ? "error " + std::to_string(code) : result;
}

}  // namespace platform
