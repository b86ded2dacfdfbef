/*
 * Turns raw address bytes into text and address text back into bytes, and cuts fixed-width fields
 * down to strings. ParseAddressText picks the parser by the separator it finds, and both parsers
 * accept malformed input by giving each odd part some byte value instead of reporting an error.
 * The functions share no state, so they can be called in any order.
 */
#include "capture/AddressText.h"

#include <algorithm>
#include <cstdio>

std::string FormatIp(std::span<const std::uint8_t, 4> ip) {
    // Four parts of up to three digits and three dots make 15 characters, so 16 bytes hold the
    // longest text and its zero.
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

std::string FormatMac(std::span<const std::uint8_t, 6> mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

namespace {

// Digit value of a MAC text character; an unknown one repeats the value before it, so that the
// end of an odd-length text reads its last digit twice.
int DigitValue(char c, int previous) {
    if (c >= '0' && c <= '9')
        return c - '0';
    // Letters past f count on up to 35, so a pair can exceed a byte: "zz" gives 35 * 16 + 35 =
    // 595, which the caller masks to 83.
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return previous;
}

// Colons are dropped before pairing, so they don't delimit bytes: "1:2:3" becomes "123" and gives
// 0x12, 0x33. Bytes beyond the text stay zero, and digits beyond the target are ignored.
void ParseMacText(std::string_view text, std::span<std::uint8_t> target) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != ':')
            digits.push_back(c);
    std::fill(target.begin(), target.end(), std::uint8_t{0});
    int previous = 0;
    std::size_t out = 0;
    for (std::size_t i = 0; i < digits.size() && out < target.size(); i += 2) {
        int high = DigitValue(digits[i], previous);
        int low = DigitValue(i + 1 < digits.size() ? digits[i + 1] : '\0', high);
        previous = low;
        target[out++] = static_cast<std::uint8_t>((high * 16 + low) & 0xFF);
    }
}

// The low 8 bits of a decimal part read the way atoi reads it: blanks, a sign, then digits.
std::uint8_t DecimalLowByte(std::string_view part) {
    std::size_t i = 0;
    while (i < part.size() && (part[i] == ' ' || part[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < part.size() && (part[i] == '-' || part[i] == '+'))
        negative = part[i++] == '-';
    unsigned value = 0;  // kept modulo 256: only the low byte is wanted
    // Masking at each step keeps the low byte exact and prevents overflow: "300" runs 3, 30, 44.
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(part[i] - '0')) & 0xFF;
    return static_cast<std::uint8_t>(negative ? (256 - value) & 0xFF : value);
}

void ParseIpText(std::string_view text, std::span<std::uint8_t> target) {
    std::uint8_t bytes[4] = {};
    std::size_t start = 0;
    // Parts that are missing stay zero, and anything after the fourth is ignored.
    for (int part = 0; part < 4 && start <= text.size(); ++part) {
        std::size_t dot = text.find('.', start);
        std::string_view piece = text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        bytes[part] = DecimalLowByte(piece);
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    std::copy_n(bytes, std::min<std::size_t>(4, target.size()), target.begin());
}

}  // namespace

// The search starts at index 1, so a leading separator alone doesn't count. A colon wins over a
// dot, and text with neither leaves the target untouched.
bool ParseAddressText(std::string_view text, std::span<std::uint8_t> target) {
    if (text.size() > 1 && text.find(':', 1) != std::string_view::npos)
        ParseMacText(text, target);
    else if (text.size() > 1 && text.find('.', 1) != std::string_view::npos)
        ParseIpText(text, target);
    return true;
}

std::string TrimmedText(std::span<const std::uint8_t> field) {
    std::size_t length = field.size();
    // At least one character is kept, so an all-blank field yields a single blank.
    while (length > 1 && field[length - 1] == ' ')
        --length;
    std::string text(reinterpret_cast<const char*>(field.data()), length);
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}
