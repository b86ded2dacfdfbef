#include "common/AddressText.h"

#include <algorithm>
#include <array>

// Both texts are written digit by digit, as printf's "%d" and "%02x" write them: the capture
// thread formats the sender of every discovery frame, and printf's format parsing was the larger
// part of handling a reply.
std::string FormatIp(std::span<const std::uint8_t, 4> ip) {
    char text[16];
    char* p = text;
    for (std::size_t i = 0; i < ip.size(); ++i) {
        if (i > 0)
            *p++ = '.';
        const unsigned v = ip[i];
        if (v >= 100)
            *p++ = static_cast<char>('0' + v / 100);
        if (v >= 10)
            *p++ = static_cast<char>('0' + v / 10 % 10);
        *p++ = static_cast<char>('0' + v % 10);
    }
    return std::string(text, p);
}

std::string FormatMac(std::span<const std::uint8_t, 6> mac) {
    static constexpr char kHex[] = "0123456789abcdef";
    char text[17];
    for (std::size_t i = 0; i < mac.size(); ++i) {
        text[3 * i] = kHex[mac[i] >> 4];
        text[3 * i + 1] = kHex[mac[i] & 0x0F];
        if (i + 1 < mac.size())
            text[3 * i + 2] = ':';
    }
    return std::string(text, sizeof(text));
}

namespace {

// Digit value of a MAC text character; an unknown one repeats the value before it, so that the
// end of an odd-length text reads its last digit twice.
int DigitValue(char c, int previous) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return previous;
}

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
    for (; i < part.size() && part[i] >= '0' && part[i] <= '9'; ++i)
        value = (value * 10 + static_cast<unsigned>(part[i] - '0')) & 0xFF;
    return static_cast<std::uint8_t>(negative ? (256 - value) & 0xFF : value);
}

void ParseIpText(std::string_view text, std::span<std::uint8_t> target) {
    std::uint8_t bytes[4] = {};
    std::size_t start = 0;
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

bool ParseAddressText(std::string_view text, std::span<std::uint8_t> target) {
    if (text.size() > 1 && text.find(':', 1) != std::string_view::npos)
        ParseMacText(text, target);
    else if (text.size() > 1 && text.find('.', 1) != std::string_view::npos)
        ParseIpText(text, target);
    return true;
}

std::string TrimmedText(std::span<const std::uint8_t> field) {
    std::size_t length = field.size();
    while (length > 1 && field[length - 1] == ' ')
        --length;
    std::string text(reinterpret_cast<const char*>(field.data()), length);
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    return text;
}

bool IsPeerAddressText(std::string_view text) {
    std::array<std::uint8_t, 4> ip{};
    ParseAddressText(text, ip);
    return ip[0] != 0;
}
