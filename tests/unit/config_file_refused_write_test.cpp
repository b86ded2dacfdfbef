// A configuration write that the file system refuses raises and leaves the file as it was.
// platform: linux (the refusal comes from file modes, checked as an ordinary user in a child)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"
#include "common/IniFile.h"

namespace {

using testsupport::ScopedAppHome;
using testsupport::TempDir;

TEST(ConfigWrite, RefusedWriteRaisesAndKeepsTheFile) {
    TempDir dir;
    ScopedAppHome home(dir.Str());
    EnsureConfigFile();
    WriteConfigValue("NETCARD", "NetCardSelect", "1");
    chmod((dir.Path() / "cfg/TolvarCenterCFG.ini").c_str(), 0444);
    chmod(dir.Str().c_str(), 0777);
    chmod((dir.Path() / "cfg").c_str(), 0777);
    // Root may write anything: the refusal is checked as an ordinary user in a child process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        try {
            WriteConfigValue("NETCARD", "NetCardSelect", "2");
        } catch (const CIniFileException&) {
            _exit(ReadConfigValue("NETCARD", "NetCardSelect") == "1" ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no exception, 2: value changed, 3: setuid failed";
    EXPECT_EQ(ReadConfigValue("NETCARD", "NetCardSelect"), "1");
}

}  // namespace
