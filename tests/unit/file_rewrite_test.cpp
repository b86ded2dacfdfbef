// Property: writing a file with the text it already holds (the monitors rewrite the same
// configuration values every second, and such a write leaves the file alone) ends as a real
// rewrite would: allowed where a write is allowed, refused where it would be refused; any other
// text, also of the same length, is written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "TestSupport.h"
#include "platform/FileSystem.h"

namespace {

struct RewriteCase {
    const char* name;
    const char* before;
    const char* after;
    mode_t fileMode;
    mode_t folderMode;
    bool expectWritten;  // the call reports success
    const char* expectText;
};

const RewriteCase kCases[] = {
    {"SameTextWritable", "a=1\r\n", "a=1\r\n", 0666, 0777, true, "a=1\r\n"},
    {"SameLengthOtherText", "a=1\r\n", "a=2\r\n", 0666, 0777, true, "a=2\r\n"},
    {"LongerText", "a=1\r\n", "a=12\r\n", 0666, 0777, true, "a=12\r\n"},
    {"SameTextReadOnlyFile", "a=1\r\n", "a=1\r\n", 0444, 0777, false, "a=1\r\n"},
    {"SameTextReadOnlyFolder", "a=1\r\n", "a=1\r\n", 0666, 0555, false, "a=1\r\n"},
    {"OtherTextReadOnlyFolder", "a=1\r\n", "a=2\r\n", 0666, 0555, false, "a=1\r\n"},
};

// The write as an ordinary user (root may write anything), in a child process: 0 written,
// 1 refused, 3 the user could not be changed.
int WriteAsUser(const std::string& path, const std::string& text) {
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        _exit(platform::WriteFileAtomically(path, text) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(FileRewrite, EndsAsARealRewriteWould) {
    for (const RewriteCase& c : kCases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        chmod(dir.Str().c_str(), 0755);
        dir.WriteFile("cfg/file.ini", c.before);
        const std::string path = dir.Str() + "/cfg/file.ini";
        chmod(path.c_str(), c.fileMode);
        chmod((dir.Str() + "/cfg").c_str(), c.folderMode);

        EXPECT_EQ(WriteAsUser(path, c.after), c.expectWritten ? 0 : 1)
            << "0: written, 1: refused, 3: setuid failed";
        chmod((dir.Str() + "/cfg").c_str(), 0755);
        EXPECT_EQ(dir.ReadFile("cfg/file.ini"), c.expectText);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.fileMode) << "an existing file keeps its mode";
    }
}

}  // namespace
