// Property: a monitor whose cycle throws says so on standard error and goes on with its next
// cycle; the thread keeps running and still ends on the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "tester/ITestProgramLink.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both monitors ask the link whether the test program works with the bound tester on every cycle
// (the search request's mode byte, the probe's permission); here that question throws.
class CThrowingView : public ITestProgramLink {
public:
    std::atomic<int> m_nAsked{0};

    bool IsZentrimaxWorking() const override {
        const_cast<std::atomic<int>&>(m_nAsked).fetch_add(1);
        throw std::runtime_error("view gone wrong");
    }
};

class CQuietEngine : public CEngine {
protected:
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

struct MonitorRow {
    const char* name;
    CWorkerThread CEngine::*thread;
    int (*proc)(CEngine*);
    std::atomic<int> CEngine::*stop;
};

void PrintTo(const MonitorRow& row, std::ostream* os) {
    *os << row.name;
}

const MonitorRow kMonitors[] = {
    {"ProcessMonitor", &CEngine::m_pProcessMonitorThread, &CEngine::ProcessMonitorThreadProc,
     &CEngine::m_bStopMonitors},
    {"TesterMonitor", &CEngine::m_pTesterMonitorThread, &CEngine::TesterMonitorThreadProc,
     &CEngine::m_bStopTesterMonitor},
};

class MonitorThrows : public testing::TestWithParam<MonitorRow> {};

TEST_P(MonitorThrows, TheNextCycleRunsAndTheStopStillEndsTheThread) {
    const MonitorRow& row = GetParam();
    testsupport::TempDir home;
    testsupport::ScopedAppHome appHome(home.Str());
    EnsureConfigFile();
    CThrowingView view;
    CQuietEngine engine;
    engine.SetTestProgramLink(&view);
    (engine.*row.stop).store(0);
    ASSERT_TRUE((engine.*row.thread).Start(row.proc, &engine));
    // Two cycles: the second comes after the first one threw (periods of 1 s and 2 s).
    const auto deadline = Clock::now() + std::chrono::seconds(6);
    while (view.m_nAsked.load() < 2 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(view.m_nAsked.load(), 2);
    EXPECT_TRUE((engine.*row.thread).IsRunning());
    engine.StopThreads(true);
    EXPECT_FALSE((engine.*row.thread).IsRunning());
    engine.SetTestProgramLink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Monitors, MonitorThrows, testing::ValuesIn(kMonitors),
                         [](const testing::TestParamInfo<MonitorRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
