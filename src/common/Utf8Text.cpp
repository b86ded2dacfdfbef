/*
 * Converts between UTF-8 bytes and code points. NextCodePoint does the checking, and IsValid walks
 * a whole text with it.
 */
#include "common/Utf8Text.h"

namespace utf8 {

// *pPos must lie inside the text. It moves on by one before any check, so each early return skips
// just the bad byte.
char32_t NextCodePoint(std::string_view text, std::size_t* pPos) {
    const std::size_t i = *pPos;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    *pPos = i + 1;
    if (b0 < 0x80)
        return b0;
    std::size_t extra;
    char32_t cp;
    // The smallest code point that needs this sequence length; C0 80 decodes to 0, below 0x80, and
    // is refused as overlong.
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    if (i + extra >= text.size())
        return kReplacement;
    for (std::size_t k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return kReplacement;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    *pPos = i + 1 + extra;
    return cp;
}

// Encodes cp unchecked, so surrogates and values above 0x10FFFF must be kept out by the caller.
void AppendCodePoint(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // U+FFFD itself is valid; a replacement for one bad byte is told by the advance of one.
        if (NextCodePoint(text, &pos) == kReplacement && pos == start + 1)
            return false;
    }
    // Empty text also ends here and is valid.
    return true;
}

bool IsControl(char32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
}

}  // namespace utf8
