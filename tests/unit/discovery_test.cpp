// Property: each captured frame marks only the sender it proves (ARP to this card, IPv4 sources in
// the card's subnets), the PC's own frames never pass for replies, only group-addressed payloads
// with an unbroken marker reach the tables, and a reply's sender always comes from the headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "TestFrames.h"
#include "TestSupport.h"
#include "engine/CEngine.h"
#include "wire/SearchFrames.h"

namespace {

using namespace testframes;

// The card under test has this MAC and the two addresses below, in two different subnets.
// 192.168.1.x therefore belongs to row 0 of the address-state table and 10.0.0.x to row 1.
const Mac kPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
const Ip kPcIp{192, 168, 1, 5};
const Ip kPcIp2{10, 0, 0, 5};
const Mac kTesterMac{0xA4, 0x5E, 0x60, 0x01, 0x02, 0x03};
const Ip kTesterIp{192, 168, 1, 20};
const Mac kOtherPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x77};

// The engine with the re-enumeration seam counted instead of reading the machine's adapters, and
// no neighbour resolution on the machine's network.
class CTestEngine : public CEngine {
public:
    // Counts calls of the seam, so a test can tell "no re-enumeration" from "one re-enumeration"
    // without touching real adapters.
    int m_nUnlistedCalls = 0;

protected:
    void OnUnlistedOwnAddress() override { ++m_nUnlistedCalls; }
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

// The destination address picks the destination MAC: the group address gets the group MAC, and
// anything else goes to the PC's card. A unicast frame built here is thus still addressed
// correctly to this card.
Bytes UdpTo(const Ip& dst, const Mac& srcMac, const Ip& srcIp, const Bytes& payload) {
    Mac dstMac = dst == kGroupIp ? kGroupMac : kPcMac;
    return Ethernet(dstMac, srcMac, 0x0800, Ipv4(srcIp, dst, 17, Udp(5100, 3915, payload)));
}

// The MAC and address given here go into the headers, while the reply carries its own claimed
// values in the payload. Tests can make the two disagree and see which one the engine believes.
Bytes ReplyFrame(const TesterReply& reply, const Mac& mac = kTesterMac, const Ip& ip = kTesterIp) {
    return UdpTo(kGroupIp, mac, ip, reply.Build());
}

// A request is 32 bytes: the 12-byte marker, zeros up to byte 30 (the type, 0 for a query) and the
// mode in byte 31. The address and MAC fields inside stay zero, so the sender can be learned from
// the headers alone.
Bytes SearchFrom(const Mac& mac, const Ip& ip) {
    Bytes payload = Text("TOLVARSEARCH");
    payload.resize(32, 0);
    payload[31] = 1;
    return UdpTo(kGroupIp, mac, ip, payload);
}

// Shortens the buffer itself and leaves the length fields in the headers as they were, so the
// frame promises more bytes than it has.
Bytes Cut(Bytes frame, std::size_t size) {
    frame.resize(size);
    return frame;
}

std::string FormatIpForTest(const Ip& ip) {
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]);
}

// Member order matters: the engine is declared last and so destroyed first, while the temporary
// home directory it works in still exists.
class DiscoveryTest : public ::testing::Test {
protected:
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::unique_ptr<CTestEngine> m_pEngine = std::make_unique<CTestEngine>();
    CTestEngine& E() { return *m_pEngine; }

    void SetUp() override {
        // The card as the inventory would set it: two addresses, their prefixes, the MAC.
        NetCardInfo& card = E().m_CurrentAdapter;
        std::memcpy(card.mac, kPcMac.data(), 6);
        std::memcpy(card.addresses[0], kPcIp.data(), 4);
        std::memcpy(card.addresses[1], kPcIp2.data(), 4);
        // Three bytes make one entry: entry 0 is 192.168.1, entry 1 is 10.0.0, and the zeros after
        // them are unused entries. The entry's position is also the row in m_AddrState.
        E().m_SubnetPrefix = {192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    }

    // Passes one frame to the engine on the test's own thread, so its effects can be checked as
    // soon as this returns. A capLen of 0 stands for the whole frame; a smaller value changes the
    // header alone, and the span still covers all the bytes.
    int Feed(const Bytes& frame, std::size_t capLen = 0) {
        // An exact-size copy, so a read past the captured bytes is caught by the sanitizers.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[frame.size()]);
        std::copy(frame.begin(), frame.end(), exact.get());
        CFrameHeader h = Header(capLen ? capLen : frame.size());
        return E().HandleFrame({exact.get(), frame.size()}, &h);
    }
    // Returns a snapshot; call it again after each Feed to see the new state.
    std::vector<CRelayDevice> Testers() { return E().Tables().CopyTesterTable(); }
};

// ---- the address-state table ----

struct MarkCase {
    // Becomes the suffix of the generated test name, so it must be unique within the suite and
    // made of letters and digits.
    const char* name;
    Bytes frame;
    int row;  // -1: nothing marked
    // The last byte of the sender's address, used as the column; ignored when row is -1.
    int host;
};

class AddressStateMarking : public DiscoveryTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(AddressStateMarking, MarksOnlyProvenSenders) {
    const MarkCase& c = GetParam();
    // 1 means the frame was taken, not that it proved anything: foreign, non-IPv4 and truncated
    // frames return 1 as well.
    EXPECT_EQ(Feed(c.frame), 1);
    std::array<std::array<std::uint8_t, 256>, 4> expected{};
    if (c.row >= 0)
        expected[c.row][c.host] = 3;
    EXPECT_EQ(E().m_AddrState, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AddressStateMarking,
    ::testing::Values(
        MarkCase{"ArpReplyToThisCard",
                 Ethernet(kPcMac, kTesterMac, 0x0806, Arp(2, kTesterMac, kTesterIp, kPcMac, kPcIp)),
                 0, 20},
        MarkCase{"BroadcastArpRequest",
                 Ethernet(kBroadcastMac, kTesterMac, 0x0806,
                          Arp(1, kTesterMac, kTesterIp, Mac{}, kPcIp)),
                 -1, 0},
        MarkCase{"ArpToAnotherCard",
                 Ethernet(kOtherPcMac, kTesterMac, 0x0806,
                          Arp(2, kTesterMac, kTesterIp, kOtherPcMac, {192, 168, 1, 77})),
                 -1, 0},
        MarkCase{"ReplyFromFirstSubnet", ReplyFrame(TesterReply{}), 0, 20},
        MarkCase{"ReplyFromSecondSubnet", ReplyFrame(TesterReply{}, kTesterMac, {10, 0, 0, 9}), 1,
                 9},
        MarkCase{"ForeignPrefix", ReplyFrame(TesterReply{}, kTesterMac, {172, 16, 0, 9}), -1, 0},
        // The card has two addresses; its unused prefix entries must not stand for 0.0.0.
        MarkCase{"ZeroSourceMatchesNoUnusedEntry",
                 ReplyFrame(TesterReply{}, kTesterMac, {0, 0, 0, 7}), -1, 0},
        MarkCase{"OwnSearchRequest", SearchFrom(kPcMac, kPcIp), 0, 5},
        MarkCase{"NonIpv4", Ethernet(kGroupMac, kTesterMac, 0x86DD, Bytes(60, 0)), -1, 0},
        MarkCase{"TruncatedIpv4", Cut(ReplyFrame(TesterReply{}), 30), -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, FindSubnetIndexFollowsPrefixOrder) {
    EXPECT_EQ(E().FindSubnetIndex(std::array<std::uint8_t, 3>{192, 168, 1}), 0);
    EXPECT_EQ(E().FindSubnetIndex(std::array<std::uint8_t, 3>{10, 0, 0}), 1);
    // All three bytes must match: 10.0.1 differs from the listed 10.0.0 in the last one alone.
    EXPECT_EQ(E().FindSubnetIndex(std::array<std::uint8_t, 3>{10, 0, 1}), -1);
    EXPECT_EQ(E().FindSubnetIndex(std::array<std::uint8_t, 3>{0, 0, 0}), -1);
    // A duplicate prefix answers with its first entry.
    E().m_SubnetPrefix = {10, 0, 0, 192, 168, 1, 10, 0, 0, 0, 0, 0, 0};
    // Entries 0 and 2 both hold 10.0.0 here, with 192.168.1 between them.
    EXPECT_EQ(E().FindSubnetIndex(std::array<std::uint8_t, 3>{10, 0, 0}), 0);
}

TEST_F(DiscoveryTest, MissingHeaderOrBytesAreRejected) {
    Bytes frame = ReplyFrame(TesterReply{});
    // -1 is kept for calls with nothing to examine: no header, or no bytes.
    EXPECT_EQ(E().HandleFrame(frame, nullptr), -1);
    CFrameHeader h = Header(0);
    EXPECT_EQ(E().HandleFrame({}, &h), -1);
    EXPECT_TRUE(Testers().empty());
}

// ---- the own-address check ----

struct OwnCase {
    const char* name;
    Mac mac;
    Ip ip;
    // How often the re-enumeration seam must have been called after one frame.
    int calls;
};

class OwnAddressCheck : public DiscoveryTest, public ::testing::WithParamInterface<OwnCase> {};

// Two independent decisions are checked: the MAC decides whether the sender is another PC, and the
// MAC together with the address decides whether the adapters are read again.
TEST_P(OwnAddressCheck, ReenumeratesOnlyForOwnMacFromUnlistedAddress) {
    const OwnCase& c = GetParam();
    Feed(SearchFrom(c.mac, c.ip));
    EXPECT_EQ(E().m_nUnlistedCalls, c.calls);
    EXPECT_TRUE(Testers().empty());
    EXPECT_EQ(E().Tables().CopyOtherPcs().size(), c.mac == kPcMac ? 0u : 1u)
        << "our own requests are not another PC";
}

INSTANTIATE_TEST_SUITE_P(
    Senders, OwnAddressCheck,
    ::testing::Values(OwnCase{"FirstAddress", kPcMac, kPcIp, 0},
                      OwnCase{"SecondAddress", kPcMac, kPcIp2, 0},
                      OwnCase{"UnlistedAddress", kPcMac, {192, 168, 1, 9}, 1},
                      OwnCase{"OtherMacUnlisted", kOtherPcMac, {192, 168, 1, 9}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the hand-over to discovery ----

Bytes WithZeroBeforeMarker() {
    // The reply that follows is complete and valid; it is merely moved three bytes on, behind "xx"
    // and a zero byte. A refusal therefore comes from what precedes the marker.
    Bytes payload = Text("xx");
    payload.push_back(0);
    Append(payload, TesterReply{}.Build());
    return payload;
}

// Sets the size of the whole UDP payload, to probe the upper limit and replies that end before
// their text fields.
Bytes ReplyOfLength(std::size_t n) {
    TesterReply r;
    r.length = n;
    return r.Build();
}

struct HandOverCase {
    const char* name;
    Bytes frame;
    std::size_t capLen;  // 0: the whole frame
    // The number of records expected in the tester table afterwards, 0 or 1.
    std::size_t testers;
};

class DiscoveryHandOver : public DiscoveryTest,
                          public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(DiscoveryHandOver, OnlyGroupRepliesWithUnbrokenMarker) {
    const HandOverCase& c = GetParam();
    EXPECT_EQ(Feed(c.frame, c.capLen), 1);
    EXPECT_EQ(Testers().size(), c.testers);
    // A refused reply must not be filed as another PC instead.
    EXPECT_TRUE(E().Tables().CopyOtherPcs().empty());
}

// The size limit lies between 999 bytes, accepted, and 1000, refused. The last case captures 48
// bytes: 14 Ethernet, 20 IPv4, 8 UDP and 6 of payload. Its buffer still holds the full reply, so a
// tester appearing there would mean that the header's captured length was ignored.
INSTANTIATE_TEST_SUITE_P(
    Frames, DiscoveryHandOver,
    ::testing::Values(
        HandOverCase{"Reply", ReplyFrame(TesterReply{}), 0, 1},
        HandOverCase{"Payload999", UdpTo(kGroupIp, kTesterMac, kTesterIp, ReplyOfLength(999)), 0,
                     1},
        HandOverCase{"Payload1000", UdpTo(kGroupIp, kTesterMac, kTesterIp, ReplyOfLength(1000)), 0,
                     0},
        HandOverCase{"ZeroByteBeforeMarker",
                     UdpTo(kGroupIp, kTesterMac, kTesterIp, WithZeroBeforeMarker()), 0, 0},
        HandOverCase{"OwnMacWithReplyMarker", ReplyFrame(TesterReply{}, kPcMac, kPcIp), 0, 0},
        HandOverCase{"UnicastDestination",
                     UdpTo(kPcIp, kTesterMac, kTesterIp, TesterReply{}.Build()), 0, 0},
        HandOverCase{"MarkerButNeitherMagic",
                     UdpTo(kGroupIp, kTesterMac, kTesterIp, Text("TOLVAR only")), 0, 0},
        // The capture kept only the headers and the first bytes: the marker was not captured.
        HandOverCase{"MarkerPastCapturedLength", ReplyFrame(TesterReply{}), 14 + 20 + 8 + 6, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiscoveryTest, ReplyCreatesRecordFromHeadersAndFields) {
    TesterReply r;
    // These claims differ from the frame's headers on purpose; had the engine used them, the
    // address and MAC checks below would fail.
    r.claimedIp = {1, 2, 3, 4};
    r.claimedMac = {9, 9, 9, 9, 9, 9};
    r.status = 0x11;
    r.mask = {255, 255, 0, 0};
    r.gateway = {192, 168, 1, 1};
    r.serial = "AB123";
    r.model = "ZX-600 Relay Tester";
    r.name = "Bench 4";
    // A new record takes the device count plus one as its sequence number, hence the 5 expected
    // below.
    E().m_nDeviceCount.store(4);
    Feed(ReplyFrame(r));

    auto t = Testers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].m_strIP, "192.168.1.20");
    EXPECT_EQ(t[0].m_strMac, "a4:5e:60:01:02:03");
    EXPECT_EQ(t[0].m_strSN, "AB123");
    EXPECT_EQ(t[0].m_strModel, "ZX-600 Relay Tester");
    EXPECT_EQ(t[0].m_strName, "Bench 4");
    EXPECT_EQ(t[0].m_Mask, (std::array<std::uint8_t, 4>{255, 255, 0, 0}));
    EXPECT_EQ(t[0].m_Gateway, (std::array<std::uint8_t, 4>{})) << "a new record keeps gateway 0";
    EXPECT_EQ(t[0].m_nStatus, 1) << "0x11 counts as in use";
    EXPECT_EQ(t[0].m_bAlive, 1);
    // A new record starts with life 3, and each further frame from the same tester adds one.
    EXPECT_EQ(t[0].m_nLife, 3);
    EXPECT_EQ(t[0].m_nValid, 1);
    EXPECT_EQ(t[0].m_nSequence, 5);

    // The kept copy of the reply carries the header values, not the reply's own claims.
    const search::ReplyBytes reply = E().Tables().LastReply();
    // Bytes 12 to 15 hold the sender's address and bytes 76 to 81 its MAC, both overwritten from
    // the headers.
    EXPECT_EQ(Bytes(reply.begin() + 12, reply.begin() + 16),
              Bytes(kTesterIp.begin(), kTesterIp.end()));
    EXPECT_EQ(Bytes(reply.begin() + 76, reply.begin() + 82),
              Bytes(kTesterMac.begin(), kTesterMac.end()));
    // The status byte stays raw in the kept copy, while the record holds the reduced value 1.
    EXPECT_EQ(reply[22], 0x11);
}

TEST_F(DiscoveryTest, ShortReplyReadsItsTextsAsEmpty) {
    // At 100 bytes the payload ends before the serial, model and name. The record is still made,
    // since the sender comes from the headers.
    Feed(UdpTo(kGroupIp, kTesterMac, kTesterIp, ReplyOfLength(100)));
    auto t = Testers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].m_strSN, "");
    EXPECT_EQ(t[0].m_strModel, "");
    EXPECT_EQ(t[0].m_strName, "");
}

// The record is found by its MAC, so a changed address updates it and does not add a second one.
TEST_F(DiscoveryTest, LaterRepliesUpdateTheOneRecord) {
    TesterReply r;
    r.status = 1;
    Feed(ReplyFrame(r));

    struct Step {
        const char* name;
        std::uint8_t status;
        Ip source;
        Ip mask;
        int expectedStatus;
    };
    // The steps build on each other and must stay in this order. The low half of the status byte
    // decides: 1 sets in use, 0 sets idle, and 2 keeps what the step before left. So 0x02 gives 1
    // after a 1, and 0x30 gives 0.
    const Step steps[] = {
        {"SameAgain", 1, kTesterIp, {255, 255, 255, 0}, 1},
        {"NibbleTwoKeepsStatus", 0x02, kTesterIp, {255, 255, 255, 0}, 1},
        {"IdleAndMoved", 0x30, {192, 168, 1, 21}, {255, 255, 0, 0}, 0},
    };
    int life = 3;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        r.status = s.status;
        r.mask = s.mask;
        r.gateway = {s.source[0], s.source[1], s.source[2], 1};
        r.name = std::string("Name ") + s.name;
        Feed(ReplyFrame(r, kTesterMac, s.source));
        auto t = Testers();
        ASSERT_EQ(t.size(), 1u);
        // Life runs 4, 5, 6 over the three steps, counted on from the 3 of the first reply.
        EXPECT_EQ(t[0].m_nLife, ++life);
        EXPECT_EQ(t[0].m_nStatus, s.expectedStatus);
        EXPECT_EQ(t[0].m_strIP, FormatIpForTest(s.source));
        EXPECT_EQ(t[0].m_Mask, s.mask);
        EXPECT_EQ(t[0].m_Gateway, r.gateway);
        EXPECT_EQ(t[0].m_strName, r.name);
    }
}

TEST_F(DiscoveryTest, OtherPcsAreListedOnceAndRefreshed) {
    Feed(SearchFrom(kOtherPcMac, {192, 168, 1, 30}));
    // Same MAC, new address: the existing entry is changed to .31 and no second one is added.
    Feed(SearchFrom(kOtherPcMac, {192, 168, 1, 31}));
    auto programs = E().Tables().CopyOtherPcs();
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].m_Address, (std::array<std::uint8_t, 4>{192, 168, 1, 31}));
    EXPECT_EQ(programs[0].m_Mac, kOtherPcMac);
    EXPECT_EQ(programs[0].m_nAge, 1);
    EXPECT_TRUE(Testers().empty());

    E().Tables().Age();
    E().Tables().Age();
    // Two ageing steps take the age from 1 through 0 to -1. The entry is still listed at -1, which
    // the index [0] relies on.
    EXPECT_EQ(E().Tables().CopyOtherPcs()[0].m_nAge, -1);
    Feed(SearchFrom(kOtherPcMac, {192, 168, 1, 31}));
    EXPECT_EQ(E().Tables().CopyOtherPcs()[0].m_nAge, 1) << "a request sets the age back";
}

// The reply has to come first: it makes the MAC known as a tester. The request that follows then
// counts as a sign of life, taking life from 3 to 4, and does not list a PC.
TEST_F(DiscoveryTest, SearchFromAKnownTesterUpdatesTheTester) {
    Feed(ReplyFrame(TesterReply{}));
    Feed(SearchFrom(kTesterMac, kTesterIp));
    EXPECT_TRUE(E().Tables().CopyOtherPcs().empty());
    auto t = Testers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].m_nLife, 4);
}

TEST_F(DiscoveryTest, NewTesterClearsTheFlagOfItsDefaultAddress) {
    E().LoadDefaultAddressList();  // empty configuration: the two factory addresses
    auto list = E().Tables().CopyDefaultList();
    ASSERT_EQ(list.size(), 2u);
    // Both flags are raised first, so the test shows that the matching one is cleared and the
    // other is left alone.
    E().Tables().SetDefaultFlag(0, list[0].strAddress, 1);
    E().Tables().SetDefaultFlag(1, list[1].strAddress, 1);

    Feed(ReplyFrame(TesterReply{}, kTesterMac, {192, 168, 1, 153}));
    list = E().Tables().CopyDefaultList();
    EXPECT_EQ(list[0].nFlag, 1);
    EXPECT_EQ(list[1].strAddress, "192.168.1.153");
    EXPECT_EQ(list[1].nFlag, 0);
}

// ---- sending ----

TEST_F(DiscoveryTest, QueryFillsTheRequestButIsNotSentWithoutCapture) {
    E().Tables().SetBoundTester({{1, 2, 3, 4, 5, 6}, {192, 168, 1, 133}});
    // 0 says that nothing was sent, since this fixture opens no capture. The request is filled
    // before that is found out, so its content can still be checked.
    EXPECT_EQ(E().SendSearchRequest(search::SEARCH_QUERY), 0);
    auto decoded = search::DecodeSearchRequest(E().Tables().LastSearchRequest());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->address, E().Tables().BoundTester().ip);
    EXPECT_EQ(decoded->mac, E().Tables().BoundMac());
    EXPECT_EQ(decoded->type, 0);
    EXPECT_EQ(decoded->mode, 1) << "no test program works with the tester";
}

TEST_F(DiscoveryTest, SetAddressFillsTheRequestOnlyWithAnAddress) {
    // Leaves a query in the stored request, so the type 3 read below must have been written by the
    // set-address call.
    E().SendSearchRequest(search::SEARCH_QUERY);
    EXPECT_EQ(
        E().SendSetAddressRequest({1, 2, 3, 4, 5, 6}, {10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}),
        0);
    auto decoded = search::DecodeSearchRequest(E().Tables().LastSearchRequest());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->type, 3);
    EXPECT_EQ(decoded->address, (search::Ip{10, 0, 0, 2}));
    EXPECT_EQ(decoded->mask, (search::Ip{255, 0, 0, 0}));
    EXPECT_EQ(decoded->gateway, (search::Ip{10, 0, 0, 1}));
    EXPECT_EQ(decoded->mac, (search::Mac{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(E().Tables().AddressTarget().ip, (std::array<std::uint8_t, 4>{10, 0, 0, 2}));

    // The return value is 0 both for a request that was filled but not sent and for one that was
    // refused. Comparing the stored bytes is what tells them apart.
    const auto before = E().Tables().LastSearchRequest();
    EXPECT_EQ(
        E().SendSetAddressRequest({1, 2, 3, 4, 5, 6}, {0, 0, 0, 0}, {255, 0, 0, 0}, {10, 0, 0, 1}),
        0);
    EXPECT_EQ(E().SendSearchRequest(search::SEARCH_SET_ADDRESS), 0);
    EXPECT_EQ(E().Tables().LastSearchRequest(), before)
        << "nothing to set: the request stays as it was";
    // 7 is not a known request type and must leave the stored request untouched as well.
    EXPECT_EQ(E().SendSearchRequest(7), 0);
    EXPECT_EQ(E().Tables().LastSearchRequest(), before);
}

// The direct send path checks for an open capture too, so a caller that passes its own payload
// also gets 0.
TEST_F(DiscoveryTest, SearchFrameIsNotSentWithoutCapture) {
    search::RequestBytes payload = search::InitialRequestBytes();
    EXPECT_EQ(E().SendSearchFrame(payload), 0);
}

}  // namespace
