#pragma once
// The program image file "Hex/dhcp.hex": whitespace-separated tokens, two header tokens, then
// bytes as two hexadecimal digits and "$" block separators, then one final token that is never
// sent. The file comes with the tester software and is treated as data only.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct HexProgram {
    // Each block is written at the block word, in order; a separator with nothing before it still
    // makes an (empty) block.
    std::vector<std::vector<std::uint8_t>> blocks;
    // The bytes after the last separator, written at the tail word (also when empty).
    std::vector<std::uint8_t> tail;
};

// At most this many tokens after the header are read; the rest of the file is ignored.
constexpr std::size_t kMaxHexProgramTokens = 27000;
// A larger file is not a program image of this kind.
constexpr std::size_t kMaxHexProgramFileBytes = 4u << 20;

// nullopt for a malformed image: fewer than the two header tokens and the final token.
std::optional<HexProgram> ParseHexProgram(std::string_view text);
// nullopt when the file cannot be read, is larger than the limit, or is malformed.
std::optional<HexProgram> ReadHexProgramFile(const std::string& path);
