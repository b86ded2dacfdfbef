// lab: testers=1
// "Tolvar Center.exe" under Wine in the lab's pc namespace against tester-sim on the wire, beside
// the Windows sibling stand-in (Zentrimax.exe) on the real Win32 objects: discovery and binding,
// "DeviceIP" in the prefix's registry, the state bytes in the named mapping "ZentrimaxMem", and
// command 5 bringing up the device list on the program's X display. Every Wine run uses a prefix
// of its own whose wineserver and winedevice are started and checked in this namespace
// (scripts/lab wine-up): a wineserver elsewhere would send on that namespace's network.
// Needs the Windows build (TOLVAR_WINDOWS_BINARY_DIR, default build-windows).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LabNet.h"
#include "TestSupport.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::CRunResult;
using labnet::EnvOverrides;
using labnet::WaitUntil;

constexpr int kWineUpMs = 90000;
// The program's first start in a new prefix answers within about 5 s; the bound leaves room for
// a loaded 2-core machine.
constexpr int kProgramUpMs = 60000;
constexpr int kAckMs = 5000;
constexpr int kWindowMs = 10000;

std::filesystem::path WindowsBinaryDir() {
    if (const char* dir = std::getenv("TOLVAR_WINDOWS_BINARY_DIR"); dir && *dir)
        return dir;
    return TOLVAR_WINDOWS_BINARY_DIR;
}

// The path as a Windows program of the prefix sees it (drive Z: is the root).
std::string WinePath(const std::filesystem::path& path) {
    std::string text = "Z:" + path.string();
    for (char& c : text)
        if (c == '/')
            c = '\\';
    return text;
}

std::string WineRunScript() {
    return (labnet::SourceDir() / "scripts" / "wine-run").string();
}

CRunResult Lab(const std::vector<std::string>& args, int timeoutMs = 30000) {
    std::vector<std::string> argv{labnet::LabScript().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return labnet::RunCommand(argv, timeoutMs);
}

// A prefix of the lab's own for the length of a scope: started in this namespace, ended and
// removed at the end.
class CLabPrefix {
public:
    CLabPrefix() : m_Path(m_Dir.Path() / "prefix") {}
    ~CLabPrefix() { Lab({"wine-down", m_Path.string()}); }
    CLabPrefix(const CLabPrefix&) = delete;
    CLabPrefix& operator=(const CLabPrefix&) = delete;
    const std::filesystem::path& Path() const { return m_Path; }

private:
    testsupport::TempDir m_Dir;
    std::filesystem::path m_Path;
};

TEST(WineLab, APrefixWhoseWineserverRunsInAnotherNamespaceIsRefused) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    CLabPrefix prefix;
    ASSERT_EQ(Lab({"wine-prefix", prefix.Path().string()}).nExitCode, 0);
    // Its wineserver and first Wine processes start in the lab's bridge namespace, not here.
    const EnvOverrides env{{"WINEPREFIX", prefix.Path().string()},
                           {"TOLVAR_WINEPREFIX", prefix.Path().string()}};
    ASSERT_EQ(labnet::RunInNs("br", {"wineserver", "-p"}, 10000, env).nExitCode, 0);
    CRunResult boot = labnet::RunInNs("br", {WineRunScript(), "wineboot"}, kWineUpMs, env);
    ASSERT_EQ(boot.nExitCode, 0) << boot.strOutput;

    CRunResult check = Lab({"wine-check", prefix.Path().string()});
    EXPECT_NE(check.nExitCode, 0) << check.strOutput;
    EXPECT_NE(check.strOutput.find("wineserver"), std::string::npos) << check.strOutput;
    EXPECT_NE(check.strOutput.find("not in this lab"), std::string::npos) << check.strOutput;
    // A started prefix is not taken over, and the unit tests' shared prefix is never a lab's.
    EXPECT_NE(Lab({"wine-up", prefix.Path().string()}).nExitCode, 0);
    EXPECT_NE(Lab({"wine-up", "/tmp/tolvar-wine-0"}).nExitCode, 0);
}

class WineProgramLab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        ASSERT_TRUE(std::filesystem::exists(Program()))
            << Program() << ": build the Windows program";
        ASSERT_TRUE(std::filesystem::exists(Sibling())) << Sibling();
        std::filesystem::create_directories(m_AppDir.Path());
        CRunResult up = Lab({"wine-up", m_Prefix.Path().string()}, kWineUpMs);
        ASSERT_EQ(up.nExitCode, 0) << up.strOutput;

        // An X display of the test's own, in this namespace, for the program's windows.
        m_pDisplay = std::make_unique<CBackgroundProcess>(
            "pc", std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen",
                                           "0", "1024x768x24"});
        ASSERT_TRUE(WaitUntil([&] { return !DisplayNumber().empty(); }, 10000))
            << m_pDisplay->Log();
    }
    void TearDown() override {
        m_pProgram.reset();
        m_pHold.reset();
        m_pSim.reset();
        m_pDisplay.reset();
    }

    static std::filesystem::path Program() { return WindowsBinaryDir() / "Tolvar Center.exe"; }
    static std::filesystem::path Sibling() {
        return WindowsBinaryDir() / "tools" / "Zentrimax.exe";
    }
    std::string DisplayNumber() const {
        std::string log = m_pDisplay ? m_pDisplay->Log() : std::string();
        const std::size_t end = log.find('\n');
        return end == std::string::npos || end == 0 ? std::string() : log.substr(0, end);
    }
    EnvOverrides Env() const {
        return {{"TOLVAR_WINEPREFIX", m_Prefix.Path().string()},
                {"WINEPREFIX", m_Prefix.Path().string()},
                {"DISPLAY", ":" + DisplayNumber()}};
    }
    std::vector<std::string> Wine(const std::filesystem::path& exe,
                                  std::vector<std::string> args) const {
        args.insert(args.begin(), {WineRunScript(), exe.string()});
        return args;
    }
    CRunResult Run(const std::filesystem::path& exe, std::vector<std::string> args,
                   int timeoutMs = 15000) const {
        return labnet::RunCommand(Wine(exe, std::move(args)), timeoutMs, Env());
    }
    std::string State() const { return Run(Sibling(), {"state", "--json"}).strOutput; }
    std::string Status() const { return Run(Program(), {"--status", "--json"}).strOutput; }
    // Whether the X display shows a window of that title: Wine makes an X window for each
    // top-level window, hidden dialogs too, and maps it while the window is visible.
    bool WindowShown(const std::string& title) const {
        const CRunResult info = labnet::RunCommand(
            {"xwininfo", "-display", ":" + DisplayNumber(), "-name", title}, 5000);
        return info.nExitCode == 0 &&
               info.strOutput.find("Map State: IsViewable") != std::string::npos;
    }

    CLabPrefix m_Prefix;
    testsupport::TempDir m_AppDir;
    std::unique_ptr<CBackgroundProcess> m_pDisplay;
    std::unique_ptr<CBackgroundProcess> m_pSim;
    std::unique_ptr<CBackgroundProcess> m_pHold;
    std::unique_ptr<CBackgroundProcess> m_pProgram;
};

TEST_F(WineProgramLab, BindsTheTesterWritesTheLinkAndShowsTheDeviceListOnCommandFive) {
    m_pSim = labnet::StartTesterSim("t1", {});
    ASSERT_FALSE(labnet::SimEvents(*m_pSim, "ready").empty()) << m_pSim->Log();
    // The test program runs first: without it the program ends itself.
    m_pHold = std::make_unique<CBackgroundProcess>("pc", Wine(Sibling(), {"hold"}), Env());
    ASSERT_TRUE(m_pHold->WaitForLog("holding", kProgramUpMs)) << m_pHold->Log();

    // Right before the program starts: every Wine process of the prefix is still in this lab.
    CRunResult check = Lab({"wine-check", m_Prefix.Path().string()});
    ASSERT_EQ(check.nExitCode, 0) << check.strOutput;
    m_pProgram = std::make_unique<CBackgroundProcess>(
        "pc", Wine(Program(), {"--home", WinePath(m_AppDir.Path())}), Env());
    ASSERT_TRUE(m_pProgram->Started());

    // Discovery and binding, as the program's own status query tells them through its pipe.
    std::string status;
    EXPECT_TRUE(WaitUntil(
        [&] {
            status = Status();
            return status.find("\"bound\":{\"ip\":\"192.168.1.101\"") != std::string::npos &&
                   status.find("\"bound\":true}") != std::string::npos;
        },
        kProgramUpMs, 500))
        << status << m_pProgram->Log();
    EXPECT_NE(status.find("\"ip\":\"192.168.1.101\",\"model\""), std::string::npos) << status;

    // The bound tester's address in the prefix's registry, where the test program reads it.
    CRunResult reg = Run("reg", {"query", "HKCU\\Software\\Zentrimax", "/v", "DeviceIP"});
    EXPECT_EQ(reg.nExitCode, 0) << reg.strOutput;
    EXPECT_NE(reg.strOutput.find("192.168.1.101"), std::string::npos) << reg.strOutput;

    // The state bytes in "ZentrimaxMem", read by the stand-in: the alive mark, WordCenter normal.
    CRunResult alive = Run(Sibling(), {"wait", "23", "1", "--timeout", "10000"}, 20000);
    EXPECT_EQ(alive.nExitCode, 0) << alive.strOutput << State();
    EXPECT_NE(State().find("\"WordCenter\":0"), std::string::npos) << State();

    // Command 5: acknowledged in the link area, and the device list appears on the display.
    EXPECT_FALSE(WindowShown("Device list"));
    CRunResult five = Run(Sibling(), {"cmd", "5", "--wait-ack", std::to_string(kAckMs)}, 20000);
    EXPECT_EQ(five.nExitCode, 0) << five.strOutput << State();
    EXPECT_TRUE(WaitUntil([&] { return WindowShown("Device list"); }, kWindowMs, 250));
    EXPECT_TRUE(m_pProgram->IsRunning()) << m_pProgram->Log();

    // The test program ends: so does the program, by itself.
    m_pHold.reset();
    EXPECT_GE(m_pProgram->WaitExit(15000), 0) << m_pProgram->Log();
}

}  // namespace
