/*
 * A TCP client over one nonblocking IPv4 socket, where waits are bounded by a deadline instead of
 * by the socket itself. Connect opens the descriptor that the other methods share, and Close gives
 * it up. Send and Receive try the transfer first and wait in PollUntil only when the kernel has no
 * room or no data, so a raised cancel ends a wait but not a transfer that can go on at once.
 */
#include "platform/Socket.h"

#include "platform/Clock.h"
#include "platform/WakeUp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A reset close drops whatever the peer has not acknowledged yet; give that data this long.
constexpr int kDrainBeforeResetMs = 250;
constexpr int kDrainPollMs = 5;

// The descriptor held in the shared header's socket type.
int AsFd(NativeSocket fd) {
    return static_cast<int>(fd);
}

// poll() for one descriptor until the deadline, riding over signals: > 0 ready, 0 at the
// deadline, < 0 on an error. A raised cancel ends the wait as the deadline would.
int PollUntil(int fd, short events, Clock::time_point deadline, short* pRevents,
              const CWakeUp* pCancel = nullptr) {
    // This path leaves *pRevents untouched, so callers that pass a cancel must go by the return
    // value.
    if (pCancel) {
        const CWakeUp::WaitFor what =
            events == POLLOUT ? CWakeUp::WaitFor::Writable : CWakeUp::WaitFor::Readable;
        for (;;) {
            switch (pCancel->Wait(fd, what, MsUntil(deadline))) {
                case CWakeUp::WaitResult::Ready:
                    return 1;
                case CWakeUp::WaitResult::Woken:
                    return 0;
                case CWakeUp::WaitResult::Error:
                    return -1;
                case CWakeUp::WaitResult::Timeout:
                    // A wake-up without its own descriptor waits in short slices.
                    if (MsUntil(deadline) == 0)
                        return 0;
                    break;
            }
        }
    }
    for (;;) {
        pollfd pfd{fd, events, 0};
        // The time left is worked out again on each round, so signals cannot stretch the wait.
        int rc = poll(&pfd, 1, MsUntil(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (pRevents)
            *pRevents = pfd.revents;
        return rc;
    }
}

}  // namespace

CTcpClient::~CTcpClient() {
    Close();
}

// The old connection is closed before the address is checked, so a failed call leaves the object
// unconnected. The deadline starts after that close, whose drain is not counted in timeoutMs.
bool CTcpClient::Connect(const std::string& address, std::uint16_t port, unsigned timeoutMs,
                         bool resetOnClose) {
    Close();
    std::uint8_t octets[4];
    // 0.0.0.0/8 names this host's own network (RFC 1122 3.2.1.3), never a peer: Linux would
    // connect 0.0.0.0 to the local host.
    if (!ParseIpv4(address, octets) || octets[0] == 0)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // Each frame goes out as it is handed over; the tester reads frame by frame.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (resetOnClose) {
        // Linger on with zero seconds makes close() send a reset and drop unsent data.
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    }

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    // The octets are in network order already, so they are copied without a byte swap.
    std::memcpy(&sa.sin_addr.s_addr, octets, 4);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int rc = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
    // An interrupted connect goes on in the background, so EINTR is waited out like EINPROGRESS.
    if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
        close(fd);
        return false;
    }
    if (rc != 0) {
        short revents = 0;
        if (PollUntil(fd, POLLOUT, deadline, &revents, m_pCancel) <= 0) {
            close(fd);
            return false;
        }
        // Writable also means "failed": the outcome is in SO_ERROR.
        int err = 0;
        socklen_t len = sizeof(err);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return false;
        }
    }
    // The member takes the descriptor only on success; until here each failure path closes fd
    // itself.
    m_nFd = fd;
    m_bResetOnClose = resetOnClose;
    return true;
}

// poll() counts in whole milliseconds, too coarse for this limit, so the socket is looked at
// without waiting and the thread sleeps 20 microseconds between looks. The cancel is not consulted
// here.
bool CTcpClient::WaitWritable(unsigned timeoutUs) const {
    if (m_nFd < 0)
        return false;
    auto deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
    short revents = 0;
    for (;;) {
        pollfd pfd{static_cast<int>(AsFd(m_nFd)), POLLOUT, 0};
        int rc = poll(&pfd, 1, 0);
        if (rc < 0 && errno == EINTR)
            continue;
        revents = pfd.revents;
        // The clock is checked after the look, so a timeout of 0 still gets one answer.
        if (rc != 0 || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return (revents & POLLOUT) && !(revents & (POLLERR | POLLHUP | POLLNVAL));
}

// Returns the bytes the kernel took, which can be fewer than asked: if 60 of 100 fit before the
// deadline, the result is 60. It is -1 when none of a non-empty span went out, and also for a null
// data pointer.
int CTcpClient::Send(std::span<const std::uint8_t> data, unsigned timeoutMs) {
    if (m_nFd < 0 || data.data() == nullptr)
        return -1;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here instead of a SIGPIPE that could end
        // the process.
        ssize_t n =
            send(AsFd(m_nFd), data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return sent > 0 ? static_cast<int>(sent) : -1;
        short revents = 0;
        if (PollUntil(AsFd(m_nFd), POLLOUT, deadline, &revents, m_pCancel) <= 0)
            break;
    }
    if (sent == 0 && !data.empty())
        return -1;
    return static_cast<int>(sent);
}

// Tries to fill the whole buffer, and the status stays Data only if that succeeds. Bytes can come
// with another status too: 6 of 10 bytes by the deadline give 6 and Timeout, so the count matters
// whatever the status says. A raised cancel is reported as Timeout as well.
std::size_t CTcpClient::Receive(std::span<std::uint8_t> buffer, unsigned timeoutMs,
                                RecvStatus* pStatus) {
    RecvStatus status = RecvStatus::Data;
    std::size_t got = 0;
    if (m_nFd < 0) {
        status = RecvStatus::Error;
    } else {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got < buffer.size()) {
            ssize_t n = recv(AsFd(m_nFd), buffer.data() + got, buffer.size() - got, MSG_DONTWAIT);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                continue;
            }
            if (n == 0) {
                status = RecvStatus::Closed;
                break;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                status = RecvStatus::Error;
                break;
            }
            short revents = 0;
            if (PollUntil(AsFd(m_nFd), POLLIN, deadline, &revents, m_pCancel) <= 0) {
                status = RecvStatus::Timeout;
                break;
            }
        }
    }
    if (pStatus)
        *pStatus = status;
    return got;
}

// Empties the receive buffer without waiting. True means the connection is still open with nothing
// left to read; false means no socket, the peer's end of data or an error.
bool CTcpClient::DiscardPending() {
    if (m_nFd < 0)
        return false;
    std::uint8_t scratch[512];
    for (;;) {
        ssize_t n = recv(AsFd(m_nFd), scratch, sizeof(scratch), MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Does nothing on a closed object, so Connect and the destructor can call it freely. With a reset
// close it may block for about 250 ms, in up to 50 sleeps of 5 ms.
void CTcpClient::Close() {
    if (m_nFd < 0)
        return;
    if (m_bResetOnClose) {
        // Data still unacknowledged would be thrown away by the reset.
        for (int waited = 0; waited < kDrainBeforeResetMs; waited += kDrainPollMs) {
            int pending = 0;
            // TIOCOUTQ counts the bytes sent or queued that the peer has not acknowledged; the
            // wait ends early once there are none.
            if (ioctl(AsFd(m_nFd), TIOCOUTQ, &pending) != 0 || pending <= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kDrainPollMs));
        }
    }
    close(static_cast<int>(AsFd(m_nFd)));
    m_nFd = -1;
    m_bResetOnClose = false;
}

}  // namespace platform
