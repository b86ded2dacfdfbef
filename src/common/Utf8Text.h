#pragma once
// UTF-8 walking for texts that came from outside (tester names, paths): each sequence is checked,
// so that what is passed on is valid UTF-8 and control characters can be told apart.
#include <string>
#include <string_view>

namespace utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence at text[*pPos] and advances *pPos. A byte that does not start a valid
// sequence (overlong, surrogate, beyond U+10FFFF, cut short) gives kReplacement and advances by
// one.
char32_t NextCodePoint(std::string_view text, std::size_t* pPos);
void AppendCodePoint(std::string& out, char32_t cp);
bool IsValid(std::string_view text);
// C0 and C1 control characters and DEL.
bool IsControl(char32_t cp);

}  // namespace utf8
