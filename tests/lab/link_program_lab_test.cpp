// lab: testers=1
// The test-program link end to end: the program and sibling-sim (as Zentrimax.exe) on the real
// shared memory "/ZentrimaxMem". Commands and start/stop marks are acknowledged, the alive mark is
// kept, Com_Sub:1 acknowledges without acting, the bound tester's address reaches "DeviceIP", the
// test program's view messages are answered, and the program leaves 0 in WordZentrimax when the
// test program is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LabNet.h"
#include "TestSupport.h"
#include "platform/ProcessList.h"
#include "platform/SharedMemory.h"
#include "wire/LinkArea.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::CTempHome;
using labnet::EnvOverrides;
using labnet::WaitUntil;

constexpr int kProgramUpMs = 20000;
constexpr int kAckMs = 3000;

class LinkProgramLab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        // The program is one instance per machine and the link area's name is fixed.
        if (platform::CountProcessesByImageName("tolvar-center") > 0)
            GTEST_SKIP() << "another tolvar-center runs on this machine";
        platform::CSharedMemory::Unlink(linkarea::kSharedMemoryName);
        std::filesystem::create_directories(m_Home.AppDir());
    }
    void TearDown() override {
        m_pProgram.reset();
        m_pHold.reset();
        m_pSim.reset();
        platform::CSharedMemory::Unlink(linkarea::kSharedMemoryName);
    }

    EnvOverrides Env() const {
        EnvOverrides env = m_Home.Env();
        env["QT_QPA_PLATFORM"] = "offscreen";
        return env;
    }
    // One run of sibling-sim as the test program.
    labnet::CRunResult Sibling(std::vector<std::string> args, int timeoutMs = 10000) {
        args.insert(args.begin(), labnet::ToolPath("Zentrimax.exe").string());
        return labnet::RunCommand(args, timeoutMs, Env());
    }
    std::string State() { return Sibling({"state", "--json"}).strOutput; }
    bool StateHas(const std::string& fragment) {
        return State().find(fragment) != std::string::npos;
    }

    // The test program runs (so the program stays), then the program itself; true once its
    // process monitor has set the alive mark.
    void StartProgram() {
        m_pHold = std::make_unique<CBackgroundProcess>(
            "pc", std::vector<std::string>{labnet::ToolPath("Zentrimax.exe").string(), "hold"},
            Env());
        ASSERT_TRUE(m_pHold->WaitForLog("holding", 5000)) << m_pHold->Log();
        m_pProgram = std::make_unique<CBackgroundProcess>(
            "pc",
            std::vector<std::string>{labnet::ProgramPath().string(), "--home",
                                     m_Home.AppDir().string()},
            Env());
        ASSERT_TRUE(m_pProgram->Started());
    }
    void StartTester() {
        m_pSim = std::make_unique<CBackgroundProcess>(
            "t1", std::vector<std::string>{labnet::ToolPath("tester-sim").string()});
        ASSERT_TRUE(m_pSim->WaitForLog("\"ev\":\"ready\"", 5000)) << m_pSim->Log();
    }

    CTempHome m_Home;
    std::unique_ptr<CBackgroundProcess> m_pSim;
    std::unique_ptr<CBackgroundProcess> m_pHold;
    std::unique_ptr<CBackgroundProcess> m_pProgram;
};

TEST_F(LinkProgramLab, CommandsAndMarksAreAcknowledgedAndTheAliveMarkIsKept) {
    StartProgram();
    auto alive = Sibling({"wait", "23", "1", "--timeout", std::to_string(kProgramUpMs)},
                         kProgramUpMs + 5000);
    ASSERT_EQ(alive.nExitCode, 0) << alive.strOutput << m_pProgram->Log();

    for (const char* command : {"5", "6", "7", "5", "4"}) {
        SCOPED_TRACE(command);
        auto r = Sibling({"cmd", command, "--wait-ack", std::to_string(kAckMs)});
        EXPECT_EQ(r.nExitCode, 0) << r.strOutput;
    }
    // A change of a byte the program does not own is seen and left alone.
    ASSERT_EQ(Sibling({"set", "40", "119"}).nExitCode, 0);
    auto start = Sibling({"start", "--wait-ack", std::to_string(kAckMs)});
    EXPECT_EQ(start.nExitCode, 0) << start.strOutput;
    auto stop = Sibling({"stop", "--wait-ack", std::to_string(kAckMs)});
    EXPECT_EQ(stop.nExitCode, 0) << stop.strOutput;
    auto dump = Sibling({"dump"}).strOutput;
    // Byte 40 is the ninth value of the third line of the dump.
    EXPECT_NE(dump.find("\n00 00 00 00 00 00 00 00 77"), std::string::npos) << dump;
    // The test program's own view messages reach the view through the local socket.
    auto idle = Sibling({"send-view-message", "208", "--timeout", "10000"}, 15000);
    EXPECT_EQ(idle.nExitCode, 0) << idle.strOutput;
    EXPECT_NE(idle.strOutput.find("OK 1"), std::string::npos) << idle.strOutput;
    EXPECT_TRUE(m_pProgram->IsRunning()) << m_pProgram->Log();
}

TEST_F(LinkProgramLab, WithComSubOneCommandsAreAcknowledgedButNothingIsActedOn) {
    auto qva = Sibling({"qva", "--sub", "1", "--mode", "0", "--home", m_Home.AppDir().string()});
    ASSERT_EQ(qva.nExitCode, 0) << qva.strOutput;
    StartProgram();
    // The link thread starts with the process monitor's first pass: it acknowledges.
    auto ack =
        Sibling({"cmd", "5", "--wait-ack", std::to_string(kProgramUpMs)}, kProgramUpMs + 5000);
    ASSERT_EQ(ack.nExitCode, 0) << ack.strOutput << m_pProgram->Log();
    EXPECT_EQ(Sibling({"cmd", "6", "--wait-ack", std::to_string(kAckMs)}).nExitCode, 0);

    // The start mark is not answered, the alive mark not set, WordCenter is 0.
    EXPECT_EQ(Sibling({"start", "--wait-ack", "1500"}).nExitCode, 1);
    EXPECT_TRUE(StateHas("\"Alive\":0")) << State();
    EXPECT_TRUE(StateHas("\"WordCenter\":0")) << State();

    // Once the test program's configuration lets the link act, the waiting mark is answered.
    ASSERT_EQ(
        Sibling({"qva", "--sub", "0", "--mode", "0", "--home", m_Home.AppDir().string()}).nExitCode,
        0);
    auto answered = Sibling({"wait", "126", "0", "--timeout", "5000"});
    EXPECT_EQ(answered.nExitCode, 0) << State();
    EXPECT_EQ(Sibling({"wait", "23", "1", "--timeout", "5000"}).nExitCode, 0) << State();
}

TEST_F(LinkProgramLab, TheBoundTesterReachesDeviceIPAndTheEndLeavesZero) {
    StartTester();
    StartProgram();
    EXPECT_TRUE(
        WaitUntil([&] { return StateHas("\"DeviceIP\":\"192.168.1.101\""); }, kProgramUpMs, 250))
        << State() << m_pProgram->Log();
    EXPECT_TRUE(StateHas("\"WordCenter\":0")) << State();

    // The test program ends: the program follows and leaves WordZentrimax at 0.
    m_pHold.reset();
    EXPECT_GE(m_pProgram->WaitExit(10000), 0) << m_pProgram->Log();
    EXPECT_TRUE(StateHas("\"WordZentrimax\":0,")) << State();
}

}  // namespace
