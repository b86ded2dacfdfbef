// lab: testers=2
// tester-sim plays a tester on real traffic: its multicast reply carries the fields of its options
// at their offsets with valid checksums, a set-address really moves its namespace's address, the
// command channel answers the record, the status words and the download, old firmware skips
// discovery, the crowd answers as N distinct testers, the fault modes misbehave as documented,
// and it stops cleanly. Frames here are built and read by the test itself, byte by byte.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../tools/tester-sim/SimLogReader.h"
#include "LabNet.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using labnet::CBackgroundProcess;
using labnet::CUniqueFd;
using labnet::IpJsonAddr;
using labnet::RunInNs;
using labnet::WaitUntil;

// Upper limit on a simulator's start. Start stops waiting earlier when the ready entry appears or
// the process ends.
constexpr int kReadyMs = 5000;

// Time left in whole milliseconds, never below 0. The clamp matters because poll takes a negative
// timeout as "wait forever", so a deadline already passed must come out as 0.
int MsLeft(Clock::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
}

// Lower-case hex of up to nCount bytes from nFrom, two digits a byte, with no separators. The
// limit is tested as i - nFrom < nCount, since nFrom + nCount would wrap around when nCount keeps
// its default npos.
std::string Hex(const Bytes& bytes, std::size_t nFrom = 0, std::size_t nCount = std::string::npos) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = nFrom; i < bytes.size() && i - nFrom < nCount; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Raw bytes of a fixed-width field as text, padding included: nothing is trimmed. A field that
// runs past the end of the bytes comes back shorter, so comparing it with a full-width string
// fails instead of reading out of bounds.
std::string Field(const Bytes& bytes, std::size_t nFrom, std::size_t nWidth) {
    std::string text;
    for (std::size_t i = nFrom; i < nFrom + nWidth && i < bytes.size(); ++i) {
        text += static_cast<char>(bytes[i]);
    }
    return text;
}

Bytes Quad(const char* szIp) {
    in_addr addr{};
    inet_pton(AF_INET, szIp, &addr);
    Bytes out(4);
    std::memcpy(out.data(), &addr.s_addr, 4);
    return out;
}

// Steps three characters at a time, two hex digits and a colon, so "02:00:00:00:00:09" gives six
// bytes. Text that is not hex makes stoi throw.
Bytes MacBytes(const std::string& mac) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < mac.size(); i += 3) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(mac.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Six bytes as lower-case text, so that it compares equal to the address the lab reads from the
// interface. The buffer holds 17 characters and the closing zero.
std::string MacText(const std::uint8_t* p) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", p[0], p[1], p[2], p[3], p[4],
                  p[5]);
    return text;
}

// The 32-byte search request, laid out here independently of any codec of the project.
Bytes SearchPayload(std::uint8_t nType, const char* szIp = "0.0.0.0",
                    const char* szMask = "0.0.0.0", const char* szGateway = "0.0.0.0",
                    const std::string& mac = "00:00:00:00:00:00") {
    std::string marker = "TOLVARSEARCH";
    Bytes out(marker.begin(), marker.end());
    // Twelve marker bytes, then address at 12, mask at 16, gateway at 20 and MAC at 24; the type
    // lands at 30 and a fixed 1 at 31, which makes the 32. The tests send type 0 to query and type
    // 3 to set an address.
    for (const Bytes& part : {Quad(szIp), Quad(szMask), Quad(szGateway), MacBytes(mac)}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    out.push_back(nType);
    out.push_back(1);
    return out;
}

// Internet checksum sum: big-endian 16-bit words added up, with carries folded back into the low
// half. It is returned without the final complement, so a range that includes its own correct
// checksum sums to 0xFFFF. nSum seeds the sum with words that lie elsewhere, such as the UDP
// pseudo-header.
std::uint16_t Sum16(const std::uint8_t* p, std::size_t n, std::uint32_t nSum = 0) {
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        nSum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    }
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (n % 2) {
        nSum += static_cast<std::uint32_t>(p[n - 1] << 8);
    }
    // Folding 0x12345 gives 0x2345 + 1 = 0x2346. It is a loop because one fold can itself carry:
    // 0x1FFFF becomes 0x10000 and then 1.
    while (nSum >> 16) {
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    }
    return static_cast<std::uint16_t>(nSum);
}

// A reply frame as seen on the PC's card.
struct SReplyFrame {
    std::string strSrcMac;
    std::string strSrcIp;
    std::uint16_t wSrcPort = 0;
    std::uint16_t wDstPort = 0;
    int nTtl = 0;
    // Checksum results are recorded, not used to filter, so a reply with a bad checksum still
    // reaches the test and fails there with its fields at hand.
    bool bIpChecksumOk = false;
    bool bUdpChecksumOk = false;
    Bytes payload;
};

std::optional<SReplyFrame> ParseReplyFrame(const std::uint8_t* p, std::size_t n) {
    // 42 bytes is the least a frame can have here: 14 of Ethernet, 20 of IPv4 and 8 of UDP. Only
    // EtherType 0x0800 with IP version 4 goes on.
    if (n < 42 || p[12] != 0x08 || p[13] != 0x00 || (p[14] >> 4) != 4) {
        return std::nullopt;
    }
    // The header length is counted in 32-bit words, so 5 means 20 bytes. UDP is located through
    // it, which keeps the offsets right when the IP header carries options.
    std::size_t nIhl = (p[14] & 15) * 4u;
    const std::uint8_t* ip = p + 14;
    // Protocol 17 is UDP and the four bytes are 224.0.0.252. The bounds are checked again because
    // a header with options can push UDP past the 42 bytes tested above.
    if (ip[9] != 17 || 14 + nIhl + 8 > n || std::memcmp(ip + 16, "\xe0\x00\x00\xfc", 4) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* udp = ip + nIhl;
    // The payload is cut by UDP's own length, header included, and not by the frame size, since a
    // short Ethernet frame may carry padding behind the datagram.
    std::size_t nUdpLength = static_cast<std::size_t>(udp[4] << 8 | udp[5]);
    if (nUdpLength < 8 || 14 + nIhl + nUdpLength > n) {
        return std::nullopt;
    }
    SReplyFrame frame;
    frame.strSrcMac = MacText(p + 6);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, ip + 12, text, sizeof text);
    frame.strSrcIp = text;
    frame.wSrcPort = static_cast<std::uint16_t>(udp[0] << 8 | udp[1]);
    frame.wDstPort = static_cast<std::uint16_t>(udp[2] << 8 | udp[3]);
    frame.nTtl = ip[8];
    frame.bIpChecksumOk = Sum16(ip, nIhl) == 0xFFFF;
    // The UDP checksum also covers a pseudo-header: both IP addresses (8 bytes from offset 12),
    // the protocol number 17 and the UDP length. Their sum seeds the one over the datagram.
    std::uint32_t nPseudo = Sum16(ip + 12, 8) + 17 + static_cast<std::uint32_t>(nUdpLength);
    frame.bUdpChecksumOk = Sum16(udp, nUdpLength, nPseudo) == 0xFFFF;
    frame.payload.assign(udp + 8, udp + nUdpLength);
    // Replies start with the two halves of the request's marker swapped, so a search request to
    // the same group is dropped here and never counts as a reply.
    if (Field(frame.payload, 0, 12) != "SEARCHTOLVAR") {
        return std::nullopt;
    }
    return frame;
}

// Sends searches from the PC namespace (UDP 3915 to 224.0.0.252:5100) and watches eth0 for the
// replies, both on the raw card (headers included) and on a group member socket at 3915.
class CSearchProbe {
public:
    // Opens everything in the network namespace of the calling process, where eth0 has to exist.
    // m_bOk gathers the results of the steps the probe cannot work without, so a test must check
    // Ok() before it sends.
    CSearchProbe() {
        unsigned nIndex = if_nametoindex("eth0");
        m_Udp = CUniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        int nOn = 1;
        setsockopt(m_Udp.Get(), SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Searches leave from 3915 and replies are sent to 3915, so one socket serves for both
        // directions.
        local.sin_port = htons(3915);
        m_bOk = bind(m_Udp.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        ip_mreqn group{};
        inet_pton(AF_INET, "224.0.0.252", &group.imr_multiaddr);
        group.imr_ifindex = static_cast<int>(nIndex);
        m_bOk = m_bOk &&
                setsockopt(m_Udp.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0;
        // Fixes the card that outgoing multicast uses; otherwise the routing table would choose
        // it.
        ip_mreqn out{};
        out.imr_ifindex = static_cast<int>(nIndex);
        m_bOk =
            m_bOk && setsockopt(m_Udp.Get(), IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) == 0;
        // The packet socket delivers whole frames from the Ethernet header on, which is the only
        // way here to see the source MAC, the TTL and the checksums. Binding it to the interface
        // index keeps traffic of other cards out.
        m_Raw = CUniqueFd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_IP)));
        sockaddr_ll ll{};
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(ETH_P_IP);
        ll.sll_ifindex = static_cast<int>(nIndex);
        m_bOk = m_bOk && bind(m_Raw.Get(), reinterpret_cast<sockaddr*>(&ll), sizeof ll) == 0;
        // Asks for 4 MiB on both sockets, so that a burst from a crowd or a flood can queue until
        // it is read. The result is not checked, as the kernel may grant less and the probe still
        // works.
        int nBuffer = 4 << 20;
        setsockopt(m_Raw.Get(), SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
        setsockopt(m_Udp.Get(), SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof nBuffer);
    }

    bool Ok() const { return m_bOk; }

    // True when the whole datagram was handed to the kernel, which says nothing about a tester
    // having received it.
    bool Send(const Bytes& payload) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5100);
        inet_pton(AF_INET, "224.0.0.252", &to.sin_addr);
        return sendto(m_Udp.Get(), payload.data(), payload.size(), 0,
                      reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(payload.size());
    }

    // Reply frames until nWanted arrived or the deadline passed; datagrams that reached the
    // member socket are counted in m_nDatagrams.
    std::vector<SReplyFrame> Collect(std::size_t nWanted, int nDeadlineMs) {
        std::vector<SReplyFrame> frames;
        auto deadline = Clock::now() + std::chrono::milliseconds(nDeadlineMs);
        std::array<std::uint8_t, 2048> buffer{};
        // Only raw frames count towards nWanted. The same reply also reaches the member socket,
        // but possibly later, so the loop may end before that copy is read; CountDatagrams picks
        // up the rest.
        while (frames.size() < nWanted) {
            int nLeft = MsLeft(deadline);
            if (nLeft == 0) {
                break;
            }
            pollfd fds[2] = {{m_Raw.Get(), POLLIN, 0}, {m_Udp.Get(), POLLIN, 0}};
            // A timeout or an interrupted wait goes back to the top, where the deadline decides
            // whether to stop.
            if (poll(fds, 2, nLeft) <= 0) {
                continue;
            }
            if (fds[1].revents & POLLIN) {
                // MSG_DONTWAIT because poll may report a datagram that the kernel then drops for a
                // bad checksum; a blocking read would hang past the deadline.
                ssize_t n = recv(m_Udp.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n >= 12 && std::memcmp(buffer.data(), "SEARCHTOLVAR", 12) == 0) {
                    ++m_nDatagrams;
                }
            }
            if (fds[0].revents & POLLIN) {
                sockaddr_ll from{};
                socklen_t nLength = sizeof from;
                ssize_t n = recvfrom(m_Raw.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &nLength);
                // Frames sent by this host are passed over, leaving what came in from the wire.
                if (n > 0 && from.sll_pkttype != PACKET_OUTGOING) {
                    if (auto frame = ParseReplyFrame(buffer.data(), static_cast<std::size_t>(n))) {
                        frames.push_back(std::move(*frame));
                    }
                }
            }
        }
        return frames;
    }

    // Waits until the member socket got nWanted replies in all; the count it reached.
    int CountDatagrams(int nWanted, int nDeadlineMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(nDeadlineMs);
        std::array<std::uint8_t, 2048> buffer{};
        // Starts from what Collect has already counted and reads only the missing ones. Once the
        // deadline has passed, poll gets 0 and still takes datagrams already queued.
        while (m_nDatagrams < nWanted) {
            pollfd pfd{m_Udp.Get(), POLLIN, 0};
            if (poll(&pfd, 1, MsLeft(deadline)) <= 0) {
                break;
            }
            ssize_t n = recv(m_Udp.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n >= 12 && std::memcmp(buffer.data(), "SEARCHTOLVAR", 12) == 0) {
                ++m_nDatagrams;
            }
        }
        return m_nDatagrams;
    }

    // Sends a query and returns the replies that came within the time.
    std::vector<SReplyFrame> Query(std::size_t nWanted = 1, int nDeadlineMs = 2000) {
        EXPECT_TRUE(Send(SearchPayload(0)));
        return Collect(nWanted, nDeadlineMs);
    }

    // Running total over the probe's life, raised by Collect and CountDatagrams and not reset
    // between queries. A test that wants an exact count needs a fresh probe or must take the count
    // before its next query.
    int m_nDatagrams = 0;

private:
    CUniqueFd m_Udp;
    CUniqueFd m_Raw;
    bool m_bOk = false;
};

// A TCP connection from the PC to a tester's command port, with deadlines on every wait.
class CChannel {
public:
    // The socket is non-blocking so that a dead address costs at most the one-second poll instead
    // of the system's connect timeout. EINPROGRESS is the normal answer to such a connect.
    explicit CChannel(const std::string& strIp) {
        m_Fd = CUniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(6802);
        inet_pton(AF_INET, strIp.c_str(), &to.sin_addr);
        if (connect(m_Fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
            errno != EINPROGRESS) {
            return;
        }
        pollfd pfd{m_Fd.Get(), POLLOUT, 0};
        int nError = 0;
        socklen_t nLength = sizeof nError;
        // POLLOUT only says the attempt is over, successful or not; SO_ERROR tells which.
        m_bConnected = poll(&pfd, 1, 1000) == 1 &&
                       getsockopt(m_Fd.Get(), SOL_SOCKET, SO_ERROR, &nError, &nLength) == 0 &&
                       nError == 0;
    }
    bool Connected() const { return m_bConnected; }

    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test program. A partial send counts as failure.
    bool Send(const Bytes& frame) {
        return send(m_Fd.Get(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }

    // Up to nWanted bytes within the deadline; m_bReset tells whether the peer reset.
    Bytes Receive(std::size_t nWanted, int nDeadlineMs) {
        Bytes out;
        auto deadline = Clock::now() + std::chrono::milliseconds(nDeadlineMs);
        while (out.size() < nWanted) {
            // With the deadline gone the timeout is 0, so bytes that already arrived are still
            // taken. Receive(1, 200) coming back empty is how the tests show that the peer stayed
            // quiet.
            pollfd pfd{m_Fd.Get(), POLLIN, 0};
            if (poll(&pfd, 1, MsLeft(deadline)) <= 0) {
                break;
            }
            std::uint8_t buffer[1024];
            // Never reads beyond nWanted, so the bytes of a following answer stay in the socket
            // for the next call.
            ssize_t n = recv(m_Fd.Get(), buffer, std::min(sizeof buffer, nWanted - out.size()), 0);
            // 0 means the peer closed in order, a negative result means an error. Both end the
            // reading, and the bytes gathered before are still returned, as in the case where one
            // byte comes ahead of a reset.
            if (n <= 0) {
                m_bReset = n < 0 && errno == ECONNRESET;
                m_bClosed = true;
                break;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    bool m_bReset = false;
    bool m_bClosed = false;

private:
    CUniqueFd m_Fd;
    bool m_bConnected = false;
};

// Channel frames, laid out here from the frame table: 407 bytes, count and word address
// big-endian at 1 and 3, data from 5; 0x33 carries 0x0A at 5; 0x61 ends in CC CC.
Bytes LongFrame(std::uint8_t nCode, std::uint16_t wCount = 0, std::uint16_t wAddress = 0,
                const Bytes& data = {}) {
    // One code byte, two of count, two of address and 402 more. Address 1029 is 0x0405, so byte 3
    // becomes 04 and byte 4 becomes 05.
    Bytes f(407, 0);
    f[0] = nCode;
    f[1] = static_cast<std::uint8_t>(wCount >> 8);
    f[2] = static_cast<std::uint8_t>(wCount);
    f[3] = static_cast<std::uint8_t>(wAddress >> 8);
    f[4] = static_cast<std::uint8_t>(wAddress);
    if (nCode == 0x33) {
        f[5] = 0x0A;
    }
    // The data is used for 0x61 only and has room for 400 bytes, 5 to 404, ahead of the two
    // closing bytes.
    if (nCode == 0x61) {
        std::copy(data.begin(), data.end(), f.begin() + 5);
        f[405] = 0xCC;
        f[406] = 0xCC;
    }
    return f;
}

const Bytes kReadRecord = {0x35, 0xCC, 0xCC};

// The code byte with the record right behind it and no trailer: 257 bytes for a whole record.
Bytes WriteRecordFrame(const Bytes& rec) {
    Bytes f = {0x34};
    f.insert(f.end(), rec.begin(), rec.end());
    return f;
}

// The record of the tester at strIp over a connection of its own; empty when it did not come whole.
Bytes ReadRecordAt(const std::string& strIp) {
    CChannel channel(strIp);
    if (!channel.Connected() || !channel.Send(kReadRecord)) {
        return {};
    }
    Bytes rec = channel.Receive(256, 1000);
    return rec.size() == 256 ? rec : Bytes{};
}

// The identifiable name field (32 bytes at 161), zero padded as the program writes it.
void PutName(Bytes& rec, const std::string& strName) {
    // Clears the whole field first, or a shorter name would keep the tail of the old one: "Kept"
    // over "First" would read "Keptt". The name must fit the 32 bytes, counted in bytes and not
    // characters.
    std::fill(rec.begin() + 161, rec.begin() + 193, 0);
    std::copy(strName.begin(), strName.end(), rec.begin() + 161);
}

// A whole record written over a connection of its own.
bool WriteRecordAt(const std::string& strIp, const Bytes& rec) {
    CChannel channel(strIp);
    // True means sent, not applied. Writes get no answer, so callers wait for the log entry or for
    // the address to change.
    return channel.Connected() && channel.Send(WriteRecordFrame(rec));
}

// Asks for two bytes at the address and joins them high byte first: 00 8F is 143. A failure gives
// -1, a value that no 16-bit word can have. The next two bytes on the connection are taken as the
// answer, so no earlier answer may be left unread.
int ReadWord(CChannel& channel, std::uint16_t wAddress) {
    if (!channel.Send(LongFrame(0x33, 2, wAddress))) {
        return -1;
    }
    Bytes answer = channel.Receive(2, 1000);
    return answer.size() == 2 ? answer[0] << 8 | answer[1] : -1;
}

std::string TesterIp(int k) {
    return "192.168.1." + std::to_string(100 + k);
}

class TesterSimLab : public testing::Test {
protected:
    void TearDown() override {
        m_Sims.clear();  // SIGTERM, before the addresses are put back
        for (int k = 1; k <= labnet::LabTesters(); ++k) {
            RestoreTester(k);
        }
    }

    // The lab's own address and default route of tester k, whatever a test did to them.
    static void RestoreTester(int k) {
        std::string ns = "t" + std::to_string(k);
        std::string strIp = TesterIp(k);
        labnet::CIfState state = IpJsonAddr(ns, "eth0");
        // Both conditions count: the own address may be present with a second one beside it, and
        // that one has to go too. A tester that still has just its own address is left as it is.
        if (state.HasAddress(strIp, 24) && state.Addresses.size() == 1) {
            return;
        }
        // The own address goes in before the others are removed, so the interface is never without
        // one; Linux drops an interface's routes along with its last IPv4 address.
        RunInNs(ns, {"ip", "-4", "addr", "replace", strIp + "/24", "dev", "eth0"});
        for (const auto& address : state.Addresses) {
            if (address.strAddress != strIp) {
                RunInNs(ns, {"ip", "-4", "addr", "del",
                             address.strAddress + "/" + std::to_string(address.nPrefixLen), "dev",
                             "eth0"});
            }
        }
        // Routes come last: the default route is accepted only when its gateway can be reached
        // through the /24 just restored.
        RunInNs(ns, {"ip", "-4", "route", "replace", "default", "via", "192.168.1.1"});
        RunInNs(ns, {"ip", "-4", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
    }

    // tester-sim in namespace ns with these options, once it said it is ready.
    CBackgroundProcess& Start(const std::string& ns, std::vector<std::string> args) {
        // The program path becomes the first argument. The returned reference stays good while
        // further simulators are added, because the vector holds pointers, but it dangles after
        // m_Sims.clear().
        args.insert(args.begin(), labnet::ToolPath("tester-sim").string());
        m_Sims.push_back(std::make_unique<CBackgroundProcess>(ns, args));
        CBackgroundProcess& sim = *m_Sims.back();
        EXPECT_TRUE(sim.Started());
        EXPECT_TRUE(
            WaitUntil([&] { return !Events(sim, "ready").empty() || !sim.IsRunning(); }, kReadyMs));
        EXPECT_EQ(Events(sim, "ready").size(), 1u) << sim.Log();
        return sim;
    }

    static std::vector<tsim::LogEntry> Events(const CBackgroundProcess& sim,
                                              const std::string& strEvent,
                                              const tsim::LogEntry& match = {}) {
        // Reads the log file afresh on each call, so the result is a snapshot and entries written
        // later need another call.
        return tsim::FindEvents(tsim::ReadLogFile(sim.LogPath().string()), strEvent, match);
    }

    static bool WaitEvent(const CBackgroundProcess& sim, const std::string& strEvent,
                          const tsim::LogEntry& match = {}, int nDeadlineMs = 3000) {
        // An entry from earlier in the same run satisfies it at once. To wait for a repeated
        // event, a test needs a match that tells the new one apart.
        return WaitUntil([&] { return !Events(sim, strEvent, match).empty(); }, nDeadlineMs);
    }

    // Owns the running simulators. Tests clear it before starting another in the same namespace,
    // so that two do not answer for one tester.
    std::vector<std::unique_ptr<CBackgroundProcess>> m_Sims;
};

// ---- discovery -----------------------------------------------------------------------------

TEST_F(TesterSimLab, ReplyCarriesTheFieldsOfItsOptions) {
    // The first case leaves room in each text field and so shows the padding. The second fills
    // serial (10) and model (40) to the last byte, and its name takes 9 bytes for 3 characters,
    // which shows that widths are counted in bytes.
    struct {
        const char* szName;
        std::vector<std::string> args;
        int nStatus;
        const char* szMaskHex;
        const char* szGatewayHex;
        std::string strSn, strModel, strName;
    } cases[] = {
        {"Idle",
         {"--name", "Bench A", "--model", "TVS-606", "--sn", "SN12345"},
         0,
         "ffffff00",
         "c0a80101",
         "SN12345",
         "TVS-606",
         "Bench A"},
        {"BusyWithOwnMaskAndGateway",
         {"--name", "测试仪", "--model", std::string(40, 'M'), "--sn", "0123456789", "--status",
          "1", "--mask", "255.255.0.0", "--gateway", "192.168.0.254"},
         1,
         "ffff0000",
         "c0a800fe",
         "0123456789",
         std::string(40, 'M'),
         "测试仪"},
    };
    std::string strMac = IpJsonAddr("t1", "eth0").strMac;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        m_Sims.clear();
        // A new probe for each case starts its datagram count at 0, which the last check of the
        // loop relies on. It joins the group before the simulator starts, so no reply can be
        // missed.
        CSearchProbe probe;
        ASSERT_TRUE(probe.Ok());
        CBackgroundProcess& sim = Start("t1", c.args);
        auto frames = probe.Query();
        ASSERT_EQ(frames.size(), 1u);
        const SReplyFrame& f = frames[0];
        EXPECT_EQ(f.strSrcMac, strMac);
        EXPECT_EQ(f.strSrcIp, TesterIp(1));
        EXPECT_EQ(f.wSrcPort, 5100);
        EXPECT_EQ(f.wDstPort, 3915);
        // TTL 1 keeps the multicast on the local link: a router does not forward it.
        EXPECT_EQ(f.nTtl, 1);
        EXPECT_TRUE(f.bIpChecksumOk);
        EXPECT_TRUE(f.bUdpChecksumOk);
        ASSERT_EQ(f.payload.size(), 320u);
        EXPECT_EQ(Hex(f.payload, 12, 4), "c0a80165");
        EXPECT_EQ(f.payload[22], c.nStatus);
        EXPECT_EQ(Hex(f.payload, 23, 4), c.szMaskHex);
        EXPECT_EQ(Hex(f.payload, 72, 4), c.szGatewayHex);
        EXPECT_EQ(MacText(f.payload.data() + 76), strMac);
        // Pads with spaces to the field's width in bytes, which is how the reply fills its text
        // fields.
        auto padded = [](std::string text, std::size_t nWidth) {
            text.resize(nWidth, ' ');
            return text;
        };
        EXPECT_EQ(Field(f.payload, 121, 10), padded(c.strSn, 10));
        EXPECT_EQ(Field(f.payload, 131, 40), padded(c.strModel, 40));
        EXPECT_EQ(Field(f.payload, 225, 32), padded(c.strName, 32));
        // The log shows the request byte for byte.
        EXPECT_TRUE(WaitEvent(sim, "search", {{"bytes", Hex(SearchPayload(0))}, {"type", "0"}}));
        EXPECT_EQ(probe.CountDatagrams(1, 1000), 1);
    }
}

TEST_F(TesterSimLab, SetAddressMovesTheTesterForReal) {
    CSearchProbe probe;
    ASSERT_TRUE(probe.Ok());
    std::string strMac = IpJsonAddr("t1", "eth0").strMac;
    CBackgroundProcess& sim = Start("t1", {"--name", "Mover"});

    // For another MAC nothing moves.
    ASSERT_TRUE(probe.Send(
        SearchPayload(3, "192.168.1.150", "255.255.255.0", "192.168.1.1", "02:00:00:00:00:09")));
    // The search entry proves that the request arrived; without waiting for it, the missing addr
    // entry could just mean that the datagram was still on its way.
    ASSERT_TRUE(WaitEvent(sim, "search", {{"type", "3"}}));
    EXPECT_TRUE(Events(sim, "addr").empty());
    EXPECT_TRUE(IpJsonAddr("t1", "eth0").HasAddress(TesterIp(1), 24));

    ASSERT_TRUE(
        probe.Send(SearchPayload(3, "192.168.1.150", "255.255.255.0", "192.168.1.254", strMac)));
    // Waits for the new address to be the only one, since having it beside the old one would not
    // be a move.
    ASSERT_TRUE(WaitUntil(
        [] {
            auto state = IpJsonAddr("t1", "eth0");
            return state.HasAddress("192.168.1.150", 24) && state.Addresses.size() == 1;
        },
        3000))
        << sim.Log();
    auto route = RunInNs("t1", {"ip", "-j", "-4", "route", "show", "default"});
    EXPECT_NE(route.strOutput.find("\"gateway\":\"192.168.1.254\""), std::string::npos)
        << route.strOutput;
    EXPECT_EQ(Events(sim, "addr", {{"result", "ok"}, {"ip", "192.168.1.150"}}).size(), 1u);

    // Its next reply comes from there, and so does its channel.
    auto frames = probe.Query();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].strSrcIp, "192.168.1.150");
    // 150 is 0x96, and the gateway's 254 below is 0xfe: the reply has to follow the new settings
    // and not the start options.
    EXPECT_EQ(Hex(frames[0].payload, 12, 4), "c0a80196");
    EXPECT_EQ(Hex(frames[0].payload, 72, 4), "c0a801fe");
    Bytes rec = ReadRecordAt("192.168.1.150");
    ASSERT_EQ(rec.size(), 256u);
    // The record opens with address, mask and gateway, four bytes each, and must agree with the
    // reply.
    EXPECT_EQ(Hex(rec, 0, 12), "c0a80196ffffff00c0a801fe");

    // Into another subnet, with the old gateway out of reach: it still moves and answers.
    ASSERT_TRUE(probe.Send(SearchPayload(3, "10.20.30.40", "255.255.255.0", "10.20.30.1", strMac)));
    ASSERT_TRUE(
        WaitUntil([] { return IpJsonAddr("t1", "eth0").HasAddress("10.20.30.40", 24); }, 3000));
    // Multicast on the same link needs no common subnet, so the query still reaches the tester at
    // its new address.
    frames = probe.Query();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].strSrcIp, "10.20.30.40");

    // An unusable address is refused and the tester stays.
    ASSERT_TRUE(
        probe.Send(SearchPayload(3, "10.20.30.255", "255.255.255.0", "10.20.30.1", strMac)));
    ASSERT_TRUE(WaitEvent(sim, "addr", {{"result", "rejected"}}));
    EXPECT_TRUE(IpJsonAddr("t1", "eth0").HasAddress("10.20.30.40", 24));
}

TEST_F(TesterSimLab, OldFirmwareSkipsDiscoveryButAnswersTheChannel) {
    CSearchProbe probe;
    ASSERT_TRUE(probe.Ok());
    CBackgroundProcess& sim = Start("t1", {"--old-firmware"});
    // An empty result means the full 1500 ms went by without a reply; the log check after it shows
    // that the simulator did not even record the search.
    EXPECT_TRUE(probe.Query(1, 1500).empty());
    EXPECT_TRUE(Events(sim, "search").empty());
    CChannel channel(TesterIp(1));
    ASSERT_TRUE(channel.Connected());
    EXPECT_NE(ReadWord(channel, 128), 0);
}

TEST_F(TesterSimLab, CrowdAnswersAsNDistinctTesters) {
    constexpr std::size_t kCrowd = 60;
    CSearchProbe probe;
    ASSERT_TRUE(probe.Ok());
    CBackgroundProcess& sim = Start("t2", {"--crowd", std::to_string(kCrowd), "--crowd-ip",
                                           "192.168.1.180", "--name", "Crowd"});
    EXPECT_EQ(Events(sim, "crowd").size(), kCrowd);
    auto frames = probe.Query(kCrowd, 3000);
    // ASSERT, because an entry of the list is picked by index further down.
    ASSERT_EQ(frames.size(), kCrowd);
    std::set<std::string> macs;
    std::set<std::string> ips;
    std::set<std::string> names;
    for (const auto& f : frames) {
        EXPECT_TRUE(f.bIpChecksumOk);
        EXPECT_TRUE(f.bUdpChecksumOk);
        EXPECT_EQ(f.wDstPort, 3915);
        // The MAC inside the payload must be the one the frame was sent from, so each crowd member
        // really sends under its own address.
        EXPECT_EQ(MacText(f.payload.data() + 76), f.strSrcMac);
        macs.insert(f.strSrcMac);
        ips.insert(f.strSrcIp);
        names.insert(Field(f.payload, 225, 32));
    }
    EXPECT_EQ(macs.size(), kCrowd);
    EXPECT_EQ(ips.size(), kCrowd);
    EXPECT_EQ(names.size(), kCrowd);
    // Addresses count up from --crowd-ip: 60 testers from .180 end at .239, as 180 + 59 = 239.
    EXPECT_EQ(ips.count("192.168.1.180"), 1u);
    EXPECT_EQ(ips.count("192.168.1.239"), 1u);
    // The kernel, a decoder we did not write, took every one of them as a valid datagram.
    EXPECT_EQ(probe.CountDatagrams(kCrowd, 2000), static_cast<int>(kCrowd));

    // A set-address for one crowd MAC moves that one only.
    std::string strTarget = frames[5].strSrcMac;
    ASSERT_TRUE(
        probe.Send(SearchPayload(3, "192.168.1.99", "255.255.255.0", "192.168.1.1", strTarget)));
    ASSERT_TRUE(WaitEvent(sim, "addr", {{"mac", strTarget}, {"result", "ok"}}));
    frames = probe.Query(kCrowd, 3000);
    ASSERT_EQ(frames.size(), kCrowd);
    for (const auto& f : frames) {
        if (f.strSrcMac == strTarget) {
            EXPECT_EQ(f.strSrcIp, "192.168.1.99");
        } else {
            EXPECT_NE(f.strSrcIp, "192.168.1.99");
        }
    }
}

// ---- command channel -----------------------------------------------------------------------

TEST_F(TesterSimLab, RecordReadsWritesAndRenames) {
    CSearchProbe probe;
    ASSERT_TRUE(probe.Ok());
    std::string strMac = IpJsonAddr("t1", "eth0").strMac;
    CBackgroundProcess& sim = Start("t1", {"--name", "Bench A"});

    // Lives outside the block because the writes below start from this record and change only a
    // few bytes. Leaving the block closes the first connection.
    Bytes rec;
    {
        CChannel channel(TesterIp(1));
        ASSERT_TRUE(channel.Connected());
        EXPECT_NE(ReadWord(channel, 128), 0);
        ASSERT_TRUE(channel.Send(kReadRecord));
        rec = channel.Receive(256, 1000);
        ASSERT_EQ(rec.size(), 256u);
        EXPECT_TRUE(channel.Receive(1, 200).empty());  // 256 bytes, not one more
    }
    EXPECT_EQ(Hex(rec, 0, 12), "c0a80165ffffff00c0a80101");
    EXPECT_EQ(MacText(rec.data() + 12), strMac);
    EXPECT_EQ(Hex(rec, 20, 7), "38440233000000");  // structure, ports 6802 and 5100, flags
    EXPECT_EQ(Field(rec, 161, 7), "Bench A");
    EXPECT_TRUE(WaitEvent(sim, "cmd", {{"code", "0x35"}, {"bytes", "35cccc"}}));

    // Rename as the device list does: new name, IP-change flag 0. The replies carry it.
    Bytes renamed = rec;
    PutName(renamed, "Renamed");
    // Byte 26 is the IP-change flag: with 0 the address in the record is ignored, with 1 it is
    // applied.
    renamed[26] = 0;
    {
        CChannel channel(TesterIp(1));
        ASSERT_TRUE(channel.Connected());
        ASSERT_TRUE(channel.Send(WriteRecordFrame(renamed)));
        EXPECT_TRUE(channel.Receive(1, 200).empty());  // a write is not answered
    }
    ASSERT_TRUE(WaitEvent(sim, "cmd", {{"code", "0x34"}, {"name", "Renamed"}}));
    EXPECT_EQ(Events(sim, "cmd", {{"code", "0x34"}})[0]["bytes"], Hex(WriteRecordFrame(renamed)));
    auto frames = probe.Query();
    ASSERT_EQ(frames.size(), 1u);
    // The record pads the name with zeros but the reply pads with spaces: 7 letters and 25 spaces
    // make the 32 bytes.
    EXPECT_EQ(Field(frames[0].payload, 225, 32), "Renamed" + std::string(25, ' '));
    EXPECT_TRUE(IpJsonAddr("t1", "eth0").HasAddress(TesterIp(1), 24));

    // With the IP-change flag the record's address is taken.
    Bytes moved = renamed;
    Bytes ip = Quad("192.168.1.160");
    std::copy(ip.begin(), ip.end(), moved.begin());
    moved[26] = 1;
    ASSERT_TRUE(WriteRecordAt(TesterIp(1), moved));
    ASSERT_TRUE(
        WaitUntil([] { return IpJsonAddr("t1", "eth0").HasAddress("192.168.1.160", 24); }, 3000))
        << sim.Log();
    // Read at the new address, so the channel must have moved with it. 160 is 0xa0.
    Bytes back = ReadRecordAt("192.168.1.160");
    ASSERT_EQ(back.size(), 256u);
    EXPECT_EQ(Hex(back, 0, 4), "c0a801a0");
    EXPECT_EQ(back[26], 0);  // the flag asked once
}

TEST_F(TesterSimLab, SilentApplicationWakesAfterTheDownload) {
    CBackgroundProcess& sim = Start("t1", {"--silent-app"});
    CChannel channel(TesterIp(1));
    ASSERT_TRUE(channel.Connected());
    EXPECT_EQ(ReadWord(channel, 128), 0);
    EXPECT_EQ(ReadWord(channel, 1029), 0);
    // Nothing is read back between the download frames. An answer to one of them would be taken by
    // the next ReadWord as its two bytes and spoil the value.
    ASSERT_TRUE(channel.Send(LongFrame(0x3A)));
    ASSERT_TRUE(channel.Send(LongFrame(0x30)));
    ASSERT_TRUE(channel.Send(LongFrame(0x61, 2, 128, {0x01, 0x02})));
    ASSERT_TRUE(channel.Send(LongFrame(0x61, 1, 8192, {0x03})));
    ASSERT_TRUE(channel.Send(LongFrame(0x61, 2, 127, {0x20, 0x00})));
    // TCP keeps the order, so an answer here means that the simulator has already read the whole
    // download. That is why the log is examined below without a wait.
    EXPECT_EQ(ReadWord(channel, 1029), 143);
    EXPECT_NE(ReadWord(channel, 128), 0);
    // Every frame of the download is in the log, byte for byte.
    auto cmds = Events(sim, "cmd");
    std::vector<std::string> codes;
    for (auto& cmd : cmds) {
        // Frames 0x3a and 0x30 have no address in the log and so end at the "@". Comparing the
        // joined list checks order and completeness together.
        codes.push_back(cmd["code"] + "@" + cmd["addr"]);
    }
    EXPECT_EQ(codes,
              (std::vector<std::string>{"0x33@128", "0x33@1029", "0x3a@", "0x30@", "0x61@128",
                                        "0x61@8192", "0x61@127", "0x33@1029", "0x33@128"}));
    // Index 6 is the last of the three 0x61 frames, compared over all its 407 bytes.
    EXPECT_EQ(cmds[6]["bytes"], Hex(LongFrame(0x61, 2, 127, {0x20, 0x00})));
    EXPECT_EQ(Events(sim, "program", {{"state", "loaded"}}).size(), 1u);
}

TEST_F(TesterSimLab, FaultModesMisbehaveAsDocumented) {
    struct {
        const char* szFault;
        std::size_t nExpected;  // bytes of a 2-byte word answer that arrive
        bool bReset;
    } cases[] = {
        {"accept-never-answer", 0, false}, {"answer-short", 1, false},
        {"answer-garbage", 2, false},      {"answer-long", 4, false},
        {"reset-mid-exchange", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szFault);
        m_Sims.clear();
        CBackgroundProcess& sim = Start("t1", {"--fault", c.szFault});
        CChannel channel(TesterIp(1));
        ASSERT_TRUE(channel.Connected());
        ASSERT_TRUE(channel.Send(LongFrame(0x33, 2, 128)));
        // Asks for 16 bytes, more than the longest case sends, so that surplus bytes are seen.
        // Cases without a reset wait out the 500 ms, which shows that nothing further follows.
        Bytes answer = channel.Receive(16, 500);
        EXPECT_EQ(answer.size(), c.nExpected);
        EXPECT_EQ(channel.m_bReset, c.bReset);
        ASSERT_TRUE(WaitEvent(sim, "fault", {{"code", "0x33"}}));
        // The command is logged once in every fault mode, even when it is never answered.
        EXPECT_EQ(Events(sim, "cmd", {{"code", "0x33"}, {"addr", "128"}}).size(), 1u);
    }

    // Flooding: one search, many copies of the reply.
    m_Sims.clear();
    CSearchProbe probe;
    ASSERT_TRUE(probe.Ok());
    Start("t1", {"--fault", "flood-replies", "--flood-count", "25"});
    auto frames = probe.Query(25, 3000);
    EXPECT_EQ(frames.size(), 25u);
    // Query stopped at the 25th copy; collecting again and getting nothing shows that no 26th was
    // sent.
    EXPECT_TRUE(probe.Collect(1, 300).empty());
}

// ---- program life ----------------------------------------------------------------------------

TEST_F(TesterSimLab, RecordFileKeepsTheNameAcrossRuns) {
    testsupport::TempDir dir;
    std::string strFile = (dir.Path() / "t1.rec").string();
    {
        Start("t1", {"--name", "First", "--info-file", strFile});
        Bytes rec = ReadRecordAt(TesterIp(1));
        ASSERT_EQ(rec.size(), 256u);
        PutName(rec, "Kept");
        ASSERT_TRUE(WriteRecordAt(TesterIp(1), rec));
        // The write has no answer, so the log entry is the sign that the record was taken;
        // stopping the simulator before that could lose the name.
        ASSERT_TRUE(WaitEvent(*m_Sims.back(), "cmd", {{"code", "0x34"}}));
        m_Sims.clear();
    }
    CSearchProbe probe;
    ASSERT_TRUE(probe.Ok());
    // Started without --name, so the name in the reply can only come from the record file.
    Start("t1", {"--info-file", strFile});
    auto frames = probe.Query();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Field(frames[0].payload, 225, 4), "Kept");
}

TEST_F(TesterSimLab, StopsCleanlyAndRefusesBadOptions) {
    for (int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        m_Sims.clear();
        CBackgroundProcess& sim = Start("t1", {});
        // Exit code 0 within three seconds and one stop entry in the log show that the signal was
        // handled and did not simply kill the process.
        EXPECT_EQ(sim.Stop(nSignal, 3000), 0);
        EXPECT_EQ(Events(sim, "stop").size(), 1u);
    }
    // The reply holds the status in a single byte, so 300 does not fit. The refusal has to be exit
    // code 2 and output with exactly one line break.
    auto bad = RunInNs("t1", {labnet::ToolPath("tester-sim").string(), "--status", "300"}, 5000);
    EXPECT_EQ(bad.nExitCode, 2);
    EXPECT_EQ(std::count(bad.strOutput.begin(), bad.strOutput.end(), '\n'), 1) << bad.strOutput;
    auto help = RunInNs("t1", {labnet::ToolPath("tester-sim").string(), "--help"}, 5000);
    EXPECT_EQ(help.nExitCode, 0);
    EXPECT_NE(help.strOutput.find("--crowd"), std::string::npos);
}

}  // namespace
