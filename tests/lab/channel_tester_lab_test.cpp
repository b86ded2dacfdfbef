// lab: testers=1
// The command channel against tester-sim on the lab's wire: TryConnect answers 1 for a live tester,
// 2 for a silent one after the program image (":" then "0", blocks at words 128 and 8192, 0x2000
// at word 127), 0 without an image or where nothing listens, and keeps to its time bounds when
// the tester accepts and never answers, answers short or garbage, or resets. Every command frame
// reaches the tester byte for byte, as its log shows.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../tools/tester-sim/SimLogReader.h"
#include "LabNet.h"
#include "TestSupport.h"
#include "tester/CTesterChannel.h"
#include "tester/CTesterController.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using labnet::CBackgroundProcess;
using labnet::WaitUntil;

constexpr std::uint8_t kTester[4] = {192, 168, 1, 101};
constexpr char kTesterText[] = "192.168.1.101";
// No host of the lab has this address: connects go unanswered.
constexpr std::uint8_t kNobody[4] = {192, 168, 1, 199};
constexpr char kImage[] = "HEADER VERSION\n01 02 $\n03\nEND\n";

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string Hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

// A 407-byte frame built from the protocol table, independently of the program's encoders.
Bytes LongFrame(std::uint8_t code, unsigned count, unsigned word, const Bytes& data = {}) {
    Bytes f(407, 0);
    f[0] = code;
    if (code == 0x61 || code == 0x33) {
        f[1] = static_cast<std::uint8_t>(count >> 8);
        f[2] = static_cast<std::uint8_t>(count);
        f[3] = static_cast<std::uint8_t>(word >> 8);
        f[4] = static_cast<std::uint8_t>(word);
    }
    if (code == 0x61) {
        std::copy(data.begin(), data.end(), f.begin() + 5);
        f[405] = f[406] = 0xCC;
    }
    if (code == 0x33)
        f[5] = 0x0A;
    return f;
}

// An application folder of its own for one case, with or without the program image.
class CCaseHome {
public:
    explicit CCaseHome(bool withImage) : m_AppHome(m_Dir.Str()) {
        if (withImage)
            m_Dir.WriteFile("Hex/dhcp.hex", kImage);
    }

private:
    testsupport::TempDir m_Dir;
    testsupport::ScopedAppHome m_AppHome;
};

class ChannelLab : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(labnet::InLabPcNamespace()); }

    CBackgroundProcess& StartSim(std::vector<std::string> args) {
        args.insert(args.begin(), labnet::ToolPath("tester-sim").string());
        m_pSim = std::make_unique<CBackgroundProcess>("t1", args);
        EXPECT_TRUE(m_pSim->Started());
        EXPECT_TRUE(
            WaitUntil([&] { return !Events("ready").empty() || !m_pSim->IsRunning(); }, 5000))
            << m_pSim->Log();
        return *m_pSim;
    }
    std::vector<tsim::LogEntry> Events(const std::string& ev, const tsim::LogEntry& match = {}) {
        return tsim::FindEvents(tsim::ReadLogFile(m_pSim->LogPath().string()), ev, match);
    }
    // The channel commands the tester saw, as code@addr, repeated polls of one word as one.
    std::vector<std::string> CommandTrail() {
        std::vector<std::string> trail;
        for (auto& cmd : Events("cmd")) {
            std::string item = cmd["code"] + "@" + cmd["addr"];
            if (cmd["code"] == "0x61")
                item += ":" + cmd["data"];
            if (trail.empty() || trail.back() != item || cmd["code"] != "0x33")
                trail.push_back(item);
        }
        return trail;
    }

    std::unique_ptr<CBackgroundProcess> m_pSim;
};

TEST_F(ChannelLab, TryConnectTellsLiveSilentAndImagelessTestersApart) {
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        bool withImage;
        int result;
        std::vector<std::string> trail;
    } cases[] = {
        {"live_tester", {}, false, 1, {"0x33@128"}},
        {"old_firmware_tester", {"--old-firmware"}, false, 1, {"0x33@128"}},
        {"silent_tester_with_image",
         {"--silent-app"},
         true,
         2,
         {"0x33@128", "0x3a@", "0x30@", "0x61@128:0102", "0x61@8192:03", "0x61@127:2000",
          "0x33@1029"}},
        {"silent_tester_without_image", {"--silent-app"}, false, 0, {"0x33@128"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCaseHome home(c.withImage);
        StartSim(c.simArgs);
        CRunState run;
        CTesterController control(run);
        EXPECT_EQ(control.TryConnect(kTester), c.result);
        EXPECT_FALSE(control.Channel().IsConnected());
        ASSERT_TRUE(WaitUntil([&] { return CommandTrail().size() >= c.trail.size(); }, 3000));
        EXPECT_EQ(CommandTrail(), c.trail) << m_pSim->Log().substr(0, 4000);
        if (c.result == 2) {
            EXPECT_EQ(Events("program", {{"state", "loaded"}}).size(), 1u);
            auto start = Events("cmd", {{"code", "0x61"}, {"addr", "127"}});
            ASSERT_EQ(start.size(), 1u);
            EXPECT_EQ(start[0]["bytes"], Hex(LongFrame(0x61, 2, 127, {0x20, 0x00})));
        }
        m_pSim.reset();
    }
}

TEST_F(ChannelLab, TryConnectKeepsToItsBoundsWhateverTheTesterDoes) {
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        bool simRuns;
        const std::uint8_t* address;
        bool withImage;
        long long minMs, maxMs;
        bool downloadSeen;
    } cases[] = {
        // Nothing answers the handshake: the 1 s probe limit decides.
        {"nothing_at_the_address", {}, false, kNobody, false, 900, 2000, false},
        {"port_closed", {"--no-channel"}, true, kTester, false, 0, 1500, false},
        {"accepts_never_answers",
         {"--fault", "accept-never-answer"},
         true,
         kTester,
         false,
         2900,
         4500,
         false},
        {"accepts_never_answers_with_image",
         {"--fault", "accept-never-answer"},
         true,
         kTester,
         true,
         6400,
         8500,
         true},
        {"resets_mid_exchange",
         {"--fault", "reset-mid-exchange"},
         true,
         kTester,
         true,
         0,
         1500,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CCaseHome home(c.withImage);
        if (c.simRuns)
            StartSim(c.simArgs);
        CRunState run;
        CTesterController control(run);
        auto start = Clock::now();
        EXPECT_EQ(control.TryConnect(std::span<const std::uint8_t, 4>(c.address, 4)), 0);
        long long ms = MsSince(start);
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        if (c.simRuns) {
            bool download = !Events("cmd", {{"code", "0x3a"}}).empty();
            EXPECT_EQ(download, c.downloadSeen);
        }
        m_pSim.reset();
    }
}

TEST_F(ChannelLab, ShortOrGarbageAnswersNeverHangTheProbe) {
    for (const char* fault : {"answer-short", "answer-garbage", "answer-long"}) {
        SCOPED_TRACE(fault);
        CCaseHome home(false);
        StartSim({"--fault", fault});
        CRunState run;
        CTesterController control(run);
        auto start = Clock::now();
        int result = control.TryConnect(kTester);
        EXPECT_GE(result, 0);
        EXPECT_LE(result, 1);  // no image here: 2 is impossible
        EXPECT_LE(MsSince(start), 4500);
        EXPECT_FALSE(control.Channel().IsConnected());
        m_pSim.reset();
    }
}

TEST_F(ChannelLab, EveryCommandFrameReachesTheTesterByteForByte) {
    StartSim({});
    Bytes block(401);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::uint8_t>(i * 13 + 1);

    CTesterChannel channel;
    ASSERT_TRUE(channel.Connect(kTesterText, true));
    channel.WriteWords(block.size(), 300, block.data());
    Bytes words(4);
    channel.ReadWords(words.data(), words.size(), 300);
    const std::uint8_t readRecord[] = {0x35, 0xCC, 0xCC};
    ASSERT_EQ(channel.Send(readRecord), 3);
    Bytes record(256);
    ASSERT_EQ(channel.ReceiveRaw(record), 256);
    Bytes writeRecord{0x34};
    writeRecord.insert(writeRecord.end(), record.begin(), record.end());
    writeRecord[1 + 26] = 0;  // no new address
    ASSERT_EQ(channel.Send(writeRecord), 257);
    channel.SendCommand(':');
    channel.SendCommand('0');
    channel.Connect("", false);

    // What was written reads back (the tester keeps words as its memory).
    EXPECT_EQ(words, Bytes(block.begin(), block.begin() + 4));

    const std::vector<std::pair<std::string, Bytes>> expected = {
        {"0x61", LongFrame(0x61, 400, 300, Bytes(block.begin(), block.begin() + 400))},
        {"0x61", LongFrame(0x61, 1, 500, Bytes{block[400]})},
        {"0x33", LongFrame(0x33, 4, 300)},
        {"0x35", Bytes{0x35, 0xCC, 0xCC}},
        {"0x34", writeRecord},
        {"0x3a", LongFrame(0x3A, 0, 0)},
        {"0x30", LongFrame(0x30, 0, 0)},
    };
    ASSERT_TRUE(WaitUntil([&] { return Events("cmd").size() >= expected.size(); }, 3000));
    auto cmds = Events("cmd");
    ASSERT_EQ(cmds.size(), expected.size()) << m_pSim->Log();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(cmds[i]["code"], expected[i].first);
        EXPECT_EQ(cmds[i]["len"], std::to_string(expected[i].second.size()));
        EXPECT_EQ(cmds[i]["bytes"], Hex(expected[i].second));
    }
    // The record that came back is the one the tester logged as its answer.
    EXPECT_EQ(cmds[3]["answer"], Hex(record));
    EXPECT_TRUE(Events("bad").empty()) << m_pSim->Log();
}

}  // namespace
