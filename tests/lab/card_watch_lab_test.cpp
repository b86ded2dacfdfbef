// lab: testers=1
// The chosen card's carrier as the engine learns it: the kernel's report of a lost carrier wakes
// the process monitor, which publishes it (WordCenter 5) well within the monitor's one-second
// period, wherever in the period the cable is pulled; the carrier's return is published too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "LabNet.h"
#include "TestSupport.h"
#include "engine/CEngine.h"
#include "fault_wire_support.h"
#include "tester/ITestProgramLink.h"
#include "wire/LinkArea.h"

namespace {

using faultwire::Clock;
using faultwire::PrintFigure;
using labnet::CBackgroundProcess;
using labnet::RunInNs;
using labnet::WaitUntil;

// Well within the monitor's period: a look at the next cycle would miss it most of the time.
constexpr long long kPublishedWithinMs = 300;

// The link area's WordCenter writes with their times.
class CRecordingLink : public ITestProgramLink {
public:
    bool SetWordCenter(std::uint8_t value) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Writes.push_back({value, Clock::now()});
        return true;
    }
    bool SetAliveMark() override {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_nAliveMarks;
        return true;
    }
    // The first write of value at or after since.
    std::optional<Clock::time_point> Written(std::uint8_t value, Clock::time_point since) const {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const auto& [v, at] : m_Writes)
            if (v == value && at >= since)
                return at;
        return std::nullopt;
    }
    int AliveMarks() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_nAliveMarks;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::pair<std::uint8_t, Clock::time_point>> m_Writes;
    int m_nAliveMarks = 0;
};

class CardWatchLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        m_Home.WriteFile("cfg/TolvarCenterCFG.ini", "");
        // Without a test program running the process monitor would end the engine.
        m_pSibling = std::make_unique<CBackgroundProcess>(
            "pc", std::vector<std::string>{"bash", "-c", "exec -a Zentrimax.exe sleep 120"});
        ASSERT_TRUE(WaitUntil([] { return faultwire::SiblingVisible(); }, 5000));
        m_Engine.SetTestProgramLink(&m_Link);
    }
    void TearDown() override {
        RunInNs("br", {"ip", "link", "set", "pc", "up"});
        m_Engine.StopThreads(true);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str() + "/"};
    CRecordingLink m_Link;
    CEngine m_Engine;
    std::unique_ptr<CBackgroundProcess> m_pSibling;
};

TEST_F(CardWatchLab, ALostCarrierIsPublishedWithinAFractionOfTheMonitorPeriod) {
    m_Engine.StartEngine();
    ASSERT_STREQ(m_Engine.CurrentAdapterCopy().settingId, "eth0");
    // A few cycles in: the card is open and the link marked up.
    ASSERT_TRUE(
        WaitUntil([&] { return m_Link.AliveMarks() >= 3 && m_Engine.IsCaptureOpen(); }, 10000));
    long long slowest = 0;
    // Each pull at another point of the monitor's period.
    const int offsetsMs[] = {100, 350, 600, 850};
    for (int offset : offsetsMs) {
        SCOPED_TRACE(offset);
        std::this_thread::sleep_for(std::chrono::milliseconds(offset));
        const Clock::time_point pulled = Clock::now();
        ASSERT_EQ(RunInNs("br", {"ip", "link", "set", "pc", "down"}).nExitCode, 0);
        ASSERT_TRUE(WaitUntil(
            [&] { return m_Link.Written(linkarea::kCenterLinkDown, pulled).has_value(); }, 3000))
            << "the lost carrier was not published";
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 *m_Link.Written(linkarea::kCenterLinkDown, pulled) - pulled)
                                 .count();
        EXPECT_LT(ms, kPublishedWithinMs);
        slowest = std::max(slowest, ms);

        const Clock::time_point plugged = Clock::now();
        ASSERT_EQ(RunInNs("br", {"ip", "link", "set", "pc", "up"}).nExitCode, 0);
        ASSERT_TRUE(WaitUntil(
            [&] { return m_Link.Written(linkarea::kCenterNormal, plugged).has_value(); }, 5000))
            << "the carrier's return was not published";
    }
    PrintFigure("carrier_loss", "slowest publication of a lost carrier", slowest, "ms");
}

}  // namespace
