// Property: tester-sim's wire codecs put every field at its documented offset, each decoder reads
// back what its encoder wrote, and decoders refuse input that is short, foreign or corrupt.

#include "SimWire.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tsim;

// value() throws when the text does not parse, so a mistyped hex literal fails its test at once
// instead of feeding in wrong bytes.
Bytes Hex(std::string_view hex) {
    return FromHex(hex).value();
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// ---- addresses and small helpers -----------------------------------------------------------

struct SIpCase {
    const char* szName;
    const char* szText;
    bool bValid;
    // Rows with bValid false leave this empty, because the test reads it only after a successful
    // parse.
    Ipv4 ip;
};

class Ipv4Parse : public testing::TestWithParam<SIpCase> {};

TEST_P(Ipv4Parse, AcceptsOnlyPlainDottedQuads) {
    auto parsed = ParseIpv4(GetParam().szText);
    // ASSERT rather than EXPECT: if acceptance itself is wrong, comparing values would only add
    // noise.
    ASSERT_EQ(parsed.has_value(), GetParam().bValid);
    if (parsed) {
        EXPECT_EQ(*parsed, GetParam().ip);
        // Formatting must give back the exact input, so an accepted text is also the one canonical
        // spelling of its address.
        EXPECT_EQ(FormatIpv4(*parsed), GetParam().szText);
    }
}

// The boundary rows are 255 against 256 and three or five parts against four. LongPart is worth 4,
// which is in range, so it is refused for its spelling and not its value. The lambda turns szName
// into the test name, so names must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Texts, Ipv4Parse,
    testing::Values(
        SIpCase{"Plain", "192.168.1.133", true, {192, 168, 1, 133}},
        SIpCase{"Zeros", "0.0.0.0", true, {0, 0, 0, 0}},
        SIpCase{"Top", "255.255.255.255", true, {255, 255, 255, 255}},
        SIpCase{"PartAbove255", "192.168.1.256", false, {}},
        SIpCase{"ThreeParts", "192.168.1", false, {}}, SIpCase{"FiveParts", "1.2.3.4.5", false, {}},
        SIpCase{"TrailingDot", "1.2.3.4.", false, {}}, SIpCase{"EmptyPart", "1..3.4", false, {}},
        SIpCase{"Sign", "1.2.3.-4", false, {}}, SIpCase{"LongPart", "1.2.3.0004", false, {}},
        SIpCase{"Blank", " 1.2.3.4", false, {}}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(TesterSimMac, ParsesAndFormatsLowerCase) {
    auto mac = ParseMac("00:0C:29:AB:cd:EF");
    ASSERT_TRUE(mac);
    EXPECT_EQ(FormatMac(*mac), "00:0c:29:ab:cd:ef");
    // Each text breaks one thing: five groups, dashes as separators, the non-hex digit g, seven
    // groups, and no text at all.
    for (const char* szBad :
         {"00:0c:29:ab:cd", "00-0c-29-ab-cd-ef", "00:0c:29:ab:cd:eg", "00:0c:29:ab:cd:ef:00", ""}) {
        SCOPED_TRACE(szBad);
        EXPECT_FALSE(ParseMac(szBad));
    }
}

struct SMaskCase {
    const char* szName;
    Ipv4 mask;
    // Empty means that the mask has no prefix form, because its one bits are not a single run from
    // the top. This differs from a prefix of 0, which is valid.
    std::optional<int> prefix;
};

class MaskPrefixes : public testing::TestWithParam<SMaskCase> {};

TEST_P(MaskPrefixes, ContiguousMasksOnly) {
    EXPECT_EQ(MaskPrefix(GetParam().mask), GetParam().prefix);
    // This asks whether a prefix is present, not whether it is non-zero, so Slash0 also gets the
    // reverse check.
    if (GetParam().prefix) {
        EXPECT_EQ(PrefixMask(*GetParam().prefix), GetParam().mask);
    }
}

// Slash17 ends inside a byte: 8 + 8 bits from the two 255s and 1 from 128 (binary 10000000). Hole
// and LowBitOnly both have a zero bit above a one bit.
INSTANTIATE_TEST_SUITE_P(Masks, MaskPrefixes,
                         testing::Values(SMaskCase{"Slash24", {255, 255, 255, 0}, 24},
                                         SMaskCase{"Slash0", {0, 0, 0, 0}, 0},
                                         SMaskCase{"Slash32", {255, 255, 255, 255}, 32},
                                         SMaskCase{"Slash17", {255, 255, 128, 0}, 17},
                                         SMaskCase{"Hole", {255, 0, 255, 0}, std::nullopt},
                                         SMaskCase{"LowBitOnly", {0, 0, 0, 1}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.szName); });

TEST(TesterSimBytes, ReadsStopAtTheEnd) {
    Bytes buffer = {1, 2, 3};
    EXPECT_EQ(ReadU16Be(buffer, 1), 0x0203);
    // Offset 2 is inside the buffer but leaves only one byte for a two-byte read.
    EXPECT_FALSE(ReadU16Be(buffer, 2));
    EXPECT_FALSE(ReadU8(buffer, 3));
    std::array<std::uint8_t, 2> out{9, 9};
    EXPECT_FALSE(ReadBytes(buffer, 2, out));
    // The largest offset plus the 2 bytes wanted wraps round to 1, so a bounds check that simply
    // adds the two would let this read through.
    EXPECT_FALSE(ReadBytes(buffer, std::size_t(-1), out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{9, 9}));  // untouched on failure
}

// ---- discovery -----------------------------------------------------------------------------

TEST(TesterSimSearchRequest, DecodesTheFieldsAtTheirOffsets) {
    // "TOLVARSEARCH", ip 192.168.1.150, mask 255.255.255.0, gw 192.168.1.1,
    // mac 00:0c:29:01:02:03, type 3, mode 1.
    Bytes payload =
        Hex("544f4c564152534541524348"
            "c0a80196"
            "ffffff00"
            "c0a80101"
            "000c29010203"
            "03"
            "01");
    auto req = DecodeSearchRequest(payload);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->ip, (Ipv4{192, 168, 1, 150}));
    EXPECT_EQ(req->mask, (Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(req->gateway, (Ipv4{192, 168, 1, 1}));
    EXPECT_EQ(req->mac, (Mac{0x00, 0x0c, 0x29, 0x01, 0x02, 0x03}));
    EXPECT_EQ(req->nType, 3);
    EXPECT_EQ(req->nMode, 1);
    // Encoding again compares all 32 bytes (12 + 4 + 4 + 4 + 6 + 1 + 1), so a field written to the
    // wrong place shows up even if the decoder makes the same mistake.
    EXPECT_EQ(EncodeSearchRequest(*req), payload);
}

TEST(TesterSimSearchRequest, RefusesShortOrForeignPayloads) {
    // A default request still carries the marker and the full 32 bytes, which makes it a valid
    // base for the cases below.
    Bytes good = EncodeSearchRequest({});
    struct {
        const char* szName;
        Bytes payload;
        bool bAccepted;
    } cases[] = {
        {"Exact32", good, true},
        {"TrailingBytes",
         [&] {
             Bytes b = good;
             // The 28 extra bytes are not zero, so the case shows that trailing content is ignored
             // whatever it holds.
             b.resize(60, 0xAB);
             return b;
         }(),
         true},
        {"Short31", Bytes(good.begin(), good.end() - 1), false},
        {"Empty", {}, false},
        {"ReplyMarker",
         [] {
             Bytes b = Text("SEARCHTOLVAR");
             // Padding to the full 32 bytes leaves the marker as the only possible reason for
             // refusal.
             b.resize(32);
             return b;
         }(),
         false},
        {"LowerCase",
         [] {
             Bytes b = Text("tolvarsearch");
             b.resize(32);
             return b;
         }(),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(DecodeSearchRequest(c.payload).has_value(), c.bAccepted);
    }
}

// Shared by the reply and raw frame tests. The texts are shorter than their fields so that the
// padding shows, and changing a value here means changing the expected bytes in those tests.
SSearchReply SampleReply() {
    SSearchReply reply;
    reply.ip = {192, 168, 1, 101};
    reply.nStatus = 1;
    reply.mask = {255, 255, 255, 0};
    reply.gateway = {192, 168, 1, 1};
    reply.mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    reply.strSn = "AB123";
    reply.strModel = "TVS-606";
    reply.strName = "Bench A";
    return reply;
}

TEST(TesterSimSearchReply, PutsEveryFieldAtItsOffset) {
    Bytes out = EncodeSearchReply(SampleReply());
    ASSERT_EQ(out.size(), 320u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), Text("SEARCHTOLVAR"));
    EXPECT_EQ(ToHex(ByteSpan(out).subspan(12, 4)), "c0a80165");
    EXPECT_EQ(out[22], 1);
    EXPECT_EQ(ToHex(ByteSpan(out).subspan(23, 4)), "ffffff00");
    EXPECT_EQ(ToHex(ByteSpan(out).subspan(72, 4)), "c0a80101");
    EXPECT_EQ(ToHex(ByteSpan(out).subspan(76, 6)), "021122334455");
    // Texts are blank padded to their widths: 10, 40 and 32.
    EXPECT_EQ(std::string(out.begin() + 121, out.begin() + 131), "AB123     ");
    EXPECT_EQ(std::string(out.begin() + 131, out.begin() + 171), "TVS-606" + std::string(33, ' '));
    EXPECT_EQ(std::string(out.begin() + 225, out.begin() + 257), "Bench A" + std::string(25, ' '));
    // Bytes no field claims stay zero.
    for (std::size_t i : {16u, 21u, 27u, 71u, 82u, 120u, 171u, 224u, 257u, 319u}) {
        // The indexes are the first and last byte of each gap between fields: 16-21, 27-71,
        // 82-120, 171-224 and 257-319. A field that is shifted or too wide by one byte hits one of
        // them.
        EXPECT_EQ(out[i], 0) << "byte " << i;
    }
    EXPECT_EQ(DecodeSearchReply(out), SampleReply());
}

TEST(TesterSimSearchReply, CutsTextsAtTheirWidths) {
    SSearchReply reply = SampleReply();
    // 13 characters for a field of 10, which the model follows directly at byte 131, so an overrun
    // would land in the model.
    reply.strSn = "0123456789ABC";
    reply.strName = std::string(40, 'N');
    Bytes out = EncodeSearchReply(reply);
    EXPECT_EQ(std::string(out.begin() + 121, out.begin() + 131), "0123456789");
    EXPECT_EQ(out[131], 'T');  // the serial number did not run into the model
    EXPECT_EQ(std::string(out.begin() + 225, out.begin() + 257), std::string(32, 'N'));
    // The name field ends at byte 256, so the 8 surplus characters must not reach this one.
    EXPECT_EQ(out[257], 0);
}

TEST(TesterSimSearchReply, LengthOptionCutsTheSameBytes) {
    Bytes full = EncodeSearchReply(SampleReply());
    // 12 keeps the marker alone, 100 ends in a gap, 230 cuts the name after five characters, 320
    // is the natural size and 999 needs padding.
    for (std::size_t nLength : {12u, 100u, 230u, 320u, 999u}) {
        SCOPED_TRACE(nLength);
        Bytes out = EncodeSearchReply(SampleReply(), nLength);
        ASSERT_EQ(out.size(), nLength);
        // The full reply has only 320 bytes, so the comparison must stop there when the requested
        // length is 999.
        std::size_t nCommon = std::min<std::size_t>(nLength, 320);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + nCommon, full.begin()));
        EXPECT_TRUE(std::all_of(out.begin() + nCommon, out.end(), [](auto b) { return b == 0; }));
    }
    // A short reply reads as if padded with zeros: the name is simply missing.
    auto reply = DecodeSearchReply(EncodeSearchReply(SampleReply(), 200));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->strName, "");
    // The model ends at byte 170, before the cut at 200, while the name would start at 225.
    EXPECT_EQ(reply->strModel, "TVS-606");
}

// ---- raw frame -----------------------------------------------------------------------------

TEST(TesterSimFrame, ChecksumMatchesAKnownHeader) {
    // A classic worked example: this IPv4 header carries checksum b861.
    Bytes header = Hex("450000730000400040110000c0a80001c0a800c7");
    // Bytes 10 and 11, the checksum field, are zero here, so the result is the value a sender
    // would store there.
    EXPECT_EQ(InternetChecksum(header), 0xb861);
    header[10] = 0xb8;
    header[11] = 0x61;
    // With the checksum in place the ones' complement sum is ffff, whose complement is 0. The
    // frame test below checks its IP header the same way.
    EXPECT_EQ(InternetChecksum(header), 0);
}

TEST(TesterSimFrame, EncodesAMulticastReplyFrame) {
    SUdpFrame frame;
    frame.srcMac = {0x02, 0xAA, 0xBB, 0xCC, 0x00, 0x01};
    frame.dstMac = MulticastMac(kSearchGroup);
    frame.srcIp = {192, 168, 1, 150};
    frame.dstIp = kSearchGroup;
    frame.wSrcPort = 5100;
    frame.wDstPort = 3915;
    frame.wIpId = 0x1234;
    frame.payload = EncodeSearchReply(SampleReply());
    Bytes raw = EncodeUdpFrame(frame);
    // Ethernet, IPv4 and UDP headers, then the payload. The IP header therefore starts at byte 14,
    // UDP at 34 and the payload at 42.
    ASSERT_EQ(raw.size(), 14u + 20u + 8u + 320u);
    EXPECT_EQ(ToHex(ByteSpan(raw).first(14)), "01005e0000fc02aabbcc00010800");
    // Total length 015c is 348 = 20 + 8 + 320. The id 1234 follows, then no fragment bits, a TTL
    // of 1 and protocol 11 hex, which is UDP. The header checksum at bytes 24 and 25 is left out
    // here and verified through the sum over the whole header.
    EXPECT_EQ(ToHex(ByteSpan(raw).subspan(14, 10)), "4500015c123440000111");
    EXPECT_EQ(ToHex(ByteSpan(raw).subspan(26, 8)), "c0a80196e00000fc");
    // Ports are big-endian: 5100 is 13ec and 3915 is 0f4b. The UDP length 0148 is 328 = 8 + 320,
    // without the IP header.
    EXPECT_EQ(ToHex(ByteSpan(raw).subspan(34, 6)), "13ec0f4b0148");
    EXPECT_EQ(InternetChecksum(ByteSpan(raw).subspan(14, 20)), 0);
    auto decoded = DecodeUdpFrame(raw);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, frame);
}

TEST(TesterSimFrame, DecoderRefusesCorruptFrames) {
    SUdpFrame frame;
    frame.srcIp = {10, 0, 0, 1};
    frame.dstIp = kSearchGroup;
    // 19 bytes, so the UDP checksum has to cover a last byte that has no partner.
    frame.payload = Text("odd length payload!");
    Bytes good = EncodeUdpFrame(frame);
    // The intact frame must decode first, or the refusals below would prove nothing.
    ASSERT_TRUE(DecodeUdpFrame(good));
    struct {
        const char* szName;
        std::size_t nOffset;
    } flips[] = {{"PayloadByte", 45}, {"UdpPort", 35}, {"IpSource", 27}, {"IpTotalLength", 17}};
    for (const auto& flip : flips) {
        SCOPED_TRACE(flip.szName);
        Bytes bad = good;
        bad[flip.nOffset] ^= 0x01;
        EXPECT_FALSE(DecodeUdpFrame(bad));
    }
    // 41 bytes is one short of the three headers together.
    EXPECT_FALSE(DecodeUdpFrame(ByteSpan(good).first(41)));
}

// ---- command channel -----------------------------------------------------------------------

struct SFrameCase {
    const char* szName;
    SChannelFrame frame;
    std::size_t nLength;
    const char* szHead;  // hex of the first bytes
    const char* szTail;  // hex of the last two bytes
};

class ChannelFrames : public testing::TestWithParam<SFrameCase> {};

TEST_P(ChannelFrames, LayoutAndRoundTrip) {
    const auto& c = GetParam();
    Bytes raw = EncodeChannelFrame(c.frame);
    ASSERT_EQ(raw.size(), c.nLength);
    // The length follows from the code byte alone, which is what lets a stream be split before a
    // whole frame has arrived.
    EXPECT_EQ(ChannelFrameLength(raw[0]), c.nLength);
    std::string strHead = c.szHead;
    // Two hex digits make one byte, so each row may give a head of its own length.
    EXPECT_EQ(ToHex(ByteSpan(raw).first(strHead.size() / 2)), strHead);
    EXPECT_EQ(ToHex(ByteSpan(raw).last(2)), c.szTail);
    auto decoded = DecodeChannelFrame(raw);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.frame);
    // One byte more or less is not a frame.
    EXPECT_FALSE(DecodeChannelFrame(ByteSpan(raw).first(raw.size() - 1)));
    Bytes longer = raw;
    longer.push_back(0);
    EXPECT_FALSE(DecodeChannelFrame(longer));
}

// Unused parts stay zero or empty. The round trip compares whole frames, so a row must set only
// what its code carries on the wire.
SChannelFrame Frame(std::uint8_t nCode, std::uint16_t wCount = 0, std::uint16_t wAddress = 0,
                    Bytes data = {}, Bytes rec = {}) {
    SChannelFrame f;
    f.nCode = nCode;
    f.wCount = wCount;
    f.wAddress = wAddress;
    f.data = std::move(data);
    f.record = std::move(rec);
    return f;
}

// 256 bytes, which with the code byte in front make the 257 of a record write.
Bytes Record(std::uint8_t nFill) {
    return Bytes(256, nFill);
}

// Count and address are big-endian words after the code: 400 at 1029 reads 0190 0405. WriteFull400
// fills its frame exactly, as 1 + 2 + 2 + 400 data bytes + 2 closing cc bytes = 407. A shorter
// write keeps that length, with zeros after its data.
INSTANTIATE_TEST_SUITE_P(
    Codes, ChannelFrames,
    testing::Values(
        SFrameCase{"ReadWord128", Frame(0x33, 2, 128), 407, "33000200800a00", "0000"},
        SFrameCase{"Read400At1029", Frame(0x33, 400, 1029), 407, "33019004050a00", "0000"},
        SFrameCase{"WriteTwoBytes", Frame(0x61, 2, 127, {0x20, 0x00}), 407, "610002007f200000",
                   "cccc"},
        SFrameCase{"WriteEmptyAt8192", Frame(0x61, 0, 8192), 407, "610000200000", "cccc"},
        SFrameCase{"WriteFull400", Frame(0x61, 400, 300, Bytes(400, 0x5A)), 407, "610190012c5a5a",
                   "cccc"},
        SFrameCase{"Colon", Frame(0x3A), 407, "3a0000", "0000"},
        SFrameCase{"Zero", Frame(0x30), 407, "300000", "0000"},
        SFrameCase{"ReadRecord", Frame(0x35), 3, "35cccc", "cccc"},
        SFrameCase{"WriteRecord", Frame(0x34, 0, 0, {}, Record(0x41)), 257, "344141", "4141"}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(TesterSimChannel, WriteFrameCountAbove400IsRefused) {
    Bytes raw = EncodeChannelFrame(Frame(0x61, 400, 0, Bytes(400, 1)));
    // Only the count changes, from 0190 to 0191. The frame keeps its valid length and code, so the
    // count must be what gets it refused.
    raw[1] = 0x01;
    raw[2] = 0x91;  // 401
    EXPECT_FALSE(DecodeChannelFrame(raw));
}

TEST(TesterSimChannel, UnknownCodesHaveNoLength) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int nCode = 0; nCode < 256; ++nCode) {
        bool bKnown = nCode == 0x61 || nCode == 0x33 || nCode == 0x3A || nCode == 0x30 ||
                      nCode == 0x35 || nCode == 0x34;
        EXPECT_EQ(ChannelFrameLength(static_cast<std::uint8_t>(nCode)) != 0, bKnown) << nCode;
    }
}

TEST(TesterSimChannel, ParserSplitsAStreamWhateverTheSegments) {
    // Lengths of 3, 407, 257 and 407 bytes, 1074 in total. The short first frame puts the later
    // ones out of step with segments of 407.
    std::vector<Bytes> frames = {EncodeChannelFrame(Frame(0x35)),
                                 EncodeChannelFrame(Frame(0x33, 2, 128)),
                                 EncodeChannelFrame(Frame(0x34, 0, 0, {}, Record(7))),
                                 EncodeChannelFrame(Frame(0x61, 3, 8192, {1, 2, 3}))};
    Bytes stream;
    for (const auto& f : frames) {
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Size 1 splits every frame, 407 straddles frame borders, and 5000 delivers the whole stream
    // in one Feed.
    for (std::size_t nSegment : {1u, 2u, 3u, 100u, 407u, 5000u}) {
        SCOPED_TRACE(nSegment);
        CChannelParser parser;
        std::vector<Bytes> out;
        for (std::size_t i = 0; i < stream.size(); i += nSegment) {
            parser.Feed(ByteSpan(stream).subspan(i, std::min(nSegment, stream.size() - i)));
            // Next must be called until it returns nothing, since one segment can complete several
            // frames or none.
            while (auto frame = parser.Next()) {
                out.push_back(*frame);
            }
        }
        EXPECT_EQ(out, frames);
        EXPECT_EQ(parser.Pending(), 0u);
        EXPECT_EQ(parser.State(), CChannelParser::EState::kOk);
    }
}

TEST(TesterSimChannel, ParserStopsAtAnUnknownCode) {
    CChannelParser parser;
    Bytes stream = EncodeChannelFrame(Frame(0x35));
    stream.push_back(0x99);
    stream.push_back(0x35);
    parser.Feed(stream);
    // The good frame ahead of the unknown byte is still delivered.
    EXPECT_TRUE(parser.Next());
    EXPECT_FALSE(parser.Next());
    EXPECT_EQ(parser.State(), CChannelParser::EState::kUnknownCode);
    // The unknown byte and the one behind it stay in the buffer; the parser does not skip ahead to
    // the 35 that would be a known code.
    EXPECT_EQ(parser.Pending(), 2u);
    parser.Feed(EncodeChannelFrame(Frame(0x35)));
    EXPECT_FALSE(parser.Next());  // nothing lines up after a byte of unknown meaning
}

// ---- information record --------------------------------------------------------------------

SRecordFields SampleFields() {
    SRecordFields f;
    f.ip = {192, 168, 1, 133};
    f.mask = {255, 255, 255, 0};
    f.gateway = {192, 168, 1, 1};
    f.mac = {0x00, 0x0c, 0x01, 0x02, 0x03, 0x04};
    f.nVersionMajor = 1;
    f.nVersionMinor = 5;
    // In the record a port is two base-100 bytes, not a big-endian word: 6802 becomes 68 and 2,
    // hex 44 02. The port 5100 is 33 00 here but 13 ec in a UDP header.
    f.nOnlinePort = 6802;
    f.nMulticastPort = 5100;
    f.nConnectionWay = 1;
    f.nIpChange = 1;
    f.strModel = "TVS-606";
    f.strSn = "SN-0001";
    // Year, month, day and weekday. The year takes two bytes, century first, so 2023 is stored as
    // 20 and 23, hex 14 17.
    f.factory = {2023, 6, 15, 4};
    f.maintenance = {2024, 3, 1, 5};
    f.strRights = "FULL";
    f.strName = "Bench A";
    return f;
}

TEST(TesterSimRecord, FieldsSitAtTheirOffsets) {
    InfoRecord rec{};
    EncodeRecordFields(SampleFields(), rec);
    EXPECT_EQ(ToHex(ByteSpan(rec).first(18)), "c0a80185ffffff00c0a80101000c01020304");
    // version 1.5, structure 0x38, ports 68 02 and 51 00, way 1, IP-change flag 1
    EXPECT_EQ(ToHex(ByteSpan(rec).subspan(18, 9)),
              "0105384402330001"
              "01");
    // The record started as zeros and SampleFields sets nothing for this byte, so the encoder has
    // to write the value itself. The same holds for byte 136.
    EXPECT_EQ(rec[56], 0x50);
    EXPECT_EQ(std::string(rec.begin() + 57, rec.begin() + 67), "TVS-606   ");
    EXPECT_EQ(std::string(rec.begin() + 67, rec.begin() + 107), "SN-0001" + std::string(33, ' '));
    EXPECT_EQ(ToHex(ByteSpan(rec).subspan(107, 5)), "1417060f04");  // 20 23 6 15 Thursday
    EXPECT_EQ(ToHex(ByteSpan(rec).subspan(115, 5)), "1418030105");
    EXPECT_EQ(rec[136], 0x18);
    // The rights text is filled up with zeros, unlike the model, serial number and name, which are
    // filled with blanks.
    EXPECT_EQ(ToHex(ByteSpan(rec).subspan(137, 8)), "46554c4c00000000");
    EXPECT_EQ(std::string(rec.begin() + 161, rec.begin() + 193), "Bench A" + std::string(25, ' '));
    EXPECT_EQ(DecodeRecordFields(rec), SampleFields());
}

TEST(TesterSimRecord, ReservedBytesKeepWhatWasThere) {
    InfoRecord rec{};
    // A non-zero fill makes a stray write visible, even one that only clears a byte.
    rec.fill(0xA5);
    EncodeRecordFields(SampleFields(), rec);
    // Each pair is a first byte and the one past the last, so {27, 56} covers 27 to 55. Byte 56 is
    // left out because the encoder writes it.
    for (auto [nFrom, nTo] : {std::pair{27, 56}, {112, 115}, {120, 136}, {145, 161}, {193, 256}}) {
        for (int i = nFrom; i < nTo; ++i) {
            EXPECT_EQ(rec[static_cast<std::size_t>(i)], 0xA5) << "byte " << i;
        }
    }
}

TEST(TesterSimRecord, TextsReadToTheFirstZeroWithoutTrailingBlanks) {
    InfoRecord rec{};
    // Padding with zeros here and with blanks below shows that the decoder reads a name stored
    // either way.
    PutText(rec, record::kName, record::kNameWidth, "Renamed", 0);
    EXPECT_EQ(DecodeRecordFields(rec).strName, "Renamed");
    PutText(rec, record::kName, record::kNameWidth, "A B  ", ' ');
    // The blank between A and B stays, because only trailing ones are dropped.
    EXPECT_EQ(DecodeRecordFields(rec).strName, "A B");
    // This overwrites the blank after A. The B and the padding are still in the field but must no
    // longer be read.
    rec[record::kName + 1] = 0;
    EXPECT_EQ(DecodeRecordFields(rec).strName, "A");
    EXPECT_FALSE(RecordFromBytes(Bytes(255, 0)));
    // An all-zero record is accepted, so the length decides here and not the content.
    EXPECT_TRUE(RecordFromBytes(Bytes(256, 0)));
}

}  // namespace
