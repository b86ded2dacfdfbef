// Property: every command-channel frame has its code, count, word address, marks and data at the
// fixed offsets of the tester protocol, big-endian, zero filler; each decoder accepts exactly what
// its encoder makes and refuses anything else; transfers are cut into the right frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/CommandFrames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Expected frames built by hand from the protocol table, not from the encoders.
Bytes Expected407(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    // Starting from all zeros means a case lists just its non-zero bytes, and a stray byte
    // anywhere else in the encoder's frame still fails the comparison. The offsets are not
    // checked, so each must stay below 407.
    Bytes f(407, 0x00);
    for (auto [at, v] : bytes)
        f[at] = v;
    return f;
}

// Copies the bytes into an owned vector while the argument is still alive, so a row can keep the
// result of a temporary, and frames of 3, 257 and 407 bytes share one type.
Bytes ToBytes(std::span<const std::uint8_t> s) {
    return Bytes(s.begin(), s.end());
}

struct EncodeCase {
    const char* name;
    Bytes actual;
    Bytes expected;
};

// The payload counts up from 1, so the first data byte differs from the zero filler and a shift by
// one shows. Values wrap at 256: index 254 holds 255, index 255 holds 0, index 256 holds 1.
Bytes WriteWithData(std::uint16_t word, std::size_t n) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i)
        data[i] = static_cast<std::uint8_t>(i + 1);
    return ToBytes(frames::EncodeWriteMemory(word, data));
}

// Count and word address go in high byte first: n = 400 gives 0x01 0x90, word 0x1234 gives 0x12
// 0x34. The count field takes n as passed, so a caller expecting a cut transfer must pass 400
// itself.
Bytes ExpectedWrite(std::uint16_t word, std::size_t n) {
    Bytes f(407, 0x00);
    f[0] = 0x61;
    f[1] = static_cast<std::uint8_t>(n >> 8);
    f[2] = static_cast<std::uint8_t>(n);
    f[3] = static_cast<std::uint8_t>(word >> 8);
    f[4] = static_cast<std::uint8_t>(word);
    // The bound of 400 keeps the last data byte at offset 404, just before the two marks.
    for (std::size_t i = 0; i < n && i < 400; ++i)
        f[5 + i] = static_cast<std::uint8_t>(i + 1);
    f[405] = 0xCC;
    f[406] = 0xCC;
    return f;
}

// Compares whole frames, filler included. The sizes are asserted first because the byte loop
// indexes both vectors, and a mismatch is then reported with its offset.
TEST(CommandFrames, EncodersPutEveryByteAtItsOffset) {
    std::array<std::uint8_t, 256> record{};
    // Descending values 255 to 0 occur once each, so a swapped or shifted record byte cannot go
    // unnoticed.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(255 - i);
    Bytes writeRecord{0x34};
    writeRecord.insert(writeRecord.end(), record.begin(), record.end());

    // In the over-400 row, 450 bytes go in but the expected header says 400, so count and data
    // must be cut together.
    const EncodeCase cases[] = {
        {"write_empty_at_8192", WriteWithData(8192, 0), ExpectedWrite(8192, 0)},
        {"write_two_at_127", ToBytes(frames::EncodeWriteMemory(127, Bytes{0x20, 0x00})),
         Expected407({{0, 0x61}, {2, 2}, {4, 127}, {5, 0x20}, {405, 0xCC}, {406, 0xCC}})},
        {"write_full_chunk", WriteWithData(0x1234, 400), ExpectedWrite(0x1234, 400)},
        {"write_over_400_takes_400", WriteWithData(128, 450), ExpectedWrite(128, 400)},
        {"read_word_128", ToBytes(frames::EncodeReadMemory(2, 128)),
         Expected407({{0, 0x33}, {2, 2}, {4, 128}, {5, 0x0A}})},
        {"read_big_address", ToBytes(frames::EncodeReadMemory(400, 0xABCD)),
         Expected407({{0, 0x33}, {1, 0x01}, {2, 0x90}, {3, 0xAB}, {4, 0xCD}, {5, 0x0A}})},
        {"control_colon", ToBytes(frames::EncodeControl(':')), Expected407({{0, 0x3A}})},
        {"control_zero", ToBytes(frames::EncodeControl('0')), Expected407({{0, 0x30}})},
        {"read_record", ToBytes(frames::EncodeReadRecord()), Bytes{0x35, 0xCC, 0xCC}},
        {"write_record", ToBytes(frames::EncodeWriteRecord(record)), writeRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.actual.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            ASSERT_EQ(c.actual[i], c.expected[i]) << "byte " << i;
    }
}

TEST(CommandFrames, DecodersReturnWhatTheEncodersPut) {
    // An odd length shows that the decoder returns exactly count bytes, neither rounded up to a
    // word nor padded to 400.
    Bytes data{9, 8, 7, 6, 5};
    auto w = frames::DecodeWriteMemory(frames::EncodeWriteMemory(8192, data));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->count, 5);
    EXPECT_EQ(w->wordAddress, 8192);
    EXPECT_EQ(w->data, data);

    auto r = frames::DecodeReadMemory(frames::EncodeReadMemory(2, 1029));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->count, 2);
    EXPECT_EQ(r->wordAddress, 1029);

    EXPECT_EQ(frames::DecodeControl(frames::EncodeControl(':')), std::optional<std::uint8_t>(':'));
    EXPECT_EQ(frames::DecodeControl(frames::EncodeControl('0')), std::optional<std::uint8_t>('0'));
    EXPECT_TRUE(frames::IsReadRecord(frames::EncodeReadRecord()));

    // Marking the first and last byte reveals a record copied one position off at either end.
    std::array<std::uint8_t, 256> record{};
    record[0] = 192;
    record[255] = 0x7F;
    auto rec = frames::DecodeWriteRecord(frames::EncodeWriteRecord(record));
    ASSERT_TRUE(rec);
    EXPECT_EQ(*rec, record);
}

// The damaged frames are valid ones with a single change, so a refusal can be traced to that one
// rule.
TEST(CommandFrames, DecodersRefuseFramesTheyDoNotOwn) {
    Bytes goodWrite = ToBytes(frames::EncodeWriteMemory(1, Bytes{1, 2}));
    Bytes goodRead = ToBytes(frames::EncodeReadMemory(2, 128));

    Bytes shortWrite(goodWrite.begin(), goodWrite.end() - 1);
    Bytes badTrailer = goodWrite;
    badTrailer[406] = 0x00;
    // One byte over the limit, with the marks left intact so that the count alone is wrong.
    Bytes countTooBig = goodWrite;
    countTooBig[1] = 0x01;
    countTooBig[2] = 0x91;  // 401
    Bytes readWithoutMark = goodRead;
    readWithoutMark[5] = 0x00;
    Bytes readRecordBadTail{0x35, 0xCC, 0x00};

    // The decoders run while the table is built, so each row keeps just the verdict. The two
    // record rows split the conditions: 256 bytes with the right code, then 257 bytes with the
    // wrong one.
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"write_one_byte_short", frames::DecodeWriteMemory(shortWrite).has_value()},
        {"write_bad_trailer", frames::DecodeWriteMemory(badTrailer).has_value()},
        {"write_count_over_400", frames::DecodeWriteMemory(countTooBig).has_value()},
        {"write_given_a_read", frames::DecodeWriteMemory(goodRead).has_value()},
        {"read_without_mark", frames::DecodeReadMemory(readWithoutMark).has_value()},
        {"read_given_a_write", frames::DecodeReadMemory(goodWrite).has_value()},
        {"control_given_a_write", frames::DecodeControl(goodWrite).has_value()},
        {"control_empty", frames::DecodeControl(Bytes{}).has_value()},
        {"read_record_bad_tail", frames::IsReadRecord(readRecordBadTail)},
        {"write_record_short", frames::DecodeWriteRecord(Bytes(256, 0x34)).has_value()},
        {"write_record_wrong_code", frames::DecodeWriteRecord(Bytes(257, 0x35)).has_value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.accepted);
    }
}

// A lone byte counts as the high one: {0x12} reads as 0x1200, not 0x12.
TEST(CommandFrames, StatusWordIsHighByteFirstAndMissingBytesAreZero) {
    struct Case {
        const char* name;
        Bytes answer;
        std::uint16_t value;
    } cases[] = {
        {"full", {0x00, 0x8F}, 143},
        {"high_byte_first", {0x20, 0x00}, 0x2000},
        {"short_answer", {0x12}, 0x1200},
        {"no_answer", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frames::DecodeStatusWord(c.answer), c.value);
    }
    auto enc = frames::EncodeStatusWord(0x2000);
    EXPECT_EQ(frames::DecodeStatusWord(enc), 0x2000);
}

// Offsets and counts are in bytes but addresses in 16-bit words, so each chunk's address is the
// start plus offset / 2: 1000 bytes from word 10 give 10, 210 and 410, the last with 200 bytes.
// Zero bytes still make one chunk.
TEST(CommandFrames, TransfersAreCutInto400ByteFramesAtHalfTheOffsetInWords) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::uint16_t word;
        std::vector<frames::Chunk> chunks;
    } cases[] = {
        {"zero_bytes_is_one_empty_frame", 0, 8192, {{0, 0, 8192}}},
        {"one_frame", 2, 127, {{0, 2, 127}}},
        {"exactly_400", 400, 128, {{0, 400, 128}}},
        {"401_bytes", 401, 128, {{0, 400, 128}, {400, 1, 328}}},
        {"1000_bytes", 1000, 10, {{0, 400, 10}, {400, 400, 210}, {800, 200, 410}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = frames::PlanChunks(c.bytes, c.word);
        ASSERT_EQ(got.size(), c.chunks.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].offset, c.chunks[i].offset) << i;
            EXPECT_EQ(got[i].count, c.chunks[i].count) << i;
            EXPECT_EQ(got[i].wordAddress, c.chunks[i].wordAddress) << i;
        }
    }
}

}  // namespace
