// Property: helper programs run with their arguments passed as given (never through a shell),
// their output is captured, and a program that overruns its time is ended.
// platform: linux (echo, ls, sleep and sh)
#include <gtest/gtest.h>

#include <chrono>

#include "platform/RunProgram.h"

namespace {

TEST(RunProgram, PassesArgumentsLiterally) {
    platform::CRunResult result = platform::RunProgram({"echo", "a b", "$(id)", "; false"}, 5000);
    EXPECT_TRUE(result.bStarted);
    EXPECT_EQ(result.nExitCode, 0);
    EXPECT_EQ(result.strOutput, "a b $(id) ; false\n");
}

TEST(RunProgram, ReportsExitCodeAndStandardError) {
    platform::CRunResult result = platform::RunProgram({"ls", "/no/such/path/at/all"}, 5000);
    EXPECT_TRUE(result.bStarted);
    EXPECT_NE(result.nExitCode, 0);
    EXPECT_NE(result.strOutput.find("/no/such/path/at/all"), std::string::npos);
}

TEST(RunProgram, EndsAProgramThatOverrunsItsTime) {
    auto start = std::chrono::steady_clock::now();
    platform::CRunResult result = platform::RunProgram({"sleep", "20"}, 200);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.bTimedOut);
    EXPECT_EQ(result.nExitCode, -1);
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(RunProgram, MissingProgramIsNotStarted) {
    EXPECT_FALSE(platform::RunProgram({"no-such-program-tolvar"}, 1000).bStarted);
    EXPECT_FALSE(platform::RunProgram({}, 1000).bStarted);
    EXPECT_EQ(platform::FindProgram("no-such-program-tolvar"), "");
    EXPECT_NE(platform::FindProgram("sh"), "");
}

}  // namespace
