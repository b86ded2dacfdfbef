// What the capture thread spends on one frame: HandleFrame (decoding, the address-state mark and,
// for discovery traffic, the hand-over into the tables) per kind of frame, side by side with a bare
// loop that only copies the same frame, as a capture loop must at least do.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "BenchEngine.h"
#include "BenchRatio.h"
#include "TestFrames.h"

namespace {

using namespace benchengine;
namespace tf = testframes;

constexpr int kCrowd = 250;
// A tester in the card's own subnet, bound for the test program: its replies run the binding's
// refresh and subnet check, as they do once a second in a real run.
constexpr int kBoundTester = 300;
const Ip kBoundIp{192, 168, 1, 101};
const Mac kOtherPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x77};
const Ip kOtherPcIp{192, 168, 1, 20};
const Mac kHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x31};
const Ip kHostIp{192, 168, 1, 31};

Bytes BoundTesterReply() {
    Bytes frame = TesterReplyFrame(kBoundTester);
    // Source address in the IPv4 header (Ethernet 14 + 12).
    std::memcpy(frame.data() + 26, kBoundIp.data(), 4);
    return frame;
}

Bytes OtherPcSearch() {
    Bytes payload = tf::Text("TOLVARSEARCH");
    payload.resize(32, 0);
    payload[31] = 1;
    return tf::Ethernet(tf::kGroupMac, kOtherPcMac, 0x0800,
                        tf::Ipv4(kOtherPcIp, tf::kGroupIp, 17, tf::Udp(3915, 5100, payload)));
}

// A name query of a Windows host to the same group (LLMNR, RFC 4795): the commonest foreign
// traffic that passes the capture filter.
Bytes LlmnrQuery() {
    Bytes query{0x12, 0x34, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,
                'w',  'o',  'r',  'k',  'p',  'c',  '1',  0x00, 0x00, 0x01, 0x00, 0x01};
    return tf::Ethernet(tf::kGroupMac, kHostMac, 0x0800,
                        tf::Ipv4(kHostIp, tf::kGroupIp, 17, tf::Udp(5355, 5355, query)));
}

// The membership report of a host joining the group (IGMPv2, RFC 2236), router-alert option.
Bytes IgmpReport() {
    Bytes report{0x16, 0x00, 0x00, 0x00, 224, 0, 0, 252};
    Bytes ip = tf::Ipv4(kHostIp, tf::kGroupIp, 2, report, 1);
    ip[20] = 0x94;  // router alert
    ip[21] = 0x04;
    return tf::Ethernet(tf::kGroupMac, kHostMac, 0x0800, ip);
}

Bytes ArpReplyToPc() {
    return tf::Ethernet(kPcMac, kHostMac, 0x0806, tf::Arp(2, kHostMac, kHostIp, kPcMac, kPcIp));
}

Bytes ArpBroadcast() {
    return tf::Ethernet(tf::kBroadcastMac, kHostMac, 0x0806,
                        tf::Arp(1, kHostMac, kHostIp, Mac{}, kPcIp));
}

struct CFrameKind {
    std::string strName;
    Bytes frame;
};

std::vector<CFrameKind> FrameKinds() {
    return {
        {"ReplyFirstOf250", TesterReplyFrame(0)}, {"ReplyLastOf250", TesterReplyFrame(kCrowd - 1)},
        {"ReplyBoundTester", BoundTesterReply()}, {"OtherPcSearch", OtherPcSearch()},
        {"ForeignLlmnr", LlmnrQuery()},           {"ForeignIgmp", IgmpReport()},
        {"ArpReplyToPc", ArpReplyToPc()},         {"ArpBroadcast", ArpBroadcast()},
    };
}

}  // namespace

int main(int argc, char** argv) {
    CBenchSetup setup;
    setup.AddTesters(kCrowd);
    Feed(setup.Engine(), BoundTesterReply());
    setup.Engine().Tables().SetBoundMac(TesterMac(kBoundTester));

    static std::vector<CFrameKind> kinds = FrameKinds();
    for (const CFrameKind& kind : kinds) {
        const std::string subject = "HandleFrame/" + kind.strName;
        const std::string baseline = "CopyFrame/" + kind.strName;
        const Bytes* pFrame = &kind.frame;
        CBenchEngine* pEngine = &setup.Engine();
        benchmark::RegisterBenchmark(subject.c_str(), [pEngine, pFrame](benchmark::State& state) {
            CFrameHeader header = tf::Header(pFrame->size());
            for (auto _ : state) {
                int r = pEngine->HandleFrame(*pFrame, &header);
                benchmark::DoNotOptimize(r);
            }
        });
        benchmark::RegisterBenchmark(baseline.c_str(), [pFrame](benchmark::State& state) {
            std::array<std::uint8_t, 1518> copy;
            for (auto _ : state) {
                std::memcpy(copy.data(), pFrame->data(), pFrame->size());
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            }
        });
        benchratio::Compare(subject, baseline, 1.5);
    }
    // One of each kind in turn, as a stream of mixed traffic; the bound tester answers once a
    // second whatever the traffic, so it stays out of the stream.
    static std::vector<CFrameKind> stream;
    for (const CFrameKind& kind : kinds)
        if (kind.strName != "ReplyBoundTester")
            stream.push_back(kind);
    CBenchEngine* pEngine = &setup.Engine();
    benchmark::RegisterBenchmark("HandleFrame/Mix", [pEngine](benchmark::State& state) {
        for (auto _ : state)
            for (const CFrameKind& kind : stream) {
                CFrameHeader header = tf::Header(kind.frame.size());
                int r = pEngine->HandleFrame(kind.frame, &header);
                benchmark::DoNotOptimize(r);
            }
    });
    benchmark::RegisterBenchmark("CopyFrame/Mix", [](benchmark::State& state) {
        std::array<std::uint8_t, 1518> copy;
        for (auto _ : state)
            for (const CFrameKind& kind : stream) {
                std::memcpy(copy.data(), kind.frame.data(), kind.frame.size());
                benchmark::DoNotOptimize(copy.data());
                benchmark::ClobberMemory();
            }
    });
    benchratio::Compare("HandleFrame/Mix", "CopyFrame/Mix", 1.5);
    return benchratio::RunWithRatios(argc, argv);
}
