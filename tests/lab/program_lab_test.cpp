// lab: testers=1
// The program as a process: it starts hidden with its configuration file, runs as one instance,
// lives as long as a test program runs, and ends by itself, saving its address list, when none
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "LabNet.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/ProcessList.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::CTempHome;
using labnet::EnvOverrides;
using labnet::ProgramPath;
using labnet::WaitUntil;

std::vector<std::string> ProgramArgv(const CTempHome& home) {
    return {ProgramPath().string(), "--home", home.AppDir().string()};
}

EnvOverrides ProgramEnv(const CTempHome& home) {
    EnvOverrides env = home.Env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    return env;
}

// A process that the program takes for the test program: only its image name counts.
std::vector<std::string> SiblingArgv(const std::string& image) {
    return {"bash", "-c", "exec -a " + image + " sleep 120"};
}

std::string ConfigText(const CTempHome& home) {
    std::ifstream in(home.AppDir() / "cfg" / "TolvarCenterCFG.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(ProgramLab, StartsWithItsConfigurationAndASecondCopyEndsAtOnce) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    CTempHome home;
    std::filesystem::create_directories(home.AppDir());
    CBackgroundProcess sibling("pc", SiblingArgv("Zentrimax.exe"));
    CBackgroundProcess program("pc", ProgramArgv(home), ProgramEnv(home));
    ASSERT_TRUE(program.Started());
    const auto config = home.AppDir() / "cfg" / "TolvarCenterCFG.ini";
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(config); }, 10000)) << program.Log();

    CBackgroundProcess second("pc", ProgramArgv(home), ProgramEnv(home));
    const std::uint64_t start = platform::TickCount();
    EXPECT_EQ(second.WaitExit(5000), 0) << second.Log();
    EXPECT_LT(platform::TickCount() - start, 5000u);

    // The first copy keeps running beside the test program.
    platform::SleepMs(2500);
    EXPECT_TRUE(program.IsRunning()) << program.Log();
}

// A status client still running (here one that waits on an instance that never answers) while
// the program starts is no second instance.
TEST(ProgramLab, AStatusClientIsNoSecondInstance) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    CTempHome home;
    std::filesystem::create_directories(home.AppDir());
    CBackgroundProcess sibling("pc", SiblingArgv("Zentrimax.exe"));
    // The program's image name with --status among its arguments; bash stays its own process.
    CBackgroundProcess client(
        "pc", {"bash", "-c",
               "exec -a " + ProgramPath().string() + " bash -c 'sleep 60; true' x --status"});
    ASSERT_TRUE(
        WaitUntil([] { return platform::CountProcessesByImageName("tolvar-center") == 1; }, 5000));
    CBackgroundProcess program("pc", ProgramArgv(home), ProgramEnv(home));
    ASSERT_TRUE(program.Started());
    const auto config = home.AppDir() / "cfg" / "TolvarCenterCFG.ini";
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(config); }, 10000)) << program.Log();
    platform::SleepMs(2500);
    EXPECT_TRUE(program.IsRunning()) << program.Log();
}

TEST(ProgramLab, EndsWhenNoTestProgramRunsAndSavesTheAddressList) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    CTempHome home;
    std::filesystem::create_directories(home.AppDir() / "cfg");
    {
        std::ofstream(home.AppDir() / "cfg" / "TolvarCenterCFG.ini")
            << "[CONNECTDEVICE]\r\nDeviceIPDefault=10.0.0.5,192.168.1.153\r\n";
    }
    CBackgroundProcess program("pc", ProgramArgv(home), ProgramEnv(home));
    const std::uint64_t start = platform::TickCount();
    EXPECT_EQ(program.WaitExit(10000), 0) << program.Log();
    EXPECT_LT(platform::TickCount() - start, 6000u) << "took too long to notice";
    EXPECT_NE(ConfigText(home).find("DeviceIPDefault=10.0.0.5,192.168.1.153,192.168.1.133"),
              std::string::npos)
        << ConfigText(home);
}

TEST(ProgramLab, StaysWhileEitherTestProgramRuns) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    for (const char* image : {"Kiva.exe", "Zentrimax.exe"}) {
        SCOPED_TRACE(image);
        CTempHome home;
        std::filesystem::create_directories(home.AppDir());
        auto sibling = std::make_unique<CBackgroundProcess>("pc", SiblingArgv(image));
        CBackgroundProcess program("pc", ProgramArgv(home), ProgramEnv(home));
        platform::SleepMs(3000);
        EXPECT_TRUE(program.IsRunning()) << program.Log();
        sibling.reset();  // the test program ends
        EXPECT_EQ(program.WaitExit(6000), 0) << program.Log();
    }
}

TEST(ProgramLab, BadOptionsAreOneLineErrors) {
    struct Row {
        std::vector<std::string> args;
        int status;
    } rows[] = {{{"--frobnicate"}, 2},
                {{"--home"}, 2},
                {{"-nosuchqtoption"}, 2},
                {{"--version"}, 0},
                {{"--help"}, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front());
        std::vector<std::string> argv{ProgramPath().string()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        CTempHome home;
        labnet::CRunResult r = labnet::RunCommand(argv, 10000, ProgramEnv(home));
        EXPECT_EQ(r.nExitCode, row.status) << r.strOutput;
        if (row.status == 2) {
            EXPECT_EQ(std::count(r.strOutput.begin(), r.strOutput.end(), '\n'), 1) << r.strOutput;
        }
    }
}

}  // namespace
