// lab: testers=2
// The program on its own, against simulated testers and a stand-in test program: it binds the
// tester the test program will use, moves testers into the PC's subnet, finds old testers at
// default addresses, reacts to a pulled cable, stays out of the way when told to, stays up and
// bound while processes come and go around it, and ends cleanly when closed in the middle of a
// probe.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "LabNet.h"
#include "TestSupport.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::CRunResult;
using labnet::CTempHome;
using labnet::EnvOverrides;
using labnet::IpJsonAddr;
using labnet::ProgramPath;
using labnet::RunCommand;
using labnet::RunInNs;
using labnet::ToolPath;
using labnet::WaitUntil;

// Generous for the 1 s search and 2 s binding periods, a probe cycle and a set-address move.
constexpr int kBindDeadlineMs = 20000;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class EngineLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        std::filesystem::create_directories(m_Home.AppDir() / "cfg");
        // Fresh addresses: a test before may have moved a tester.
        SetTesterAddress("t1", "192.168.1.101/24");
        SetTesterAddress("t2", "192.168.1.102/24");
    }

    EnvOverrides Env() const {
        EnvOverrides env = m_Home.Env();
        env["QT_QPA_PLATFORM"] = "offscreen";
        return env;
    }

    void SetTesterAddress(const std::string& ns, const std::string& cidr) {
        ASSERT_EQ(RunInNs(ns, {"ip", "addr", "flush", "dev", "eth0"}).nExitCode, 0);
        ASSERT_EQ(RunInNs(ns, {"ip", "addr", "add", cidr, "dev", "eth0"}).nExitCode, 0);
        RunInNs(ns, {"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
    }

    std::unique_ptr<CBackgroundProcess> StartTester(const std::string& ns,
                                                    std::vector<std::string> extra = {}) {
        std::vector<std::string> argv{ToolPath("tester-sim").string(),
                                      "--name",
                                      "Bench-" + ns,
                                      "--model",
                                      "TVX-200",
                                      "--sn",
                                      "SN-" + ns};
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto p = std::make_unique<CBackgroundProcess>(ns, argv);
        // Ready once its own interface lists the address it serves.
        EXPECT_TRUE(p->Started());
        EXPECT_TRUE(p->WaitForLog("\"ev\":\"", 5000) || p->IsRunning()) << p->Log();
        return p;
    }

    void StartProgram() {
        m_pSibling = std::make_unique<CBackgroundProcess>(
            "pc", std::vector<std::string>{ToolPath("Zentrimax.exe").string(), "hold"}, Env());
        m_pProgram = std::make_unique<CBackgroundProcess>(
            "pc",
            std::vector<std::string>{ProgramPath().string(), "--home", m_Home.AppDir().string()},
            Env());
        ASSERT_TRUE(m_pProgram->Started());
    }

    std::string Status() {
        CRunResult r = RunCommand({ProgramPath().string(), "--status", "--json"}, 5000, Env());
        return r.nExitCode == 0 ? r.strOutput : std::string();
    }

    std::string LinkState() {
        CRunResult r =
            RunCommand({ToolPath("Zentrimax.exe").string(), "state", "--json"}, 5000, Env());
        return r.strOutput;
    }

    bool WaitStatus(const std::string& part, int deadlineMs = kBindDeadlineMs) {
        return WaitUntil([&] { return Contains(Status(), part); }, deadlineMs, 250);
    }
    bool WaitLink(const std::string& part, int deadlineMs = kBindDeadlineMs) {
        return WaitUntil([&] { return Contains(LinkState(), part); }, deadlineMs, 250);
    }

    bool TesterHasAddress(const std::string& ns, const std::string& ip) {
        return IpJsonAddr(ns, "eth0").HasAddress(ip);
    }

    // Another card of the PC; TearDown takes it out again.
    void AddCard(const std::string& name, const std::string& cidr) {
        m_ExtraCards.push_back(name);
        ASSERT_TRUE(labnet::AddPcCard(name, 0, cidr));
    }

    void TearDown() override {
        for (const std::string& name : m_ExtraCards)
            RunCommand({"ip", "link", "del", name});
        RunInNs("br", {"ip", "link", "set", "pc", "up"});
    }

    CTempHome m_Home;
    std::vector<std::string> m_ExtraCards;
    std::unique_ptr<CBackgroundProcess> m_pSibling;
    std::unique_ptr<CBackgroundProcess> m_pProgram;
};

TEST_F(EngineLab, OneTesterInTheSubnetIsBoundAndPublished) {
    auto tester = StartTester("t1");
    StartProgram();
    ASSERT_TRUE(WaitStatus("\"bound\":{\"ip\":\"192.168.1.101\"")) << Status() << m_pProgram->Log();
    EXPECT_TRUE(Contains(Status(), "\"bound\":true"));
    EXPECT_TRUE(WaitLink("\"DeviceIP\":\"192.168.1.101\"")) << LinkState();
    EXPECT_TRUE(Contains(LinkState(), "\"WordCenter\":0"));
    EXPECT_TRUE(Contains(LinkState(), "\"Alive\":1"));
    EXPECT_TRUE(Contains(Status(), "\"name\":\"Bench-t1\""));
}

TEST_F(EngineLab, TesterInAnotherSubnetIsMovedAndThenBound) {
    SetTesterAddress("t1", "10.9.9.5/24");
    auto tester = StartTester("t1");
    StartProgram();
    // The first free host of the card's subnet: .2 (nothing else speaks to the group; .10 is
    // the PC itself).
    ASSERT_TRUE(WaitUntil([&] { return TesterHasAddress("t1", "192.168.1.2"); }, kBindDeadlineMs))
        << tester->Log();
    EXPECT_TRUE(Contains(tester->Log(), "\"type\":3"));
    EXPECT_TRUE(WaitStatus("\"bound\":{\"ip\":\"192.168.1.2\"")) << Status();
    EXPECT_TRUE(WaitLink("\"DeviceIP\":\"192.168.1.2\"")) << LinkState();
}

TEST_F(EngineLab, TesterUsingThePcAddressIsMoved) {
    SetTesterAddress("t1", "192.168.1.10/24");
    // A Linux host drops frames that come from its own address; a tester's firmware does not.
    for (const char* key : {"net.ipv4.conf.all.accept_local=1", "net.ipv4.conf.eth0.accept_local=1",
                            "net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.eth0.rp_filter=0"})
        RunInNs("t1", {"sysctl", "-q", "-w", key});
    auto tester = StartTester("t1");
    StartProgram();
    ASSERT_TRUE(WaitUntil([&] { return !TesterHasAddress("t1", "192.168.1.10"); }, kBindDeadlineMs))
        << tester->Log();
    const labnet::CIfState moved = IpJsonAddr("t1", "eth0");
    ASSERT_FALSE(moved.Addresses.empty());
    EXPECT_EQ(moved.Addresses.front().strAddress.rfind("192.168.1.", 0), 0u);
    EXPECT_TRUE(Contains(tester->Log(), "\"type\":3"));
}

TEST_F(EngineLab, OldFirmwareTesterAtADefaultAddressIsFoundByTheProbe) {
    SetTesterAddress("t1", "192.168.1.133/24");
    auto tester = StartTester("t1", {"--old-firmware"});
    StartProgram();
    ASSERT_TRUE(WaitStatus("\"flaggedDefaults\":[\"192.168.1.133\"")) << Status();
    EXPECT_TRUE(WaitStatus("\"bound\":{\"ip\":\"192.168.1.133\",\"mac\":\"11:11:11:11:11:85\""))
        << Status();
    EXPECT_TRUE(WaitLink("\"DeviceIP\":\"192.168.1.133\"")) << LinkState();
    EXPECT_TRUE(Contains(Status(), "\"testers\":[]"));
}

TEST_F(EngineLab, CloseDuringAProbeOfASilentOldTesterEndsCleanlyAndSavesTheDefaults) {
    // A probe of a tester that takes the connection and never answers lasts some 7 s: the read
    // window, the image download, the settling time and the program window.
    std::filesystem::create_directories(m_Home.AppDir() / "Hex");
    std::filesystem::copy_file(labnet::SourceDir() / "scripts/lab-data/Hex/dhcp.hex",
                               m_Home.AppDir() / "Hex/dhcp.hex");
    SetTesterAddress("t1", "192.168.1.133/24");
    auto tester = StartTester("t1", {"--old-firmware", "--fault", "accept-never-answer"});
    StartProgram();
    // The probe is under way once its first status read reaches the tester.
    ASSERT_TRUE(
        WaitUntil([&] { return Contains(tester->Log(), "\"code\":\"0x33\""); }, kBindDeadlineMs))
        << tester->Log() << m_pProgram->Log();

    // Only the shutdown's save can put the default list into the configuration now.
    const std::filesystem::path config = m_Home.AppDir() / "cfg" / "TolvarCenterCFG.ini";
    std::string text = FileText(config);
    if (const std::size_t key = text.find("DeviceIPDefault="); key != std::string::npos) {
        text.erase(key, text.find('\n', key) - key + 1);
        std::ofstream(config, std::ios::trunc) << text;
    }

    const auto start = std::chrono::steady_clock::now();
    const int status = m_pProgram->Stop(SIGTERM, 10000);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    EXPECT_EQ(status, 0) << m_pProgram->Log();
    EXPECT_FALSE(Contains(m_pProgram->Log(), "Sanitizer")) << m_pProgram->Log();
    // The stop cuts the probe short instead of sitting out its windows.
    EXPECT_LT(tookMs, 5000);
    EXPECT_TRUE(Contains(FileText(config), "DeviceIPDefault=192.168.1.133,192.168.1.153"))
        << FileText(config);
}

TEST_F(EngineLab, TwoTestersWithoutAChoiceBindNothing) {
    auto t1 = StartTester("t1");
    auto t2 = StartTester("t2");
    StartProgram();
    ASSERT_TRUE(WaitStatus("\"deviceCount\":2")) << Status();
    EXPECT_TRUE(WaitLink("\"WordCenter\":1")) << LinkState();
    EXPECT_TRUE(Contains(Status(), "\"bound\":false"));
    EXPECT_FALSE(Contains(LinkState(), "\"DeviceIP\":\"192.168.1.10"));
}

TEST_F(EngineLab, PulledCableEmptiesTheTablesAndPluggingBackRebuildsThem) {
    auto tester = StartTester("t1");
    StartProgram();
    ASSERT_TRUE(WaitStatus("\"deviceCount\":1")) << Status();
    ASSERT_TRUE(WaitLink("\"WordCenter\":0"));

    ASSERT_EQ(RunCommand({"ip", "link", "set", "eth0", "down"}).nExitCode, 0);
    EXPECT_TRUE(WaitLink("\"WordCenter\":5", 10000)) << LinkState();
    EXPECT_TRUE(WaitStatus("\"testers\":[]", 10000)) << Status();

    ASSERT_EQ(RunCommand({"ip", "link", "set", "eth0", "up"}).nExitCode, 0);
    RunCommand({"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
    EXPECT_TRUE(WaitLink("\"WordCenter\":0", 15000)) << LinkState();
    EXPECT_TRUE(WaitStatus("\"name\":\"Bench-t1\"", 15000)) << Status() << m_pProgram->Log();
}

// Another card of the PC with carrier and an address (Wi-Fi on a laptop, a second cable) keeps
// the machine's network alive; the chosen card's own link still decides.
struct CarrierCase {
    const char* name;
    bool bOtherLiveCard;
};

class EngineLabCarrier : public EngineLab, public testing::WithParamInterface<CarrierCase> {};

TEST_P(EngineLabCarrier, LostCarrierCountsAsAPulledCable) {
    if (GetParam().bOtherLiveCard)
        AddCard("tvo0", "10.77.0.1/24");
    auto tester = StartTester("t1");
    StartProgram();
    ASSERT_TRUE(WaitStatus("\"deviceCount\":1")) << Status();
    ASSERT_TRUE(WaitLink("\"WordCenter\":0"));

    // The PC's port on the switch goes down: the card stays up and keeps its address, but loses
    // its carrier.
    ASSERT_EQ(RunInNs("br", {"ip", "link", "set", "pc", "down"}).nExitCode, 0);
    EXPECT_TRUE(WaitLink("\"WordCenter\":5", 6000)) << LinkState() << Status();
    EXPECT_TRUE(WaitStatus("\"testers\":[]", 6000)) << Status();
    EXPECT_TRUE(IpJsonAddr("pc", "eth0").HasAddress("192.168.1.10"));

    ASSERT_EQ(RunInNs("br", {"ip", "link", "set", "pc", "up"}).nExitCode, 0);
    EXPECT_TRUE(WaitLink("\"WordCenter\":0", 15000)) << LinkState();
    EXPECT_TRUE(WaitStatus("\"name\":\"Bench-t1\"", 15000)) << Status();
}

INSTANTIATE_TEST_SUITE_P(Carrier, EngineLabCarrier,
                         testing::Values(CarrierCase{"only_card", false},
                                         CarrierCase{"beside_another_live_card", true}),
                         [](const testing::TestParamInfo<CarrierCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EngineLab, ComSubKeepsSearchingButBindsNothing) {
    { std::ofstream(m_Home.AppDir() / "cfg" / "QVA.CFG") << "Com_Sub:1;\r\nCom_Mode:0;\r\n"; }
    auto tester = StartTester("t1");
    StartProgram();
    // Searches still go out every second.
    ASSERT_TRUE(WaitUntil([&] { return Contains(tester->Log(), "\"ev\":\"search\""); }, 10000))
        << tester->Log();
    ASSERT_TRUE(WaitStatus("\"name\":\"Bench-t1\"")) << Status();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_TRUE(Contains(Status(), "\"bound\":false")) << Status();
    EXPECT_TRUE(Contains(LinkState(), "\"WordCenter\":0")) << LinkState();
    EXPECT_FALSE(Contains(LinkState(), "\"DeviceIP\":\"192.168.1.101\"")) << LinkState();
}

TEST_F(EngineLab, ProcessChurnLeavesTheProgramUpAndBound) {
    auto tester = StartTester("t1");
    StartProgram();
    const std::string bound = "\"bound\":{\"ip\":\"192.168.1.101\"";
    ASSERT_TRUE(WaitStatus(bound)) << Status() << m_pProgram->Log();

    // Short-lived processes with long command lines (each takes many reads), two at a time for
    // 12 s at most: some end while the process monitor reads their command line.
    const std::string arg(4000, 'x');
    std::vector<char*> argv{const_cast<char*>("true")};
    for (int i = 0; i < 32; ++i)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::atomic<int> started{0};
    std::atomic<bool> programGone{false};
    auto churn = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(12);
        while (!programGone.load() && started.load() < 40000 &&
               std::chrono::steady_clock::now() < end) {
            pid_t pid = -1;
            if (posix_spawnp(&pid, "true", nullptr, nullptr, argv.data(), environ) != 0)
                break;
            started.fetch_add(1);
            waitpid(pid, nullptr, 0);
        }
    };
    std::thread a(churn), b(churn);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(13);
    while (!programGone.load() && std::chrono::steady_clock::now() < end) {
        programGone.store(!m_pProgram->IsRunning());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    programGone.store(true);
    a.join();
    b.join();
    EXPECT_GT(started.load(), 100);
    ASSERT_TRUE(m_pProgram->IsRunning()) << m_pProgram->Log();
    EXPECT_TRUE(Contains(Status(), bound)) << Status();
    EXPECT_TRUE(Contains(LinkState(), "\"DeviceIP\":\"192.168.1.101\"")) << LinkState();
    EXPECT_TRUE(Contains(LinkState(), "\"Alive\":1")) << LinkState();
}

}  // namespace
