// Property: the engine's monitor threads never outlive what they use. A stop cuts a probe of a
// tester that never answers short and joins the thread before it returns; a process monitor that
// ends the program is joined by whoever destroys the engine. The default-address probe never
// connects to an empty or 0.0.0.0 entry, which Linux would take for the local host.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "tester/CTesterController.h"
#include "tester/ITestProgramLink.h"
#include "tester/ITesterAccess.h"
#include "tester_fake_tester.h"

namespace {

using faketester::CFakeTester;
using faketester::Mode;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(5);

// The view's side as the monitors use it: probes go to a real tester channel on port, but only
// for the loopback and unspecified addresses (as the view would turn them into a connection);
// every other address is recorded and not contacted, so the test stays on this host.
class CProbeView : public ITestProgramLink, public ITesterAccess {
public:
    explicit CProbeView(std::uint16_t port) : m_Control(m_RunState, port) {}

    void RequestLinkThreadStop() override {
        linkStopEntered.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(linkStopDelayMs));
        linkStopLeft.store(true);
    }
    bool WaitLinkThreadStop(unsigned) override { return true; }
    void CancelExchanges() override { m_Control.Channel().CancelExchanges(); }
    int TryConnect(const std::string& ip) override {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            probed.push_back(ip);
        }
        std::array<std::uint8_t, 4> address{};
        ParseAddressText(ip, address);
        if (address[0] != 0 && address[0] != 127)
            return 0;
        probing.store(true);
        return m_Control.TryConnect(address);
    }
    std::vector<std::string> Probed() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return probed;
    }

    std::atomic<bool> probing{false};
    std::atomic<bool> linkStopEntered{false};
    std::atomic<bool> linkStopLeft{false};
    int linkStopDelayMs = 0;

private:
    CRunState m_RunState;
    CTesterController m_Control;
    mutable std::mutex m_Lock;
    std::vector<std::string> probed;
};

class CQuietEngine : public CEngine {
protected:
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
    // No test program runs, whatever else this machine runs.
    std::vector<std::string> RunningTestPrograms() const override { return {}; }
};

class MonitorThreads : public testing::Test {
protected:
    void SetUp() override { EnsureConfigFile(); }
    void TearDown() override { DropEngine(); }

    // An engine with this default address list, probing through a view whose channel goes to
    // port.
    CProbeView& MakeEngine(const std::string& defaults, std::uint16_t port) {
        DropEngine();
        WriteConfigValue(kSectionConnectDevice, "DeviceIPDefault", defaults);
        m_pView = std::make_unique<CProbeView>(port);
        m_pEngine = std::make_unique<CQuietEngine>();
        m_pEngine->m_AdapterInventory.SetAdapterConfig(m_pState);
        m_pEngine->SetTestProgramLink(m_pView.get());
        m_pEngine->SetTesterAccess(m_pView.get());
        return *m_pView;
    }
    void DropEngine() {
        if (m_pEngine) {
            m_pEngine->StopThreads(true);
            m_pEngine->SetTestProgramLink(nullptr);
            m_pEngine->SetTesterAccess(nullptr);
            m_pEngine.reset();
        }
        m_pView.reset();
    }
    void StartTesterMonitor() {
        m_pEngine->m_bStopTesterMonitor.store(0);
        ASSERT_TRUE(m_pEngine->m_pTesterMonitorThread.Start(&CEngine::TesterMonitorThreadProc,
                                                            m_pEngine.get()));
    }
    static bool WaitFor(const std::function<bool()>& pred) {
        const auto end = Clock::now() + kDeadline;
        while (!pred() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return pred();
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pState = std::make_shared<CFakeAdapterConfig>();
    // The view outlives the engine that uses it.
    std::unique_ptr<CProbeView> m_pView;
    std::unique_ptr<CQuietEngine> m_pEngine;
};

TEST_F(MonitorThreads, StopCutsAProbeOfASilentTesterShortAndJoinsTheMonitor) {
    CFakeTester silent(Mode::NeverAnswer);
    MakeEngine("127.0.0.1", silent.Port());
    StartTesterMonitor();
    // Inside TryConnect, in its 3 s read window.
    ASSERT_TRUE(WaitFor([&] { return silent.Frames().size() >= 2; }));

    const auto start = Clock::now();
    m_pEngine->StopThreads(true);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(m_pEngine->IsTesterMonitorRunning());
    // Not the probe's windows sat out, nor the stop's own 2 s wait.
    EXPECT_LT(took, std::chrono::milliseconds(1500));

    // Nothing uses the channel once the stop has returned: the view may go now.
    const std::size_t frames = silent.Frames().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(silent.Frames().size(), frames);
}

TEST_F(MonitorThreads, AProcessMonitorThatEndsTheProgramIsJoinedBeforeTheEngineGoes) {
    // Without a test program the first cycle ends the program; its stop request to the view
    // takes a while.
    CProbeView& view = MakeEngine("", faketester::UnusedLoopbackPort());
    view.linkStopDelayMs = 300;
    m_pEngine->m_bStopMonitors.store(0);
    ASSERT_TRUE(m_pEngine->m_pProcessMonitorThread.Start(&CEngine::ProcessMonitorThreadProc,
                                                         m_pEngine.get()));
    ASSERT_TRUE(WaitFor([&] { return view.linkStopEntered.load(); }));

    m_pEngine->SetTestProgramLink(nullptr);
    m_pEngine->SetTesterAccess(nullptr);
    m_pEngine.reset();
    EXPECT_TRUE(view.linkStopLeft.load());
}

TEST_F(MonitorThreads, TheProbeNeverConnectsToAnEmptyOrUnspecifiedEntry) {
    struct Case {
        const char* name;
        const char* defaults;
    };
    const Case cases[] = {
        {"empty_entry", ",192.168.1.133,192.168.1.153"},
        {"unspecified_entry", "0.0.0.0,192.168.1.133,192.168.1.153"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Where a connection to 0.0.0.0 would land.
        CFakeTester local;
        CProbeView& view = MakeEngine(c.defaults, local.Port());
        StartTesterMonitor();
        // The factory addresses come last: once they are asked about, the round is done.
        ASSERT_TRUE(WaitFor([&] { return view.Probed().size() >= 2; }));
        m_pEngine->StopThreads(true);
        EXPECT_EQ(local.Connections(), 0);
        EXPECT_EQ(view.Probed(), (std::vector<std::string>{"192.168.1.133", "192.168.1.153"}));
    }
}

}  // namespace
