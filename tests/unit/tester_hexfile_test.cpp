// Property: the program image file is cut into blocks at "$", the bytes after the last separator
// form the tail, the header and the final token are never sent, a non-hex digit repeats the digit
// of the byte before, the token limit holds, and a file that is no image is refused, not sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "wire/HexProgramFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<Bytes> blocks;
    Bytes tail;
};

TEST(HexProgramFile, TokensBecomeBlocksAndTail) {
    const ParseCase cases[] = {
        {"block_then_tail", "H1 H2 01 02 $ 03 END", {{0x01, 0x02}}, {0x03}},
        {"header_and_final_only", "H1 H2 END", {}, {}},
        {"final_token_not_sent", "H1 H2 0A 0B", {}, {0x0A}},
        {"lower_and_upper_case", "h h ff Fe aB $ X", {{0xFF, 0xFE, 0xAB}}, {}},
        {"leading_separator_is_empty_block", "h h $ 01 $ 02 z", {{}, {0x01}}, {0x02}},
        {"two_separators_in_a_row", "h h 01 $ $ 02 z", {{0x01}, {}}, {0x02}},
        {"only_two_characters_count", "h h 123 4567 z", {}, {0x12, 0x45}},
        {"non_hex_low_repeats_previous_low", "h h 15 0G z", {}, {0x15, 0x05}},
        {"non_hex_high_repeats_previous_high", "h h 3A X1 z", {}, {0x3A, 0x31}},
        {"non_hex_first_byte_counts_zero", "h h GG z", {}, {0x00}},
        {"one_character_token", "h h 7C 4 z", {}, {0x7C, 0x4C}},
        {"separator_with_suffix", "h h 01 $x 02 z", {{0x01}}, {0x02}},
        {"any_whitespace", "h\th\r\n01\n\n02\f$\v03 z\n", {{0x01, 0x02}}, {0x03}},
        {"previous_digit_crosses_blocks", "h h 21 $ 3Z z", {{0x21}}, {0x31}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = ParseHexProgram(c.text);
        ASSERT_TRUE(program);
        EXPECT_EQ(program->blocks, c.blocks);
        EXPECT_EQ(program->tail, c.tail);
    }
}

TEST(HexProgramFile, TextWithoutHeaderAndFinalTokenIsNoImage) {
    for (const char* text : {"", "   \n\t", "H1", "H1 H2", "H1\nH2\n\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseHexProgram(text));
    }
}

TEST(HexProgramFile, AtMost27000TokensAfterTheHeaderAreRead) {
    // 27000 byte tokens then more: the 27000th is taken as the final token and dropped.
    std::string text = "h h";
    for (int i = 0; i < 27005; ++i)
        text += " 5A";
    auto program = ParseHexProgram(text);
    ASSERT_TRUE(program);
    EXPECT_TRUE(program->blocks.empty());
    EXPECT_EQ(program->tail.size(), 26999u);
}

TEST(HexProgramFile, FilesAreReadOrRefused) {
    testsupport::TempDir dir;
    dir.WriteFile("Hex/dhcp.hex", "HEADER1 HEADER2\n01 02 $\n03\nEND\n");
    auto program = ReadHexProgramFile(dir.Str() + "/Hex/dhcp.hex");
    ASSERT_TRUE(program);
    EXPECT_EQ(program->blocks, (std::vector<Bytes>{{0x01, 0x02}}));
    EXPECT_EQ(program->tail, (Bytes{0x03}));

    EXPECT_FALSE(ReadHexProgramFile(dir.Str() + "/Hex/missing.hex"));
    EXPECT_FALSE(ReadHexProgramFile(dir.Str() + "/Hex"));  // a folder

    // Beyond the size limit the file is not taken for an image.
    std::string big = "h h ";
    big.append(kMaxHexProgramFileBytes, '1');
    big += " z";
    dir.WriteFile("big.hex", big);
    EXPECT_FALSE(ReadHexProgramFile(dir.Str() + "/big.hex"));

    // Bytes that are not text do not stop the reader.
    dir.WriteFile("binary.hex", std::string("h h \x01\x02 \0\0 z", 11));
    auto binary = ReadHexProgramFile(dir.Str() + "/binary.hex");
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->tail.size(), 2u);
}

}  // namespace
