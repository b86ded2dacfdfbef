#include "platform/Socket.h"

// The TCP statistics (SIO_TCP_INFO) are declared for Windows 10 targets only; older systems
// refuse the call at run time, which Close handles.
#define NTDDI_VERSION 0x0A000003  // NTDDI_WIN10_RS2
#include <winsock2.h>

#include <mstcpip.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/Clock.h"
#include "platform/WakeUp.h"
#include "platform/win32/Winsock.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A reset close drops whatever the peer has not acknowledged yet; give that data this long.
constexpr int kDrainBeforeResetMs = 250;
constexpr int kDrainPollMs = 5;

SOCKET AsSocket(NativeSocket s) {
    return static_cast<SOCKET>(s);
}

// One select on the socket for at most timeoutUs: 1 ready (or failed: the next call tells), 0
// not, -1 on an error. A failed connect shows among the exceptions on Windows.
int SelectFor(SOCKET s, CWakeUp::WaitFor what, long long timeoutUs, bool* pFailed = nullptr) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(timeoutUs / 1000000), static_cast<long>(timeoutUs % 1000000)};
    const bool bWrite = what == CWakeUp::WaitFor::Writable;
    const int rc = select(0, bWrite ? nullptr : &ready, bWrite ? &ready : nullptr, &failed, &tv);
    if (rc == SOCKET_ERROR)
        return -1;
    if (pFailed)
        *pFailed = FD_ISSET(s, &failed) != 0;
    return rc > 0 ? 1 : 0;
}

// Waits for the socket until the deadline: > 0 ready, 0 at the deadline, < 0 on an error. A
// raised cancel ends the wait as the deadline would.
int WaitUntil(SOCKET s, CWakeUp::WaitFor what, Clock::time_point deadline, const CWakeUp* pCancel) {
    if (pCancel) {
        for (;;) {
            switch (pCancel->Wait(static_cast<NativeSocket>(s), what, MsUntil(deadline))) {
                case CWakeUp::WaitResult::Ready:
                    return 1;
                case CWakeUp::WaitResult::Woken:
                    return 0;
                case CWakeUp::WaitResult::Error:
                    return -1;
                case CWakeUp::WaitResult::Timeout:
                    // A wake-up without its own event waits in short slices.
                    if (MsUntil(deadline) == 0)
                        return 0;
                    break;
            }
        }
    }
    return SelectFor(s, what, static_cast<long long>(MsUntil(deadline)) * 1000);
}

bool WouldBlock() {
    return WSAGetLastError() == WSAEWOULDBLOCK;
}

}  // namespace

CTcpClient::~CTcpClient() {
    Close();
}

bool CTcpClient::Connect(const std::string& address, std::uint16_t port, unsigned timeoutMs,
                         bool resetOnClose) {
    Close();
    std::uint8_t octets[4];
    // 0.0.0.0/8 names this host's own network (RFC 1122 3.2.1.3), never a peer.
    if (!ParseIpv4(address, octets) || octets[0] == 0 || !StartWinsock())
        return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return false;
    // Programs this one starts do not inherit the connection.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        closesocket(s);
        return false;
    }
    // Each frame goes out as it is handed over; the tester reads frame by frame.
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
    if (resetOnClose) {
        linger lg{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof(lg));
    }

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    std::memcpy(&sa.sin_addr.s_addr, octets, 4);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
        if (!WouldBlock() || WaitUntil(s, CWakeUp::WaitFor::Writable, deadline, m_pCancel) <= 0) {
            closesocket(s);
            return false;
        }
        // Writable or failed: the outcome is in SO_ERROR.
        int err = 0;
        int len = sizeof(err);
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 ||
            err != 0 || SelectFor(s, CWakeUp::WaitFor::Writable, 0) <= 0) {
            closesocket(s);
            return false;
        }
    }
    m_nFd = static_cast<NativeSocket>(s);
    m_bResetOnClose = resetOnClose;
    return true;
}

bool CTcpClient::WaitWritable(unsigned timeoutUs) const {
    if (m_nFd < 0)
        return false;
    bool bFailed = false;
    return SelectFor(AsSocket(m_nFd), CWakeUp::WaitFor::Writable, timeoutUs, &bFailed) > 0 &&
           !bFailed;
}

int CTcpClient::Send(std::span<const std::uint8_t> data, unsigned timeoutMs) {
    if (m_nFd < 0 || data.data() == nullptr)
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    while (sent < data.size()) {
        const std::size_t left = std::min<std::size_t>(data.size() - sent, 1u << 30);
        const int n = send(AsSocket(m_nFd), reinterpret_cast<const char*>(data.data() + sent),
                           static_cast<int>(left), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == SOCKET_ERROR && !WouldBlock())
            return sent > 0 ? static_cast<int>(sent) : -1;
        if (WaitUntil(AsSocket(m_nFd), CWakeUp::WaitFor::Writable, deadline, m_pCancel) <= 0)
            break;
    }
    if (sent == 0 && !data.empty())
        return -1;
    return static_cast<int>(sent);
}

std::size_t CTcpClient::Receive(std::span<std::uint8_t> buffer, unsigned timeoutMs,
                                RecvStatus* pStatus) {
    RecvStatus status = RecvStatus::Data;
    std::size_t got = 0;
    if (m_nFd < 0) {
        status = RecvStatus::Error;
    } else {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got < buffer.size()) {
            const std::size_t left = std::min<std::size_t>(buffer.size() - got, 1u << 30);
            const int n = recv(AsSocket(m_nFd), reinterpret_cast<char*>(buffer.data() + got),
                               static_cast<int>(left), 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) {
                status = RecvStatus::Closed;
                break;
            }
            if (!WouldBlock()) {
                status = RecvStatus::Error;
                break;
            }
            if (WaitUntil(AsSocket(m_nFd), CWakeUp::WaitFor::Readable, deadline, m_pCancel) <= 0) {
                status = RecvStatus::Timeout;
                break;
            }
        }
    }
    if (pStatus)
        *pStatus = status;
    return got;
}

bool CTcpClient::DiscardPending() {
    if (m_nFd < 0)
        return false;
    char scratch[512];
    for (;;) {
        const int n = recv(AsSocket(m_nFd), scratch, sizeof(scratch), 0);
        if (n > 0)
            continue;
        if (n == 0)
            return false;
        return WouldBlock();
    }
}

void CTcpClient::Close() {
    if (m_nFd < 0)
        return;
    const SOCKET s = AsSocket(m_nFd);
    if (m_bResetOnClose) {
        // Data still unacknowledged would be thrown away by the reset. Systems without the TCP
        // statistics (before Windows 10 1703) close at once.
        for (int waited = 0; waited < kDrainBeforeResetMs; waited += kDrainPollMs) {
            DWORD version = 0;
            TCP_INFO_v0 info{};
            DWORD size = 0;
            if (WSAIoctl(s, SIO_TCP_INFO, &version, sizeof(version), &info, sizeof(info), &size,
                         nullptr, nullptr) != 0 ||
                info.BytesInFlight == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPollMs));
        }
    }
    closesocket(s);
    m_nFd = -1;
    m_bResetOnClose = false;
}

}  // namespace platform
