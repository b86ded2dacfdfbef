#include "LoopbackSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/Winsock.h"
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport::loopback {

#ifdef _WIN32

namespace {

using SysSocket = SOCKET;
using SysLength = int;
using SysPollFd = WSAPOLLFD;
constexpr int kNoSignal = 0;
constexpr SysSocket kInvalid = INVALID_SOCKET;

SysSocket Sys(Socket s) {
    return static_cast<SysSocket>(s);
}

SysSocket NewStreamSocket() {
    // Winsock must be started before the first socket of the process.
    if (!platform::StartWinsock())
        return kInvalid;
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}

void SetReuseAddress(SysSocket) {
    // On Windows the option would let this socket share a port that another one uses.
}

SysSocket AcceptSys(SysSocket listener) {
    return accept(listener, nullptr, nullptr);
}

int PollSys(SysPollFd* fds, std::size_t count, int timeoutMs) {
    return WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}

void CloseSys(SysSocket s) {
    closesocket(s);
}

#else

namespace {

using SysSocket = int;
using SysLength = socklen_t;
using SysPollFd = pollfd;
constexpr int kNoSignal = MSG_NOSIGNAL;
constexpr SysSocket kInvalid = -1;

SysSocket Sys(Socket s) {
    return static_cast<SysSocket>(s);
}

SysSocket NewStreamSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void SetReuseAddress(SysSocket s) {
    // A fixed port can be listened on again while connections of its last use wait out TIME_WAIT.
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
}

SysSocket AcceptSys(SysSocket listener) {
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

int PollSys(SysPollFd* fds, std::size_t count, int timeoutMs) {
    return poll(fds, count, timeoutMs);
}

void CloseSys(SysSocket s) {
    close(s);
}

#endif

Socket Wrap(SysSocket s) {
    return s == kInvalid ? kNoSocket : static_cast<Socket>(s);
}

}  // namespace

Socket Listen(const char* address, std::uint16_t port, int receiveBuffer) {
    SysSocket s = NewStreamSocket();
    if (s == kInvalid)
        return kNoSocket;
    SetReuseAddress(s);
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                   sizeof(receiveBuffer));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
        bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(s, 8) != 0) {
        CloseSys(s);
        return kNoSocket;
    }
    return Wrap(s);
}

std::uint16_t LocalPort(Socket s) {
    sockaddr_in sa{};
    SysLength length = sizeof(sa);
    if (s == kNoSocket || getsockname(Sys(s), reinterpret_cast<sockaddr*>(&sa), &length) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

Socket Accept(Socket listener) {
    return Wrap(AcceptSys(Sys(listener)));
}

std::vector<bool> WaitReadable(const std::vector<Socket>& sockets, int timeoutMs) {
    std::vector<SysPollFd> fds;
    for (Socket s : sockets)
        fds.push_back({Sys(s), POLLIN, 0});
    std::vector<bool> ready(sockets.size(), false);
    if (PollSys(fds.data(), fds.size(), timeoutMs) <= 0)
        return ready;
    for (std::size_t i = 0; i < fds.size(); ++i)
        ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return ready;
}

long Receive(Socket s, std::uint8_t* buffer, std::size_t size) {
    return recv(Sys(s), reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
}

long Send(Socket s, const std::uint8_t* data, std::size_t size) {
    return send(Sys(s), reinterpret_cast<const char*>(data), static_cast<int>(size), kNoSignal);
}

void Close(Socket s) {
    if (s != kNoSocket)
        CloseSys(Sys(s));
}

void Reset(Socket s) {
    if (s == kNoSocket)
        return;
    linger lg{};
    lg.l_onoff = 1;
    lg.l_linger = 0;
    setsockopt(Sys(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof(lg));
    CloseSys(Sys(s));
}

std::uint16_t UnusedPort() {
    SysSocket s = NewStreamSocket();
    if (s == kInvalid)
        return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    const std::uint16_t port = LocalPort(Wrap(s));
    CloseSys(s);
    return port;
}

}  // namespace testsupport::loopback
