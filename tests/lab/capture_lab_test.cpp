// lab: testers=1
// The capture opens on the PC's card through libpcap, its thread sees the frames on the wire, and
// opening, restarting and stopping follow the result codes and the stop protocol on a real handle:
// after any restart one capture thread reads the open handle, or the restart says it failed; a
// card that goes away ends its reader. libpcap is never called on the handle from two threads at
// once (the stand-ins below watch every read and injection). The engine's own rules (the device
// choice, every result code, a frame whose handling throws) are checked without a card in
// unit/engine_capture_test.cpp.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/pcap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <thread>

#include "LabNet.h"
#include "TestSupport.h"
#include "engine/CEngine.h"
#include "platform/Clock.h"
#include "wire/SearchFrames.h"

// ---- libpcap calls on one handle, watched ----
// The engine's calls bind to these stand-ins (the engine is linked statically into this test),
// which pass them on to libpcap and count two calls on one handle at a time.
namespace pcapwatch {

std::mutex g_Lock;
std::map<pcap_t*, int> g_InFlight;
std::atomic<int> g_nOverlaps{0};
// A pause inside each read, so that a call from another thread meets one in progress.
std::atomic<int> g_nReadPauseUs{0};

class CCall {
public:
    explicit CCall(pcap_t* p) : m_p(p) {
        std::lock_guard<std::mutex> lock(g_Lock);
        if (g_InFlight[m_p]++ > 0)
            g_nOverlaps.fetch_add(1);
    }
    ~CCall() {
        std::lock_guard<std::mutex> lock(g_Lock);
        --g_InFlight[m_p];
    }
    CCall(const CCall&) = delete;
    CCall& operator=(const CCall&) = delete;

private:
    pcap_t* m_p;
};

template <typename Fn>
Fn Real(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace pcapwatch

extern "C" int pcap_next_ex(pcap_t* p, struct pcap_pkthdr** header, const u_char** data) {
    using Fn = int (*)(pcap_t*, struct pcap_pkthdr**, const u_char**);
    static const Fn real = pcapwatch::Real<Fn>("pcap_next_ex");
    pcapwatch::CCall call(p);
    const int r = real(p, header, data);
    if (const int us = pcapwatch::g_nReadPauseUs.load())
        usleep(static_cast<useconds_t>(us));
    return r;
}

extern "C" int pcap_sendpacket(pcap_t* p, const u_char* buffer, int size) {
    using Fn = int (*)(pcap_t*, const u_char*, int);
    static const Fn real = pcapwatch::Real<Fn>("pcap_sendpacket");
    pcapwatch::CCall call(p);
    return real(p, buffer, size);
}

namespace {

using labnet::NsPath;
using labnet::RunCommand;
using labnet::RunInNs;
using labnet::WaitUntil;

// The engine with a hook in its capture thread: once the card's MAC is set to t1's, every frame
// from t1 looks like the PC's own from an address the card does not list, and its handling calls
// the hook, which passes or holds the capture thread until released (at most 5 s).
class CHookedEngine : public CEngine {
public:
    enum class Hook { Pass, Hold };
    std::atomic<Hook> m_Hook{Hook::Pass};
    std::atomic<int> m_nHookCalls{0};

    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_HoldLock);
            m_bReleased = true;
        }
        m_HoldCond.notify_all();
    }

protected:
    void OnUnlistedOwnAddress() override {
        m_nHookCalls.fetch_add(1);
        if (m_Hook.load() == Hook::Hold) {
            std::unique_lock<std::mutex> lock(m_HoldLock);
            m_HoldCond.wait_for(lock, std::chrono::seconds(5), [this] { return m_bReleased; });
        }
    }

private:
    std::mutex m_HoldLock;
    std::condition_variable m_HoldCond;
    bool m_bReleased = false;
};

class CaptureLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        pcapwatch::g_nOverlaps.store(0);
        // The inventory record that names the lab's card.
        m_Engine.m_AdapterInventory.m_nCount = 1;
        std::snprintf(m_Engine.m_AdapterInventory.m_Cards[0].settingId,
                      sizeof m_Engine.m_AdapterInventory.m_Cards[0].settingId, "eth0");
    }
    void TearDown() override {
        m_Engine.Release();
        m_Engine.StopThreads(false);
        pcapwatch::g_nReadPauseUs.store(0);
        EXPECT_EQ(pcapwatch::g_nOverlaps.load(), 0) << "libpcap calls on one handle overlapped";
    }

    // Frames from t1 reach the hook: the card's MAC is t1's, its addresses none.
    void HookFramesFromT1() {
        const std::string text = RunInNs("t1", {"cat", "/sys/class/net/eth0/address"}).strOutput;
        unsigned b[6] = {};
        ASSERT_EQ(std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4],
                              &b[5]),
                  6)
            << text;
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        for (int i = 0; i < 6; ++i)
            m_Engine.m_CurrentAdapter.mac[i] = static_cast<std::uint8_t>(b[i]);
    }

    // Frames handled once count more frames were sent, within a deadline.
    bool SeesFrames(int count) {
        const std::uint64_t before = m_Engine.FramesHandled();
        if (!labnet::SendToDiscoveryGroup("t1", count))
            return false;
        return WaitUntil([&] { return m_Engine.FramesHandled() >= before + count; }, 3000);
    }

    void UseCard(const char* name) {
        std::snprintf(m_Engine.m_AdapterInventory.m_Cards[0].settingId,
                      sizeof m_Engine.m_AdapterInventory.m_Cards[0].settingId, "%s", name);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    CHookedEngine m_Engine;
};

TEST_F(CaptureLab, OpensTheCardAndItsThreadReceivesFrames) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_EQ(m_Engine.OpenDeviceName(), "eth0");
    EXPECT_TRUE(SeesFrames(5));
}

TEST_F(CaptureLab, RestartStopsTheOldThreadAndReopens) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    {
        // Rows 0 to 3 are cleared by a restart.
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        m_Engine.m_AddrState[0][20] = 3;
        m_Engine.m_AddrState[3][200] = 1;
    }
    const std::uint64_t start = platform::TickCount();
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_LT(platform::TickCount() - start, 1500u + 500u + 1000u);
    EXPECT_NE(m_Engine.StopTimeText().find("结束线程用时"), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        EXPECT_EQ(m_Engine.m_AddrState[0][20], 0);
        EXPECT_EQ(m_Engine.m_AddrState[3][200], 0);
    }
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_TRUE(SeesFrames(3));
}

TEST_F(CaptureLab, NonEthernetCardGivesMinusSeven) {
    ASSERT_EQ(RunCommand({"ip", "tuntap", "add", "dev", "tvtun0", "mode", "tun"}).nExitCode, 0);
    ASSERT_EQ(RunCommand({"ip", "link", "set", "tvtun0", "up"}).nExitCode, 0);
    std::snprintf(m_Engine.m_AdapterInventory.m_Cards[0].settingId,
                  sizeof m_Engine.m_AdapterInventory.m_Cards[0].settingId, "tvtun0");
    EXPECT_EQ(m_Engine.StartCapture(0), -7);
    EXPECT_FALSE(m_Engine.IsCaptureOpen());
    EXPECT_FALSE(m_Engine.IsCaptureThreadRunning());
    RunCommand({"ip", "link", "del", "tvtun0"});
}

TEST_F(CaptureLab, UnknownSettingIdFallsBackToAWiredCard) {
    std::snprintf(m_Engine.m_AdapterInventory.m_Cards[0].settingId,
                  sizeof m_Engine.m_AdapterInventory.m_Cards[0].settingId, "nosuchcard");
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    // lo and the capture pseudo-devices are not wired cards; eth0 is the only one.
    EXPECT_EQ(m_Engine.OpenDeviceName(), "eth0");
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

TEST_F(CaptureLab, RestartAfterTheThreadEndedOnItsOwnLeavesOneReader) {
    // A card of its own that goes away: the capture thread ends by itself and signals its end
    // with nobody waiting.
    ASSERT_EQ(RunCommand({"ip", "link", "add", "tvcap0", "type", "veth", "peer", "name", "tvcap1"})
                  .nExitCode,
              0);
    RunCommand({"ip", "link", "set", "tvcap0", "up"});
    RunCommand({"ip", "link", "set", "tvcap1", "up"});
    UseCard("tvcap0");
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    ASSERT_TRUE(m_Engine.IsCaptureThreadRunning());
    RunCommand({"ip", "link", "del", "tvcap0"});
    ASSERT_TRUE(WaitUntil([&] { return !m_Engine.IsCaptureThreadRunning(); }, 5000));

    // The next start, and a restart while its thread is busy with a frame for a moment: the
    // restart waits for the thread it stops, not for the signal left by the one before.
    UseCard("eth0");
    HookFramesFromT1();
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    m_Engine.m_Hook.store(CHookedEngine::Hook::Hold);
    ASSERT_TRUE(labnet::SendToDiscoveryGroup("t1", 1));
    ASSERT_TRUE(WaitUntil([&] { return m_Engine.m_nHookCalls.load() > 0; }, 3000));
    std::thread release([&] {
        platform::SleepMs(300);
        m_Engine.m_Hook.store(CHookedEngine::Hook::Pass);
        m_Engine.Release();
    });
    EXPECT_EQ(m_Engine.StartCapture(0), 1);
    release.join();
    platform::SleepMs(200);
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_TRUE(SeesFrames(3));
}

TEST_F(CaptureLab, RestartWhileTheThreadIsHeldSaysSoAndKeepsTheReader) {
    HookFramesFromT1();
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    m_Engine.m_Hook.store(CHookedEngine::Hook::Hold);
    ASSERT_TRUE(labnet::SendToDiscoveryGroup("t1", 1));
    ASSERT_TRUE(WaitUntil([&] { return m_Engine.m_nHookCalls.load() > 0; }, 3000));

    // The thread misses its stop wait: the open handle and its reader stay.
    EXPECT_EQ(m_Engine.StartCapture(0), CEngine::kCaptureThreadStuck);
    EXPECT_TRUE(m_Engine.IsCaptureOpen());
    m_Engine.m_Hook.store(CHookedEngine::Hook::Pass);
    m_Engine.Release();
    EXPECT_TRUE(SeesFrames(3));
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());

    // Once it is free, a restart replaces it.
    EXPECT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_TRUE(SeesFrames(3));
}

TEST_F(CaptureLab, InjectionsFromSeveralThreadsTakeTurnsWithTheReader) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    pcapwatch::g_nReadPauseUs.store(300);
    // Frames keep arriving, so the capture thread reads while three threads send requests, as the
    // process monitor, the tester monitor and the view do.
    std::atomic<bool> stop{false};
    std::thread arrivals([&] {
        const std::uint64_t start = platform::TickCount();
        while (!stop.load() && platform::TickCount() - start < 3000) {
            labnet::SendToDiscoveryGroup("t1", 10);
            platform::SleepMs(2);
        }
    });
    const std::uint64_t before = m_Engine.FramesHandled();
    std::atomic<int> refused{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&] {
            const std::uint64_t start = platform::TickCount();
            for (int i = 0; i < 2000 && platform::TickCount() - start < 1000; ++i) {
                if (m_Engine.SendSearchRequest(search::SEARCH_QUERY) != 1)
                    refused.fetch_add(1);
                usleep(100);
            }
        });
    for (std::thread& t : senders)
        t.join();
    stop.store(true);
    arrivals.join();
    pcapwatch::g_nReadPauseUs.store(0);
    EXPECT_EQ(refused.load(), 0);
    EXPECT_GT(m_Engine.FramesHandled(), before);
    EXPECT_EQ(pcapwatch::g_nOverlaps.load(), 0);
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
}

}  // namespace
