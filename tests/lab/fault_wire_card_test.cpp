// lab: testers=1
// Faults of the PC's card under the running program: the card removed while capturing and added
// again, its link taken down and up, its link flapping; other cards added ahead of it or taken
// out; and the program started without the right to capture. The program sees the loss (and only
// its own card's), recovers capture and rebuilds its table within a measured time once the card
// is back, keeps its threads, and says clearly what it lacks.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "LabNet.h"
#include "TestSupport.h"
#include "fault_wire_support.h"

namespace {

using faultwire::Clock;
using faultwire::Contains;
using faultwire::CProgramRun;
using faultwire::MsSince;
using faultwire::PrintFigure;
using labnet::RunCommand;
using labnet::RunInNs;
using labnet::WaitUntil;

constexpr int kStartMs = 20000;

bool RunOk(const std::vector<std::string>& argv) {
    labnet::CRunResult r = RunCommand(argv, 10000);
    EXPECT_EQ(r.nExitCode, 0) << r.strOutput;
    return r.nExitCode == 0;
}

void LinkUp() {
    RunOk({"ip", "link", "set", "eth0", "up"});
    RunOk({"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
    RunOk({"ip", "route", "replace", "default", "via", "192.168.1.1"});
}

struct SCardCase {
    const char* szName;
    std::function<void(const std::string& mac)> disturb;  // the card goes (or flaps)
    std::function<void(const std::string& mac)> restore;  // the card is back for good
    bool bLossSeen;     // an emptied table is expected while it is gone
    bool bWordCenter5;  // ... and WordCenter 5 published
};

class FaultWireCard : public testing::TestWithParam<SCardCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        m_strMac = labnet::IpJsonAddr("pc", "eth0").strMac;
        ASSERT_FALSE(m_strMac.empty());
        faultwire::RestoreTesterAddress(1);
    }
    void TearDown() override {
        // Whatever a case left, the card is back as the lab made it.
        if (!labnet::IpJsonAddr("pc", "eth0").bFound) {
            EXPECT_TRUE(labnet::MakePcCard(m_strMac));
        }
        LinkUp();
    }
    std::string m_strMac;
};

TEST_P(FaultWireCard, ProgramRecoversOnceTheCardIsBack) {
    const SCardCase& c = GetParam();
    auto tester = labnet::StartTesterSim("t1", {"--name", "Bench-t1"});
    CProgramRun program;
    ASSERT_TRUE(program.WaitStatus("\"name\":\"Bench-t1\"", kStartMs))
        << program.Status() << program.Process().Log();
    ASSERT_TRUE(program.WaitStatus("\"wordCenter\":0", 5000)) << program.Status();
    const int threadsBefore = program.ThreadCount();
    // Twice: what the first recovery opens once (the view's reaction to a lost link) is no
    // leak; the second must open nothing more.
    int fdsAfterFirst = -1;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string strCase = c.szName + std::string(" round ") + std::to_string(round);
        const auto lostAt = Clock::now();
        c.disturb(m_strMac);
        if (c.bWordCenter5) {
            EXPECT_TRUE(program.WaitStatus("\"wordCenter\":5", 10000)) << program.Status();
            PrintFigure(strCase, "link loss published after", MsSince(lostAt), "ms");
        }
        if (c.bLossSeen) {
            // Aging alone takes the tester out in its fourth 2 s cycle.
            EXPECT_TRUE(program.WaitStatus("\"testers\":[]", 12000)) << program.Status();
            PrintFigure(strCase, "table emptied after", MsSince(lostAt), "ms");
        }
        // It answers while the card is away.
        EXPECT_NE(program.Status(), "");

        const auto backAt = Clock::now();
        c.restore(m_strMac);
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string s = program.Status();
                return Contains(s, "\"wordCenter\":0") && Contains(s, "\"capture\":true") &&
                       Contains(s, "\"name\":\"Bench-t1\"");
            },
            20000, 200))
            << program.Status() << program.Process().Log();
        PrintFigure(strCase, "capture and table back after", MsSince(backAt), "ms");

        // Searches reach the tester again: the injection works on the card as it is now.
        const std::size_t searches = labnet::SimEvents(*tester, "search").size();
        EXPECT_TRUE(WaitUntil(
            [&] { return labnet::SimEvents(*tester, "search").size() >= searches + 2; }, 5000));
        EXPECT_TRUE(program.Process().IsRunning());
        EXPECT_EQ(program.ThreadCount(), threadsBefore) << "threads before and after differ";
        const int fds = program.OpenFdsAfterStartUp();
        PrintFigure(strCase, "open descriptors", fds, "");
        if (round == 1)
            fdsAfterFirst = fds;
        else
            EXPECT_LE(fds, fdsAfterFirst) << "descriptors grew";
    }
    EXPECT_EQ(program.Process().Stop(SIGTERM, 8000), 0) << "no clean end after the fault";
}

// Takes the link down and up count times, 400 ms apart; ends up.
void Flap(int count) {
    for (int i = 0; i < count; ++i) {
        RunOk({"ip", "link", "set", "eth0", "down"});
        // The fault's own pace, not a wait for a result.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        LinkUp();
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Card, FaultWireCard,
    testing::Values(SCardCase{"card_removed_and_added_again",
                              [](const std::string&) {
                                  RunOk({"ip", "link", "del", "eth0"});
                              },
                              [](const std::string& mac) {
                                  // The card put back keeps its own MAC.
                                  EXPECT_TRUE(labnet::MakePcCard(mac));
                              },
                              true, true},
                    SCardCase{"link_down_and_up",
                              [](const std::string&) {
                                  RunOk({"ip", "link", "set", "eth0", "down"});
                              },
                              [](const std::string&) { LinkUp(); }, true, true},
                    // Faster than the monitors look: the loss may or may not be seen in between.
                    SCardCase{"link_flapping_10_times", [](const std::string&) { Flap(10); },
                              [](const std::string&) {}, false, false},
                    // Flapping, then gone a while, then back.
                    SCardCase{"link_flapping_then_down",
                              [](const std::string&) {
                                  Flap(5);
                                  RunOk({"ip", "link", "set", "eth0", "down"});
                              },
                              [](const std::string&) { LinkUp(); }, true, true}),
    [](const testing::TestParamInfo<SCardCase>& info) { return std::string(info.param.szName); });

// ---- several cards ------------------------------------------------------------------------------

// With several usable cards the program stays on the chosen one, by its name, while other cards
// are added ahead of it or taken out: no lost link, the tester stays bound where it is and hears
// the searches. The chosen card taken out is a lost link, though another card remains.
class FaultWireCards : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        m_strMac = labnet::IpJsonAddr("pc", "eth0").strMac;
        m_nIndex = labnet::InterfaceIndex("eth0");
        ASSERT_FALSE(m_strMac.empty());
        faultwire::RestoreTesterAddress(1);
    }
    void TearDown() override {
        m_pProgram.reset();
        for (const char* name : {"tva0", "tvb0"})
            RunCommand({"ip", "link", "del", name});
        // The lab card back as the lab made it, at its own index.
        if (labnet::InterfaceIndex("eth0") != m_nIndex) {
            RunCommand({"ip", "link", "del", "eth0"});
            EXPECT_TRUE(labnet::MakePcCard(m_strMac, m_nIndex));
        }
    }
    std::string m_strMac;
    int m_nIndex = 0;
    std::unique_ptr<CProgramRun> m_pProgram;
};

TEST_F(FaultWireCards, TheChosenCardIsFollowedWhileOtherCardsComeAndGo) {
    // The cards are listed in interface-index order: the lab card moves to index 30, so that a
    // card can come ahead of it (20) while another stays behind it (40).
    ASSERT_TRUE(RunOk({"ip", "link", "del", "eth0"}));
    ASSERT_TRUE(labnet::MakePcCard(m_strMac, 30));
    ASSERT_TRUE(labnet::AddPcCard("tvb0", 40, "10.66.2.1/24"));
    auto tester = labnet::StartTesterSim("t1", {"--name", "Bench-t1"});
    m_pProgram = std::make_unique<CProgramRun>();
    CProgramRun& program = *m_pProgram;
    ASSERT_TRUE(program.WaitStatus("\"name\":\"Bench-t1\"", kStartMs))
        << program.Status() << program.Process().Log();
    ASSERT_TRUE(program.WaitStatus("\"bound\":{\"ip\":\"192.168.1.101\"", 5000))
        << program.Status();
    ASSERT_TRUE(Contains(program.Status(), "\"card\":{\"index\":0,")) << program.Status();

    auto followed = [&](const char* change, int position) {
        SCOPED_TRACE(change);
        bool lossSeen = false;
        const std::string index = "\"card\":{\"index\":" + std::to_string(position) + ",";
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::string s = program.Status();
                lossSeen = lossSeen || Contains(s, "\"wordCenter\":5");
                return Contains(s, index);
            },
            5000, 200))
            << program.Status();
        // One more monitor cycle to see a lost link or a move to another card, should either
        // come.
        EXPECT_FALSE(
            WaitUntil([&] { return Contains(program.Status(), "\"wordCenter\":5"); }, 1200, 200));
        EXPECT_FALSE(lossSeen);
        const std::string status = program.Status();
        EXPECT_TRUE(Contains(status, "\"device\":\"eth0\"")) << status;
        EXPECT_TRUE(Contains(status, "\"name\":\"Bench-t1\"")) << status;
        EXPECT_TRUE(Contains(status, "\"bound\":{\"ip\":\"192.168.1.101\"")) << status;
        EXPECT_TRUE(labnet::IpJsonAddr("t1", "eth0").HasAddress("192.168.1.101"));
        const std::size_t searches = labnet::SimEvents(*tester, "search").size();
        EXPECT_TRUE(WaitUntil(
            [&] { return labnet::SimEvents(*tester, "search").size() > searches; }, 5000));
    };
    ASSERT_TRUE(labnet::AddPcCard("tva0", 20, "10.66.1.1/24"));
    followed("card added ahead", 1);
    ASSERT_TRUE(RunOk({"ip", "link", "del", "tva0"}));
    followed("card ahead taken out", 0);

    const auto lostAt = Clock::now();
    ASSERT_TRUE(RunOk({"ip", "link", "del", "eth0"}));
    EXPECT_TRUE(program.WaitStatus("\"wordCenter\":5", 6000)) << program.Status();
    PrintFigure("chosen card taken out beside another", "link loss published after",
                MsSince(lostAt), "ms");
    EXPECT_TRUE(program.WaitStatus("\"testers\":[]", 6000)) << program.Status();
    EXPECT_TRUE(Contains(program.Status(), "\"device\":\"eth0\"")) << program.Status();
    ASSERT_TRUE(labnet::MakePcCard(m_strMac, 30));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string s = program.Status();
            return Contains(s, "\"wordCenter\":0") && Contains(s, "\"capture\":true") &&
                   Contains(s, "\"name\":\"Bench-t1\"");
        },
        15000, 200))
        << program.Status() << program.Process().Log();
}

// ---- without the right to capture --------------------------------------------------------------

struct SRightsCase {
    const char* szName;
    std::vector<std::string> prefix;  // how the program is started
    bool bOtherUser;                  // its home then belongs to that user
};

TEST(FaultWireRights, WithoutCaptureRightTheProgramSaysSoAndKeepsRunning) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    const SRightsCase cases[] = {
        {"root_without_cap_net_raw",
         {"setpriv", "--bounding-set=-net_raw", "--inh-caps=-net_raw", "--"},
         false},
        {"unprivileged_user",
         {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=-all",
          "--"},
         true},
    };
    for (const SRightsCase& c : cases) {
        SCOPED_TRACE(c.szName);
        auto tester = labnet::StartTesterSim("t1", {"--name", "Bench-t1"});
        CProgramRun program({}, c.prefix, [&](const labnet::CTempHome& home) {
            // The home belongs to the user the program runs as.
            if (c.bOtherUser)
                RunOk({"chown", "-R", "nobody:nogroup", home.Root().string()});
        });
        EXPECT_TRUE(program.Process().WaitForLog("CAP_NET_RAW", 10000)) << program.Process().Log();
        EXPECT_TRUE(
            Contains(program.Process().Log(), "lacks the right to capture network traffic"));
        // No crash: it keeps running and answers, without a capture.
        std::vector<std::string> statusArgv = c.prefix;
        statusArgv.insert(statusArgv.end(), {labnet::ProgramPath().string(), "--status", "--json"});
        std::string status;
        EXPECT_TRUE(WaitUntil(
            [&] {
                labnet::CRunResult r = RunCommand(statusArgv, 5000, program.Env());
                status = r.strOutput;
                return r.nExitCode == 0 && Contains(status, "\"engine\":true");
            },
            10000, 250))
            << status;
        EXPECT_TRUE(Contains(status, "\"capture\":false")) << status;
        EXPECT_TRUE(program.Process().IsRunning()) << program.Process().Log();
        EXPECT_EQ(program.Process().Stop(SIGTERM, 8000), 0) << program.Process().Log();
    }
}

}  // namespace
