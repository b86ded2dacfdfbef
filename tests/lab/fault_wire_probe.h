#pragma once
// A faulty tester at a default address, probed by the running program: the probe ends within its
// time limit, the program keeps searching and keeps its table, leaks no descriptor across
// repeated probes, and a sound tester put at the address afterwards is counted. The rows are
// instantiated by fault_wire_channel_test.cpp and fault_wire_unanswered_test.cpp, split only to
// keep each lab run short (every row waits out the program's 12 s probe period twice).
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LabNet.h"
#include "fault_wire_support.h"

namespace faultwire {

using labnet::CBackgroundProcess;
using labnet::WaitUntil;

constexpr char kDefaultAddress[] = "192.168.1.133";
constexpr int kStartMs = 20000;
// The default-address probe runs every sixth 2 s cycle of the tester monitor.
constexpr int kProbePeriodMs = 12000;

// A TCP listener on port 6802 in a tester's namespace, played by the test itself: it accepts and
// then never reads (with a small receive buffer, so a writer soon meets a full window), or, with
// bDropSyn, a socket filter on the listener discards every segment it would get, so each SYN is
// dropped on arrival and the handshake goes unanswered.
class CSilentPeer {
public:
    CSilentPeer(const std::string& ns, bool bDropSyn) {
        m_Listener = labnet::OpenSocketInNs(labnet::NsPath(ns), AF_INET, SOCK_STREAM);
        if (!m_Listener.Valid())
            return;
        const int one = 1;
        setsockopt(m_Listener.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // Accepted sockets inherit it: the window the writer sees stays small.
        const int small = 2048;
        setsockopt(m_Listener.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        if (bDropSyn) {
            static sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
            sock_fprog program{1, dropAll};
            if (setsockopt(m_Listener.Get(), SOL_SOCKET, SO_ATTACH_FILTER, &program,
                           sizeof program) != 0)
                return;
        }
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(6802);
        if (bind(m_Listener.Get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
            listen(m_Listener.Get(), 8) != 0)
            return;
        m_bReady = true;
        m_Acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~CSilentPeer() { Close(); }

    bool Ready() const { return m_bReady; }
    int Accepted() const { return m_nAccepted.load(); }
    // Drops every connection and the listener: a writer still blocked gets its error at once.
    void Close() {
        m_bStop.store(true);
        if (m_Acceptor.joinable())
            m_Acceptor.join();
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Accepted.clear();
        m_Listener = labnet::CUniqueFd();
    }

private:
    void AcceptLoop() {
        // Bounded: a test never holds the peer longer than this.
        const auto end = Clock::now() + std::chrono::seconds(60);
        while (!m_bStop.load() && Clock::now() < end) {
            pollfd p{m_Listener.Get(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = accept4(m_Listener.Get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Accepted.emplace_back(fd);
            m_nAccepted.fetch_add(1);
        }
    }

    labnet::CUniqueFd m_Listener;
    std::mutex m_Lock;
    std::vector<labnet::CUniqueFd> m_Accepted;
    std::atomic<int> m_nAccepted{0};
    std::atomic<bool> m_bStop{false};
    bool m_bReady = false;
    std::thread m_Acceptor;
};

// tcpdump in a tester's namespace that ends after count SYNs to port 6802 have arrived.
inline std::unique_ptr<CBackgroundProcess> WatchSyns(const std::string& ns, int count) {
    auto dump = std::make_unique<CBackgroundProcess>(
        ns, std::vector<std::string>{"tcpdump", "-i", "eth0", "-n", "-l", "--immediate-mode", "-c",
                                     std::to_string(count),
                                     "tcp dst port 6802 and tcp[tcpflags] & tcp-syn != 0"});
    EXPECT_TRUE(dump->WaitForLog("listening on", 5000)) << dump->Log();
    return dump;
}

// A connection of this namespace to 192.168.1.133:port still waiting for its handshake
// (SYN_SENT), as the kernel lists it in /proc/net/tcp (the address in host byte order: the
// probe of the other default address, where nobody answers ARP, must not count).
inline bool ConnectPending(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char remote[32];
    std::snprintf(remote, sizeof remote, " 8501A8C0:%04X 02 ", port);
    while (std::getline(in, line))
        if (line.find(remote) != std::string::npos)
            return true;
    return false;
}

// ---- the running program probing a faulty tester at a default address ------------------------

enum class EFlag { kNo, kYes, kEither };

struct SProbeCase {
    const char* szName;
    std::vector<std::string> simArgs;  // empty with bDropSyn: the test's own listener instead
    bool bDropSyn;
    long long nMaxExchangeMs;  // first connection to last close of one probe, in tester-sim's log
    EFlag flag;                // whether the probe counts the address as a tester
};

class FaultWireProbe : public testing::TestWithParam<SProbeCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        faultwire::RestoreTesterAddress(1, std::string(kDefaultAddress) + "/24");
        faultwire::RestoreTesterAddress(2);
    }
    void TearDown() override {
        m_pFaulty.reset();
        m_pGood.reset();
        faultwire::RestoreTesterAddress(1);
    }

    // Probe rounds of the program seen in a tester-sim log: the first connection of each and
    // the time from it to the last close of its connections (-1 while one is still open).
    static std::vector<std::pair<long long, long long>> ProbeRounds(const CBackgroundProcess& sim) {
        std::map<std::string, long long> closeAt;
        for (auto& e : labnet::SimEvents(sim, "close"))
            closeAt[e["peer"]] = std::stoll(e["t"]);
        std::vector<std::pair<long long, long long>> rounds;
        long long roundStart = -1;
        for (auto& e : labnet::SimEvents(sim, "conn")) {
            const long long t = std::stoll(e["t"]);
            if (roundStart < 0 || t - roundStart > kProbePeriodMs / 2) {
                roundStart = t;
                rounds.push_back({t, 0});
            }
            auto it = closeAt.find(e["peer"]);
            long long& length = rounds.back().second;
            if (it == closeAt.end() || length < 0)
                length = -1;
            else
                length = std::max(length, it->second - roundStart);
        }
        return rounds;
    }
    static bool RoundsDone(const CBackgroundProcess& sim, std::size_t count) {
        auto rounds = ProbeRounds(sim);
        return rounds.size() >= count && rounds[count - 1].second >= 0;
    }

    std::unique_ptr<CBackgroundProcess> m_pGood;
    std::unique_ptr<CBackgroundProcess> m_pFaulty;
};

TEST_P(FaultWireProbe, ProbeEndsInTimeAndTheProgramGoesOn) {
    const SProbeCase& c = GetParam();
    m_pGood = labnet::StartTesterSim("t2", {"--name", "Good-t2"});
    std::unique_ptr<CSilentPeer> pDropper;
    std::unique_ptr<CBackgroundProcess> pSyns;
    if (c.bDropSyn) {
        pDropper = std::make_unique<CSilentPeer>("t1", true);
        ASSERT_TRUE(pDropper->Ready());
        // Evidence that the probes' SYNs do reach the tester's namespace.
        pSyns = WatchSyns("t1", 1);
    } else {
        std::vector<std::string> args{"--old-firmware", "--name", "Faulty"};
        args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
        m_pFaulty = labnet::StartTesterSim("t1", args);
    }

    CProgramRun program;
    ASSERT_TRUE(program.WaitStatus("\"name\":\"Good-t2\"", kStartMs))
        << program.Status() << program.Process().Log();

    // Two probes: the descriptors after the second are no more than after the first.
    int fdsAfterFirst = -1;
    if (c.bDropSyn) {
        // Each probe: its SYN reaches the tester's namespace, and the program's connecting socket
        // (SYN_SENT in this namespace) is gone again within the 1 s limit.
        for (int probe = 1; probe <= 2; ++probe) {
            // The first probe may have begun before the program answered its status: its
            // duration is known only from when it was seen, so only the second one's is a figure.
            const bool bStartSeen = !ConnectPending(6802);
            ASSERT_TRUE(WaitUntil([] { return ConnectPending(6802); },
                                  probe == 1 ? kStartMs : kProbePeriodMs + 6000, 10));
            const auto synAt = Clock::now();
            EXPECT_TRUE(WaitUntil([] { return !ConnectPending(6802); }, 3000, 10));
            const long long ms = MsSince(synAt);
            if (bStartSeen)
                PrintFigure(c.szName, "probe connect gave up after", ms, "ms");
            EXPECT_LE(ms, 1300);
            EXPECT_EQ(pSyns->WaitExit(3000), 0) << pSyns->Log();
            if (probe == 1) {
                fdsAfterFirst = program.OpenFdsAfterStartUp();
                pSyns = WatchSyns("t1", 1);
            }
        }
        EXPECT_EQ(pDropper->Accepted(), 0);
    } else {
        ASSERT_TRUE(WaitUntil([&] { return RoundsDone(*m_pFaulty, 1); }, kStartMs))
            << m_pFaulty->Log();
        fdsAfterFirst = program.OpenFdsAfterStartUp();
        // An address counted as a tester is not probed again.
        if (!faultwire::Contains(program.Status(), "\"flaggedDefaults\":[\"192.168.1.133\"")) {
            ASSERT_TRUE(WaitUntil([&] { return RoundsDone(*m_pFaulty, 2); }, kProbePeriodMs + 8000))
                << m_pFaulty->Log();
        }
        for (auto& [start, length] : ProbeRounds(*m_pFaulty)) {
            EXPECT_LE(length, c.nMaxExchangeMs) << "probe at " << start;
            PrintFigure(c.szName, "probe exchange", length, "ms");
        }
    }
    const int fdsAfterSecond = program.OpenFds();
    EXPECT_GT(fdsAfterFirst, 0);
    EXPECT_LE(fdsAfterSecond, fdsAfterFirst) << "descriptors grew across probes";
    PrintFigure(c.szName, "open descriptors after probe 1", fdsAfterFirst, "");
    PrintFigure(c.szName, "open descriptors after probe 2", fdsAfterSecond, "");

    // The program kept going: running, capturing, the good tester in its table.
    EXPECT_TRUE(program.Process().IsRunning());
    const std::string status = program.Status();
    EXPECT_TRUE(faultwire::Contains(status, "\"capture\":true")) << status;
    EXPECT_TRUE(faultwire::Contains(status, "\"name\":\"Good-t2\"")) << status;
    const bool flagged = faultwire::Contains(status, "\"flaggedDefaults\":[\"192.168.1.133\"");
    if (c.flag != EFlag::kEither) {
        EXPECT_EQ(flagged, c.flag == EFlag::kYes) << status;
    }

    // The fault goes; a sound tester at the address is counted by the next probe.
    m_pFaulty.reset();
    pDropper.reset();
    const auto goodAt = Clock::now();
    m_pFaulty = labnet::StartTesterSim("t1", {"--old-firmware", "--name", "Mended"});
    ASSERT_TRUE(program.WaitStatus("\"flaggedDefaults\":[\"192.168.1.133\"", kProbePeriodMs + 6000))
        << program.Status();
    PrintFigure(c.szName, "sound tester counted after", MsSince(goodAt), "ms");
    EXPECT_TRUE(program.Process().IsRunning());
}

inline std::string ProbeCaseName(const testing::TestParamInfo<SProbeCase>& info) {
    return info.param.szName;
}

}  // namespace faultwire
