#include "wire/HexProgramFile.h"

#include "platform/FileSystem.h"

namespace {

constexpr std::size_t kHeaderTokens = 2;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The value of a hexadecimal digit, or -1.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

std::optional<HexProgram> ParseHexProgram(std::string_view text) {
    // Split into tokens; only the first two characters of each matter after the header.
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < text.size() && tokens.size() < kHeaderTokens + kMaxHexProgramTokens) {
        while (pos < text.size() && IsSpace(text[pos]))
            ++pos;
        std::size_t start = pos;
        while (pos < text.size() && !IsSpace(text[pos]))
            ++pos;
        if (pos > start)
            tokens.push_back(text.substr(start, pos - start));
    }
    // Without the header and the final token this is no image; sending it would only confuse
    // the tester.
    if (tokens.size() < kHeaderTokens + 1)
        return std::nullopt;

    HexProgram program;
    std::vector<std::uint8_t> buffer;
    // A character that is not a hex digit repeats the digit of the same place in the byte before.
    int prevHigh = 0;
    int prevLow = 0;
    for (std::size_t i = kHeaderTokens; i + 1 < tokens.size(); ++i) {
        std::string_view token = tokens[i];
        if (token[0] == '$') {
            program.blocks.push_back(std::move(buffer));
            buffer.clear();
            continue;
        }
        int high = HexDigit(token[0]);
        int low = token.size() > 1 ? HexDigit(token[1]) : -1;
        if (high < 0)
            high = prevHigh;
        if (low < 0)
            low = prevLow;
        prevHigh = high;
        prevLow = low;
        buffer.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    program.tail = std::move(buffer);
    return program;
}

std::optional<HexProgram> ReadHexProgramFile(const std::string& path) {
    std::string text;
    if (!platform::ReadFileText(path, &text, kMaxHexProgramFileBytes + 1))
        return std::nullopt;
    if (text.size() > kMaxHexProgramFileBytes)
        return std::nullopt;
    return ParseHexProgram(text);
}
