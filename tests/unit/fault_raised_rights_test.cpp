// The installed program carries capabilities and is started by users who choose its arguments
// and environment: with raised rights the hook library is loaded only from beside the program,
// never from a folder that TOLVAR_HOME (or --home) names; a plain run keeps the moved folder.
//
// The test runs a copy of its own executable as the user nobody, once with a file capability
// and once without; the copy prints what it would load and ends before any test runs.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "app/CTolvarControlApp.h"
#include "platform/AppDirectory.h"
#include "platform/RunProgram.h"

namespace {

constexpr char kProbeVariable[] = "TOLVAR_FAULT_HOOK_PROBE";
constexpr uid_t kNobody = 65534;

// In the copy: report and end before main.
const bool g_bProbe = [] {
    if (!std::getenv(kProbeVariable))
        return false;
    std::printf("raised=%d path=%s\n", platform::RunsWithRaisedRights() ? 1 : 0,
                CTolvarControlApp::HookLibraryPath().c_str());
    std::fflush(stdout);
    _exit(0);
}();

// Runs program as nobody with TOLVAR_HOME=home; its standard output, or "" on failure.
std::string RunAsNobody(const std::string& program, const std::string& home) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        setenv("TOLVAR_HOME", home.c_str(), 1);
        setenv(kProbeVariable, "1", 1);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(111);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(112);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

struct RightsRow {
    const char* name;
    bool bCapability;   // the copy carries cap_net_raw
    bool bFromProgram;  // the library is looked for beside the program (else in TOLVAR_HOME)
};

class HookLibraryPlace : public testing::TestWithParam<RightsRow> {};

TEST_P(HookLibraryPlace, FollowsTheRightsOfTheRun) {
    const RightsRow& row = GetParam();
    if (geteuid() != 0)
        GTEST_SKIP() << "running a copy as another user with a file capability needs root";
    if (platform::FindProgram("setcap").empty())
        GTEST_SKIP() << "setcap is not installed";

    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    // Readable and runnable by nobody.
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(dir.Path(), open);
    fs::create_directories(dir.Path() / "bin");
    fs::create_directories(dir.Path() / "chosen");
    const std::string program = (dir.Path() / "bin" / "probe").string();
    fs::copy_file(platform::GetExecutablePath(), program);
    fs::permissions(program, open);
    if (row.bCapability) {
        platform::CRunResult r = platform::RunProgram({"setcap", "cap_net_raw+ep", program}, 10000);
        if (!r.bStarted || r.nExitCode != 0)
            GTEST_SKIP() << "this file system takes no file capabilities: " << r.strOutput;
    }

    const std::string chosen = (dir.Path() / "chosen").string();
    const std::string out = RunAsNobody(program, chosen);
    ASSERT_FALSE(out.empty()) << "the copy did not run";
    const std::string expected = (row.bFromProgram ? (dir.Path() / "bin").string() : chosen) + "/" +
                                 CTolvarControlApp::kHookLibrary;
    EXPECT_EQ(out,
              std::string("raised=") + (row.bCapability ? "1" : "0") + " path=" + expected + "\n");
}

INSTANTIATE_TEST_SUITE_P(Rows, HookLibraryPlace,
                         testing::Values(RightsRow{"WithCapability", true, true},
                                         RightsRow{"PlainRun", false, false}),
                         [](const testing::TestParamInfo<RightsRow>& info) {
                             return info.param.name;
                         });

}  // namespace
