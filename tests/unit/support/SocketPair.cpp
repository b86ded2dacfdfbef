/*
 * Connects two stream sockets and lets a test put one byte, or as many as fit, on the way to the
 * read end. On Windows the constructor joins two TCP sockets through a short-lived loopback
 * listener; elsewhere one socketpair call does it. A failed step leaves at least one end at -1, so
 * a test checks IsOpen before it uses the ends.
 */
#include "SocketPair.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace testsupport {

namespace {

// Enough to fill the largest send and receive buffers a system gives a socket.
constexpr int kFillChunk = 64 * 1024;
// 1024 chunks of 64 KiB cap a fill at 64 MiB, so a socket that keeps accepting data ends the loop
// with false.
constexpr int kMaxFillChunks = 1024;

}  // namespace

#ifdef _WIN32

namespace {

void CloseSocket(platform::NativeSocket s) {
    if (s >= 0)
        closesocket(static_cast<SOCKET>(s));
}

}  // namespace

CSocketPair::CSocketPair() {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The port stays 0, so bind picks a free one; getsockname then writes it into sa, which
    // connect uses below.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(sa);
    if (listener == INVALID_SOCKET || bind(listener, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        if (listener != INVALID_SOCKET)
            closesocket(listener);
        return;
    }
    SOCKET writer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // One thread can connect before it accepts, because the listener's backlog completes the
    // connection.
    if (writer != INVALID_SOCKET && connect(writer, reinterpret_cast<sockaddr*>(&sa), len) == 0) {
        m_nWrite = static_cast<platform::NativeSocket>(writer);
        SOCKET reader = accept(listener, nullptr, nullptr);
        if (reader != INVALID_SOCKET)
            m_nRead = static_cast<platform::NativeSocket>(reader);
    } else if (writer != INVALID_SOCKET) {
        closesocket(writer);
    }
    closesocket(listener);
}

CSocketPair::~CSocketPair() {
    CloseSocket(m_nRead);
    CloseSocket(m_nWrite);
    WSACleanup();
}

bool CSocketPair::MakeReadable() {
    return send(static_cast<SOCKET>(m_nWrite), "x", 1, 0) == 1;
}

bool CSocketPair::FillWriteEnd() {
    const SOCKET s = static_cast<SOCKET>(m_nWrite);
    u_long nonBlocking = 1;
    // Nobody reads the other end, so a blocking send would hang here once the buffers are full.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0)
        return false;
    static const char chunk[kFillChunk] = {};
    for (int i = 0; i < kMaxFillChunks; ++i)
        if (send(s, chunk, sizeof(chunk), 0) == SOCKET_ERROR)
            return WSAGetLastError() == WSAEWOULDBLOCK;
    return false;
}

#else

CSocketPair::CSocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
        m_nRead = fds[0];
        m_nWrite = fds[1];
    }
}

CSocketPair::~CSocketPair() {
    if (m_nRead >= 0)
        close(static_cast<int>(m_nRead));
    if (m_nWrite >= 0)
        close(static_cast<int>(m_nWrite));
}

bool CSocketPair::MakeReadable() {
    return send(static_cast<int>(m_nWrite), "x", 1, MSG_NOSIGNAL) == 1;
}

bool CSocketPair::FillWriteEnd() {
    static const char chunk[kFillChunk] = {};
    // MSG_DONTWAIT covers just these sends. Only a would-block error means full; another error
    // returns false.
    for (int i = 0; i < kMaxFillChunks; ++i)
        if (send(static_cast<int>(m_nWrite), chunk, sizeof(chunk), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK;
    return false;
}

#endif

}  // namespace testsupport
