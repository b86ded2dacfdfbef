// Property: address texts parse into the exact bytes the configuration and dialogs expect, odd
// texts degrade as documented (unchanged target, low byte, repeated digit), and fixed-width text
// fields trim to what an operator should see.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/AddressText.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct ParseCase {
    const char* name;
    std::string text;
    std::size_t count;
    // The filler tells bytes the parser left alone (0xEE) from bytes it cleared (0).
    Bytes expected;  // starting from a target filled with 0xEE
};

class ParseAddressTextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseAddressTextTest, FillsTargetBytes) {
    const ParseCase& c = GetParam();
    Bytes target(c.count, 0xEE);
    // True is expected for texts that leave the target untouched as well, so the result does not
    // tell whether an address was found; the bytes do.
    EXPECT_TRUE(ParseAddressText(c.text, target));
    EXPECT_EQ(target, c.expected);
}

// In colon texts the digits pair up across the colons: "1:2:3" reads as 1, 2, 3 and gives 0x12,
// then 0x33 with the last digit repeated; bytes left over become 0. Dotted texts are decimal and
// keep the low byte, so 300 gives 300 - 256 = 44 and -1 gives 255. They fill four bytes at most,
// missing parts with 0, and leave the rest of a longer target alone. An empty text, one that
// starts with its separator and a word without separators change nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseAddressTextTest,
    ::testing::Values(
        ParseCase{"MacLowerCase", "a4:5e:60:01:02:03", 6, {0xA4, 0x5E, 0x60, 0x01, 0x02, 0x03}},
        ParseCase{"MacUpperCase", "A4:5E:60:0B:0C:0D", 6, {0xA4, 0x5E, 0x60, 0x0B, 0x0C, 0x0D}},
        ParseCase{"Placeholder", "11:11:11:11:11:85", 6, {0x11, 0x11, 0x11, 0x11, 0x11, 0x85}},
        ParseCase{"ShortMacClearsTheRest", "01:02", 6, {0x01, 0x02, 0, 0, 0, 0}},
        ParseCase{"OddDigitRepeatsLast", "1:2:3", 6, {0x12, 0x33, 0, 0, 0, 0}},
        // Letters beyond f count on up to 35; only the low byte is kept: 35*16+35 = 0x253.
        ParseCase{"LettersBeyondHex", "zz:00", 6, {0x53, 0x00, 0, 0, 0, 0}},
        ParseCase{"UnknownCharRepeatsPrevious", "a-:10", 6, {0xAA, 0x10, 0, 0, 0, 0}},
        ParseCase{"UnknownCharAtStartIsZero", "-1:22", 6, {0x01, 0x22, 0, 0, 0, 0}},
        ParseCase{"LongMacStopsAtCount", "01:02:03:04:05:06:07:08", 6, {1, 2, 3, 4, 5, 6}},
        ParseCase{"Dotted", "192.168.1.133", 4, {192, 168, 1, 133}},
        ParseCase{"DottedKeepsLowByte", "10.0.0.300", 4, {10, 0, 0, 44}},
        ParseCase{"DottedNegative", "-1.2.3.4", 4, {255, 2, 3, 4}},
        ParseCase{"DottedMissingParts", "10.7", 4, {10, 7, 0, 0}},
        ParseCase{"DottedExtraPartIgnored", "1.2.3.4.5", 4, {1, 2, 3, 4}},
        ParseCase{"DottedIntoMacTargetFillsFour", "1.2.3.4", 6, {1, 2, 3, 4, 0xEE, 0xEE}},
        ParseCase{"EmptyLeavesTarget", "", 4, {0xEE, 0xEE, 0xEE, 0xEE}},
        ParseCase{"ColonOnlyFirstLeavesTarget", ":12", 4, {0xEE, 0xEE, 0xEE, 0xEE}},
        ParseCase{"DotOnlyFirstLeavesTarget", ".12", 4, {0xEE, 0xEE, 0xEE, 0xEE}},
        ParseCase{"PlainWordLeavesTarget", "tester", 4, {0xEE, 0xEE, 0xEE, 0xEE}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
    const char* name;
    std::string field;  // may hold zero bytes
    std::string expected;
};

class TrimmedTextTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimmedTextTest, Trims) {
    const TrimCase& c = GetParam();
    // Copied by iterators, so zero bytes inside the text reach the function.
    Bytes field(c.field.begin(), c.field.end());
    EXPECT_EQ(TrimmedText(field), c.expected);
}

// The text ends at the first zero byte, then trailing blanks go: "A\0B  " gives "A". A field of
// nothing but blanks keeps one, while a field that starts with a zero gives an empty text. Rows
// with a zero inside pass their length, as a string built from the bare literal would stop there.
INSTANTIATE_TEST_SUITE_P(Fields, TrimmedTextTest,
                         ::testing::Values(TrimCase{"FiveCharsFiveBlanks", "AB123     ", "AB123"},
                                           TrimCase{"AllBlanksKeepsOne", "          ", " "},
                                           TrimCase{"FullWidth", "ABCDEFGHIJ", "ABCDEFGHIJ"},
                                           TrimCase{"LeadingBlanksStay", "  X  ", "  X"},
                                           TrimCase{"EndsAtZero", std::string("A\0B  ", 5), "A"},
                                           TrimCase{"ZeroThenBlanks", std::string("\0    ", 5), ""},
                                           TrimCase{"AllZero", std::string(4, '\0'), ""},
                                           TrimCase{"InnerBlanksStay", "A B   ", "A B"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddressFormat, DottedAndLowerCaseColonHex) {
    EXPECT_EQ(FormatIp(std::array<std::uint8_t, 4>{224, 0, 0, 252}), "224.0.0.252");
    EXPECT_EQ(FormatIp(std::array<std::uint8_t, 4>{0, 0, 0, 0}), "0.0.0.0");
    EXPECT_EQ(FormatMac(std::array<std::uint8_t, 6>{0xA4, 0x5E, 0x60, 0x01, 0xBC, 0xFF}),
              "a4:5e:60:01:bc:ff");
}

TEST(AddressFormat, EveryOctetAsPrintfWritesIt) {
    // The counter is wider than a byte; a std::uint8_t would wrap from 255 to 0 and the loop would
    // not end.
    for (unsigned v = 0; v < 256; ++v) {
        const auto b = static_cast<std::uint8_t>(v);
        // Runs against b, so neighbouring parts differ and a swapped pair shows: v = 1 gives 1 and
        // 254.
        const auto c = static_cast<std::uint8_t>(255 - v);
        // Room for the longest texts and their closing zero: 15 + 1 for an IP, 17 + 1 for a MAC.
        char ip[16], mac[18];
        std::snprintf(ip, sizeof(ip), "%d.%d.%d.%d", b, c, 0, b);
        std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", b, c, 0, 255, b, c);
        SCOPED_TRACE(v);
        EXPECT_EQ(FormatIp(std::array<std::uint8_t, 4>{b, c, 0, b}), ip);
        EXPECT_EQ(FormatMac(std::array<std::uint8_t, 6>{b, c, 0, 255, b, c}), mac);
    }
}

// The round trip depends on FormatMac writing two digits per byte, because the parser pairs digits
// without regard to colons: "2:ab:0" would come back as 0x2A, 0xB0 instead of 0x02, 0xAB, 0x00.
TEST(AddressFormat, ParsesWhatItFormats) {
    const std::array<std::uint8_t, 6> mac{0x02, 0xAB, 0x00, 0x10, 0xFE, 0x7F};
    std::array<std::uint8_t, 6> back{};
    ParseAddressText(FormatMac(mac), back);
    EXPECT_EQ(back, mac);
    const std::array<std::uint8_t, 4> ip{10, 255, 0, 7};
    std::array<std::uint8_t, 4> ipBack{};
    ParseAddressText(FormatIp(ip), ipBack);
    EXPECT_EQ(ipBack, ip);
}

}  // namespace
