#pragma once
// Address texts as the program shows and stores them: IPv4 "%d.%d.%d.%d", MAC in lower-case
// "%02x:%02x:%02x:%02x:%02x:%02x", and the fixed-width blank-padded text fields of the frames.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

std::string FormatIp(std::span<const std::uint8_t, 4> ip);
std::string FormatMac(std::span<const std::uint8_t, 6> mac);

// Turns a MAC or IPv4 text into bytes in place.
// A text with ':' after its first character: the colons are dropped, the target is cleared and
// the characters are read two by two (high digit first) into at most target.size() bytes; '0'-'9'
// count 0-9, letters 10-35 in either case, anything else counts as the character before it.
// A text with '.' after its first character: up to four dot-separated decimal parts, the low
// 8 bits of each filling one byte (a missing part gives 0).
// Any other text leaves the target as it is. Always true, as the callers expect.
bool ParseAddressText(std::string_view text, std::span<std::uint8_t> target);
// Whether the address a text gives (read as ParseAddressText reads it into 0.0.0.0) can be a
// peer: not 0.x.x.x, this host's own network (RFC 1122 3.2.1.3), which the empty text gives.
bool IsPeerAddressText(std::string_view text);

// A fixed-width text field to a string: trailing blanks go (the first character always stays),
// then the text ends at its first zero byte.
std::string TrimmedText(std::span<const std::uint8_t> field);
