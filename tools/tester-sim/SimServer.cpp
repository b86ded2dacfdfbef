/*
 * Runs the network side of the simulated tester in one poll loop: searches over UDP, a TCP command
 * channel and termination signals. Open must succeed before Run, and the destructor closes
 * whatever was opened, also after a failed Open. A search goes from OnDatagram to the tester or
 * the crowd and comes back as replies to the multicast group. Channel bytes go from
 * OnConnectionData through the connection's parser to the tester, and the answer passes through
 * ApplyFaults before it is sent. A descriptor of -1 marks a socket that is not in use, and what
 * happens is written to the shared log.
 */
#include "SimServer.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace tsim {

namespace {

// Bounds both the open descriptors and the list that is rebuilt for every poll.
constexpr std::size_t kMaxConnections = 32;
constexpr std::int64_t kIdleMs = 60000;  // a connection that says nothing this long is dropped
// A send blocks the whole loop, so this is also how long one slow reader can hold up searches and
// the other connections.
constexpr int kSendTimeoutMs = 1000;

// Has to run before any other call that may overwrite errno.
std::string Errno(const char* szWhat) {
    return std::string(szWhat) + ": " + std::strerror(errno);
}

std::string Endpoint(const sockaddr_in& addr) {
    Ipv4 ip{};
    // s_addr is in network order, so its bytes in memory are already the four parts of the dotted
    // address.
    std::memcpy(ip.data(), &addr.sin_addr.s_addr, 4);
    return FormatIpv4(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

// Joins the set bits in table order, not in the order given: 0x2 | 0x8 gives
// "answer-short,answer-long". No bits give an empty text.
std::string FaultNames(unsigned nFaults) {
    static const std::pair<unsigned, const char*> kNames[] = {
        {kFaultNeverAnswer, "accept-never-answer"}, {kFaultShort, "answer-short"},
        {kFaultGarbage, "answer-garbage"},          {kFaultLong, "answer-long"},
        {kFaultReset, "reset-mid-exchange"},        {kFaultFlood, "flood-replies"},
    };
    std::string text;
    for (const auto& [nBit, szName] : kNames) {
        if (nFaults & nBit) {
            text += (text.empty() ? "" : ",") + std::string(szName);
        }
    }
    return text;
}

// A socket on INADDR_ANY:wPort (any address: after a set-address it must still answer), or -1.
int OpenBoundSocket(int nType, std::uint16_t wPort, std::string& strError) {
    // Non-blocking, so that accept or recvmsg returns at once if what poll announced is gone by
    // the time it is called.
    int fd = socket(AF_INET, nType | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        strError = Errno("socket");
        return -1;
    }
    int nOn = 1;
    // Lets a restarted simulator bind the TCP port while connections of the previous run are still
    // in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(wPort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // The message is built before close, which could change errno.
        strError = Errno(("bind port " + std::to_string(wPort)).c_str());
        close(fd);
        return -1;
    }
    return fd;
}

// Resets the variable to -1, so a second call on the same descriptor does nothing and cannot close
// a number that has been reused since.
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

// pCrowd may be null, which means that the single tester answers searches itself. The server does
// not delete it, and it must stay alive while Run is active.
CSimServer::CSimServer(const SSimOptions& options, const SInterfaceInfo& iface, CSimTester& tester,
                       CSimCrowd* pCrowd, CSimLog& log)
    : m_Options(options), m_Interface(iface), m_Tester(tester), m_pCrowd(pCrowd), m_Log(log) {}

CSimServer::~CSimServer() {
    for (auto& conn : m_Connections) {
        CloseFd(conn.fd);
    }
    CloseFd(m_nListenFd);
    CloseFd(m_nCrowdFd);
    CloseFd(m_nDiscoveryFd);
    CloseFd(m_nSignalFd);
}

// Uses the steady clock, so setting the system time neither drops idle connections early nor keeps
// them longer.
std::int64_t CSimServer::NowMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_Start)
        .count();
}

// Opens only what the options ask for and stops at the first failure with strError set.
// Descriptors opened up to then stay in their members for the destructor to close.
bool CSimServer::Open(std::string& strError) {
    if (!OpenSignals(strError)) {
        return false;
    }
    if (m_Options.Discovery() && !OpenDiscovery(strError)) {
        return false;
    }
    if (m_pCrowd != nullptr && !OpenCrowd(strError)) {
        return false;
    }
    if (m_Options.Channel() && !OpenChannel(strError)) {
        return false;
    }
    return true;
}

bool CSimServer::OpenSignals(std::string& strError) {
    // main() blocked these before anything else ran; here they become readable events.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // A signalfd delivers only signals that are blocked; an unblocked SIGTERM would end the
    // process by its default action before Run could log the stop.
    m_nSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (m_nSignalFd < 0) {
        strError = Errno("signalfd");
        return false;
    }
    return true;
}

// Prepares one UDP socket that both receives searches and sends the tester's own replies, so those
// replies leave from the search port.
bool CSimServer::OpenDiscovery(std::string& strError) {
    m_nDiscoveryFd = OpenBoundSocket(SOCK_DGRAM, kSearchPort, strError);
    if (m_nDiscoveryFd < 0) {
        return false;
    }
    int nOn = 1;
    int nOff = 0;
    // Makes each datagram carry its destination address, which OnDatagram needs to log whether a
    // search came to the group or to one address. The socket is bound to any address and could not
    // tell otherwise.
    setsockopt(m_nDiscoveryFd, IPPROTO_IP, IP_PKTINFO, &nOn, sizeof nOn);
    // Only the groups this socket joined, and only on our interface.
    setsockopt(m_nDiscoveryFd, IPPROTO_IP, IP_MULTICAST_ALL, &nOff, sizeof nOff);
    if (setsockopt(m_nDiscoveryFd, SOL_SOCKET, SO_BINDTODEVICE, m_Options.strInterface.c_str(),
                   static_cast<socklen_t>(m_Options.strInterface.size())) != 0) {
        strError = Errno("SO_BINDTODEVICE");
        return false;
    }
    // The interface is named by index: that survives the address changes of a set-address, and
    // a namespace has no route to 224.0.0.0/4 unless someone adds one.
    ip_mreqn group{};
    std::memcpy(&group.imr_multiaddr.s_addr, kSearchGroup.data(), 4);
    group.imr_ifindex = static_cast<int>(m_Interface.nIndex);
    if (setsockopt(m_nDiscoveryFd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
        strError = Errno("join 224.0.0.252");
        return false;
    }
    // Joining a group decides only what is received. Outgoing multicast needs its own choice of
    // interface, again by index so that no route or address is required.
    ip_mreqn out{};
    out.imr_ifindex = static_cast<int>(m_Interface.nIndex);
    if (setsockopt(m_nDiscoveryFd, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out) != 0) {
        strError = Errno("IP_MULTICAST_IF");
        return false;
    }
    unsigned char nTtl = 1;  // link-local group: never beyond the segment
    setsockopt(m_nDiscoveryFd, IPPROTO_IP, IP_MULTICAST_TTL, &nTtl, sizeof nTtl);
    // Keeps the replies from being looped back to sockets on this host, this one included.
    unsigned char nLoop = 0;
    setsockopt(m_nDiscoveryFd, IPPROTO_IP, IP_MULTICAST_LOOP, &nLoop, sizeof nLoop);
    return true;
}

// Crowd replies carry source MACs and addresses that the interface does not own, so they are sent
// as complete Ethernet frames. A packet socket needs the CAP_NET_RAW capability.
bool CSimServer::OpenCrowd(std::string& strError) {
    // Protocol 0: this socket only sends, it receives nothing.
    m_nCrowdFd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    if (m_nCrowdFd < 0) {
        strError = Errno("packet socket");
        return false;
    }
    sockaddr_ll local{};
    local.sll_family = AF_PACKET;
    local.sll_ifindex = static_cast<int>(m_Interface.nIndex);
    // Ties the socket to the interface, because the send in SendCrowdReplies names no destination.
    if (bind(m_nCrowdFd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        strError = Errno("bind packet socket");
        return false;
    }
    return true;
}

// If listen fails, the descriptor stays in m_nListenFd and the destructor closes it.
bool CSimServer::OpenChannel(std::string& strError) {
    m_nListenFd = OpenBoundSocket(SOCK_STREAM, kChannelPort, strError);
    if (m_nListenFd < 0) {
        return false;
    }
    if (listen(m_nListenFd, 16) != 0) {
        strError = Errno("listen");
        return false;
    }
    return true;
}

// Logs one "ready" line with the state the tester starts with, then loops until SIGTERM or SIGINT,
// which return 0, or until poll fails, which returns 1. It is logged after Open, so a test that
// waits for this line finds the sockets already bound.
int CSimServer::Run(const std::string& strNamespace) {
    const SSimIdentity& id = m_Tester.Identity();
    m_Log.Event("ready")
        .Str("ns", strNamespace)
        .Str("if", m_Options.strInterface)
        .Int("index", m_Interface.nIndex)
        .MacAddr("mac", id.mac)
        .Ip("ip", id.ip)
        .Ip("mask", id.mask)
        .Ip("gw", id.gateway)
        .Str("name", id.strName)
        .Str("model", id.strModel)
        .Str("sn", id.strSn)
        .Int("status", id.nStatus)
        .Bool("discovery", m_Options.Discovery())
        .Bool("channel", m_Options.Channel())
        .Bool("silent", m_Options.bSilentApp)
        .Int("crowd", m_Options.nCrowd)
        .Str("faults", FaultNames(m_Options.nFaults))
        .Int("pid", getpid());

    while (true) {
        // Rebuilt on each pass because connections come and go. The order is fixed: signals,
        // discovery if open, listener if open, then the connections in list order; the code after
        // poll relies on it.
        std::vector<pollfd> fds;
        fds.push_back({m_nSignalFd, POLLIN, 0});
        if (m_nDiscoveryFd >= 0) {
            fds.push_back({m_nDiscoveryFd, POLLIN, 0});
        }
        if (m_nListenFd >= 0) {
            fds.push_back({m_nListenFd, POLLIN, 0});
        }
        std::size_t nFirstConn = fds.size();
        for (const auto& conn : m_Connections) {
            fds.push_back({conn.fd, POLLIN, 0});
        }
        // The timeout wakes the loop once a second even without traffic, so an idle connection is
        // dropped about a second after its limit at the latest.
        int nReady = poll(fds.data(), fds.size(), 1000);
        // After EINTR the loop body still runs, but the revents were set to 0 above, so nothing is
        // treated as ready.
        if (nReady < 0 && errno != EINTR) {
            m_Log.Event("error").Str("what", "poll").Str("detail", std::strerror(errno));
            return 1;
        }
        std::size_t k = 0;
        if (fds[k++].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(m_nSignalFd, &info, sizeof info) == sizeof info) {
                // Only two signals are in the set, so anything but SIGINT is SIGTERM.
                m_Log.Event("stop").Str("signal", info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM");
                return 0;
            }
        }
        // The descriptor test comes first so that k advances only if the entry was added. With
        // discovery off, fds[1] is the listener and k must still be 1 when the next test reads it.
        if (m_nDiscoveryFd >= 0 && (fds[k++].revents & POLLIN)) {
            OnDatagram();
        }
        if (m_nListenFd >= 0 && (fds[k++].revents & POLLIN)) {
            OnAccept();
        }
        // Connections accepted just now are not in fds yet; walk only those polled.
        std::size_t i = nFirstConn;
        // Taken after OnAccept, so it is not earlier than the nLastMs of a connection accepted in
        // this pass.
        std::int64_t nNow = NowMs();
        // i and it move in step, one entry for each connection. An erased connection still uses up
        // its entry, so ++i runs whether the connection stays or goes.
        for (auto it = m_Connections.begin(); it != m_Connections.end() && i < fds.size(); ++i) {
            bool bKeep = true;
            // POLLHUP and POLLERR are reported without being asked for. They go to the reader too,
            // whose recv then returns the end of the stream or the error and closes the
            // connection.
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                bKeep = OnConnectionData(*it);
            } else if (nNow - it->nLastMs > kIdleMs) {
                CloseConnection(*it, "idle", false);
                bKeep = false;
            }
            it = bKeep ? std::next(it) : m_Connections.erase(it);
        }
    }
}

// Handles one datagram for each pass; further ones keep the socket readable, and poll returns at
// once for them. LogSearch decides whether the bytes are a search, and without a request nothing
// is answered.
void CSimServer::OnDatagram() {
    std::array<std::uint8_t, 2048> buffer{};
    sockaddr_in from{};
    // CMSG_FIRSTHDR reads this buffer as a cmsghdr, so a plain char array needs the alignment
    // spelled out.
    alignas(cmsghdr) char control[256];
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(m_nDiscoveryFd, &msg, 0);
    if (n < 0) {
        return;
    }
    // Stays "?" if the kernel supplied no packet info.
    std::string strTo = "?";
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            Ipv4 dst{};
            std::memcpy(dst.data(), &info.ipi_addr.s_addr, 4);
            strTo = FormatIpv4(dst);
        }
    }
    // A datagram longer than the buffer is cut to 2048 bytes by recvmsg.
    ByteSpan payload(buffer.data(), std::min(static_cast<std::size_t>(n), buffer.size()));
    auto req = LogSearch(m_Log, payload, Endpoint(from), strTo);
    if (!req) {
        return;
    }
    // Replies go to the group at the port the search came from (3915 from the program).
    std::uint16_t wPort = ntohs(from.sin_port);
    // Port 0 cannot be sent to, so the usual source port of searches takes its place.
    if (wPort == 0) {
        wPort = kSearchSourcePort;
    }
    int nCopies = (m_Options.nFaults & kFaultFlood) ? m_Options.nFloodCount : 1;
    // With a crowd the single tester is not asked at all, so it does not appear as an extra reply.
    if (m_pCrowd != nullptr) {
        SendCrowdReplies(m_pCrowd->OnSearch(*req), wPort, nCopies);
    } else if (auto reply = m_Tester.OnSearch(*req)) {
        SendOwnReply(*reply, wPort, nCopies);
    }
}

// Sends the same payload nCopies times and logs one line for the lot. The first failing send ends
// the loop, so "count" may be below nCopies and "error" then gives the cause.
void CSimServer::SendOwnReply(const SSimReply& reply, std::uint16_t wPort, int nCopies) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(wPort);
    std::memcpy(&to.sin_addr.s_addr, kSearchGroup.data(), 4);
    int nSent = 0;
    std::string strError;
    for (int i = 0; i < nCopies; ++i) {
        if (sendto(m_nDiscoveryFd, reply.payload.data(), reply.payload.size(), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
            strError = std::strerror(errno);
            break;
        }
        ++nSent;
    }
    // Held in a variable so that the error field can still be added below.
    auto line = m_Log.Event("reply");
    line.Str("to", Endpoint(to))
        .Ip("ip", reply.ip)
        .MacAddr("mac", reply.mac)
        .Int("count", nSent)
        .Int("len", static_cast<std::int64_t>(reply.payload.size()))
        .Hex("bytes", reply.payload);
    if (!strError.empty()) {
        line.Str("error", strError);
    }
}

// Sends every crowd reply as a raw frame of its own and repeats the whole round nCopies times: 100
// testers with 50 copies make 5000 frames. The first frame that cannot be sent ends everything,
// and one log line covers the burst.
void CSimServer::SendCrowdReplies(const std::vector<SSimReply>& replies, std::uint16_t wPort,
                                  int nCopies) {
    // Nothing is logged without replies, and replies.front() below relies on there being at least
    // one.
    if (replies.empty()) {
        return;
    }
    int nSent = 0;
    std::string strError;
    for (int copy = 0; copy < nCopies && strError.empty(); ++copy) {
        for (const auto& reply : replies) {
            SUdpFrame frame;
            // No kernel stack fills in the Ethernet header here, so the group's MAC has to be
            // derived from its address.
            frame.dstMac = MulticastMac(kSearchGroup);
            frame.srcMac = reply.mac;
            frame.srcIp = reply.ip;
            frame.dstIp = kSearchGroup;
            // The same source port that the tester's own replies have through the bound discovery
            // socket.
            frame.wSrcPort = kSearchPort;
            frame.wDstPort = wPort;
            frame.wIpId = m_wIpId++;
            frame.nTtl = 1;
            frame.payload = reply.payload;
            Bytes raw = EncodeUdpFrame(frame);
            // A burst of thousands can fill the queue for a moment: retry briefly, then give up.
            bool bSent = false;
            // At most 50 tries with 2 ms after each failure, so a full queue holds up a frame for
            // about 100 ms. Other errors would not pass by waiting and end the retries at once.
            for (int attempt = 0; attempt < 50 && !bSent; ++attempt) {
                bSent = send(m_nCrowdFd, raw.data(), raw.size(), 0) >= 0;
                if (!bSent && errno != ENOBUFS && errno != EAGAIN) {
                    break;
                }
                if (!bSent) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            if (!bSent) {
                strError = std::strerror(errno);
                break;
            }
            ++nSent;
        }
    }
    auto line = m_Log.Event("reply");
    line.Str("to", FormatIpv4(kSearchGroup) + ":" + std::to_string(wPort))
        .Int("crowd", static_cast<std::int64_t>(replies.size()))
        .Int("count", nSent)
        .Int("len", static_cast<std::int64_t>(replies.front().payload.size()));
    if (!strError.empty()) {
        line.Str("error", strError);
    }
}

// Takes one connection for each pass; others waiting in the backlog keep the listener readable for
// the next poll.
void CSimServer::OnAccept() {
    sockaddr_in peer{};
    socklen_t nLength = sizeof peer;
    int fd = accept4(m_nListenFd, reinterpret_cast<sockaddr*>(&peer), &nLength, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    std::string strPeer = Endpoint(peer);
    // Accepted first and then closed, because a connection left in the backlog would keep the
    // listener readable and make poll return at once again and again.
    if (m_Connections.size() >= kMaxConnections) {
        m_Log.Event("close").Str("peer", strPeer).Str("reason", "too many connections");
        close(fd);
        return;
    }
    // Reads happen only when poll says so; a send waits at most this long for a slow reader.
    timeval timeout{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    m_Log.Event("conn").Str("peer", strPeer);
    SConnection conn;
    conn.fd = fd;
    conn.strPeer = strPeer;
    // Starts the idle time at the accept, so a peer that never sends anything is dropped as well.
    conn.nLastMs = NowMs();
    m_Connections.push_back(std::move(conn));
}

// Reads once and answers every frame that is complete by then. False means that CloseConnection
// has already run and Run must erase the entry; true keeps it.
bool CSimServer::OnConnectionData(SConnection& conn) {
    std::array<std::uint8_t, 4096> buffer{};
    // The accepted socket itself is blocking so that sends can wait for their timeout; this flag
    // keeps the read from blocking.
    ssize_t n = recv(conn.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return true;
    }
    if (n <= 0) {
        CloseConnection(conn, n == 0 ? "peer closed" : "peer reset", false);
        return false;
    }
    conn.nLastMs = NowMs();
    conn.parser.Feed(ByteSpan(buffer.data(), static_cast<std::size_t>(n)));
    // One read may hold several frames or only part of one. Next hands out frames while it can,
    // and the remainder stays in the parser until more bytes arrive.
    while (auto frame = conn.parser.Next()) {
        SChannelOutcome outcome = m_Tester.OnChannelFrame(*frame, conn.strPeer);
        // The sequence number runs on across all connections, so it is different for each frame
        // until it wraps.
        SFaultedAnswer out = ApplyFaults(m_Options.nFaults, outcome, m_nFrameSeq++);
        // Decides only about the log line; the bytes in out are sent either way. The flood bit is
        // masked out because it concerns searches. A reset counts even where the tester gave no
        // answer.
        bool bFaulted = (m_Options.nFaults & ~kFaultFlood) != 0 && (outcome.bAnswer || out.bReset);
        if (bFaulted) {
            m_Log.Event("fault")
                .Str("peer", conn.strPeer)
                .Str("code", CodeText((*frame)[0]))
                .Str("modes", FaultNames(m_Options.nFaults & ~kFaultFlood))
                .Int("sent", static_cast<std::int64_t>(out.bytes.size()))
                .Bool("reset", out.bReset)
                .Hex("bytes", out.bytes);
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
        // would end the whole simulator.
        if (!out.bytes.empty() &&
            send(conn.fd, out.bytes.data(), out.bytes.size(), MSG_NOSIGNAL) < 0) {
            CloseConnection(conn, "send failed", false);
            return false;
        }
        // Comes after the send, so the peer is sent the part of the answer that the fault left
        // before the connection is reset.
        if (out.bReset) {
            CloseConnection(conn, "fault reset", true);
            return false;
        }
    }
    // Next gives nothing both for an incomplete frame and for an unknown code; the state tells
    // them apart. Only the second ends the connection.
    if (conn.parser.State() == CChannelParser::EState::kUnknownCode) {
        m_Log.Event("bad")
            .Str("what", "stream")
            .Str("peer", conn.strPeer)
            .Str("code", CodeText(conn.parser.PendingBytes()[0]))
            .Int("len", static_cast<std::int64_t>(conn.parser.Pending()))
            .Hex("bytes", conn.parser.PendingBytes().first(
                              std::min<std::size_t>(conn.parser.Pending(), 1024)));
        // Frames carry no length of their own: after an unknown code nothing lines up again.
        CloseConnection(conn, "unknown code", false);
        return false;
    }
    return true;
}

// Logs the end and closes the socket but leaves the entry in m_Connections, since Run is iterating
// over that list and erases it itself. The descriptor becomes -1, so the destructor does not close
// it again.
void CSimServer::CloseConnection(SConnection& conn, const char* szReason, bool bReset) {
    auto line = m_Log.Event("close");
    line.Str("peer", conn.strPeer).Str("reason", szReason);
    // Asks for kOk because after an unknown code the pending bytes are already in the "bad" line.
    if (conn.parser.State() == CChannelParser::EState::kOk && conn.parser.Pending() > 0) {
        // Half a frame left when the peer went away.
        line.Int("pending", static_cast<std::int64_t>(conn.parser.Pending()))
            .Hex("bytes", conn.parser.PendingBytes());
    }
    if (bReset) {
        linger reset{1, 0};  // close with RST instead of FIN
        setsockopt(conn.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    CloseFd(conn.fd);
}

}  // namespace tsim
