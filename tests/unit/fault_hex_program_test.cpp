// Whatever stands at "Hex/dhcp.hex" (nothing readable, an empty or blank file, a folder, a file
// over the size limit, bytes without the image's tokens), TryConnect to a silent tester ends with
// 0 within its windows, sends the tester nothing of a download, and leaves the channel closed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "tester/CTesterController.h"
#include "tester_fake_tester.h"
#include "wire/HexProgramFile.h"

namespace {

using faketester::Bytes;
using faketester::CFakeTester;
using faketester::Mode;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};
// Short waits keep each row quick: nothing answers here, so TryConnect has to run its windows out.
constexpr CTesterController::Timing kShortTiming{300, 50, 300};

struct HexRow {
    const char* name;
    // A plain function pointer, so the rows' lambdas can capture nothing; each gets the empty home
    // folder and puts there what its case needs.
    void (*prepare)(testsupport::TempDir& home);
};

class BadProgramImage : public testing::TestWithParam<HexRow> {};

TEST_P(BadProgramImage, TryConnectEndsWithZeroAndSendsNoDownload) {
    testsupport::TempDir home;
    // Must stand before TryConnect, so that the image is looked for in the temporary folder;
    // declared after home, it is also destroyed before it.
    testsupport::ScopedAppHome appHome(home.Str());
    GetParam().prepare(home);
    CFakeTester tester(Mode::Silent);
    tester.CollapseRepeatedReads();
    CRunState run;
    CTesterController control(run, tester.Port());
    control.SetTiming(kShortTiming);

    const auto start = Clock::now();
    EXPECT_EQ(control.TryConnect(kLoopback), 0);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Ten times the probe window, which leaves room for a slow machine but still catches a hang.
    EXPECT_LT(ms, 3000) << "the probe window is 300 ms here";
    EXPECT_FALSE(control.Channel().IsConnected());
    // Passes with no frames at all; at(0) throws on an empty frame, which fails the test.
    for (const Bytes& frame : tester.Frames())
        EXPECT_EQ(frame.at(0), 0x33) << "only status reads, no download frame";
}

// The name goes into the test's name, so it must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadProgramImage,
    testing::Values(
        HexRow{"Missing", [](testsupport::TempDir&) {}},
        HexRow{"EmptyFile", [](testsupport::TempDir& home) { home.WriteFile("Hex/dhcp.hex", ""); }},
        HexRow{"OnlyBlanks",
               [](testsupport::TempDir& home) { home.WriteFile("Hex/dhcp.hex", " \r\n\t \n"); }},
        HexRow{"HeaderWithoutFinalToken",
               [](testsupport::TempDir& home) { home.WriteFile("Hex/dhcp.hex", "H1 H2"); }},
        HexRow{"BinaryWithoutBlanks",
               [](testsupport::TempDir& home) {
                   // The length is given because the third byte is zero: without it the string
                   // would end after two bytes.
                   home.WriteFile("Hex/dhcp.hex", std::string("\x01\xff\x00\x7f\x80", 5));
               }},
        HexRow{"Folder",
               [](testsupport::TempDir& home) {
                   std::filesystem::create_directories(home.Str() + "/Hex/dhcp.hex");
               }},
        HexRow{"OverTheSizeLimit",
               [](testsupport::TempDir& home) {
                   // The zeros alone fill the limit; 6 bytes before and 4 after put the file 10
                   // over it.
                   home.WriteFile("Hex/dhcp.hex",
                                  "H1 H2 " + std::string(kMaxHexProgramFileBytes, '0') + " END");
               }}),
    [](const testing::TestParamInfo<HexRow>& info) { return info.param.name; });

}  // namespace
