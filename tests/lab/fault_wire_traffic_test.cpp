// lab: testers=2
// Heavy and foreign traffic on the card, with the engine and its monitors running in this (the
// PC's) namespace: reply storms from a flooding tester and from a crowd answering several
// searches a second leave one record per tester, memory bounded, a capture that keeps up
// (no frame dropped by the capture, every frame the card took handled) and a search every
// second; LLMNR messages, VLAN-tagged and cut frames on the discovery group make no record
// and stop nothing, while the same reply untagged is taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "LabNet.h"
#include "TestSupport.h"
#include "engine/CEngine.h"
#include "fault_wire_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using faultwire::Clock;
using faultwire::MsSince;
using faultwire::PrintFigure;
using labnet::CBackgroundProcess;
using labnet::WaitUntil;

constexpr char kPcSearchSource[] = "192.168.1.10:3915";

long long OwnRssKib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6));
    return -1;
}

// ---- frames built from the wire's own rules (RFC 791, 768, IEEE 802.1Q), apart from src/ ----

void Put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}

// An Ethernet frame to the discovery group's MAC carrying IPv4/UDP, with the tags given (each a
// TPID and a TCI) between the source MAC and the IPv4 type.
Bytes GroupFrame(const Bytes& srcMac, const std::uint8_t (&srcIp)[4], unsigned srcPort,
                 unsigned dstPort, const Bytes& payload,
                 const std::vector<std::pair<unsigned, unsigned>>& tags = {}) {
    // RFC 1112: the group's MAC is 01:00:5e and its low 23 bits.
    const std::uint8_t groupMac[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0xfc};
    Bytes f(12);
    std::copy_n(groupMac, 6, f.begin());
    std::copy_n(srcMac.begin(), std::min<std::size_t>(6, srcMac.size()), f.begin() + 6);
    for (auto [tpid, tci] : tags) {
        f.resize(f.size() + 4);
        Put16(f, f.size() - 4, tpid);
        Put16(f, f.size() - 2, tci);
    }
    f.resize(f.size() + 2);
    Put16(f, f.size() - 2, 0x0800);
    const std::size_t ip = f.size();
    f.resize(ip + 28 + payload.size(), 0);
    f[ip] = 0x45;
    Put16(f, ip + 2, 28 + static_cast<unsigned>(payload.size()));
    f[ip + 8] = 1;   // TTL
    f[ip + 9] = 17;  // UDP
    std::copy(srcIp, srcIp + 4, f.begin() + static_cast<long>(ip + 12));
    const std::uint8_t group[4] = {224, 0, 0, 252};
    std::copy(group, group + 4, f.begin() + static_cast<long>(ip + 16));
    unsigned sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum += (f[ip + i] << 8) | f[ip + i + 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    Put16(f, ip + 10, ~sum & 0xFFFF);
    Put16(f, ip + 20, srcPort);
    Put16(f, ip + 22, dstPort);
    Put16(f, ip + 24, 8 + static_cast<unsigned>(payload.size()));
    // UDP checksum 0: none computed (RFC 768).
    std::copy(payload.begin(), payload.end(), f.begin() + static_cast<long>(ip + 28));
    return f;
}

// A tester's search reply as the testers send it: 320 bytes, fields at their offsets.
Bytes ReplyPayload(const std::uint8_t (&ip)[4], const Bytes& mac, const std::string& name) {
    Bytes p(320, 0);
    const std::string marker = "SEARCHTOLVAR";
    std::copy(marker.begin(), marker.end(), p.begin());
    std::copy(ip, ip + 4, p.begin() + 12);
    const std::uint8_t mask[4] = {255, 255, 255, 0};
    std::copy(mask, mask + 4, p.begin() + 23);
    std::copy(mac.begin(), mac.end(), p.begin() + 76);
    auto text = [&](std::size_t at, std::size_t width, const std::string& value) {
        std::fill_n(p.begin() + static_cast<long>(at), width, ' ');
        std::copy_n(value.begin(), std::min(width, value.size()),
                    p.begin() + static_cast<long>(at));
    };
    text(121, 10, "SN-FORGED");
    text(131, 40, "TVR-6600");
    text(225, 32, name);
    return p;
}

// An LLMNR message (RFC 4795: the DNS message format on 224.0.0.252 port 5355), one question.
Bytes LlmnrMessage(unsigned id, bool bResponse, const std::string& name) {
    Bytes m(12, 0);
    Put16(m, 0, id);
    if (bResponse)
        m[2] = 0x80;
    Put16(m, 4, 1);
    if (bResponse)
        Put16(m, 6, 1);
    m.push_back(static_cast<std::uint8_t>(name.size()));
    m.insert(m.end(), name.begin(), name.end());
    m.insert(m.end(), {0, 0, 1, 0, 1});
    if (bResponse) {
        // The answer: a pointer to the question's name, type A, class IN, TTL 30, 4 bytes.
        m.insert(m.end(), {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 30, 0, 4, 192, 168, 1, 101});
    }
    return m;
}

// Raw frames sent on a tester's card (AF_PACKET, the frame as given).
class CRawSender {
public:
    explicit CRawSender(const std::string& ns) {
        const std::string path = labnet::NsPath(ns);
        m_Fd = labnet::OpenSocketInNs(path, AF_PACKET, SOCK_RAW, 0);
        labnet::CallInNetns(path, [this] { m_nIfIndex = if_nametoindex("eth0"); });
    }
    bool Send(const Bytes& frame) const {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = static_cast<int>(m_nIfIndex);
        to.sll_halen = 6;
        std::copy_n(frame.begin(), 6, to.sll_addr);
        return sendto(m_Fd.Get(), frame.data(), frame.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(frame.size());
    }
    bool Valid() const { return m_Fd.Valid() && m_nIfIndex != 0; }

private:
    labnet::CUniqueFd m_Fd;
    unsigned m_nIfIndex = 0;
};

// The engine with its monitors on the lab's card, beside a stand-in test program (without one
// the process monitor ends the engine, as the program ends with the test programs).
class FaultWireTraffic : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        faultwire::RestoreTesterAddress(1);
        faultwire::RestoreTesterAddress(2);
        m_Home.WriteFile("cfg/TolvarCenterCFG.ini", "");
        m_pSibling = std::make_unique<CBackgroundProcess>(
            "pc", std::vector<std::string>{"bash", "-c", "exec -a Zentrimax.exe sleep 120"});
        // Seen by the process monitor's first look, or the engine ends at once.
        ASSERT_TRUE(WaitUntil([] { return faultwire::SiblingVisible(); }, 5000));
    }
    void TearDown() override {
        m_Engine.StopThreads(true);
        m_Sims.clear();
    }

    void StartEngine() {
        m_Engine.StartEngine();
        ASSERT_STREQ(m_Engine.CurrentAdapterCopy().settingId, "eth0");
        ASSERT_EQ(m_Engine.StartCapture(0), 1);
    }
    CBackgroundProcess& StartTester(const std::string& ns, std::vector<std::string> args) {
        m_Sims.push_back(labnet::StartTesterSim(ns, std::move(args)));
        EXPECT_EQ(labnet::SimEvents(*m_Sims.back(), "ready").size(), 1u) << m_Sims.back()->Log();
        return *m_Sims.back();
    }

    std::vector<std::string> TableMacs() const {
        std::vector<std::string> macs;
        for (const CRelayDevice& r : m_Engine.Tables().CopyTesterTable())
            macs.push_back(r.m_strMac);
        return macs;
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str() + "/"};
    CEngine m_Engine;
    std::unique_ptr<CBackgroundProcess> m_pSibling;
    std::vector<std::unique_ptr<CBackgroundProcess>> m_Sims;
};

// ---- reply storms ------------------------------------------------------------------------------

struct SStormCase {
    const char* szName;
    std::vector<std::string> simArgs;  // tester-sim in t1
    int nTesters;                      // distinct testers it plays
    int nExtraSearchesPerSecond;       // another PC's searches from t2, answered as well
    // Every frame sent must reach the decoder. A burst of a thousand may overrun the kernel's
    // own queues on the way through the bridge, before any capture sees it.
    bool bWholeWire;
};

TEST_F(FaultWireTraffic, ReplyStormsKeepOneRecordPerTesterAndTheCaptureKeepsUp) {
    const SStormCase cases[] = {
        {"flood_replies", {"--fault", "flood-replies", "--flood-count", "300"}, 1, 0, true},
        {"crowd_250", {"--crowd", "250"}, 250, 0, true},
        {"crowd_250_searched_5_per_second", {"--crowd", "250"}, 250, 4, true},
        {"crowd_1000_searched_3_per_second", {"--crowd", "1000"}, 1000, 2, false},
    };
    constexpr int kStormSearches = 8;  // the program's own searches through the storm
    StartEngine();
    for (const SStormCase& c : cases) {
        SCOPED_TRACE(c.szName);
        // A fresh capture for each case, so its counts are the case's own. It opens before the
        // storm starts: reopening drops what the old handle still holds, and a burst answering a
        // search sent through the old handle would be counted as sent but never seen.
        m_Engine.StopThreads(false);
        m_Engine.Tables().ClearOnLinkLoss();
        m_Sims.clear();
        const std::uint64_t framesBefore = m_Engine.FramesHandled();
        ASSERT_EQ(m_Engine.StartCapture(0), 1);
        CBackgroundProcess& sim = StartTester("t1", c.simArgs);
        std::set<std::string> members;
        for (auto& e : labnet::SimEvents(sim, "crowd"))
            members.insert(e["mac"]);
        if (members.empty())
            members.insert(labnet::SimEvents(sim, "ready")[0]["mac"]);
        ASSERT_EQ(static_cast<int>(members.size()), c.nTesters);

        ASSERT_TRUE(WaitUntil(
            [&] { return m_Engine.Tables().CopyTesterTable().size() == members.size(); }, 15000))
            << m_Engine.Tables().CopyTesterTable().size();
        const long long rssBefore = OwnRssKib();

        // Another PC in t2 searching several times a second: every search draws the whole storm.
        std::atomic<bool> stop{false};
        std::atomic<int> extraSent{0};
        std::thread other;
        if (c.nExtraSearchesPerSecond > 0) {
            other = std::thread([&] {
                labnet::CUniqueFd fd =
                    labnet::OpenSocketInNs(labnet::NsPath("t2"), AF_INET, SOCK_DGRAM);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(5100);
                inet_pton(AF_INET, "224.0.0.252", &to.sin_addr);
                Bytes search(32, 0);
                const std::string marker = "TOLVARSEARCH";
                std::copy(marker.begin(), marker.end(), search.begin());
                search[31] = 1;
                // Bounded by count and time.
                const auto end = Clock::now() + std::chrono::seconds(20);
                for (int i = 0; i < 100 && !stop.load() && Clock::now() < end; ++i) {
                    if (sendto(fd.Get(), search.data(), search.size(), 0,
                               reinterpret_cast<sockaddr*>(&to), sizeof to) == 32)
                        extraSent.fetch_add(1);
                    std::this_thread::sleep_for(
                        std::chrono::milliseconds(1000 / c.nExtraSearchesPerSecond));
                }
            });
        }
        auto pcSearches = [&] {
            return labnet::SimEvents(sim, "search", {{"src", kPcSearchSource}});
        };
        const std::size_t searchesBefore = pcSearches().size();
        const bool bSearched =
            WaitUntil([&] { return pcSearches().size() >= searchesBefore + kStormSearches; },
                      (kStormSearches + 6) * 1000, 200);
        stop.store(true);
        if (other.joinable())
            other.join();
        ASSERT_TRUE(bSearched) << pcSearches().size() - searchesBefore;
        // The storm ends with its senders; the engine searches on into silence.
        ASSERT_EQ(sim.Stop(SIGTERM, 5000), 0);

        // The capture takes in time every frame the card got and hands each to the decoder.
        auto repliesSent = [&] {
            long long sent = 0;
            for (auto& e : labnet::SimEvents(sim, "reply"))
                sent += std::stoll(e["count"]);
            return sent;
        };
        long long expected = 0;
        std::uint64_t lastSeen = 0;
        auto lastChange = Clock::now();
        WaitUntil(
            [&] {
                expected = repliesSent() + extraSent.load();
                const std::uint64_t now = m_Engine.FramesHandled();
                if (now != lastSeen) {
                    lastSeen = now;
                    lastChange = Clock::now();
                }
                return static_cast<long long>(now - framesBefore) >= expected ||
                       MsSince(lastChange) > 1000;
            },
            8000);
        m_Engine.StopThreads(false);
        const long long handled = static_cast<long long>(m_Engine.FramesHandled() - framesBefore);
        CCaptureStats stats;
        ASSERT_TRUE(m_Engine.CaptureSource().Stats(stats));
        EXPECT_EQ(stats.nDropped, 0u) << "frames the capture could not take in time";
        EXPECT_EQ(handled, static_cast<long long>(stats.nReceived) - stats.nDropped)
            << "frames the capture took but never handed on";
        // Up to a few hundred testers nothing may go missing anywhere on the way.
        if (c.bWholeWire) {
            EXPECT_EQ(handled, expected) << "frames lost between the testers and the decoder";
        }
        PrintFigure(c.szName, "frames sent", expected, "");
        PrintFigure(c.szName, "frames handled", handled, "");
        PrintFigure(c.szName, "capture drops", stats.nDropped, "");

        // One record per tester, and no other.
        const std::vector<std::string> macs = TableMacs();
        EXPECT_EQ(std::set<std::string>(macs.begin(), macs.end()).size(), macs.size())
            << "duplicate records";
        EXPECT_EQ(std::set<std::string>(macs.begin(), macs.end()), members);
        EXPECT_TRUE(m_Engine.Tables().CopyOtherPcs().size() ==
                    (c.nExtraSearchesPerSecond > 0 ? 1u : 0u));

        // The searches kept their second through the storm.
        long long maxGap = 0;
        auto searches = pcSearches();
        for (std::size_t i = searchesBefore + 1; i < searches.size(); ++i)
            maxGap =
                std::max(maxGap, std::stoll(searches[i]["t"]) - std::stoll(searches[i - 1]["t"]));
        EXPECT_LE(maxGap, 1500) << "a search came late";
        PrintFigure(c.szName, "longest time between searches", maxGap, "ms");

        const long long rssGrowth = OwnRssKib() - rssBefore;
        EXPECT_LT(rssGrowth, 16 * 1024) << "memory grew through the storm";
        PrintFigure(c.szName, "resident memory growth", rssGrowth, "KiB");
    }
}

// ---- foreign frames on the group -------------------------------------------------------------

TEST_F(FaultWireTraffic, ForeignFramesOnTheGroupMakeNoRecord) {
    const std::uint8_t forgedIp[4] = {192, 168, 1, 77};
    const Bytes forgedMac = {0x02, 0x00, 0x00, 0x00, 0x99, 0x01};
    const Bytes reply = ReplyPayload(forgedIp, forgedMac, "Forged");
    const Bytes search = [] {
        Bytes s(32, 0);
        const std::string marker = "TOLVARSEARCH";
        std::copy(marker.begin(), marker.end(), s.begin());
        s[31] = 1;
        return s;
    }();
    const Bytes fullReply = GroupFrame(forgedMac, forgedIp, 5100, 3915, reply);
    struct SFrameCase {
        const char* szName;
        Bytes frame;
        bool bRecord;  // a record for the forged MAC is expected
        // It passes the capture's filter and reaches the decoder. A frame with two tags keeps
        // its inner tag where the filter looks for the IPv4 type; the cut frames do not make
        // it to the capture on the lab's path either: for those only the outcome counts.
        bool bReachesDecoder = true;
    } cases[] = {
        {"llmnr_query", GroupFrame(forgedMac, forgedIp, 5355, 5355, LlmnrMessage(1, false, "pc1")),
         false},
        {"llmnr_query_for_the_marker",
         GroupFrame(forgedMac, forgedIp, 5355, 5355, LlmnrMessage(2, false, "SEARCHTOLVAR")),
         false},
        {"llmnr_response",
         GroupFrame(forgedMac, forgedIp, 5355, 49152, LlmnrMessage(3, true, "SEARCHTOLVAR")),
         false},
        {"vlan_tagged_reply", GroupFrame(forgedMac, forgedIp, 5100, 3915, reply, {{0x8100, 5}}),
         false},
        {"priority_tagged_reply",
         GroupFrame(forgedMac, forgedIp, 5100, 3915, reply, {{0x8100, 0x6000}}), false},
        {"double_tagged_reply",
         GroupFrame(forgedMac, forgedIp, 5100, 3915, reply, {{0x88a8, 7}, {0x8100, 5}}), false,
         false},
        {"vlan_tagged_search", GroupFrame(forgedMac, forgedIp, 3915, 5100, search, {{0x8100, 5}}),
         false},
        {"reply_cut_inside_the_udp_header", Bytes(fullReply.begin(), fullReply.begin() + 40), false,
         false},
        {"reply_cut_inside_the_payload", Bytes(fullReply.begin(), fullReply.begin() + 60), false,
         false},
        // The control: the same reply, untagged and whole, is taken.
        {"untagged_reply", fullReply, true},
    };
    const std::string strForgedMac = "02:00:00:00:99:01";

    StartTester("t2", {"--name", "Undisturbed"});
    StartEngine();
    ASSERT_TRUE(WaitUntil([&] { return m_Engine.Tables().CopyTesterTable().size() == 1; }, 10000));
    CRawSender sender("t1");
    ASSERT_TRUE(sender.Valid());
    constexpr int kCopies = 20;
    for (const SFrameCase& c : cases) {
        SCOPED_TRACE(c.szName);
        const std::uint64_t before = m_Engine.FramesHandled();
        for (int i = 0; i < kCopies; ++i)
            ASSERT_TRUE(sender.Send(c.frame)) << std::strerror(errno);
        // They reached the decoder: the capture's filter let them through. Either way the
        // table is looked at only after the real tester's next reply has been handled.
        if (c.bReachesDecoder) {
            EXPECT_TRUE(
                WaitUntil([&] { return m_Engine.FramesHandled() >= before + kCopies; }, 3000))
                << m_Engine.FramesHandled() - before;
        }
        const std::size_t searched = labnet::SimEvents(*m_Sims.back(), "search").size();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return labnet::SimEvents(*m_Sims.back(), "search").size() > searched &&
                       m_Engine.FramesHandled() > before + (c.bReachesDecoder ? kCopies : 0);
            },
            3000));
        // Nothing but the real tester, and the forged one only where it is expected.
        const std::vector<std::string> macs = TableMacs();
        const bool bForged = std::find(macs.begin(), macs.end(), strForgedMac) != macs.end();
        EXPECT_EQ(bForged, c.bRecord);
        EXPECT_EQ(macs.size(), c.bRecord ? 2u : 1u);
        EXPECT_TRUE(m_Engine.Tables().CopyOtherPcs().empty());
        EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
        EXPECT_TRUE(m_Engine.IsProcessMonitorRunning());
        EXPECT_TRUE(m_Engine.IsTesterMonitorRunning());
    }
    // The real tester's record went on through all of it.
    const std::vector<std::string> macs = TableMacs();
    EXPECT_NE(std::find(macs.begin(), macs.end(), labnet::IpJsonAddr("t2", "eth0").strMac),
              macs.end());
}

}  // namespace
