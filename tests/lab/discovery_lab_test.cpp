// lab: testers=3
// Discovery on the lab's wire, with the engine in this (the PC's) namespace and tester-sim in the
// testers': replies build one record per MAC holding what each tester was started with, a tester
// that falls silent leaves in the fourth aging cycle after its last reply, a set-address request
// really moves a tester and its next reply moves the record, the request frames pass tshark's own
// decoder with both checksums good, and foreign traffic on the group makes no record.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LabNet.h"
#include "TestSupport.h"
#include "common/AddressText.h"
#include "engine/CEngine.h"
#include "wire/SearchFrames.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::IpJsonAddr;
using labnet::RunCommand;
using labnet::RunInNs;
using labnet::SimEvents;
using labnet::WaitUntil;
using Mac = std::array<std::uint8_t, 6>;
using Ip = std::array<std::uint8_t, 4>;

// One search and the replies it draws; on the lab's veth this takes milliseconds.
constexpr int kReplyMs = 3000;
// The search period of the process monitor: repeated searches go out at this pace.
constexpr int kSearchPeriodMs = 1000;

std::string TesterIp(int k) {
    return "192.168.1." + std::to_string(100 + k);
}

std::string NsMac(const std::string& ns) {
    return IpJsonAddr(ns, "eth0").strMac;
}

Mac MacBytes(const std::string& text) {
    Mac mac{};
    ParseAddressText(text, mac);
    return mac;
}

class DiscoveryLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        m_Home.WriteFile("cfg/TolvarCenterCFG.ini", "");
        // The inventory read from the card itself: the request frames carry its MAC and address.
        ASSERT_EQ(m_Engine.m_AdapterInventory.SelectAdapter(true, 0), 1);
        ASSERT_STREQ(m_Engine.CurrentAdapterCopy().settingId, "eth0");
        ASSERT_EQ(m_Engine.StartCapture(0), 1);
    }

    void TearDown() override {
        m_Sims.clear();  // SIGTERM, before the addresses are put back
        m_Engine.StopThreads(false);
        for (int k = 1; k <= labnet::LabTesters(); ++k)
            RestoreTester(k);
    }

    // The lab's own address and routes of tester k, whatever a test did to them.
    static void RestoreTester(int k) {
        const std::string ns = "t" + std::to_string(k);
        const labnet::CIfState state = IpJsonAddr(ns, "eth0");
        if (state.HasAddress(TesterIp(k), 24) && state.Addresses.size() == 1)
            return;
        RunInNs(ns, {"ip", "-4", "addr", "flush", "dev", "eth0"});
        RunInNs(ns, {"ip", "-4", "addr", "add", TesterIp(k) + "/24", "dev", "eth0"});
        RunInNs(ns, {"ip", "-4", "route", "replace", "default", "via", "192.168.1.1"});
        RunInNs(ns, {"ip", "-4", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
    }

    // tester-sim in namespace ns with these options, once it logged that it serves.
    CBackgroundProcess& StartTester(const std::string& ns, std::vector<std::string> args) {
        m_Sims.push_back(labnet::StartTesterSim(ns, std::move(args)));
        CBackgroundProcess& sim = *m_Sims.back();
        EXPECT_EQ(SimEvents(sim, "ready").size(), 1u) << sim.Log();
        return sim;
    }

    std::vector<CRelayDevice> RecordsOf(const std::string& strMac) const {
        std::vector<CRelayDevice> found;
        for (const CRelayDevice& record : m_Engine.Tables().CopyTesterTable())
            if (record.m_strMac == strMac)
                found.push_back(record);
        return found;
    }

    std::optional<CRelayDevice> Record(const std::string& strMac) const {
        std::vector<CRelayDevice> found = RecordsOf(strMac);
        if (found.empty())
            return std::nullopt;
        return found.front();
    }

    // Searches at the process monitor's pace until pred holds; false at the deadline.
    bool SearchUntil(const std::function<bool()>& pred, int nDeadlineMs = 10000) {
        for (int waited = 0; waited < nDeadlineMs; waited += kSearchPeriodMs) {
            EXPECT_EQ(m_Engine.SendSearchRequest(search::SEARCH_QUERY), 1);
            if (WaitUntil(pred, kSearchPeriodMs))
                return true;
        }
        return false;
    }

    // One search, then the wait until each tester named answered it: every reply adds one to
    // its record's life (a new record starts at 3, i.e. as if it had stood at 2 before).
    bool SearchAndCountReplies(const std::map<std::string, int>& repliesByMac) {
        std::map<std::string, int> wanted;
        for (const auto& [strMac, nReplies] : repliesByMac) {
            std::optional<CRelayDevice> before = Record(strMac);
            wanted[strMac] = (before ? before->m_nLife : 2) + nReplies;
        }
        if (m_Engine.SendSearchRequest(search::SEARCH_QUERY) != 1)
            return false;
        return WaitUntil(
            [&] {
                for (const auto& [strMac, nLife] : wanted) {
                    std::optional<CRelayDevice> now = Record(strMac);
                    if (!now || now->m_nLife != nLife)
                        return false;
                }
                return true;
            },
            kReplyMs);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str() + "/"};
    CEngine m_Engine;
    std::vector<std::unique_ptr<CBackgroundProcess>> m_Sims;
};

// ---- the tester table ------------------------------------------------------------------------

TEST_F(DiscoveryLab, RepliesBuildOneRecordPerTesterWithItsFields) {
    struct STester {
        const char* szNs;
        std::vector<std::string> args;
        std::string strName, strModel, strSn, strMask, strGateway;
        int nStatus;
    };
    const std::string strLongModel = "TVX-" + std::string(36, 'M');  // the full 40 bytes
    const STester testers[] = {
        {"t1",
         {"--name", "Bench A", "--model", "TVX-200", "--sn", "SN00001", "--status", "1"},
         "Bench A",
         "TVX-200",
         "SN00001",
         "255.255.255.0",
         "192.168.1.1",
         1},
        {"t2",
         {"--name", "测试仪 B", "--model", strLongModel, "--sn", "0123456789", "--status", "0",
          "--mask", "255.255.0.0", "--gateway", "192.168.0.254"},
         "测试仪 B",
         strLongModel,
         "0123456789",
         "255.255.0.0",
         "192.168.0.254",
         0},
        // Only the low four bits of the status byte count: 0x11 is "in use".
        {"t3",
         {"--name", "C", "--model", "TVS", "--sn", "7", "--status", "17"},
         "C",
         "TVS",
         "7",
         "255.255.255.0",
         "192.168.1.1",
         1},
    };
    std::map<std::string, int> oneEach;
    for (const STester& t : testers) {
        StartTester(t.szNs, t.args);
        oneEach[NsMac(t.szNs)] = 1;
    }
    ASSERT_TRUE(SearchUntil([&] { return m_Engine.Tables().CopyTesterTable().size() == 3; }))
        << m_Engine.Tables().CopyTesterTable().size();
    // Further searches: each tester answers each once, and its record takes the reply.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(SearchAndCountReplies(oneEach)) << "search " << i;

    EXPECT_EQ(m_Engine.Tables().CopyTesterTable().size(), 3u);
    for (const STester& t : testers) {
        SCOPED_TRACE(t.szNs);
        const std::string strMac = NsMac(t.szNs);
        std::vector<CRelayDevice> records = RecordsOf(strMac);
        ASSERT_EQ(records.size(), 1u);
        const CRelayDevice& r = records.front();
        EXPECT_EQ(r.m_strIP, TesterIp(t.szNs[1] - '0'));
        EXPECT_EQ(r.m_strName, t.strName);
        EXPECT_EQ(r.m_strModel, t.strModel);
        EXPECT_EQ(r.m_strSN, t.strSn);
        EXPECT_EQ(FormatIp(r.m_Mask), t.strMask);
        EXPECT_EQ(FormatIp(r.m_Gateway), t.strGateway);
        EXPECT_EQ(r.m_nStatus, t.nStatus);
        EXPECT_EQ(r.m_bAlive, 1);
    }
    // Replies are testers, not other PCs.
    EXPECT_TRUE(m_Engine.Tables().CopyOtherPcs().empty());
}

TEST_F(DiscoveryLab, SilentTesterLeavesInTheCycleItsLifeRunsOut) {
    struct SCase {
        const char* szName;
        std::vector<std::string> silentArgs;  // options of the tester that falls silent
        int nRepliesPerSearch;
        int nAnsweredCycles;  // aging cycles it answered in before its last reply
        int nGoneInCycle;     // aging cycle after its last reply that removes it
    } cases[] = {
        {"AnsweredOnce", {}, 1, 0, 4},
        {"AnsweredEveryCycle", {}, 1, 3, 4},
        // Two replies to one search lift the life above 2, and the aging cuts it back to 1.
        {"AnsweredTwiceToOneSearch", {"--fault", "flood-replies", "--flood-count", "2"}, 2, 0, 3},
    };
    const std::string strStays = NsMac("t1");
    const std::string strSilent = NsMac("t2");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.szName);
        m_Sims.clear();
        m_Engine.Tables().ClearOnLinkLoss();
        StartTester("t1", {"--name", "Stays"});
        CBackgroundProcess& silent = StartTester("t2", c.silentArgs);

        for (int i = 0; i <= c.nAnsweredCycles; ++i) {
            ASSERT_TRUE(SearchAndCountReplies({{strStays, 1}, {strSilent, c.nRepliesPerSearch}}))
                << "answered search " << i;
            if (i < c.nAnsweredCycles)
                m_Engine.Tables().Age();
        }
        ASSERT_EQ(silent.Stop(SIGTERM, 3000), 0);

        for (int cycle = 1; cycle <= c.nGoneInCycle; ++cycle) {
            SCOPED_TRACE("aging cycle " + std::to_string(cycle));
            // The other tester keeps answering, once per cycle as the monitors pace it.
            ASSERT_TRUE(SearchAndCountReplies({{strStays, 1}}));
            const CAgingResult result = m_Engine.Tables().Age();
            const bool bGone = cycle == c.nGoneInCycle;
            EXPECT_EQ(Record(strSilent).has_value(), !bGone);
            EXPECT_TRUE(Record(strStays).has_value());
            EXPECT_EQ(result.nAlive, bGone ? 1 : 2);
        }
        EXPECT_EQ(m_Engine.Tables().CopyTesterTable().size(), 1u);
    }
}

// ---- set-address -----------------------------------------------------------------------------

TEST_F(DiscoveryLab, SetAddressMovesTheTesterAndItsNextReplyMovesTheRecord) {
    struct SCase {
        const char* szName;
        Ip ip, mask, gateway;
        std::string strIp, strMask, strGateway;
        int nPrefix;
    } cases[] = {
        {"WithinTheSubnet",
         {192, 168, 1, 150},
         {255, 255, 255, 0},
         {192, 168, 1, 254},
         "192.168.1.150",
         "255.255.255.0",
         "192.168.1.254",
         24},
        // The reply still reaches the card: the capture takes the group, whatever the sender.
        {"IntoAnotherSubnet",
         {10, 20, 30, 40},
         {255, 255, 0, 0},
         {10, 20, 0, 1},
         "10.20.30.40",
         "255.255.0.0",
         "10.20.0.1",
         16},
    };
    const std::string strMac = NsMac("t1");
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.szName);
        m_Sims.clear();
        m_Engine.Tables().ClearOnLinkLoss();
        RestoreTester(1);
        // Its replies say /16 at first; the record takes the mask its next reply carries.
        CBackgroundProcess& sim = StartTester("t1", {"--name", "Mover", "--mask", "255.255.0.0"});
        ASSERT_TRUE(SearchUntil([&] { return Record(strMac).has_value(); }));
        ASSERT_EQ(Record(strMac)->m_strIP, TesterIp(1));

        ASSERT_EQ(m_Engine.SendSetAddressRequest(MacBytes(strMac), c.ip, c.mask, c.gateway), 1);
        // The address as the kernel lists it, and the tester's own word that it took it.
        ASSERT_TRUE(WaitUntil(
            [&] {
                labnet::CIfState state = IpJsonAddr("t1", "eth0");
                return state.HasAddress(c.strIp, c.nPrefix) && state.Addresses.size() == 1 &&
                       !SimEvents(sim, "addr").empty();
            },
            5000))
            << sim.Log();
        EXPECT_EQ(
            SimEvents(sim, "addr", {{"via", "search"}, {"result", "ok"}, {"ip", c.strIp}}).size(),
            1u);
        // No acknowledgement: the record moves only with the next reply.
        EXPECT_EQ(Record(strMac)->m_strIP, TesterIp(1));

        ASSERT_TRUE(SearchAndCountReplies({{strMac, 1}}));
        std::vector<CRelayDevice> records = RecordsOf(strMac);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].m_strIP, c.strIp);
        EXPECT_EQ(FormatIp(records[0].m_Mask), c.strMask);
        EXPECT_EQ(FormatIp(records[0].m_Gateway), c.strGateway);
        EXPECT_EQ(records[0].m_strName, "Mover");
        EXPECT_EQ(m_Engine.Tables().CopyTesterTable().size(), 1u);
    }
}

// ---- the request frame, read by tshark -------------------------------------------------------

// Fields asked of tshark, in this order, one frame a line.
const char* const kTsharkFields[] = {
    "frame.number",
    "frame.len",
    "eth.dst",
    "eth.src",
    "eth.type",
    "ip.version",
    "ip.hdr_len",
    "ip.dsfield",
    "ip.len",
    "ip.id",
    "ip.flags.rb",
    "ip.flags.df",
    "ip.flags.mf",
    "ip.frag_offset",
    "ip.ttl",
    "ip.proto",
    "ip.checksum.status",
    "ip.src",
    "ip.dst",
    "udp.srcport",
    "udp.dstport",
    "udp.length",
    "udp.checksum.status",
    "udp.payload",
};
constexpr std::size_t kTsharkFieldCount = std::size(kTsharkFields);

// tshark's lines of fields, keyed by field name. Its complaint about running as root shares the
// output, so only lines with every field and a frame number count.
std::vector<std::map<std::string, std::string>> TsharkFrames(const std::string& output) {
    std::vector<std::map<std::string, std::string>> frames;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> values;
        std::size_t start = 0;
        for (std::size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
            values.push_back(line.substr(start, bar - start));
        values.push_back(line.substr(start));
        if (values.size() != kTsharkFieldCount || values[0].empty() ||
            !std::all_of(values[0].begin(), values[0].end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::map<std::string, std::string> frame;
        for (std::size_t i = 0; i < kTsharkFieldCount; ++i)
            frame[kTsharkFields[i]] = values[i];
        frames.push_back(std::move(frame));
    }
    return frames;
}

TEST_F(DiscoveryLab, RequestFramesPassTsharkWithGoodChecksumsAndEveryField) {
    testsupport::TempDir dir;
    const std::string strPcap = (dir.Path() / "requests.pcap").string();
    // Three requests: a query, a set-address, a query that keeps the set-address's mask and
    // gateway. -Z root: the file lies in a folder only root may write.
    CBackgroundProcess dump(
        "t1", {"tcpdump", "-i", "eth0", "-n", "-U", "-Z", "root", "-c", "3", "-w", strPcap,
               "udp and dst host 224.0.0.252 and dst port 5100"});
    ASSERT_TRUE(dump.WaitForLog("listening on", 5000)) << dump.Log();

    m_Engine.Tables().SetBoundTester({{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, {192, 168, 1, 77}});
    ASSERT_EQ(m_Engine.SendSearchRequest(search::SEARCH_QUERY), 1);
    ASSERT_EQ(
        m_Engine.SendSetAddressRequest({0x02, 0x00, 0x00, 0x00, 0x00, 0x09}, {192, 168, 1, 150},
                                       {255, 255, 255, 0}, {192, 168, 1, 254}),
        1);
    ASSERT_EQ(m_Engine.SendSearchRequest(search::SEARCH_QUERY), 1);
    ASSERT_EQ(dump.WaitExit(5000), 0) << dump.Log();

    std::vector<std::string> argv{"tshark", "-n",
                                  "-r",     strPcap,
                                  "-o",     "ip.check_checksum:TRUE",
                                  "-o",     "udp.check_checksum:TRUE",
                                  "-T",     "fields",
                                  "-E",     "separator=|"};
    for (const char* szField : kTsharkFields) {
        argv.push_back("-e");
        argv.push_back(szField);
    }
    labnet::CRunResult run = RunCommand(argv, 20000);
    ASSERT_EQ(run.nExitCode, 0) << run.strOutput;
    auto frames = TsharkFrames(run.strOutput);
    ASSERT_EQ(frames.size(), 3u) << run.strOutput;

    const std::string payloads[] = {
        // "TOLVARSEARCH"          address mask    gateway MAC         type mode
        "544f4c564152534541524348c0a8014d0000000000000000021122334455"
        "00"
        "01",
        "544f4c564152534541524348c0a80196ffffff00c0a801fe020000000009"
        "03"
        "01",
        "544f4c564152534541524348c0a8014dffffff00c0a801fe021122334455"
        "00"
        "01",
    };
    const std::string strPcMac = NsMac("pc");
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        auto& f = frames[i];
        const std::map<std::string, std::string> expected = {
            {"frame.len", "74"},
            {"eth.dst", "01:00:5e:00:00:fc"},
            {"eth.src", strPcMac},
            {"eth.type", "0x0800"},
            {"ip.version", "4"},
            {"ip.hdr_len", "20"},
            {"ip.dsfield", "0x00"},
            {"ip.len", "60"},
            {"ip.id", "0xbb14"},
            {"ip.flags.rb", "0"},
            {"ip.flags.df", "1"},
            {"ip.flags.mf", "0"},
            {"ip.frag_offset", "0"},
            {"ip.ttl", "1"},
            {"ip.proto", "17"},
            {"ip.checksum.status", "1"},  // 1: good, 0: bad, 2: not checked
            {"ip.src", "192.168.1.10"},
            {"ip.dst", "224.0.0.252"},
            {"udp.srcport", "3915"},
            {"udp.dstport", "5100"},
            {"udp.length", "40"},
            {"udp.checksum.status", "1"},
            {"udp.payload", payloads[i]},
        };
        for (const auto& [strField, strValue] : expected)
            EXPECT_EQ(f[strField], strValue) << strField;
    }
}

// ---- foreign traffic -------------------------------------------------------------------------

// An LLMNR query (RFC 4795: the DNS message format, sent to 224.0.0.252 port 5355) for one name.
std::vector<std::uint8_t> LlmnrQuery(std::uint16_t wId, const std::string& strName) {
    std::vector<std::uint8_t> m = {static_cast<std::uint8_t>(wId >> 8),
                                   static_cast<std::uint8_t>(wId),
                                   0,
                                   0,  // flags: a standard query
                                   0,
                                   1,  // one question
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0};
    m.push_back(static_cast<std::uint8_t>(strName.size()));
    m.insert(m.end(), strName.begin(), strName.end());
    m.insert(m.end(), {0, 0, 1, 0, 1});  // root, type A, class IN
    return m;
}

TEST_F(DiscoveryLab, ForeignTrafficOnTheGroupMakesNoRecord) {
    const std::string strTester = NsMac("t2");
    StartTester("t2", {"--name", "Undisturbed", "--sn", "SN2"});
    ASSERT_TRUE(SearchUntil([&] { return Record(strTester).has_value(); }));

    labnet::CUniqueFd fd = labnet::OpenSocketInNs(labnet::NsPath("t1"), AF_INET, SOCK_DGRAM);
    ASSERT_TRUE(fd.Valid());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5355);
    inet_pton(AF_INET, "224.0.0.252", &to.sin_addr);
    // A name that holds the markers, too: the zero bytes of the header end the text before them.
    const std::vector<std::uint8_t> queries[] = {
        LlmnrQuery(0x1a2b, "tolvar-pc"),
        LlmnrQuery(0x1a2c, "SEARCHTOLVAR"),
        LlmnrQuery(0x1a2d, "TOLVARSEARCH"),
    };
    constexpr int kRounds = 5;
    const std::uint64_t nBefore = m_Engine.FramesHandled();
    for (int round = 0; round < kRounds; ++round) {
        for (const auto& q : queries)
            ASSERT_EQ(sendto(fd.Get(), q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to),
                      static_cast<ssize_t>(q.size()))
                << std::strerror(errno);
        // Discovery goes on between them: the tester's every reply still lands on its record.
        ASSERT_TRUE(SearchAndCountReplies({{strTester, 1}})) << "round " << round;
    }
    // The foreign frames did reach the decoder: they passed the capture's filter.
    constexpr int kForeign = kRounds * static_cast<int>(std::size(queries));
    EXPECT_TRUE(WaitUntil([&] { return m_Engine.FramesHandled() >= nBefore + kForeign + kRounds; },
                          kReplyMs))
        << m_Engine.FramesHandled() - nBefore;

    std::vector<CRelayDevice> table = m_Engine.Tables().CopyTesterTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].m_strMac, strTester);
    EXPECT_EQ(table[0].m_strName, "Undisturbed");
    EXPECT_EQ(table[0].m_strSN, "SN2");
    EXPECT_EQ(table[0].m_strIP, TesterIp(2));
    EXPECT_TRUE(m_Engine.Tables().CopyOtherPcs().empty());
}

}  // namespace
