// Property: the search request frame is byte-exact (layout, RFC 791 and RFC 768 checksums as an
// independent computation and a third-party encoder give them), request fields persist between
// requests as the exchange requires, and request and reply codecs invert each other.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/SearchFrames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Two digits make one byte, so "0a" becomes 10. An odd last digit is dropped, because the loop
// needs a full pair.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Plain RFC 1071 sum written apart from the program's: 32-bit accumulation, folded at the end.
std::uint32_t Sum16(const std::uint8_t* p, std::size_t n) {
    // Bytes at even positions are the high halves of 16-bit words: C0 A8 adds 0xC0A8. Positions
    // count from p, so p must point to the start of a word. The 32 bits hold the carries of these
    // short ranges without overflow.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += (i % 2 == 0) ? p[i] * 256u : p[i];
    return sum;
}
std::uint16_t Fold(std::uint32_t sum) {
    // One pass may carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}
// The UDP checksum a receiver verifies: pseudo-header + UDP header + data, including the sent
// checksum, folds to 0xFFFF.
std::uint16_t UdpVerifySum(const search::FrameBytes& f) {
    // The Ethernet header takes 14 bytes and the IPv4 header 20, so the UDP header starts at 34
    // and the two addresses fill the 8 bytes before it.
    std::uint32_t sum = Sum16(&f[26], 8);  // source and destination address
    sum += 17;                             // zero byte and protocol
    sum += 40;                             // UDP length
    // 8 bytes of UDP header and 32 of data. The sent checksum at 40 and 41 is among them, which is
    // what brings a correct sum to 0xFFFF.
    sum += Sum16(&f[34], 40);
    return Fold(sum);
}

// The payload is 64 hex digits for 32 bytes. The frame is 148 digits for 74 bytes: 14 Ethernet, 20
// IPv4, 8 UDP and the payload.
struct KnownFrame {
    const char* name;
    search::Mac mac;
    search::Ip ip;
    std::string payloadHex;
    std::string frameHex;  // computed by a third-party packet library
};

class SearchFrameKnownAnswer : public ::testing::TestWithParam<KnownFrame> {};

TEST_P(SearchFrameKnownAnswer, MatchesReferenceEncoder) {
    const KnownFrame& c = GetParam();
    Bytes payload = FromHex(c.payloadHex);
    // Has to stop the test on a mismatch: the fixed-size span below takes 32 bytes from the
    // pointer whatever the vector really holds.
    ASSERT_EQ(payload.size(), 32u);
    search::FrameBytes f = search::BuildSearchFrame(
        c.mac, c.ip, std::span<const std::uint8_t, 32>(payload.data(), 32));
    EXPECT_EQ(Bytes(f.begin(), f.end()), FromHex(c.frameHex));
}

// One case for each request type: the byte before the last of the payload is 00 in the query and
// 03 in the set-address request.
INSTANTIATE_TEST_SUITE_P(
    Frames, SearchFrameKnownAnswer,
    ::testing::Values(
        KnownFrame{"Query",
                   {0x02, 0, 0, 0, 0, 0x01},
                   {192, 168, 1, 5},
                   "544f4c564152534541524348c0a8018500000000000000000011223344550001",
                   "01005e0000fc02000000000108004500003cbb14400001111bf3c0a80105e00000fc0f4b13ec"
                   "0028571d544f4c564152534541524348c0a8018500000000000000000011223344550001"},
        KnownFrame{"SetAddress",
                   {0x02, 0, 0, 0, 0, 0x01},
                   {10, 0, 0, 5},
                   "544f4c5641525345415243480a000002ff0000000a000001a45e600102030301",
                   "01005e0000fc02000000000108004500003cbb1440000111d39b0a000005e00000fc0f4b13ec"
                   "00281b26544f4c5641525345415243480a000002ff0000000a000001a45e600102030301"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FrameCase {
    const char* name;
    search::Mac mac;
    search::Ip ip;
    std::uint8_t fill;  // payload bytes after the magic
};

class SearchFrameLayout : public ::testing::TestWithParam<FrameCase> {};

TEST_P(SearchFrameLayout, FieldsAndChecksumsVerify) {
    const FrameCase& c = GetParam();
    search::RequestBytes payload = search::InitialRequestBytes();
    // Starts at 12 to leave the magic alone. The sum wraps to a byte: with fill 0xF0, position 16
    // gives 0x100 and is stored as 0.
    for (std::size_t i = 12; i < 32; ++i)
        payload[i] = static_cast<std::uint8_t>(c.fill + i);
    search::FrameBytes f = search::BuildSearchFrame(c.mac, c.ip, payload);

    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes({0x01, 0x00, 0x5E, 0x00, 0x00, 0xFC}));
    EXPECT_EQ(Bytes(f.begin() + 6, f.begin() + 12), Bytes(c.mac.begin(), c.mac.end()));
    // EtherType IPv4, a header of five 32-bit words, total length 0x003C = 60 (20 + 8 + 32), the
    // fixed identification, the don't-fragment flag, time to live 1 and protocol 17 for UDP. The
    // header checksum that follows depends on the source address and is verified apart.
    EXPECT_EQ(Bytes(f.begin() + 12, f.begin() + 24),
              Bytes({0x08, 0x00, 0x45, 0x00, 0x00, 0x3C, 0xBB, 0x14, 0x40, 0x00, 1, 17}));
    EXPECT_EQ(Bytes(f.begin() + 26, f.begin() + 30), Bytes(c.ip.begin(), c.ip.end()));
    EXPECT_EQ(Bytes(f.begin() + 30, f.begin() + 34), Bytes({224, 0, 0, 252}));
    EXPECT_EQ(Bytes(f.begin() + 34, f.begin() + 40),
              Bytes({0x0F, 0x4B, 0x13, 0xEC, 0x00, 0x28}));  // 3915, 5100, length 40
    EXPECT_EQ(Bytes(f.begin() + 42, f.end()), Bytes(payload.begin(), payload.end()));

    // For PrivateAddress the ten header words, checksum included, add up to 0x2FFFD, which folds
    // to 0xFFFD + 2 = 0xFFFF.
    EXPECT_EQ(Fold(Sum16(&f[14], 20)), 0xFFFF) << "IPv4 header checksum";
    EXPECT_NE(f[40] | f[41], 0) << "a computed UDP checksum is never sent as zero";
    EXPECT_EQ(UdpVerifySum(f), 0xFFFF) << "UDP checksum with pseudo-header";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SearchFrameLayout,
    ::testing::Values(
        FrameCase{"PrivateAddress", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {192, 168, 1, 5}, 0x00},
        FrameCase{
            "HighBytesCarry", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {255, 255, 255, 254}, 0xF0},
        FrameCase{"NoAddressYet", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, {0, 0, 0, 0}, 0x55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchFrame, ComputedZeroUdpChecksumIsSentAsAllOnes) {
    // Look for a payload whose UDP checksum computes to zero, with the independent sum.
    const search::Mac mac{0x02, 0, 0, 0, 0, 0x01};
    const search::Ip ip{10, 0, 0, 5};
    search::RequestBytes payload = search::InitialRequestBytes();
    bool found = false;
    // The last payload word runs through all 65536 values, so the ones' complement sum takes each
    // possible value and one of them must make the checksum zero.
    for (unsigned v = 0; v < 0x10000 && !found; ++v) {
        payload[30] = static_cast<std::uint8_t>(v >> 8);
        payload[31] = static_cast<std::uint8_t>(v);
        search::FrameBytes probe = search::BuildSearchFrame(mac, ip, payload);
        // With the sent checksum cleared, the sum covers just what the checksum is computed from,
        // so its complement is the computed checksum.
        probe[40] = probe[41] = 0;
        // The cast is needed because ~ works on int: the complement of 0xFFFF is 0xFFFF0000 there
        // and becomes zero only when cut to 16 bits.
        found = static_cast<std::uint16_t>(~UdpVerifySum(probe)) == 0;
    }
    ASSERT_TRUE(found);
    // The loop ends before another value is written, so the payload still holds the word that was
    // found.
    search::FrameBytes f = search::BuildSearchFrame(mac, ip, payload);
    EXPECT_EQ(f[40], 0xFF);
    EXPECT_EQ(f[41], 0xFF);
}

// ---- request fields ----

TEST(SearchRequestFields, QueryKeepsMaskAndGatewayOfLastSetAddress) {
    search::RequestBytes b = search::InitialRequestBytes();
    EXPECT_EQ(std::string(b.begin(), b.begin() + 12), "TOLVARSEARCH");
    ASSERT_TRUE(search::WriteSetAddressFields(b, {1, 2, 3, 4, 5, 6}, {10, 0, 0, 2}, {255, 0, 0, 0},
                                              {10, 0, 0, 1}));
    b[31] = 7;
    // Kept for comparison: the query written next must leave the mask and gateway bytes as they
    // are here.
    const search::RequestBytes afterSet = b;
    EXPECT_EQ(b[30], 3);
    EXPECT_EQ(b[31], 7) << "type 3 leaves the mode byte";

    search::WriteQueryFields(b, {192, 168, 1, 133}, {0xA, 0xB, 0xC, 0xD, 0xE, 0xF}, 1);
    EXPECT_EQ(Bytes(b.begin() + 12, b.begin() + 16), Bytes({192, 168, 1, 133}));
    EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 24),
              Bytes(afterSet.begin() + 16, afterSet.begin() + 24));
    EXPECT_EQ(Bytes(b.begin() + 24, b.begin() + 30), Bytes({0xA, 0xB, 0xC, 0xD, 0xE, 0xF}));
    EXPECT_EQ(b[30], 0);
    EXPECT_EQ(b[31], 1);
}

struct SetAddressCase {
    const char* name;
    search::Ip newIp;
    bool written;
};

class SetAddressCondition : public ::testing::TestWithParam<SetAddressCase> {};

TEST_P(SetAddressCondition, WrittenOnlyWithAnAddress) {
    const SetAddressCase& c = GetParam();
    search::RequestBytes b = search::InitialRequestBytes();
    // Fills the block with other values first, so that bytes left alone can be told from bytes
    // written.
    search::WriteQueryFields(b, {9, 9, 9, 9}, {8, 8, 8, 8, 8, 8}, 1);
    const search::RequestBytes before = b;
    EXPECT_EQ(search::WriteSetAddressFields(b, {1, 2, 3, 4, 5, 6}, c.newIp, {255, 255, 0, 0},
                                            {7, 7, 7, 7}),
              c.written);
    if (!c.written) {
        // A refusal leaves the entire block as it was, with no field half written.
        EXPECT_EQ(b, before);
        return;
    }
    search::RequestBytes expected = before;
    std::copy(c.newIp.begin(), c.newIp.end(), expected.begin() + 12);
    // Mask, gateway, hardware address and type 3, in the order they lie from byte 16 to 30. Byte
    // 31 is not among them and must keep the mode 1 of the query before.
    const Bytes rest{255, 255, 0, 0, 7, 7, 7, 7, 1, 2, 3, 4, 5, 6, 3};
    std::copy(rest.begin(), rest.end(), expected.begin() + 16);
    EXPECT_EQ(b, expected);
}

INSTANTIATE_TEST_SUITE_P(Addresses, SetAddressCondition,
                         ::testing::Values(SetAddressCase{"Ordinary", {10, 0, 0, 2}, true},
                                           SetAddressCase{"FirstByteZero", {0, 5, 0, 2}, true},
                                           SetAddressCase{"StartsZeroZero", {0, 0, 1, 2}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchRequestCodec, RoundTripsAndRejectsForeignBytes) {
    search::SearchRequest r;
    // The fields hold different values, so a codec that swapped two of them would fail here.
    r.address = {10, 1, 2, 3};
    r.mask = {255, 255, 255, 0};
    r.gateway = {10, 1, 2, 1};
    r.mac = {1, 2, 3, 4, 5, 6};
    r.type = search::SEARCH_SET_ADDRESS;
    r.mode = 9;
    search::RequestBytes b = search::EncodeSearchRequest(r);
    auto back = search::DecodeSearchRequest(b);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->address, r.address);
    EXPECT_EQ(back->mask, r.mask);
    EXPECT_EQ(back->gateway, r.gateway);
    EXPECT_EQ(back->mac, r.mac);
    EXPECT_EQ(back->type, r.type);
    EXPECT_EQ(back->mode, r.mode);

    // One byte short of the full request is enough to be refused.
    EXPECT_FALSE(search::DecodeSearchRequest(std::span<const std::uint8_t>(b.data(), 31)));
    // A single wrong byte in the magic makes the block foreign, although its length is right.
    b[0] = 'X';
    EXPECT_FALSE(search::DecodeSearchRequest(b));
}

// ---- reply ----

TEST(SearchReplyCodec, RoundTripsAtTheDocumentedOffsets) {
    search::SearchReply r;
    r.address = {192, 168, 1, 133};
    r.status = 0x11;
    r.mask = {255, 255, 0, 0};
    r.gateway = {192, 168, 1, 1};
    r.mac = {0xA4, 0x5E, 0x60, 1, 2, 3};
    r.serial = "AB123";
    r.model = "ZX-600";
    r.name = "Bench 4";
    search::ReplyBytes b = search::EncodeSearchReply(r);

    // The request's two words in reverse order, which tells a reply from a request.
    EXPECT_EQ(std::string(b.begin(), b.begin() + 12), "SEARCHTOLVAR");
    EXPECT_EQ(b[22], 0x11);
    EXPECT_EQ(Bytes(b.begin() + 23, b.begin() + 27), Bytes({255, 255, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 72, b.begin() + 76), Bytes({192, 168, 1, 1}));
    EXPECT_EQ(Bytes(b.begin() + 76, b.begin() + 82), Bytes({0xA4, 0x5E, 0x60, 1, 2, 3}));
    // The serial takes 10 bytes and the name below 32, both filled up with spaces: "AB123" gets 5
    // and "Bench 4" gets 25. Decoding removes the filling again, so the texts come back as they
    // were set.
    EXPECT_EQ(std::string(b.begin() + 121, b.begin() + 131), "AB123     ");
    EXPECT_EQ(std::string(b.begin() + 225, b.begin() + 257), "Bench 4" + std::string(25, ' '));

    search::SearchReply back = search::DecodeSearchReply(b);
    EXPECT_EQ(back.address, r.address);
    EXPECT_EQ(back.status, r.status);
    EXPECT_EQ(back.mask, r.mask);
    EXPECT_EQ(back.gateway, r.gateway);
    EXPECT_EQ(back.mac, r.mac);
    EXPECT_EQ(back.serial, r.serial);
    EXPECT_EQ(back.model, r.model);
    EXPECT_EQ(back.name, r.name);
}

TEST(SearchReplyCodec, LongTextsAreCutToTheirFields) {
    search::SearchReply r;
    r.serial = "0123456789ABCDEF";
    search::ReplyBytes b = search::EncodeSearchReply(r);
    EXPECT_EQ(search::DecodeSearchReply(b).serial, "0123456789");
    // The model is empty in this reply, so its first byte is filling. A serial running over its 10
    // bytes would have put 'A' here.
    EXPECT_EQ(b[131], ' ') << "the model field starts untouched by the serial";
}

TEST(SearchReplyCodec, ShortReplyReadsMissingFieldsAsZero) {
    search::SearchReply r;
    r.mask = {255, 255, 255, 0};
    r.serial = "SN";
    search::ReplyBytes full = search::EncodeSearchReply(r);
    search::SearchReply back =
        search::DecodeSearchReply(std::span<const std::uint8_t>(full.data(), 60));
    EXPECT_EQ(back.mask, (search::Ip{255, 255, 255, 0}));
    EXPECT_EQ(back.gateway, (search::Ip{}));
    EXPECT_EQ(back.mac, (search::Mac{}));
    EXPECT_EQ(back.serial, "");
    EXPECT_EQ(back.name, "");
}

}  // namespace
