// Traffic for the capture load runs: raw Ethernet frames to 224.0.0.252 from a tester namespace of
// the lab, as a crowd of testers answering searches and Windows hosts asking LLMNR names would send
// them. Bounded in count and time; paced to a rate or as fast as the link takes them. Prints one
// JSON line with what it sent and when (CLOCK_MONOTONIC, shared by every namespace).
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "LabBench.h"
#include "SimLinuxHost.h"
#include "SimWire.h"

namespace {

using namespace labbench;

// The cap also keeps the pacing arithmetic in range: 5,000,000 frames times 1e9 ns is 5e15, far
// below the limit of a 64-bit integer.
constexpr std::int64_t kMaxCount = 5'000'000;
constexpr std::int64_t kMaxSeconds = 60;
// Frames handed to the kernel per sendmmsg call, which spreads the cost of one system call over up
// to 32 frames.
constexpr unsigned kBatch = 32;
// --each prints a line per frame: kept to short paced runs.
constexpr std::int64_t kMaxEachCount = 2000;
constexpr tsim::Ipv4 kGroup{224, 0, 0, 252};
constexpr std::uint16_t kReplyPort = 5100;
constexpr std::uint16_t kRequestPort = 3915;  // replies go to the request's source port
constexpr std::uint16_t kLlmnrPort = 5355;

void Usage() {
    std::fprintf(stderr,
                 "usage: bench_frame_sender --count N [--rate FPS] [--seconds S] [--if IF]\n"
                 "         [--crowd N] [--mac MAC] [--crowd-ip A.B.C.D] [--foreign-every K]\n"
                 "         [--each]\n"
                 "  N frames (1..%lld), at FPS frames a second (0: as fast as possible), ending\n"
                 "  after S seconds (1..%lld, default 10) whatever was sent. Replies come from\n"
                 "  N crowd members (MAC and address counted up from --mac / --crowd-ip);\n"
                 "  every K-th frame (default 3, 0: none) is an LLMNR query of this host.\n"
                 "  --each sends the frames one by one and prints the time of each (N up to\n"
                 "  %lld), for the latency runs.\n",
                 static_cast<long long>(kMaxCount), static_cast<long long>(kMaxSeconds),
                 static_cast<long long>(kMaxEachCount));
}

// Adds n to the MAC as one big-endian number, carrying from the last byte upwards. For
// 02:CC:00:00:00:01 and n = 300 (0x12C) the last byte becomes 0x2D and the remaining 1 goes into
// the byte before it, giving 02:CC:00:00:01:2D.
tsim::Mac AddToMac(tsim::Mac mac, unsigned n) {
    for (int i = 5; i >= 0 && n; --i) {
        const unsigned sum = mac[i] + (n & 0xFF);
        mac[i] = static_cast<std::uint8_t>(sum);
        n = (n >> 8) + (sum >> 8);
    }
    return mac;
}

tsim::Ipv4 AddToIp(tsim::Ipv4 ip, unsigned n) {
    std::uint32_t v = static_cast<std::uint32_t>(ip[0]) << 24 | ip[1] << 16 | ip[2] << 8 | ip[3];
    v += n;
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// A UDP frame to the group from mac / ip, checksums filled in.
tsim::Bytes GroupFrame(const tsim::Mac& mac, const tsim::Ipv4& ip, std::uint16_t srcPort,
                       std::uint16_t dstPort, std::uint16_t id, tsim::Bytes payload) {
    tsim::SUdpFrame frame;
    frame.srcMac = mac;
    frame.dstMac = tsim::MulticastMac(kGroup);
    frame.srcIp = ip;
    frame.dstIp = kGroup;
    frame.wSrcPort = srcPort;
    frame.wDstPort = dstPort;
    frame.wIpId = id;
    frame.payload = std::move(payload);
    return tsim::EncodeUdpFrame(frame);
}

// The member number alone tells the replies apart: member 0 is "TS1000" and "Load-1", member 249
// is "TS1249" and "Load-250". The caller passes a MAC and address counted up by the same number,
// and both go into the payload as well as the frame headers.
tsim::Bytes ReplyFrame(const tsim::Mac& mac, const tsim::Ipv4& ip, unsigned member) {
    tsim::SSearchReply reply;
    reply.ip = ip;
    reply.mask = {255, 255, 255, 0};
    reply.mac = mac;
    reply.strSn = "TS" + std::to_string(1000 + member);
    reply.strModel = "TVR-6600";
    reply.strName = "Load-" + std::to_string(member + 1);
    return GroupFrame(mac, ip, kReplyPort, kRequestPort, 0, tsim::EncodeSearchReply(reply));
}

// A standard query for the name "workpc1", class IN, type A (RFC 4795 2.1).
tsim::Bytes LlmnrFrame(const tsim::Mac& mac, const tsim::Ipv4& ip, std::uint16_t id) {
    // The query's transaction id, high byte first; the same id also goes into the IP header below.
    tsim::Bytes query{static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    const std::uint8_t rest[] = {0,   0,   0,   1,   0,   0,   0, 0, 0, 0, 7, 'w',
                                 'o', 'r', 'k', 'p', 'c', '1', 0, 0, 1, 0, 1};
    query.insert(query.end(), std::begin(rest), std::end(rest));
    return GroupFrame(mac, ip, kLlmnrPort, kLlmnrPort, id, std::move(query));
}

}  // namespace

// Builds every frame before the clock starts, so that the sending loop only points at finished
// buffers and the measured time holds no encoding. The exit status is 2 for bad options and 1 when
// the setup fails or no frame was sent.
int main(int argc, char** argv) {
    const std::string ns = RequireLabNamespace("bench_frame_sender");
    std::string ifname = "eth0";
    std::int64_t count = 0, rate = 0, seconds = 10, crowd = 250, foreignEvery = 3;
    bool bEach = false;
    tsim::Mac baseMac{0x02, 0xCC, 0x00, 0x00, 0x00, 0x01};
    tsim::Ipv4 baseIp{192, 168, 2, 1};
    for (int i = 1; i < argc; ++i) {
        std::string v;
        if (OptionValue(argc, argv, i, "--if", v)) {
            ifname = v;
        } else if (OptionValue(argc, argv, i, "--count", v)) {
            count = BoundedInt("--count", v, 1, kMaxCount);
        } else if (OptionValue(argc, argv, i, "--rate", v)) {
            rate = BoundedInt("--rate", v, 0, 10'000'000);
        } else if (OptionValue(argc, argv, i, "--seconds", v)) {
            seconds = BoundedInt("--seconds", v, 1, kMaxSeconds);
        } else if (std::strcmp(argv[i], "--each") == 0) {
            bEach = true;
        } else if (OptionValue(argc, argv, i, "--crowd", v)) {
            crowd = BoundedInt("--crowd", v, 1, 4096);
        } else if (OptionValue(argc, argv, i, "--foreign-every", v)) {
            foreignEvery = BoundedInt("--foreign-every", v, 0, 1000);
        } else if (OptionValue(argc, argv, i, "--mac", v)) {
            auto mac = tsim::ParseMac(v);
            if (!mac) {
                std::fprintf(stderr, "--mac: bad MAC '%s'\n", v.c_str());
                return 2;
            }
            baseMac = *mac;
        } else if (OptionValue(argc, argv, i, "--crowd-ip", v)) {
            auto ip = tsim::ParseIpv4(v);
            if (!ip) {
                std::fprintf(stderr, "--crowd-ip: bad address '%s'\n", v.c_str());
                return 2;
            }
            baseIp = *ip;
        } else {
            Usage();
            return 2;
        }
    }
    // A given --count is at least 1, so 0 can only mean that the option was left out.
    if (count == 0 || (bEach && count > kMaxEachCount)) {
        Usage();
        return 2;
    }
    // The interface needs an address because the name queries carry this host's own MAC and IP as
    // their source.
    auto info = tsim::QueryInterface(ifname);
    if (!info || !info->ip) {
        std::fprintf(stderr, "bench_frame_sender: no interface %s with an address\n",
                     ifname.c_str());
        return 1;
    }

    // The frames in the order they go out, repeated: replies of the crowd in turn, every K-th
    // frame a name query of this host.
    std::vector<tsim::Bytes> frames;
    unsigned member = 0;
    // Long enough for the sequence to repeat without a seam. With 250 members and K = 3 it is 750
    // frames: 250 queries and 500 replies, so each member answers twice and the count is back at
    // member 0. K = 1 leaves queries only, K = 0 replies only.
    const std::int64_t cycle = crowd * (foreignEvery > 0 ? foreignEvery : 1);
    for (std::int64_t n = 0; n < cycle; ++n) {
        if (foreignEvery > 0 && n % foreignEvery == foreignEvery - 1) {
            frames.push_back(LlmnrFrame(info->mac, *info->ip, static_cast<std::uint16_t>(n)));
        } else {
            frames.push_back(
                ReplyFrame(AddToMac(baseMac, member), AddToIp(baseIp, member), member));
            member = (member + 1) % static_cast<unsigned>(crowd);
        }
    }

    // SOCK_RAW on a packet socket sends the buffer as it is, so each frame must bring its own
    // Ethernet header.
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);  // protocol 0: send only
    if (fd < 0) {
        std::perror("packet socket");
        return 1;
    }
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    // Binding to the interface index fixes where frames leave; the messages below therefore carry
    // no destination address.
    local.sll_ifindex = static_cast<int>(info->nIndex);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::perror("bind packet socket");
        return 1;
    }
    InstallStopHandlers();

    // msgs[k] points at iovs[k], which points into a buffer of frames. None of the three vectors
    // may be resized while the loop runs.
    std::vector<mmsghdr> msgs(kBatch);
    std::vector<iovec> iovs(kBatch);
    std::int64_t sent = 0, errors = 0, lastErrno = 0;
    std::size_t next = 0;
    const std::int64_t start = MonotonicNs();
    const std::int64_t deadline = start + seconds * 1'000'000'000;
    std::int64_t now = start;
    // The count, the stop flag and the deadline are checked before each batch, so a run that meets
    // nothing but errors ends on time too.
    while (sent < count && !g_bStop.load() && (now = MonotonicNs()) < deadline) {
        if (rate > 0) {
            // Frame n leaves no earlier than start + n / rate.
            const std::int64_t due = start + sent * 1'000'000'000 / rate;
            // The due time is absolute and derived from the frames sent so far, so a late wake-up
            // does not add up: a sender that is behind skips the sleep until it has caught up. The
            // wait is per batch: at 1000 frames a second the second batch starts at 32 ms and its
            // 32 frames leave together.
            if (due > now) {
                timespec ts{static_cast<time_t>(due / 1'000'000'000), due % 1'000'000'000};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            }
        }
        // The last batch is cut to what is left: for --count 100 the batches are 32, 32, 32 and 4.
        // With --each a batch is one frame, so that each gets its own time.
        const unsigned n =
            static_cast<unsigned>(std::min<std::int64_t>(bEach ? 1 : kBatch, count - sent));
        for (unsigned k = 0; k < n; ++k) {
            tsim::Bytes& f = frames[(next + k) % frames.size()];
            iovs[k] = {f.data(), f.size()};
            // Cleared on every round, since sendmmsg writes the sent length back into each entry.
            msgs[k] = {};
            msgs[k].msg_hdr.msg_iov = &iovs[k];
            msgs[k].msg_hdr.msg_iovlen = 1;
        }
        const int r = sendmmsg(fd, msgs.data(), n, 0);
        if (r < 0) {
            ++errors;
            lastErrno = errno;
            // A full queue or an interrupted call is passing, so the same frames are tried again;
            // another error ends the loop, and its errno still reaches the result line.
            if (errno != ENOBUFS && errno != EAGAIN && errno != EINTR)
                break;
            continue;
        }
        // The time is read after the call has returned, and i counts from 0 because sent has not
        // been advanced yet.
        if (bEach && r == 1)
            std::printf("{\"ev\":\"f\",\"i\":%lld,\"t\":%lld}\n", static_cast<long long>(sent),
                        static_cast<long long>(MonotonicNs()));
        // sendmmsg may take fewer frames than offered. Advancing both counters by r, not n, makes
        // the next batch begin with the first frame not taken: 20 of 32 sent means it starts 20
        // further on.
        sent += r;
        next = (next + static_cast<std::size_t>(r)) % frames.size();
    }
    const std::int64_t end = MonotonicNs();
    close(fd);
    const double secs = static_cast<double>(end - start) / 1e9;
    std::printf(
        "{\"ev\":\"sent\",\"ns\":\"%s\",\"frames\":%lld,\"errors\":%lld,\"errno\":%lld,"
        "\"start_ns\":%lld,\"end_ns\":%lld,\"rate\":%.0f,\"target_rate\":%lld}\n",
        ns.c_str(), static_cast<long long>(sent), static_cast<long long>(errors),
        static_cast<long long>(lastErrno), static_cast<long long>(start),
        static_cast<long long>(end), secs > 0 ? static_cast<double>(sent) / secs : 0.0,
        static_cast<long long>(rate));
    // One sent frame is enough for success, even if the run was stopped early or met errors; the
    // caller has to compare the printed count.
    return sent > 0 ? 0 : 1;
}
