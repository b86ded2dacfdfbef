// Property: the information record's codec turns tester bytes into the dialog's texts and back by
// the text, port, version, connection-way and date rules, always writing the structure bytes,
// reserved ranges and IP-change flag of a new record; the two exchanges put the exact frames on
// the channel; the default address list follows a confirmed address change.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tester/CTesterChannel.h"
#include "tester/TesterInfoRecord.h"
#include "tester_fake_tester.h"

namespace {

using namespace inforecord;
using Bytes = std::vector<std::uint8_t>;

// Lays a text into a fixed-width field: the buffer is made full of the fill byte first, then the
// text overwrites its front. Bytes past the width are ignored, so "0123456789" in 8 bytes leaves
// "01234567". The length comes from the string object, which lets a zero inside the text through.
Bytes FieldBytes(const std::string& text, std::size_t width, std::uint8_t fill) {
    Bytes b(width, fill);
    // The smaller of the two sizes bounds the copy; without it a text longer than the field would
    // be written past the end of the buffer.
    std::memcpy(b.data(), text.data(), std::min(text.size(), width));
    return b;
}

// Copies part of a record so that it can be compared with a byte list. There is no range check:
// offset plus width must stay within the record.
Bytes Slice(const Record& r, std::size_t offset, std::size_t width) {
    return Bytes(r.begin() + offset, r.begin() + offset + width);
}

// Overwrites the whole width and not just the length of the text, so no 0x5A from the record's
// first fill stays behind a short text and gets read as part of it.
void PutText(Record& r, std::size_t offset, std::size_t width, const std::string& text,
             std::uint8_t fill) {
    Bytes b = FieldBytes(text, width, fill);
    std::copy(b.begin(), b.end(), r.begin() + offset);
}

// ---- text rules ----

struct DecodeCase {
    const char* name;
    Bytes field;
    // True for the model and name cases, where spaces go wherever they stand. With false only
    // trailing spaces go, and a field of nothing but spaces still reads as one space.
    bool bDropSpaces;
    std::string expected;
};

// The field ends at its first zero, and only then are spaces treated: "AB", two spaces, a zero and
// " x" read as "AB". A field without a zero is read to its full width.
TEST(InfoRecordText, ReadingAFieldFollowsTheTextRules) {
    // Texts with a zero inside are given with their length, as a plain literal would end at that
    // zero and the bytes behind it would never reach the field.
    const DecodeCase cases[] = {
        {"model_inner_space_goes", FieldBytes("AB CD", 10, ' '), true, "ABCD"},
        {"model_of_spaces_is_empty", Bytes(10, ' '), true, ""},
        {"serial_of_spaces_is_one_space", Bytes(40, ' '), false, " "},
        {"name_of_spaces_is_empty", Bytes(32, ' '), true, ""},
        {"stops_at_first_zero", FieldBytes(std::string("AB\0CD", 5), 8, 0), false, "AB"},
        {"spaces_before_zero_dropped", FieldBytes(std::string("AB  \0 x", 7), 8, 0), false, "AB"},
        {"leading_space_kept", FieldBytes(" AB", 8, ' '), false, " AB"},
        {"inner_spaces_kept_outside_model_and_name", FieldBytes("S N 1", 40, ' '), false, "S N 1"},
        {"full_width_without_terminator", FieldBytes("ABCDEFGH", 8, 0), false, "ABCDEFGH"},
        {"first_byte_zero_is_empty", Bytes(8, 0), false, ""},
        {"name_spaces_anywhere_go", FieldBytes(" Bench 7 ", 32, ' '), true, "Bench7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeText(c.field, c.bDropSpaces), c.expected);
    }
}

struct EncodeCase {
    const char* name;
    std::size_t width;
    std::string text;
    bool bDropSpaces;
    Bytes expected;
};

// Spaces are removed before the text is cut. The 21 characters "A B C D E F G H I J K" become 11
// letters, of which 10 fit; cutting first would leave only "ABCDE".
TEST(InfoRecordText, WritingAFieldPadsWithZerosAndCutsAtTheWidth) {
    // With "abc" in front this makes 5 bytes. In a field of 4 the cut would fall between its two
    // bytes, so the whole character goes and a zero takes its place; in a field of 5 it stays.
    const std::string e_acute = "\xC3\xA9";  // one character, two bytes
    const EncodeCase cases[] = {
        {"model_without_spaces", 10, "AB CD", true, FieldBytes("ABCD", 10, 0)},
        {"one_space_serial", 40, " ", false, FieldBytes(" ", 40, 0)},
        {"empty_is_all_zero", 32, "", true, Bytes(32, 0)},
        {"longer_text_cut", 8, "0123456789", false, FieldBytes("01234567", 8, 0)},
        {"spaces_removed_before_the_cut", 10, "A B C D E F G H I J K", true,
         FieldBytes("ABCDEFGHIJ", 10, 0)},
        {"utf8_not_cut_inside_a_character", 4, "abc" + e_acute, false, FieldBytes("abc", 4, 0)},
        {"utf8_fitting_exactly", 5, "abc" + e_acute, false, FieldBytes("abc" + e_acute, 5, 0)},
        {"other_bytes_cut_at_the_width", 4, "abc\xC3", false, FieldBytes("abc\xC3", 4, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The field starts as 0xAA, so a padding byte that EncodeText failed to write would show
        // up in the comparison instead of passing as a zero.
        Bytes field(c.width, 0xAA);
        EncodeText(field, c.text, c.bDropSpaces);
        EXPECT_EQ(field, c.expected);
    }
}

// ---- the new record ----

TEST(InfoRecordNew, HoldsTheValuesOfANewRecord) {
    const Record r = NewRecord();
    // Starts as all zeros, so each byte not named below is also checked, and must be zero in a new
    // record.
    Record expected{};
    expected[12] = 0x00;
    expected[13] = 0x0C;
    expected[20] = 0x38;
    expected[21] = 2;
    expected[22] = 68;
    expected[56] = 0x50;
    // Text ranges of a new record hold spaces, while EncodeText pads with zeros. A blank text
    // written from the controls is therefore not the same bytes as an untouched new record.
    std::fill_n(expected.begin() + 57, 10, ' ');
    std::fill_n(expected.begin() + 67, 40, ' ');
    expected[136] = 0x18;
    std::fill_n(expected.begin() + 161, 32, ' ');
    EXPECT_EQ(r, expected);
}

// ---- record to controls and back ----

// A record as a tester might send it: every field set, reserved bytes and flag not zero.
Record TesterRecord() {
    Record r{};
    std::fill(r.begin(), r.end(), 0x5A);  // reserved ranges the tester filled
    // Address, mask and gateway stand one after the other from byte 0, four bytes each.
    const std::uint8_t net[] = {192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1};
    std::copy(std::begin(net), std::end(net), r.begin());
    const std::uint8_t mac[] = {0x00, 0x0c, 0x29, 0xab, 0xcd, 0xef};
    std::copy(std::begin(mac), std::end(mac), r.begin() + kOffMac);
    r[18] = 1;
    r[19] = 5;
    r[20] = 0x11;  // structure bytes as the tester sent them
    r[21] = 68;
    // A port is stored as two decimal pairs, not as a binary number: 68 and 2 show as "6802", 51
    // and 0 as "5100". The first pair is the reverse of the new record's 2 and 68, so a default
    // left in place would be noticed.
    r[22] = 2;
    r[23] = 51;
    r[24] = 0;
    r[25] = 1;
    r[26] = 1;
    // Like bytes 20 and 136, this differs from the new record's value, which lets the write-back
    // test tell a rebuilt structure byte from one carried over.
    r[56] = 0x22;
    PutText(r, kOffModel, kModelWidth, "TV660", 0);
    PutText(r, kOffSn, kSnWidth, "SN-0042", 0);
    // The year takes two bytes, hundreds first: 20 and 23 give 2023. Month, day and a last number
    // follow, one byte each.
    const std::uint8_t factory[] = {20, 23, 6, 15, 4};
    std::copy(std::begin(factory), std::end(factory), r.begin() + kOffFactoryDate);
    const std::uint8_t maintenance[] = {20, 24, 2, 29, 4};
    std::copy(std::begin(maintenance), std::end(maintenance), r.begin() + kOffMaintenanceDate);
    r[136] = 0x33;
    PutText(r, kOffRights, kRightsWidth, "ALL", 0);
    PutText(r, kOffName, kNameWidth, "Bench7", 0);
    return r;
}

// Every field is set to a value of its own, so a decoder reading from a wrong offset gives a
// visible mismatch. Version parts are padded to two digits, and MAC bytes become two lower-case
// hexadecimal digits.
TEST(InfoRecordControls, ShowsEveryFieldAsTheDialogFormatsIt) {
    const CInfoControls c = DecodeControls(TesterRecord());
    EXPECT_EQ(c.ip, (std::array<std::uint8_t, 4>{192, 168, 1, 50}));
    EXPECT_EQ(c.mask, (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
    EXPECT_EQ(c.gateway, (std::array<std::uint8_t, 4>{192, 168, 1, 1}));
    EXPECT_EQ(c.macTexts, (std::array<std::string, 6>{"00", "0c", "29", "ab", "cd", "ef"}));
    EXPECT_EQ(c.strVersion, "01.05");
    EXPECT_EQ(c.strOnlinePort, "6802");
    EXPECT_EQ(c.strMulticastPort, "5100");
    EXPECT_EQ(c.nConnectionWay, 1);
    EXPECT_EQ(c.strModel, "TV660");
    EXPECT_EQ(c.strSn, "SN-0042");
    EXPECT_EQ(c.strRights, "ALL");
    EXPECT_EQ(c.strName, "Bench7");
    EXPECT_EQ(c.factory, (CRecordDate{2023, 6, 15, 4}));
    EXPECT_EQ(c.maintenance, (CRecordDate{2024, 2, 29, 4}));
}

// Decoding and encoding again is not a plain copy of the record: only what the controls can hold
// survives, and everything else is taken from a new record.
TEST(InfoRecordControls, WritingBackKeepsTheFieldsButNotTheTestersOwnBytes) {
    const Record tester = TesterRecord();
    const Record written = EncodeControls(DecodeControls(tester));
    // The expectation begins as a new record and gets the tester's fields laid over it. Bytes
    // outside the two lists below must therefore come out as NewRecord sets them, for instance
    // byte 20, which lies between the first two ranges.
    Record expected = NewRecord();
    // Every field of the tester's record comes back ...
    for (auto [offset, width] : std::initializer_list<std::pair<std::size_t, std::size_t>>{
             {0, 20}, {21, 5}, {107, 5}, {115, 5}}) {
        std::copy_n(tester.begin() + offset, width, expected.begin() + offset);
    }
    // These texts can be compared byte for byte only because TesterRecord pads them with zeros; a
    // field padded with spaces would come back padded with zeros.
    for (auto [offset, width] :
         std::initializer_list<std::pair<std::size_t, std::size_t>>{{kOffModel, kModelWidth},
                                                                    {kOffSn, kSnWidth},
                                                                    {kOffRights, kRightsWidth},
                                                                    {kOffName, kNameWidth}}) {
        std::copy_n(tester.begin() + offset, width, expected.begin() + offset);
    }
    // ... while structure bytes, reserved ranges and the IP-change flag are a new record's.
    EXPECT_EQ(written, expected);
    // The named offsets are checked on their own too, which ties the constants to the values that
    // a new record holds there.
    EXPECT_EQ(written[kOffIpChange], 0);
    EXPECT_EQ(written[kOffStructure1], 0x38);
    EXPECT_EQ(written[kOffStructure2], 0x50);
    EXPECT_EQ(written[kOffStructure3], 0x18);
}

// One field changed in the tester's record, and what the controls show and what goes back.
struct RoundTripCase {
    const char* name;
    std::size_t offset;
    Bytes bytes;  // put at offset in the tester's record
    // Runs on the decoded controls before they are encoded again, so a failure shows which of the
    // two directions is wrong.
    std::function<void(const CInfoControls&)> checkShown;
    // Its size also sets how many bytes are compared. The content may differ from the bytes put
    // in, where showing a value loses part of it.
    Bytes written;  // expected at offset after writing back
};

class InfoRecordRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Each case changes one place in a fresh tester record, checks the controls decoded from it, then
// encodes those same controls and compares the bytes at that place.
TEST_P(InfoRecordRoundTrip, ShowsAndWritesBack) {
    const RoundTripCase& c = GetParam();
    Record r = TesterRecord();
    std::copy(c.bytes.begin(), c.bytes.end(), r.begin() + c.offset);
    const CInfoControls shown = DecodeControls(r);
    c.checkShown(shown);
    // Only the bytes at the case's offset are looked at here; the rest of a written record is
    // covered by the test above.
    EXPECT_EQ(Slice(EncodeControls(shown), c.offset, c.written.size()), c.written);
}

// Some values do not survive the trip. Port bytes 100 and 5 show as "10005", of which the first
// four characters are read back, giving 10 and 0. A connection way of 2 selects nothing and is
// written as 0xFF, and the rights bytes behind the first zero come back as zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, InfoRecordRoundTrip,
    testing::Values(
        RoundTripCase{"model_inner_space", kOffModel, FieldBytes("AB CD", 10, ' '),
                      [](const CInfoControls& s) { EXPECT_EQ(s.strModel, "ABCD"); },
                      FieldBytes("ABCD", 10, 0)},
        RoundTripCase{"serial_of_spaces", kOffSn, Bytes(40, ' '),
                      [](const CInfoControls& s) { EXPECT_EQ(s.strSn, " "); },
                      FieldBytes(" ", 40, 0)},
        RoundTripCase{"name_with_spaces", kOffName, FieldBytes("Bench 7 east", 32, ' '),
                      [](const CInfoControls& s) { EXPECT_EQ(s.strName, "Bench7east"); },
                      FieldBytes("Bench7east", 32, 0)},
        RoundTripCase{"online_port_three_digit_bytes", kOffOnlinePortHigh, Bytes{100, 5},
                      [](const CInfoControls& s) { EXPECT_EQ(s.strOnlinePort, "10005"); },
                      Bytes{10, 0}},
        RoundTripCase{"online_port_single_digits", kOffOnlinePortHigh, Bytes{0, 7},
                      [](const CInfoControls& s) { EXPECT_EQ(s.strOnlinePort, "0007"); },
                      Bytes{0, 7}},
        RoundTripCase{"multicast_port", kOffMulticastPortHigh, Bytes{99, 99},
                      [](const CInfoControls& s) { EXPECT_EQ(s.strMulticastPort, "9999"); },
                      Bytes{99, 99}},
        RoundTripCase{"connection_way_ff_selects_nothing", kOffConnectionWay, Bytes{0xFF},
                      [](const CInfoControls& s) { EXPECT_EQ(s.nConnectionWay, -1); }, Bytes{0xFF}},
        RoundTripCase{"connection_way_beyond_the_list", kOffConnectionWay, Bytes{2},
                      [](const CInfoControls& s) { EXPECT_EQ(s.nConnectionWay, -1); }, Bytes{0xFF}},
        RoundTripCase{"connection_way_tcp", kOffConnectionWay, Bytes{0},
                      [](const CInfoControls& s) { EXPECT_EQ(s.nConnectionWay, 0); }, Bytes{0}},
        RoundTripCase{"version_three_digits", kOffVersionMajor, Bytes{200, 100},
                      [](const CInfoControls& s) { EXPECT_EQ(s.strVersion, "200.100"); },
                      Bytes{200, 100}},
        RoundTripCase{"rights_binary_cut_at_zero", kOffRights,
                      Bytes{'R', 'W', 0, 'x', 'y', 0, 0, 0},
                      [](const CInfoControls& s) { EXPECT_EQ(s.strRights, "RW"); },
                      Bytes{'R', 'W', 0, 0, 0, 0, 0, 0}},
        RoundTripCase{"mac_bytes", kOffMac, Bytes{0xff, 0x00, 0x10, 0xa0, 0x0a, 0x01},
                      [](const CInfoControls& s) {
                          // Values below 16 keep their leading zero: 0x0a shows as "0a" and 0x00
                          // as "00".
                          EXPECT_EQ(s.macTexts, (std::array<std::string, 6>{"ff", "00", "10", "a0",
                                                                            "0a", "01"}));
                      },
                      Bytes{0xff, 0x00, 0x10, 0xa0, 0x0a, 0x01}},
        RoundTripCase{"invalid_factory_date_bytes", kOffFactoryDate, Bytes{0, 0, 13, 32, 9},
                      [](const CInfoControls& s) {
                          // Dates are carried without a check of the calendar: month 13 and day 32
                          // are shown as they stand and written back unchanged.
                          EXPECT_EQ(s.factory, (CRecordDate{0, 13, 32, 9}));
                      },
                      Bytes{0, 0, 13, 32, 9}}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Shared by the port and version tests. The fallback matters to ports only; version cases leave it
// at zero and do not pass it on.
struct TextFieldCase {
    const char* name;
    std::string text;
    std::array<std::uint8_t, 2> fallback;
    std::array<std::uint8_t, 2> expected;
};

// Four characters are needed before a port text counts: "680" gives the fallback 2 and 68, while
// "6802" is split into 68 and 02. Further characters are ignored, and a pair that is not digits
// gives 0, as "ab12" becomes 0 and 12.
TEST(InfoRecordControls, PortTextsOfThreeCharactersOrFewerKeepTheDefault) {
    const TextFieldCase cases[] = {
        {"empty", "", {2, 68}, {2, 68}},
        {"three_characters", "680", {2, 68}, {2, 68}},
        {"four_characters", "6802", {2, 68}, {68, 2}},
        {"five_characters_uses_the_first_four", "10005", {2, 68}, {10, 0}},
        {"non_digits_read_as_zero", "ab12", {2, 68}, {0, 12}},
        {"multicast_default", "51", {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParsePort(c.text, c.fallback), c.expected);
    }
}

// Each part is reduced to its low eight bits: 257 becomes 1 and 300 becomes 44. Reading a part
// stops at the first character that is no digit, and a text without a dot leaves the minor number
// 0.
TEST(InfoRecordControls, VersionTextsWithAndWithoutADot) {
    const TextFieldCase cases[] = {
        {"dotted", "01.05", {}, {1, 5}},
        {"no_dot_whole_text_is_major", "7", {}, {7, 0}},
        {"empty", "", {}, {0, 0}},
        {"low_eight_bits", "257.300", {}, {1, 44}},
        {"digits_then_text", "3a.4b", {}, {3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseVersion(c.text), c.expected);
    }
}

TEST(InfoRecordControls, MacTextsAreHexadecimalLowEightBits) {
    CInfoControls c;
    // "1ff" keeps only its low byte 0xff, texts without a hexadecimal digit give 0, and a "0x"
    // prefix or an upper-case digit is accepted.
    c.macTexts = {"1ff", "", "zz", "0x10", "A", "7f"};
    const Record r = EncodeControls(c);
    EXPECT_EQ(Slice(r, kOffMac, 6), (Bytes{0xff, 0x00, 0x00, 0x10, 0x0a, 0x7f}));
}

// The reverse of the 0xFF round-trip case: the selection for "none" has its own byte and must not
// be confused with 0, which is a real choice in the list.
TEST(InfoRecordControls, NoConnectionWayIsWrittenAsFF) {
    CInfoControls c;
    c.nConnectionWay = kNoConnectionWay;
    EXPECT_EQ(EncodeControls(c)[kOffConnectionWay], 0xFF);
}

// The year is split at the hundreds, so 1999 becomes 19 and 99. The date of all zeros has to
// survive as well, since it is what an empty field decodes to.
TEST(InfoRecordDates, EncodeAndDecodeArePaired) {
    const CRecordDate dates[] = {
        {2024, 2, 29, 4}, {1999, 12, 31, 5}, {1601, 1, 1, 1}, {0, 0, 0, 0}};
    for (const auto& d : dates) {
        SCOPED_TRACE(d.nYear);
        std::array<std::uint8_t, kDateWidth> field{};
        EncodeDate(field, d);
        EXPECT_EQ(DecodeDate(field), d);
    }
    // A round trip alone would also pass if both directions shared the same wrong byte order, so
    // the stored bytes are fixed here too.
    std::array<std::uint8_t, kDateWidth> field{};
    EncodeDate(field, {2024, 2, 29, 4});
    EXPECT_EQ(field, (std::array<std::uint8_t, kDateWidth>{20, 24, 2, 29, 4}));
}

// DecodeControls takes what lies beyond the end of the buffer as zeros. Twenty bytes still hold
// the address but stop before the online port at byte 21, which then shows as "0000".
TEST(InfoRecordControls, AShortBufferReadsAsZeros) {
    const Record full = TesterRecord();
    const Bytes shortAnswer(full.begin(), full.begin() + 20);
    const CInfoControls c = DecodeControls(shortAnswer);
    EXPECT_EQ(c.ip, (std::array<std::uint8_t, 4>{192, 168, 1, 50}));
    EXPECT_EQ(c.strOnlinePort, "0000");
    EXPECT_EQ(c.strName, "");
    EXPECT_EQ(c.factory, (CRecordDate{}));
}

// ---- exchanges ----

Bytes ToBytes(const Record& r) {
    return Bytes(r.begin(), r.end());
}

// ReadRecord does the whole exchange: it connects, sends the request, takes the answer and has
// closed the channel by the time it returns.
TEST(InfoRecordExchange, ReadSendsTheReadFrameAndTakesTheAnswer) {
    faketester::CFakeTester tester;
    tester.SetRecord(ToBytes(TesterRecord()));
    CTesterChannel channel(tester.Port());
    Record got{};
    ASSERT_TRUE(ReadRecord(channel, "127.0.0.1", &got));
    EXPECT_EQ(got, TesterRecord());
    EXPECT_FALSE(channel.IsConnected());
    // The count is checked before the first frame is used, as indexing an empty list would be
    // undefined.
    ASSERT_EQ(tester.Frames().size(), 1u);
    EXPECT_EQ(tester.Frames()[0], (Bytes{0x35, 0xCC, 0xCC}));
}

// A short answer is no record: its zeros would be shown, and written back, as the tester's values.
TEST(InfoRecordExchange, OnlyAWholeAnswerIsARecord) {
    struct Case {
        const char* name;
        faketester::Mode mode;
    };
    const Case cases[] = {
        {"one_byte_short", faketester::Mode::AnswerShort},
        {"no_answer", faketester::Mode::NeverAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        faketester::CFakeTester tester(c.mode);
        tester.SetRecord(Bytes(256, 0x77));
        CTesterChannel channel(tester.Port());
        Record before{};
        // Neither zeros nor the tester's 0x77, so any byte written to the output on the way to a
        // failure can be seen.
        before.fill(0x11);
        Record got = before;
        EXPECT_FALSE(ReadRecord(channel, "127.0.0.1", &got));
        // A failed read leaves the caller's record as it was; copying part of an answer before its
        // length is known would break this.
        EXPECT_EQ(got, before);
        EXPECT_FALSE(channel.IsConnected());
    }
}

TEST(InfoRecordExchange, NoTesterMeansNothingReadOrWritten) {
    // Declared outside the block because the number is needed after the fake tester that supplied
    // it has ended.
    std::uint16_t port = 0;
    {
        faketester::CFakeTester gone;  // a port that nobody listens on afterwards
        port = gone.Port();
    }
    CTesterChannel channel(port);
    Record got = TesterRecord();
    EXPECT_FALSE(ReadRecord(channel, "127.0.0.1", &got));
    // As with a short answer, failing to connect must leave the output record alone.
    EXPECT_EQ(got, TesterRecord());
    EXPECT_FALSE(WriteRecord(channel, "127.0.0.1", NewRecord()));
}

TEST(InfoRecordExchange, WriteSendsCodeAndRecordInOneFrame) {
    faketester::CFakeTester tester;
    CTesterChannel channel(tester.Port());
    const Record r = TesterRecord();
    ASSERT_TRUE(WriteRecord(channel, "127.0.0.1", r));
    EXPECT_FALSE(channel.IsConnected());
    // A write has no answer to wait for, so it can return before the fake tester has read the
    // frame; looking at the frames at once would be a race.
    ASSERT_TRUE(tester.WaitFrames(1));
    // The code byte and the record must arrive joined, with the code first, and not as two frames.
    Bytes expected{0x34};
    expected.insert(expected.end(), r.begin(), r.end());
    EXPECT_EQ(tester.Frames()[0], expected);
}

// A record cut short is not written: the tester would read the rest of its stream as the start
// of the next frame. The tester here never reads, so records go out until its window is full
// and the last one can go out only in part.
TEST(InfoRecordExchange, OnlyAWholeRecordSentCountsAsWritten) {
    faketester::CFakeTester tester(faketester::Mode::NeverRead);
    CTesterChannel channel(tester.Port());
    // Connected by hand because SendRecord works on an open channel and is called many times,
    // whereas WriteRecord leaves the channel closed after one record.
    ASSERT_TRUE(channel.Connect("127.0.0.1", true));
    const Record r = TesterRecord();
    int nSent = 0;
    bool bFailed = false;
    // The upper bound ends the test even if no send ever fails; bFailed then stays false and the
    // check after the loop reports it.
    for (int i = 0; i < 100000 && !bFailed; ++i) {
        if (!SendRecord(channel, r)) {
            bFailed = true;
            break;
        }
        ++nSent;
        // Sent whole: the channel stays open for the next frame.
        if (!channel.IsConnected()) {
            ADD_FAILURE() << "record " << nSent << " counted as sent but went out only in part";
            break;
        }
    }
    EXPECT_TRUE(bFailed);
    // At least one record went out whole, so the failure came from the full window and not from a
    // channel that never worked.
    EXPECT_GT(nSent, 0);
    // After a partial send the channel has to be closed, or a later frame would follow the
    // unfinished record on the same stream.
    EXPECT_FALSE(channel.IsConnected());
}

// ---- the consent question and the default list ----

TEST(InfoRecordAddressChange, ConsentIsAskedOnlyForAPlaceholderMovingOffTheFactoryAddresses) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 6> mac;
        const char* newIp;
        bool expected;
    };
    // Three leading bytes of 0x11 make a MAC a placeholder, whatever the last three are; 11 11 12
    // is not one. Moving to one of the two factory addresses needs no consent even then, so both
    // conditions must hold for the question to be asked.
    const Case cases[] = {
        {"placeholder_to_other", {0x11, 0x11, 0x11, 0x11, 0x11, 0x85}, "192.168.1.60", true},
        {"placeholder_prefix_only", {0x11, 0x11, 0x11, 0, 0, 0}, "10.0.0.5", true},
        {"placeholder_to_153", {0x11, 0x11, 0x11, 0x11, 0x11, 0x85}, "192.168.1.153", false},
        {"placeholder_to_133", {0x11, 0x11, 0x11, 0x11, 0x11, 0x85}, "192.168.1.133", false},
        {"real_mac", {0x00, 0x0c, 0x29, 1, 2, 3}, "192.168.1.60", false},
        {"two_placeholder_bytes", {0x11, 0x11, 0x12, 1, 2, 3}, "192.168.1.60", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NeedsConsentForAddressChange(c.mac, c.newIp), c.expected);
    }
}

}  // namespace
