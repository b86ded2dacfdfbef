// Property: TryConnect tells a live tester (1) from a silent one brought to life by the program
// image (2) and from an unreachable one (0), sends the image in the right order, keeps to its time
// windows whatever the tester does, and leaves the channel closed; the test program's
// Com_Sub/Com_Mode are read into the run state as it writes them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tester/CTesterController.h"
#include "tester_fake_tester.h"

namespace {

using faketester::Bytes;
using faketester::CFakeTester;
using faketester::Mode;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};
// Short windows keep the table fast; one case below runs the real ones.
constexpr CTesterController::Timing kShortTiming{300, 50, 300};

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A frame reduced to what the order check needs: code, count, word address, data.
struct Seen {
    std::uint8_t code;
    unsigned count;
    unsigned word;
    Bytes data;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> Summarise(const std::vector<Bytes>& frames) {
    std::vector<Seen> out;
    for (const Bytes& f : frames) {
        Seen s{f[0], 0, 0, {}};
        if (f[0] == 0x61 || f[0] == 0x33) {
            s.count = f[1] << 8 | f[2];
            s.word = f[3] << 8 | f[4];
        }
        if (f[0] == 0x61)
            s.data.assign(f.begin() + 5, f.begin() + 5 + s.count);
        // Repeated polls of one word are one entry: how many depends on the clock.
        if (!out.empty() && s.code == 0x33 && out.back() == s)
            continue;
        out.push_back(s);
    }
    return out;
}

TEST(ZentrimaxControlTryConnect, TellsLiveSilentAndUnreachableTestersApart) {
    const Seen kPoll128{0x33, 2, 128, {}};
    const Seen kPoll1029{0x33, 2, 1029, {}};
    const std::vector<Seen> kDownload = {
        kPoll128,
        {0x3A, 0, 0, {}},
        {0x30, 0, 0, {}},
        {0x61, 2, 128, {0x01, 0x02}},
        {0x61, 1, 8192, {0x03}},
        {0x61, 2, 127, {0x20, 0x00}},
        kPoll1029,
    };
    struct Case {
        const char* name;
        Mode mode;
        std::uint16_t word128;
        const char* hexFile;  // nullptr: no file
        int result;
        std::vector<Seen> frames;
    } cases[] = {
        {"live_tester_answers_first_read", Mode::Normal, 1, nullptr, 1, {kPoll128}},
        {"silent_tester_with_image_runs_it", Mode::Silent, 0, "H1 H2 01 02 $ 03 END", 2, kDownload},
        {"silent_tester_without_image", Mode::Silent, 0, nullptr, 0, {kPoll128}},
        {"silent_tester_with_malformed_image", Mode::Silent, 0, "H1 H2", 0, {kPoll128}},
        {"never_answering_tester_without_image", Mode::NeverAnswer, 0, nullptr, 0, {kPoll128}},
        {"never_answering_tester_gets_image_but_never_runs_it", Mode::NeverAnswer, 0,
         "H1 H2 01 02 $ 03 END", 0, kDownload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir home;
        testsupport::ScopedAppHome appHome(home.Str());
        if (c.hexFile)
            home.WriteFile("Hex/dhcp.hex", c.hexFile);
        CFakeTester tester(c.mode);
        tester.CollapseRepeatedReads();
        tester.SetWord(128, c.word128);
        CRunState run;
        CTesterController control(run, tester.Port());
        control.SetTiming(kShortTiming);

        EXPECT_EQ(control.TryConnect(kLoopback), c.result);
        EXPECT_FALSE(control.Channel().IsConnected());
        EXPECT_EQ(Summarise(tester.Frames()), c.frames);
    }
}

TEST(ZentrimaxControlTryConnect, ReturnsWithinItsWindowsWhateverTheTesterDoes) {
    struct Case {
        const char* name;
        Mode mode;
        bool listening;
        long long minMs;
        long long maxMs;
    } cases[] = {
        // The probe ends once three whole seconds have passed, not at a clock's second boundary.
        {"silent_without_image_about_3s", Mode::Silent, true, 2900, 4500},
        {"reset_ends_at_once", Mode::ResetOnRead, true, 0, 1500},
        {"nothing_listens", Mode::Normal, false, 0, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir home;
        testsupport::ScopedAppHome appHome(home.Str());
        std::unique_ptr<CFakeTester> tester;
        std::uint16_t port = faketester::UnusedLoopbackPort();
        if (c.listening) {
            tester = std::make_unique<CFakeTester>(c.mode);
            tester->CollapseRepeatedReads();
            port = tester->Port();
        }
        CRunState run;
        CTesterController control(run, port);
        auto start = Clock::now();
        EXPECT_EQ(control.TryConnect(kLoopback), 0);
        long long ms = MsSince(start);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
    }
}

TEST(ZentrimaxControlQva, ComSubAndComModeAreReadAsTheTestProgramWritesThem) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        int previousSub, previousMode;
        int sub, mode;
    } cases[] = {
        {"missing_file_is_zero", nullptr, 5, 6, 0, 0},
        {"both_keys", "Com_Sub:1;\r\nCom_Mode:2;\r\n", 0, 0, 1, 2},
        {"among_other_lines", "[x]\nName=abc\nCom_Mode:3;\nCom_Sub:0;\n", 9, 9, 0, 3},
        {"absent_key_is_zero", "Com_Mode:4;", 7, 0, 0, 4},
        {"no_semicolon_keeps_previous", "Com_Sub:1", 7, 8, 7, 0},
        {"blanks_before_number", "Com_Sub: 3 ;Com_Mode:\t2;", 0, 0, 3, 2},
        {"not_a_number_is_zero", "Com_Sub:abc;Com_Mode:;", 5, 5, 0, 0},
        {"negative", "Com_Sub:-2;", 0, 0, -2, 0},
        {"first_occurrence_counts", "Com_Sub:4;Com_Sub:5;", 0, 0, 4, 0},
        {"number_ends_at_first_non_digit", "Com_Sub:1 Com_Mode:2;", 0, 0, 1, 2},
        {"huge_number_is_clamped", "Com_Sub:99999999999999;", 0, 0, 2147483647, 0},
        {"keys_are_case_sensitive", "com_sub:1;COM_MODE:1;", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir home;
        testsupport::ScopedAppHome appHome(home.Str());
        if (c.text)
            home.WriteFile("cfg/QVA.CFG", c.text);
        CRunState run;
        run.m_nComSub.store(c.previousSub);
        run.m_nComMode.store(c.previousMode);
        CTesterController control(run);
        EXPECT_EQ(control.ReadQvaConfig(), c.sub);
        EXPECT_EQ(run.m_nComSub.load(), c.sub);
        EXPECT_EQ(run.m_nComMode.load(), c.mode);
    }
}

}  // namespace
