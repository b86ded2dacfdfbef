// Property: decoding a captured frame never reads past the captured bytes whatever its headers
// claim, finds the payload where the headers put it, copies it only for 1..999 bytes, and keeps
// header records as plain copies of the frame's bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "TestFrames.h"
#include "TestSupport.h"
#include "capture/CDataPacket.h"

namespace {

using namespace testframes;

// Used only as the receiver in the ARP cases; the UDP, TCP and ICMP frames go to kGroupMac
// instead.
const Mac kPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
const Mac kTesterMac{0xA4, 0x5E, 0x60, 0x01, 0x02, 0x03};
const Ip kTesterIp{192, 168, 1, 20};

// Builds Ethernet (14 bytes), IPv4 (20 plus 4 per option word) and UDP (8) around the payload, so
// the payload starts at 42 without options and at 50 with two option words. The offsets used for
// cutting and patching below rest on this layout.
Bytes UdpFrame(const Bytes& payload, unsigned optionWords = 0) {
    return Ethernet(kGroupMac, kTesterMac, 0x0800,
                    Ipv4(kTesterIp, kGroupIp, 17, Udp(5100, 3915, payload), optionWords));
}

// Shortens the finished frame without touching its headers, so they go on claiming the full
// length. A size above the frame's own would pad it with zeros instead of cutting it.
Bytes Cut(Bytes frame, std::size_t size) {
    frame.resize(size);
    return frame;
}

// Overwrites one byte and leaves the others, checksums included, as they were built. The index is
// not checked, so it must lie inside the frame.
Bytes Patched(Bytes frame, std::size_t at, std::uint8_t value) {
    frame[at] = value;
    return frame;
}

// One frame and what decoding must find in it. An empty payload means that a length of 0 is
// expected, whether the frame carries no payload, too long a one, or one its headers place out of
// reach.
struct DecodeCase {
    const char* name;
    Bytes frame;
    CDataPacket::Network network;
    std::string protocol;
    Bytes payload;  // expected copy; empty when nothing is copied
};

class FrameDecode : public ::testing::TestWithParam<DecodeCase> {};

// The wire length given to Decode is 1514 for each row, though the shortest frame has 13 bytes.
// Only the span's size tells how much may be read, so a decoder that took its bounds from the wire
// length would run off the buffer.
TEST_P(FrameDecode, FindsHeadersAndPayload) {
    const DecodeCase& c = GetParam();
    // The frame sits in an exact-size heap buffer, so a read past it is caught by the sanitizers.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[c.frame.size()]);
    std::copy(c.frame.begin(), c.frame.end(), exact.get());
    CDataPacket p = CDataPacket::Decode({exact.get(), c.frame.size()}, 1514, 0);
    EXPECT_EQ(p.m_Network, c.network);
    EXPECT_STREQ(p.m_szProtocol, c.protocol.c_str());
    // Fatal, because the payload checks that follow mean little once the length is wrong. For the
    // 1000-byte row the expected length is 0, and the loop below then requires the whole payload
    // area to be zero.
    ASSERT_EQ(p.m_nPayloadLength, static_cast<int>(c.payload.size()));
    EXPECT_EQ(Bytes(p.m_Payload.begin(), p.m_Payload.begin() + c.payload.size()), c.payload);
    // Past the copy the payload area stays zero, so the text always ends inside it.
    for (std::size_t i = c.payload.size(); i < p.m_Payload.size(); ++i)
        ASSERT_EQ(p.m_Payload[i], 0) << "at " << i;
}

// 14 bytes long, so a UDP frame without options that carries it is 42 + 14 = 56 bytes.
const Bytes kMarker = Text("SEARCHTOLVAR-x");

// The cuts sit right at the header borders. 13 bytes is one short of an Ethernet header, 33 one
// short of Ethernet plus IPv4 (34), 41 one short of Ethernet plus ARP (42). 38 ends inside the UDP
// header (34 to 41), so network and protocol are still known but no payload is. Patching byte 46
// to 0xF0 claims a 60-byte TCP header, which puts the payload at 14 + 20 + 60 = 94 in a frame of
// 56 bytes.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameDecode,
    ::testing::Values(
        DecodeCase{"ShorterThanEthernet", Bytes(13, 0x08), CDataPacket::Network::None, "", {}},
        DecodeCase{
            "EthernetHeaderOnly", Cut(UdpFrame(kMarker), 14), CDataPacket::Network::None, "", {}},
        DecodeCase{
            "TruncatedIpv4Header", Cut(UdpFrame(kMarker), 33), CDataPacket::Network::None, "", {}},
        DecodeCase{"UdpPayload", UdpFrame(kMarker), CDataPacket::Network::Ipv4, "UDP", kMarker},
        DecodeCase{"UdpPayloadOf999", UdpFrame(Bytes(999, 'A')), CDataPacket::Network::Ipv4, "UDP",
                   Bytes(999, 'A')},
        DecodeCase{
            "UdpPayloadOf1000", UdpFrame(Bytes(1000, 'A')), CDataPacket::Network::Ipv4, "UDP", {}},
        DecodeCase{"UdpEmptyPayload", UdpFrame({}), CDataPacket::Network::Ipv4, "UDP", {}},
        DecodeCase{
            "UdpHeaderCut", Cut(UdpFrame(kMarker), 38), CDataPacket::Network::Ipv4, "UDP", {}},
        // The header claims 60 bytes of IPv4 header; the frame ends well before the payload.
        DecodeCase{"HeaderLengthBeyondFrame",
                   Patched(UdpFrame(Text("ab")), 14, 0x4F),
                   CDataPacket::Network::Ipv4,
                   "UDP",
                   {}},
        DecodeCase{"Ipv4Options", UdpFrame(kMarker, 2), CDataPacket::Network::Ipv4, "UDP", kMarker},
        DecodeCase{
            "TcpLongHeader",
            Ethernet(kGroupMac, kTesterMac, 0x0800, Ipv4(kTesterIp, kGroupIp, 6, Tcp(8, kMarker))),
            CDataPacket::Network::Ipv4, "TCP", kMarker},
        DecodeCase{"TcpCutBeforeDataOffset",
                   Cut(Ethernet(kGroupMac, kTesterMac, 0x0800,
                                Ipv4(kTesterIp, kGroupIp, 6, Tcp(5, kMarker))),
                       14 + 20 + 12),
                   CDataPacket::Network::Ipv4,
                   "TCP",
                   {}},
        DecodeCase{"TcpDataOffsetBeyondFrame",
                   Patched(Ethernet(kGroupMac, kTesterMac, 0x0800,
                                    Ipv4(kTesterIp, kGroupIp, 6, Tcp(5, Text("xy")))),
                           14 + 20 + 12, 0xF0),
                   CDataPacket::Network::Ipv4,
                   "TCP",
                   {}},
        DecodeCase{
            "Icmp",
            Ethernet(kGroupMac, kTesterMac, 0x0800, Ipv4(kTesterIp, kGroupIp, 1, Icmp(kMarker))),
            CDataPacket::Network::Ipv4, "ICMP", kMarker},
        DecodeCase{"OtherProtocol",
                   Ethernet(kGroupMac, kTesterMac, 0x0800,
                            Ipv4(kTesterIp, kGroupIp, 2, Bytes{0x16, 0, 0, 0, 224, 0, 0, 252})),
                   CDataPacket::Network::Ipv4,
                   "Other",
                   {}},
        DecodeCase{"Arp",
                   Ethernet(kPcMac, kTesterMac, 0x0806,
                            Arp(2, kTesterMac, kTesterIp, kPcMac, {192, 168, 1, 5})),
                   CDataPacket::Network::Arp,
                   "ARP",
                   {}},
        DecodeCase{"ArpCut",
                   Cut(Ethernet(kPcMac, kTesterMac, 0x0806,
                                Arp(2, kTesterMac, kTesterIp, kPcMac, {192, 168, 1, 5})),
                       41),
                   CDataPacket::Network::None,
                   "",
                   {}},
        DecodeCase{"Ipv6EtherType",
                   Ethernet(kGroupMac, kTesterMac, 0x86DD, Bytes(60, 0x60)),
                   CDataPacket::Network::None,
                   "",
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One option word moves the UDP header from byte 34 to 38, so a decoder that assumed a 20-byte
// IPv4 header would copy the option word as the start of the UDP record.
TEST(FrameDecodeRecords, AreCopiesOfTheHeaderBytes) {
    Bytes frame = UdpFrame(kMarker, 1);
    // 2000 is far more than the 60 bytes captured, so the length kept in the packet cannot have
    // been taken from the span.
    CDataPacket p = CDataPacket::Decode(frame, 2000, 0);
    EXPECT_EQ(p.m_nLength, 2000u) << "the wire length comes from the capture header";
    EXPECT_EQ(p.m_DstMac, kGroupMac);
    EXPECT_EQ(p.m_SrcMac, kTesterMac);
    // The type stays in wire order, high byte first, and is not turned into a host integer.
    EXPECT_EQ(p.m_wEtherType, (std::array<std::uint8_t, 2>{0x08, 0x00}));
    // Only the fixed 20 bytes are compared, since the record has room for more: an ARP packet
    // fills all of it in the next test.
    EXPECT_EQ(Bytes(p.m_NetworkRecord.begin(), p.m_NetworkRecord.begin() + 20),
              Bytes(frame.begin() + 14, frame.begin() + 34));
    // The length of the UDP header alone; the 14 payload bytes are not counted.
    EXPECT_EQ(p.m_nTransportLength, 8u);
    // The UDP header follows the option word.
    EXPECT_EQ(Bytes(p.m_TransportRecord.begin(), p.m_TransportRecord.begin() + 8),
              Bytes(frame.begin() + 38, frame.begin() + 46));
    EXPECT_EQ(p.SourceIp(), kTesterIp);
    EXPECT_EQ(p.DestinationIp(), kGroupIp);
}

// The frame is a temporary that is gone once Decode's statement ends, so the checks hold only if
// the packet owns its bytes. For ARP the two addresses come from the sender and target fields, and
// no transport header is recorded.
TEST(FrameDecodeRecords, ArpKeepsTheWholePacket) {
    Bytes arp = Arp(2, kTesterMac, kTesterIp, kPcMac, {192, 168, 1, 5});
    CDataPacket p = CDataPacket::Decode(Ethernet(kPcMac, kTesterMac, 0x0806, arp), 60, 0);
    EXPECT_EQ(Bytes(p.m_NetworkRecord.begin(), p.m_NetworkRecord.end()), arp);
    EXPECT_EQ(p.SourceIp(), kTesterIp);
    EXPECT_EQ(p.DestinationIp(), (Ip{192, 168, 1, 5}));
    EXPECT_EQ(p.m_nTransportLength, 0u);
}

// The frame is 14 + 20 + 20 = 54 bytes while the record would reach to byte 58. The missing four
// bytes must read as zero and not as whatever follows the buffer.
TEST(FrameDecodeRecords, TcpRecordPastTheFrameReadsZero) {
    // A bare 20-byte TCP header: the 24-byte record's last four bytes lie past the frame.
    Bytes frame = Ethernet(kGroupMac, kTesterMac, 0x0800, Ipv4(kTesterIp, kGroupIp, 6, Tcp(5, {})));
    CDataPacket p = CDataPacket::Decode(frame, 54, 0);
    EXPECT_EQ(Bytes(p.m_TransportRecord.begin(), p.m_TransportRecord.begin() + 20),
              Bytes(frame.begin() + 34, frame.end()));
    EXPECT_EQ(Bytes(p.m_TransportRecord.begin() + 20, p.m_TransportRecord.end()), Bytes(4, 0));
}

// The length counts all 2 + 1 + 6 = 9 bytes, zero included, while the text form stops before the
// zero and has 2.
TEST(FrameDecodeRecords, PayloadTextEndsAtFirstZero) {
    Bytes payload = Text("AB");
    payload.push_back(0);
    Append(payload, Text("TOLVAR"));
    CDataPacket p = CDataPacket::Decode(UdpFrame(payload), 0, 0);
    EXPECT_EQ(p.m_nPayloadLength, 9);
    EXPECT_EQ(p.PayloadText().size(), 2u);
}

// The stamp is 13 h, 4 min and 5 s after the epoch, which is the same clock time only in UTC, so
// the zone is pinned for the test.
TEST(FrameDecodeRecords, TimeIsLocalClockOfTheStamp) {
    {
        // "UTC0" means the same to the C libraries of both systems.
        testsupport::ScopedEnv tz("TZ", "UTC0");
        // A changed TZ takes effect for certain only after tzset; the C library may otherwise go
        // on with the zone it read earlier.
        tzset();
        CDataPacket p = CDataPacket::Decode(UdpFrame(kMarker), 0, 3600 * 13 + 60 * 4 + 5);
        EXPECT_STREQ(p.m_szTime, "13:04:05");
    }
    // Runs after the scope above has ended, so that later tests in this process do not keep the
    // zone set here.
    tzset();
}

}  // namespace
