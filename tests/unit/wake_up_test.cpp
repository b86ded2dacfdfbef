// Blocking waits end when they should: a raised wake-up ends a wait on a descriptor at once and
// stays raised until cleared, a readable descriptor ends it too, a wait for room on a full socket
// ends at its deadline, a timed wait lasts its whole time, a stop notification cuts a sleep short,
// a woken local server stops waiting for clients, and StopThreads does not sit out the tester
// monitor's period.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "SocketPair.h"
#include "TestSupport.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "platform/Clock.h"
#include "platform/LocalSocket.h"
#include "platform/WakeUp.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::CWakeUp;
using WaitResult = CWakeUp::WaitResult;

// A wait that should already have ended is given this long before the test calls it stuck.
constexpr auto kStuck = std::chrono::seconds(5);

struct WaitCase {
    const char* name;
    int nRaises;
    bool bClearAfterRaise;
    bool bReadable;
    bool bWithFd;
    int nTimeoutMs;  // negative: no limit
    WaitResult expected;
};

class WakeUpWait : public testing::TestWithParam<WaitCase> {};

TEST_P(WakeUpWait, EndsAsTheStateSays) {
    const WaitCase& c = GetParam();
    CWakeUp wake;
    testsupport::CSocketPair pipe;
    ASSERT_TRUE(pipe.IsOpen());
    for (int i = 0; i < c.nRaises; ++i)
        wake.Raise();
    if (c.bClearAfterRaise)
        wake.Clear();
    if (c.bReadable) {
        ASSERT_TRUE(pipe.MakeReadable());
    }
    auto result = std::async(std::launch::async, [&] {
        return wake.WaitReadable(c.bWithFd ? pipe.ReadEnd() : -1, c.nTimeoutMs);
    });
    if (result.wait_for(kStuck) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end";
        wake.Raise();  // lets the waiting thread go so that the test can end
    }
    EXPECT_EQ(result.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WakeUpWait,
    testing::Values(
        WaitCase{"RaisedEndsAnUnlimitedWait", 1, false, false, true, -1, WaitResult::Woken},
        WaitCase{"RaisedEndsAWaitWithoutDescriptor", 1, false, false, false, -1, WaitResult::Woken},
        WaitCase{"RaisedWinsOverAReadableDescriptor", 1, false, true, true, -1, WaitResult::Woken},
        WaitCase{"ReadableDescriptorEndsAnUnlimitedWait", 0, false, true, true, -1,
                 WaitResult::Ready},
        WaitCase{"NothingHappensUntilTheTime", 0, false, false, true, 20, WaitResult::Timeout},
        WaitCase{"ClearedWakeUpNoLongerEndsAWait", 1, true, false, true, 20, WaitResult::Timeout},
        WaitCase{"RaisedTwiceIsClearedByOneClear", 2, true, false, false, 20, WaitResult::Timeout}),
    [](const testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

TEST(WakeUp, RaiseFromAnotherThreadEndsAWaitInProgressAndStaysRaised) {
    CWakeUp wake;
    testsupport::CSocketPair pipe;
    ASSERT_TRUE(pipe.IsOpen());
    std::promise<void> waiting;
    auto result = std::async(std::launch::async, [&] {
        waiting.set_value();
        return wake.WaitReadable(pipe.ReadEnd(), -1);
    });
    waiting.get_future().wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    wake.Raise();
    if (result.wait_for(kStuck) != std::future_status::ready) {
        ADD_FAILURE() << "the raise did not end the wait";
        pipe.MakeReadable();
    }
    EXPECT_EQ(result.get(), WaitResult::Woken);
    // Raised stays raised: a later wait ends at once as well.
    EXPECT_EQ(wake.WaitReadable(pipe.ReadEnd(), 2000), WaitResult::Woken);
}

TEST(WakeUp, DataThatCameBeforeTheWaitIsSeenByEveryWait) {
    CWakeUp wake;
    testsupport::CSocketPair pair;
    ASSERT_TRUE(pair.IsOpen());
    ASSERT_TRUE(pair.MakeReadable());
    // The first wait may see the data arrive; the later ones find it there already, unread.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wake.WaitReadable(pair.ReadEnd(), 2000), WaitResult::Ready) << "wait " << i;
    EXPECT_EQ(wake.Wait(pair.ReadEnd(), CWakeUp::WaitFor::Writable, 2000), WaitResult::Ready);
}

// A sender waits for room on a connection whose peer stopped reading: the wait ends at its
// deadline, also where the system keeps telling of room that a send then does not find.
TEST(WakeUp, AWaitForRoomOnAFullSocketEndsAtItsDeadline) {
    CWakeUp wake;
    testsupport::CSocketPair pair;
    ASSERT_TRUE(pair.IsOpen());
    ASSERT_TRUE(pair.FillWriteEnd());
    auto result = std::async(std::launch::async, [&] {
        return wake.Wait(pair.WriteEnd(), CWakeUp::WaitFor::Writable, 100);
    });
    if (result.wait_for(kStuck) != std::future_status::ready) {
        ADD_FAILURE() << "the wait outlasted its deadline";
        wake.Raise();
    }
    EXPECT_EQ(result.get(), WaitResult::Timeout);
}

// Rounded down to whole milliseconds, a 20 ms wait ended after 19 and a 1 ms wait at once.
TEST(WakeUp, ATimedWaitLastsItsWholeTime) {
    CWakeUp wake;
    testsupport::CSocketPair pipe;
    ASSERT_TRUE(pipe.IsOpen());
    for (int timeoutMs : {1, 5, 20}) {
        const auto start = Clock::now();
        EXPECT_EQ(wake.WaitReadable(pipe.ReadEnd(), timeoutMs), WaitResult::Timeout);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeoutMs))
            << "a wait of " << timeoutMs << " ms";
    }
}

TEST(MsUntil, RoundsUpToWholeMillisecondsAndEndsAtZero) {
    const auto soon = Clock::now() + std::chrono::microseconds(300);
    const int ms = platform::MsUntil(soon);
    if (Clock::now() < soon) {  // not preempted past it
        EXPECT_EQ(ms, 1);
    }
    EXPECT_EQ(platform::MsUntil(Clock::now() - std::chrono::milliseconds(5)), 0);
    EXPECT_EQ(platform::MsUntil(Clock::now() + std::chrono::hours(24 * 20)), 1 << 30);
}

TEST(StopSleep, NotifyAfterTheFlagEndsTheSleep) {
    platform::CStopSleep sleep;
    std::atomic<int> stop{0};
    auto slept = std::async(std::launch::async, [&] { return sleep.SleepFor(stop, 30000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop.store(1);
    sleep.Notify();
    ASSERT_EQ(slept.wait_for(kStuck), std::future_status::ready) << "the notify was lost";
    EXPECT_TRUE(slept.get());
}

TEST(StopSleep, FlagSetBeforehandEndsTheSleepAtOnceAndAnUnsetOneSleepsItsTime) {
    platform::CStopSleep sleep;
    std::atomic<int> stop{1};
    auto slept = std::async(std::launch::async, [&] { return sleep.SleepFor(stop, 30000); });
    ASSERT_EQ(slept.wait_for(kStuck), std::future_status::ready);
    EXPECT_TRUE(slept.get());
    stop.store(0);
    // Another sleeper's stop wakes this one too; it sleeps on while its own flag is clear.
    auto other = std::async(std::launch::async, [&] { return sleep.SleepFor(stop, 200); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sleep.Notify();
    EXPECT_FALSE(other.get());
}

class LocalServerWake : public testing::Test {
protected:
    std::string SocketPath() const { return testsupport::LocalSocketPath(m_Dir, "wake.sock"); }
    testsupport::TempDir m_Dir;
    platform::CLocalServer m_Server;
};

TEST_F(LocalServerWake, WakeEndsAnAcceptWithoutLimitAndListenStartsAfresh) {
    ASSERT_TRUE(m_Server.Listen(SocketPath(), nullptr));
    auto accepted = std::async(std::launch::async, [this] {
        return m_Server.Accept(platform::CLocalServer::kWaitForever) != nullptr;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m_Server.Wake();
    if (accepted.wait_for(kStuck) != std::future_status::ready) {
        ADD_FAILURE() << "Wake did not end the Accept";
        platform::ConnectLocal(SocketPath(), 1000);  // lets the waiting thread go
    }
    EXPECT_FALSE(accepted.get());

    // Listening again clears the wake-up: a client is taken again.
    ASSERT_TRUE(m_Server.Listen(SocketPath(), nullptr));
    auto client = platform::ConnectLocal(SocketPath(), 1000);
    ASSERT_TRUE(client);
    EXPECT_NE(m_Server.Accept(2000), nullptr);
}

class CQuietEngine : public CEngine {
protected:
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

TEST(MonitorStop, StopThreadsDoesNotSitOutTheTesterMonitorsPeriod) {
    testsupport::TempDir home;
    testsupport::ScopedAppHome appHome(home.Str());
    EnsureConfigFile();
    CQuietEngine engine;
    engine.m_bStopTesterMonitor.store(0);
    ASSERT_TRUE(engine.m_pTesterMonitorThread.Start(&CEngine::TesterMonitorThreadProc, &engine));
    // The first cycle moves the probe round on; the thread then sleeps the rest of its 2 s.
    const auto cycled = Clock::now() + kStuck;
    while (engine.m_nProbeRound.load() == 0 && Clock::now() < cycled)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(engine.m_nProbeRound.load(), 0);
    const auto start = Clock::now();
    engine.StopThreads(true);
    // Woken, the monitor ends in far less than the 2 s it would otherwise sleep on.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(engine.IsTesterMonitorRunning());
}

}  // namespace
