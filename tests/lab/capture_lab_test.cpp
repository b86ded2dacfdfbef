// lab: testers=1
// The capture opens on the PC's card, its thread sees the frames on the wire, and opening,
// restarting and stopping follow the result codes and the stop protocol.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "LabNet.h"
#include "TestSupport.h"
#include "capture/CWinpcapCapture.h"
#include "platform/Clock.h"

namespace {

using labnet::NsPath;
using labnet::RunCommand;
using labnet::WaitUntil;

class CaptureLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        // The inventory record that names the lab's card.
        m_Engine.m_NetAnalysis.m_nCount = 1;
        std::snprintf(m_Engine.m_NetAnalysis.m_Cards[0].settingId,
                      sizeof m_Engine.m_NetAnalysis.m_Cards[0].settingId, "eth0");
    }
    void TearDown() override { m_Engine.StopThreads(false); }

    // Frames handled once count more frames were sent, within a deadline.
    bool SeesFrames(int count) {
        const std::uint64_t before = m_Engine.FramesHandled();
        if (!labnet::SendToDiscoveryGroup("t1", count))
            return false;
        return WaitUntil([&] { return m_Engine.FramesHandled() >= before + count; }, 3000);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    CWinpcapCapture m_Engine;
};

TEST_F(CaptureLab, OpensTheCardAndItsThreadReceivesFrames) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_EQ(m_Engine.OpenDeviceName(), "eth0");
    EXPECT_TRUE(SeesFrames(5));
}

TEST_F(CaptureLab, IndexAboveNineIsRefusedAndLeavesTheCaptureAlone) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_EQ(m_Engine.StartCapture(10), -1);
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_EQ(m_Engine.OpenDeviceName(), "eth0");
    EXPECT_TRUE(SeesFrames(3));
}

TEST_F(CaptureLab, RestartStopsTheOldThreadAndReopens) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    {
        // Rows 0 to 3 are cleared by a restart.
        std::lock_guard<std::mutex> lock(m_Engine.m_NetAnalysis.Lock());
        m_Engine.m_AddrState[0][20] = 3;
        m_Engine.m_AddrState[3][200] = 1;
    }
    const std::uint64_t start = platform::TickCount();
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_LT(platform::TickCount() - start, 1500u + 500u + 1000u);
    EXPECT_NE(m_Engine.StopTimeText().find("结束线程用时"), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_NetAnalysis.Lock());
        EXPECT_EQ(m_Engine.m_AddrState[0][20], 0);
        EXPECT_EQ(m_Engine.m_AddrState[3][200], 0);
    }
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_TRUE(SeesFrames(3));
}

TEST_F(CaptureLab, NonEthernetCardGivesMinusSeven) {
    ASSERT_EQ(RunCommand({"ip", "tuntap", "add", "dev", "tvtun0", "mode", "tun"}).nExitCode, 0);
    ASSERT_EQ(RunCommand({"ip", "link", "set", "tvtun0", "up"}).nExitCode, 0);
    std::snprintf(m_Engine.m_NetAnalysis.m_Cards[0].settingId,
                  sizeof m_Engine.m_NetAnalysis.m_Cards[0].settingId, "tvtun0");
    EXPECT_EQ(m_Engine.StartCapture(0), -7);
    EXPECT_FALSE(m_Engine.IsCaptureOpen());
    EXPECT_FALSE(m_Engine.IsCaptureThreadRunning());
    RunCommand({"ip", "link", "del", "tvtun0"});
}

TEST_F(CaptureLab, UnknownSettingIdFallsBackToAWiredCard) {
    std::snprintf(m_Engine.m_NetAnalysis.m_Cards[0].settingId,
                  sizeof m_Engine.m_NetAnalysis.m_Cards[0].settingId, "nosuchcard");
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    // lo and the capture pseudo-devices are not wired cards; eth0 is the only one.
    EXPECT_EQ(m_Engine.OpenDeviceName(), "eth0");
}

TEST_F(CaptureLab, StopWithNothingRunningReturnsAtOnce) {
    const std::uint64_t start = platform::TickCount();
    EXPECT_EQ(m_Engine.StopThreads(true), 1);
    EXPECT_LT(platform::TickCount() - start, 100u);
    EXPECT_NE(m_Engine.StopTimeText().find("结束线程用时"), std::string::npos);
}

TEST_F(CaptureLab, StopEndsTheCaptureThreadButKeepsTheHandle) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_EQ(m_Engine.StopThreads(false), 1);
    EXPECT_FALSE(m_Engine.IsCaptureThreadRunning());
    EXPECT_TRUE(m_Engine.IsCaptureOpen());
    const std::uint64_t before = m_Engine.FramesHandled();
    ASSERT_TRUE(labnet::SendToDiscoveryGroup("t1", 3));
    platform::SleepMs(300);
    EXPECT_EQ(m_Engine.FramesHandled(), before);
}

}  // namespace
