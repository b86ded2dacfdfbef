// lab: testers=2
// Faults on the command channel: a tester at a default address that answers short, garbage or
// too long leaves the running program searching, its table kept, no descriptor leaked across
// probes and the next good tester found; and the channel calls against a peer that lets the
// handshake go unanswered or stops reading each end within their time limits.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "LabNet.h"
#include "TestSupport.h"
#include "fault_wire_probe.h"
#include "fault_wire_support.h"
#include "tester/CTesterChannel.h"
#include "tester/CTesterController.h"

namespace {

using faultwire::Clock;
using faultwire::CSilentPeer;
using faultwire::FaultWireProbe;
using faultwire::MsSince;
using faultwire::PrintFigure;
using faultwire::SProbeCase;

constexpr std::uint8_t kTester1[4] = {192, 168, 1, 101};

// ---- the running program probing a tester at a default address that answers wrongly ----------

INSTANTIATE_TEST_SUITE_P(
    Answers, FaultWireProbe,
    testing::Values(
        // The status word cut to its high byte (0): the tester reads as not running.
        SProbeCase{"answer_short", {"--fault", "answer-short"}, false, 4500, faultwire::EFlag::kNo},
        // Any non-zero status word means a running tester: garbage may well pass for one.
        SProbeCase{"answer_garbage",
                   {"--fault", "answer-garbage"},
                   false,
                   4500,
                   faultwire::EFlag::kEither},
        // A sound status word with unasked bytes after it still counts.
        SProbeCase{"answer_long", {"--fault", "answer-long"}, false, 4500, faultwire::EFlag::kYes}),
    faultwire::ProbeCaseName);

// ---- the channel calls themselves against a peer that drops SYNs or stops reading ------------

// An application folder with a program image of many small blocks: each block is one frame.
class CImageHome {
public:
    explicit CImageHome(int nBlocks) : m_AppHome(m_Dir.Str()) {
        std::string text = "HEADER VERSION\n";
        for (int i = 0; i < nBlocks; ++i)
            text += "0102030405060708 $\n";
        text += "03\nEND\n";
        m_Dir.WriteFile("Hex/dhcp.hex", text);
    }

private:
    testsupport::TempDir m_Dir;
    testsupport::ScopedAppHome m_AppHome;
};

struct SCallCase {
    const char* szName;
    bool bDropSyn;
    // The call under test against the peer at kTester1; its result is not what is checked.
    void (*call)();
    long long nMinMs, nMaxMs;
};

class FaultWireCall : public testing::TestWithParam<SCallCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        faultwire::RestoreTesterAddress(1);
    }
};

TEST_P(FaultWireCall, EndsWithinItsLimit) {
    const SCallCase& c = GetParam();
    CImageHome home(600);
    CSilentPeer peer("t1", c.bDropSyn);
    ASSERT_TRUE(peer.Ready());
    const auto start = Clock::now();
    auto done = std::async(std::launch::async, c.call);
    // A call that overstays is released by dropping the peer, so the test itself stays bounded.
    const bool inTime =
        done.wait_for(std::chrono::milliseconds(c.nMaxMs + 5000)) == std::future_status::ready;
    if (!inTime)
        peer.Close();
    done.get();
    const long long ms = MsSince(start);
    PrintFigure(c.szName, "call duration", ms, "ms");
    EXPECT_TRUE(inTime) << "still blocked after " << c.nMaxMs + 5000 << " ms";
    EXPECT_GE(ms, c.nMinMs);
    EXPECT_LE(ms, c.nMaxMs);
    if (c.bDropSyn) {
        EXPECT_EQ(peer.Accepted(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, FaultWireCall,
    testing::Values(
        // The probe connection's 1 s limit, then nothing more.
        SCallCase{"syn_dropped_connect", true,
                  [] {
                      CTesterChannel channel;
                      EXPECT_FALSE(channel.Connect("192.168.1.101", true));
                  },
                  900, 1600},
        SCallCase{"syn_dropped_try_connect", true,
                  [] {
                      CRunState run;
                      CTesterController control(run);
                      EXPECT_EQ(control.TryConnect(kTester1), 0);
                  },
                  900, 1600},
        // The peer takes the connection and reads nothing: the status window (3 s), then the
        // download meets a full window; its first send that cannot finish in 500 ms ends the
        // exchange instead of every further frame waiting out its own limit.
        SCallCase{"stops_reading_during_download", false,
                  [] {
                      CRunState run;
                      CTesterController control(run);
                      EXPECT_EQ(control.TryConnect(kTester1), 0);
                  },
                  2900, 6000},
        // Frames sent one after another into a full window: each send keeps to its 500 ms.
        SCallCase{"stops_reading_raw_frames", false,
                  [] {
                      CTesterChannel channel;
                      ASSERT_TRUE(channel.Connect("192.168.1.101", true));
                      std::vector<std::uint8_t> frame(407, 0x61);
                      int nStalled = 0;
                      for (int i = 0; i < 2000 && nStalled < 4; ++i) {
                          const auto start = Clock::now();
                          const int sent = channel.Send(frame);
                          const long long ms = MsSince(start);
                          // The 500 ms limit, and some slack for a loaded machine.
                          EXPECT_LE(ms, 1000) << "send " << i;
                          if (sent != static_cast<int>(frame.size()))
                              ++nStalled;
                      }
                      EXPECT_GT(nStalled, 0) << "the window never filled";
                      channel.Connect("", false);
                  },
                  0, 3500}),
    [](const testing::TestParamInfo<SCallCase>& info) { return std::string(info.param.szName); });

}  // namespace
