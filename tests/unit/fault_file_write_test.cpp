// A file write goes through a temporary name beside the file: whatever already sits at that name
// (a link planted to another file, or a leftover of an earlier run) is never written through, and
// the file itself still ends up a plain file holding the new text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/FileSystem.h"

namespace {

enum class Leftover { SymlinkToOtherFile, RegularFile, Fifo };

struct LeftoverRow {
    const char* name;
    Leftover kind;
};

class TemporaryName : public testing::TestWithParam<LeftoverRow> {};

TEST_P(TemporaryName, IsNeverWrittenThrough) {
    testsupport::TempDir dir;
    dir.WriteFile("cfg/TolvarCenterCFG.ini", "[NETCARD]\r\nNetCardSelect=0\r\n");
    dir.WriteFile("other.txt", "someone else's file\n");
    const std::string path = dir.Str() + "/cfg/TolvarCenterCFG.ini";
    const std::string other = dir.Str() + "/other.txt";
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    switch (GetParam().kind) {
        case Leftover::SymlinkToOtherFile:
            ASSERT_EQ(symlink(other.c_str(), tmp.c_str()), 0);
            break;
        case Leftover::RegularFile:
            dir.WriteFile("cfg/TolvarCenterCFG.ini.tmp." + std::to_string(getpid()), "half a fi");
            break;
        case Leftover::Fifo:
            ASSERT_EQ(mkfifo(tmp.c_str(), 0600), 0);
            break;
    }

    const std::string text = "[NETCARD]\r\nNetCardSelect=1\r\n";
    EXPECT_TRUE(platform::WriteFileAtomically(path, text));
    EXPECT_EQ(dir.ReadFile("other.txt"), "someone else's file\n");
    EXPECT_EQ(dir.ReadFile("cfg/TolvarCenterCFG.ini"), text);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp)));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TemporaryName,
    testing::Values(LeftoverRow{"SymlinkToOtherFile", Leftover::SymlinkToOtherFile},
                    LeftoverRow{"RegularFile", Leftover::RegularFile},
                    LeftoverRow{"Fifo", Leftover::Fifo}),
    [](const testing::TestParamInfo<LeftoverRow>& info) { return info.param.name; });

}  // namespace
