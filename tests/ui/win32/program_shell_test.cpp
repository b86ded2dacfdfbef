// The Windows program's shell: its hidden main window is found by class and title, a close request
// from another thread (the process monitor's), the termination event and a session's end all end
// the message loop and run the normal shutdown (the operation view goes, the engine stops and the
// address list is saved); and the wide command line reaches the shared parser as UTF-8.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <future>
#include <ostream>
#include <thread>

#include "app/CommandLine.h"
#include "app/win32/CMainFrame.h"
#include "app/win32/CommandLineArgs.h"
#include "platform/FileSystem.h"
#include "platform/RunProgram.h"
#include "tester/CZentrimaxLink.h"
#include "ui/win32/COperationView.h"
#include "ui/win32/ProgramWindowNames.h"
#include "view_root.h"
#include "wire/LinkArea.h"

namespace {

HWND FindView() {
    return FindWindowW(programwindow::kOperationViewClass, programwindow::kOperationViewTitle);
}

// The shell's start-up steps without StartControlCenter, which would start the engine.
class Win32Shell : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Shell.CreateMainFrame());
        ASSERT_TRUE(m_Shell.ProcessShellCommand());
        m_Shell.HideMainFrame();
    }
    HWND Frame() { return m_Shell.MainFrame()->Hwnd(); }
    std::string ConfigText() { return m_Core.Dir().ReadFile("cfg/TolvarCenterCFG.ini"); }
    // The loop's end, then what main does after it; the shutdown's marks.
    void ExpectNormalShutdownAfterLoop(int loopResult) {
        EXPECT_EQ(loopResult, 0);
        m_Shell.Shutdown();
        EXPECT_TRUE(m_Shell.HasShutDown());
        EXPECT_EQ(m_Shell.OperationView(), nullptr);
        EXPECT_EQ(FindView(), nullptr);
        EXPECT_FALSE(m_Core.Root().HasEngine());
        EXPECT_NE(ConfigText().find("DeviceIPDefault="), std::string::npos)
            << "the address list was not saved";
    }

    uitest::CViewRoot m_Core;
    CWin32Shell m_Shell{m_Core.Root()};
};

TEST_F(Win32Shell, HiddenWindowsAreFoundByClassAndTitle) {
    EXPECT_EQ(FindWindowW(programwindow::kMainFrameClass, programwindow::kMainFrameTitle), Frame());
    EXPECT_FALSE(IsWindowVisible(Frame()));
    ASSERT_NE(m_Shell.OperationView(), nullptr);
    EXPECT_EQ(FindView(), m_Shell.OperationView()->Hwnd());
    // The captured-frame list keeps its eight columns.
    HWND header = reinterpret_cast<HWND>(
        SendMessageW(m_Shell.MainFrame()->CaptureListView(), LVM_GETHEADER, 0, 0));
    EXPECT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 8);
}

// The start-up's configuration file under an application folder written with '\'.
TEST(Win32ConfigFile, MadeWithItsFoldersUnderTheApplicationFolder) {
    testsupport::TempDir dir;
    const std::string home = dir.Str() + "\\程序 目录";
    testsupport::ScopedAppHome scoped(home);
    EnsureConfigFile();
    EXPECT_TRUE(platform::PathExists(home + "\\cfg\\TolvarCenterCFG.ini"));
    WriteConfigValue("CONNECTDEVICE", "DeviceIP", "192.168.1.101");
    EXPECT_EQ(ReadConfigValue("CONNECTDEVICE", "DeviceIP"), "192.168.1.101");
}

TEST_F(Win32Shell, CloseRequestFromAThreadEndsTheProgramTheNormalWay) {
    EXPECT_EQ(ConfigText().find("DeviceIPDefault="), std::string::npos);
    std::thread([this] { m_Shell.PostCloseRequest(); }).join();
    ExpectNormalShutdownAfterLoop(m_Shell.RunMessageLoop(nullptr));
}

TEST_F(Win32Shell, WindowCloseFromAnotherProgramEndsTheLoop) {
    auto closed = std::async(std::launch::async, [this] {
        return PostMessageW(
                   FindWindowW(programwindow::kMainFrameClass, programwindow::kMainFrameTitle),
                   WM_CLOSE, 0, 0) != 0;
    });
    ASSERT_TRUE(closed.get());
    ExpectNormalShutdownAfterLoop(m_Shell.RunMessageLoop(nullptr));
}

TEST_F(Win32Shell, TerminationEventEndsTheLoop) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    std::thread signal([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(event);
    });
    const int result = m_Shell.RunMessageLoop(event);
    signal.join();
    CloseHandle(event);
    ExpectNormalShutdownAfterLoop(result);
}

// The session's end is sent, and the process is taken soon after it returns: the shutdown has run
// by then.
TEST_F(Win32Shell, SessionEndRunsTheShutdownBeforeItReturns) {
    auto ended = std::async(std::launch::async, [this] {
        DWORD_PTR result = 0;
        SendMessageTimeoutW(Frame(), WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 8000, &result);
        return m_Shell.HasShutDown();
    });
    const int result = m_Shell.RunMessageLoop(nullptr);
    EXPECT_TRUE(ended.get());
    ExpectNormalShutdownAfterLoop(result);
}

// ---- the test program's stand-in ----

// Zentrimax.exe, a process of its own, reads the state bytes that the program's link writes into
// the named mapping, and its command reaches the link.
TEST(Win32LinkArea, TheStandInReadsWhatTheLinkWrites) {
    uitest::CViewRoot core;
    CZentrimaxLink& link = core.Root().Link();
    ASSERT_TRUE(link.OpenLinkArea());
    ASSERT_TRUE(link.SetWordCenter(linkarea::kCenterLinkDown));
    ASSERT_TRUE(link.SetAliveMark());
    const platform::CRunResult state = platform::RunProgram(
        {uitest::SiblingSimPath(), "--shm", core.LinkName(), "state", "--json"}, 20000);
    ASSERT_TRUE(state.bStarted) << uitest::SiblingSimPath();
    EXPECT_EQ(state.nExitCode, 0) << state.strOutput;
    EXPECT_NE(state.strOutput.find("\"WordCenter\":5,\"Alive\":1,"), std::string::npos)
        << state.strOutput;
    const platform::CRunResult set = platform::RunProgram(
        {uitest::SiblingSimPath(), "--shm", core.LinkName(), "set", "126", "8"}, 20000);
    EXPECT_EQ(set.nExitCode, 0) << set.strOutput;
    std::uint8_t start = 0;
    link.UpdateLinkArea([&](linkarea::LinkBytes& area) { start = area[linkarea::kOffZMStart]; });
    EXPECT_EQ(start, linkarea::kStartMark);
}

// ---- the command line ----

struct ArgsRow {
    const char* name;
    const wchar_t* commandLine;
    std::vector<std::string> args;
};
void PrintTo(const ArgsRow& row, std::ostream* os) {
    *os << row.name;
}

class Win32CommandLine : public testing::TestWithParam<ArgsRow> {};

TEST_P(Win32CommandLine, SplitLikeTheRuntimeAndTurnedIntoUtf8) {
    EXPECT_EQ(CommandLineArguments(GetParam().commandLine), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Win32CommandLine,
    testing::Values(
        ArgsRow{"QuotedProgramWithSpaces",
                L"\"C:\\Program Files\\Tolvar Center\\Tolvar Center.exe\" --status --json",
                {"C:\\Program Files\\Tolvar Center\\Tolvar Center.exe", "--status", "--json"}},
        ArgsRow{"ChineseHomeWithSpaces",
                L"\"Tolvar Center.exe\" --home \"D:\\继保 测试\\数据\"",
                {"Tolvar Center.exe", "--home", "D:\\继保 测试\\数据"}},
        ArgsRow{"EmbeddedQuote", L"x.exe \"a \\\"b\\\" c\"", {"x.exe", "a \"b\" c"}},
        ArgsRow{"OutsideTheBmp", L"x.exe --home D:\\\U0001F600", {"x.exe", "--home", "D:\\😀"}},
        ArgsRow{"Empty", L"", {}}),
    [](const testing::TestParamInfo<ArgsRow>& info) { return std::string(info.param.name); });

TEST(Win32CommandLineOptions, ReachTheSharedParser) {
    const CommandLineOptions options =
        ParseCommandLine(CommandLineArguments(L"\"Tolvar Center.exe\" --home=\"E:\\测试 目录\""));
    EXPECT_TRUE(options.strError.empty()) << options.strError;
    EXPECT_EQ(options.strHome, "E:\\测试 目录");
}

}  // namespace
