// Property: the command channel puts its frames on the wire byte for byte, reads answers high byte
// first, and a tester that never answers, answers short, answers too much or resets neither
// hangs nor crashes it: every call returns within its deadline and later answers stay in step.
// Only one thread's exchange uses the channel at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tester/CTesterChannel.h"
#include "tester_fake_tester.h"

namespace {

using faketester::Bytes;
using faketester::CFakeTester;
using faketester::Mode;
using Clock = std::chrono::steady_clock;

constexpr char kLoopback[] = "127.0.0.1";

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

unsigned U16At(const Bytes& f, std::size_t at) {
    return f[at] << 8 | f[at + 1];
}

TEST(MMMComChannel, ReadWordSendsAReadFrameAndCombinesTheAnswerHighByteFirst) {
    CFakeTester tester;
    tester.SetWord(128, 0x1234);
    CTesterChannel channel(tester.Port());
    ASSERT_TRUE(channel.Connect(kLoopback, true));
    EXPECT_EQ(channel.ReadWord(128), 0x1234);
    channel.Connect("", false);
    EXPECT_FALSE(channel.IsConnected());

    auto frames = tester.Frames();
    ASSERT_EQ(frames.size(), 1u);
    Bytes expected(407, 0);
    expected[0] = 0x33;
    expected[2] = 2;
    expected[4] = 128;
    expected[5] = 0x0A;
    EXPECT_EQ(frames[0], expected);
    // A probe connection comes before the connection of the exchange.
    EXPECT_EQ(tester.Connections(), 2);
}

TEST(MMMComChannel, FaultyTestersNeitherHangNorDesynchroniseTheChannel) {
    struct Case {
        const char* name;
        Mode mode;
        std::uint16_t first;   // ReadWord(128) with word 128 = 0x1234
        std::uint16_t second;  // ReadWord(200) with word 200 = 0x0102
        bool connectedAfter;
    } cases[] = {
        {"never_answers", Mode::NeverAnswer, 0, 0, true},
        {"answers_short", Mode::AnswerShort, 0x1200, 0x0100, true},
        {"answers_garbage_after_the_answer", Mode::AnswerGarbage, 0x1234, 0x0102, true},
        {"resets_mid_exchange", Mode::ResetOnRead, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeTester tester(c.mode);
        tester.SetWord(128, 0x1234);
        tester.SetWord(200, 0x0102);
        CTesterChannel channel(tester.Port());
        ASSERT_TRUE(channel.Connect(kLoopback, true));
        auto start = Clock::now();
        EXPECT_EQ(channel.ReadWord(128), c.first);
        // Let any late bytes of the first answer arrive before the second question.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(channel.ReadWord(200), c.second);
        // Two reads of at most 100 ms each, with room for a loaded machine.
        EXPECT_LT(MsSince(start), 1500);
        EXPECT_EQ(channel.IsConnected(), c.connectedAfter);
        channel.Connect("", false);
    }
}

TEST(MMMComChannel, WriteWordsCutsTransfersIntoFramesWithDataAtOffsetFive) {
    struct Case {
        const char* name;
        std::size_t bytes;
        std::vector<std::pair<unsigned, unsigned>> frames;  // count, word address
    } cases[] = {
        {"zero_bytes_still_one_frame", 0, {{0, 300}}},
        {"401_bytes", 401, {{400, 300}, {1, 500}}},
        {"1000_bytes", 1000, {{400, 300}, {400, 500}, {200, 700}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeTester tester;
        CTesterChannel channel(tester.Port());
        ASSERT_TRUE(channel.Connect(kLoopback, true));
        Bytes data(c.bytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        EXPECT_TRUE(channel.WriteWords(data.size(), 300, data.data()));
        ASSERT_TRUE(tester.WaitFrames(c.frames.size()));
        channel.Connect("", false);

        auto got = tester.Frames();
        ASSERT_EQ(got.size(), c.frames.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const Bytes& f = got[i];
            ASSERT_EQ(f.size(), 407u);
            EXPECT_EQ(f[0], 0x61);
            EXPECT_EQ(U16At(f, 1), c.frames[i].first);
            EXPECT_EQ(U16At(f, 3), c.frames[i].second);
            EXPECT_EQ(f[405], 0xCC);
            EXPECT_EQ(f[406], 0xCC);
            for (unsigned k = 0; k < 400; ++k) {
                std::uint8_t want = k < c.frames[i].first ? data[offset + k] : 0;
                ASSERT_EQ(f[5 + k], want) << "frame " << i << " data byte " << k;
            }
            offset += c.frames[i].first;
        }
    }
}

TEST(MMMComChannel, ControlCommandsAndRecordExchange) {
    CFakeTester tester;
    Bytes record(256);
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i);
    tester.SetRecord(record);
    CTesterChannel channel(tester.Port());
    ASSERT_TRUE(channel.Connect(kLoopback, true));
    channel.SendCommand(':');
    channel.SendCommand('0');
    const std::uint8_t readRecord[] = {0x35, 0xCC, 0xCC};
    EXPECT_EQ(channel.Send(readRecord), 3);
    Bytes answer(256);
    EXPECT_EQ(channel.ReceiveRaw(answer), 256);
    EXPECT_EQ(answer, record);
    // Nothing more comes: the receive gives up after its 100 ms.
    auto start = Clock::now();
    EXPECT_EQ(channel.ReceiveRaw(answer), -1);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(channel.Send(std::span<const std::uint8_t>()), -1);
    channel.Connect("", false);

    auto frames = tester.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], [] {
        Bytes f(407, 0);
        f[0] = 0x3A;
        return f;
    }());
    EXPECT_EQ(frames[1], [] {
        Bytes f(407, 0);
        f[0] = 0x30;
        return f;
    }());
    EXPECT_EQ(frames[2], (Bytes{0x35, 0xCC, 0xCC}));
}

TEST(MMMComChannel, APeerThatResetsNeverKillsTheProcess) {
    // Sends after the reset hit a dead connection; that must be an error, not SIGPIPE.
    CFakeTester tester(Mode::ResetOnAnyFrame);
    CTesterChannel channel(tester.Port());
    ASSERT_TRUE(channel.Connect(kLoopback, true));
    Bytes data(4000, 0x55);
    for (int i = 0; i < 5; ++i) {
        channel.WriteWords(data.size(), 128, data.data());
        channel.SendCommand(':');
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto start = Clock::now();
    EXPECT_EQ(channel.ReadWord(128), 0);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(channel.IsConnected());
    channel.Connect("", false);
}

TEST(MMMComChannel, ConnectFailsFastAndCleanly) {
    CTesterChannel nothingListens(faketester::UnusedLoopbackPort());
    auto start = Clock::now();
    EXPECT_FALSE(nothingListens.Connect(kLoopback, true));
    EXPECT_LT(MsSince(start), 1500);
    EXPECT_FALSE(nothingListens.IsConnected());

    CFakeTester tester;
    CTesterChannel channel(tester.Port());
    for (const char* bad : {"999.1.1.1", "127.0.0", "a.b.c.d", "127.0.0.1 "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(channel.Connect(bad, true));
    }
    EXPECT_EQ(tester.Connections(), 0);
    // Closing a closed channel does nothing.
    EXPECT_FALSE(channel.Connect("", false));
    // Reads and writes on a closed channel send nothing and read zeros.
    tester.SetWord(128, 7);
    EXPECT_EQ(channel.ReadWord(128), 0);
    EXPECT_TRUE(channel.WriteWords(2, 128, Bytes{1, 2}.data()));
    EXPECT_TRUE(tester.Frames().empty());
}

TEST(MMMComChannel, ThisHostsNetworkIsNeverConnected) {
    // Linux connects 0.0.0.0 to the local host, where this listener waits.
    CFakeTester local;
    CTesterChannel channel(local.Port());
    for (const char* address : {"0.0.0.0", "0.0.0.1"}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(channel.Connect(address, true));
        EXPECT_FALSE(channel.IsConnected());
    }
    EXPECT_EQ(local.Connections(), 0);
}

TEST(MMMComChannel, ACancelEndsTheExchangeAndRefusesLaterOnes) {
    CFakeTester silent(Mode::NeverAnswer);
    CTesterChannel channel(silent.Port());
    ASSERT_TRUE(channel.Connect(kLoopback, true));
    // The probe connection and the exchange's.
    for (auto end = Clock::now() + std::chrono::seconds(2);
         silent.Connections() < 2 && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    channel.CancelExchanges();
    auto start = Clock::now();
    EXPECT_EQ(channel.ReadWord(128), 0);
    EXPECT_FALSE(channel.IsConnected());
    EXPECT_FALSE(channel.Connect(kLoopback, true));
    EXPECT_LT(MsSince(start), 500);
    channel.Connect("", false);
    // The cancelled read never went out, and no connection followed the cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(silent.Frames().empty());
    EXPECT_EQ(silent.Connections(), 2);
}

TEST(MMMComChannel, ReopeningClosesTheOldConnectionFirst) {
    CFakeTester tester;
    tester.SetWord(5, 0x0505);
    CTesterChannel channel(tester.Port());
    ASSERT_TRUE(channel.Connect(kLoopback, true));
    ASSERT_TRUE(channel.Connect(kLoopback, true));
    EXPECT_EQ(channel.ReadWord(5), 0x0505);
    channel.Connect("", false);
    EXPECT_EQ(tester.Connections(), 4);
}

TEST(MMMComChannel, AMissingAddressFallsBackToTheDefaultAndAGivenOneIsUsedAsItIs) {
    EXPECT_EQ(CTesterChannel::FallbackAddress(""), "192.168.1.133");
    EXPECT_EQ(CTesterChannel::FallbackAddress("1.2"), "192.168.1.133");
    EXPECT_EQ(CTesterChannel::FallbackAddress("10.0.0.7"), "10.0.0.7");

    // A given address is used as it is, and nothing is bound.
    CFakeTester tester;
    CTesterChannel channel(tester.Port());
    std::vector<std::string> bound;
    channel.SetFallbackBinder([&](const std::string& a) { bound.push_back(a); });
    ASSERT_TRUE(channel.Connect(kLoopback, true));
    EXPECT_EQ(channel.TargetAddress(), kLoopback);
    channel.Connect("", false);
    EXPECT_TRUE(bound.empty());
}

TEST(MMMComChannel, OneExchangeAtATime) {
    CFakeTester tester;
    tester.SetWord(128, 0x0101);
    CTesterChannel channel(tester.Port());
    ASSERT_TRUE(channel.Connect(kLoopback, true));

    std::atomic<bool> otherConnected{false};
    std::atomic<long long> otherWaitedMs{0};
    std::uint16_t otherReadWhileBusy = 0xFFFF;
    bool otherCloseWhileBusy = true;
    std::thread other([&] {
        // Not this thread's exchange: nothing goes out and nothing is closed.
        otherReadWhileBusy = channel.ReadWord(128);
        otherCloseWhileBusy = channel.Connect("", false);
        auto start = Clock::now();
        otherConnected = channel.Connect(kLoopback, true);
        otherWaitedMs = MsSince(start);
        if (otherConnected) {
            EXPECT_EQ(channel.ReadWord(128), 0x0101);
            channel.Connect("", false);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(channel.IsConnected());
    EXPECT_EQ(channel.ReadWord(128), 0x0101);
    EXPECT_FALSE(otherConnected.load());
    channel.Connect("", false);
    other.join();

    EXPECT_EQ(otherReadWhileBusy, 0);
    EXPECT_FALSE(otherCloseWhileBusy);
    EXPECT_TRUE(otherConnected.load());
    EXPECT_GE(otherWaitedMs.load(), 250);
    // Only the two owners' reads reached the tester.
    EXPECT_EQ(tester.Frames().size(), 2u);
}

}  // namespace
