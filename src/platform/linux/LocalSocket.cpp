/*
 * Stream sockets between processes of one user, with the private folder that holds the socket
 * file. A server calls Listen and then Accept for each client, while a client calls ConnectLocal;
 * both sides get a CLocalConnection that owns a non-blocking descriptor. Its transfers alternate
 * between poll and recv or send, under one deadline for the whole call. Listen also uses
 * ConnectLocal, to tell a running server from a leftover socket file. Listen doesn't check the
 * folder, so EnsurePrivateFolder belongs before it.
 */
#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "platform/FileSystem.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 4;
constexpr std::size_t kReadChunk = 512;

// The descriptor held in the shared headers' handle type.
int AsFd(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// poll() for one descriptor until the deadline, riding over signals: >0 ready, 0 deadline, <0
// error.
int PollUntil(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd pfd{fd, events, 0};
        // The remaining time is worked out anew on each pass, so repeated signals can't stretch
        // the wait.
        int rc = poll(&pfd, 1, MsUntil(deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        return rc;
    }
}

// The memset also supplies the terminator, as memcpy copies only the characters. With Linux's
// 108-byte sun_path, a path of 107 bytes fits and one of 108 is refused.
bool FillAddress(const std::string& path, sockaddr_un* pAddr) {
    std::memset(pAddr, 0, sizeof(*pAddr));
    pAddr->sun_family = AF_UNIX;
    // The path must fit with its terminator; a cut path would name another file.
    if (path.empty() || path.size() >= sizeof(pAddr->sun_path))
        return false;
    std::memcpy(pAddr->sun_path, path.data(), path.size());
    return true;
}

// Reads the flags first, so that adding O_NONBLOCK keeps the ones already set.
void SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

bool CheckFolder(const struct stat& st, const std::string& path, std::string* pError) {
    if (!S_ISDIR(st.st_mode)) {
        *pError = path + " is not a folder";
        return false;
    }
    if (st.st_uid != geteuid()) {
        *pError = path + " belongs to another user";
        return false;
    }
    // Group and others must have no bits and the owner all three: 0750 fails the first test, 0500
    // the second.
    if ((st.st_mode & 077) != 0 || (st.st_mode & S_IRWXU) != S_IRWXU) {
        *pError = path + " is not private (mode must be 0700)";
        return false;
    }
    return true;
}

}  // namespace

// Only an absolute XDG_RUNTIME_DIR counts; unset, empty or relative falls back to /tmp. There the
// user id keeps users apart: name "x" for user 1000 gives "/tmp/x-1000".
std::string PrivateRuntimeFolder(const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string base = runtime;
        while (base.size() > 1 && base.back() == '/')
            base.pop_back();
        return base + "/" + name;
    }
    return "/tmp/" + name + "-" + std::to_string(geteuid());
}

bool RuntimeFolderExists(const std::string& path) {
    return PathExists(path);
}

// lstat doesn't follow links, so a symbolic link is refused even when it leads to a good folder. A
// null pError is allowed; the message then goes to a local string.
bool IsPrivateFolder(const std::string& path, std::string* pError) {
    std::string ignored;
    std::string& error = pError ? *pError : ignored;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return CheckFolder(st, path, &error);
}

bool EnsurePrivateFolder(const std::string& path, std::string* pError) {
    std::string ignored;
    std::string& error = pError ? *pError : ignored;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        // Only a missing path is created. EEXIST from mkdir means another process made it since
        // the lstat, which is fine because the check below decides either way.
        if (errno != ENOENT || (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
    }
    // Checked again after the creation: someone may have put something there first.
    return IsPrivateFolder(path, &error);
}

// Takes over the descriptor, which the destructor closes; a negative handle means there is none.
CLocalConnection::CLocalConnection(std::intptr_t handle) : m_nHandle(handle) {}

CLocalConnection::~CLocalConnection() {
    if (m_nHandle >= 0)
        close(AsFd(m_nHandle));
}

// The kernel supplies these credentials, so the peer can't claim another user id. A failed query
// counts as a different user.
bool CLocalConnection::PeerIsSameUser() const {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(AsFd(m_nHandle), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
        len != sizeof(cred))
        return false;
    return cred.uid == geteuid();
}

// Reads up to the first newline, which is not stored. Bytes that arrive behind it in the same
// chunk are dropped: "a\nb" gives "a", and a later call won't see "b". So a peer should send one
// line and then wait. After any status but Line, pLine may hold the part that fitted.
CLocalConnection::ReadStatus CLocalConnection::ReadLine(std::string* pLine, std::size_t maxBytes,
                                                        unsigned timeoutMs) {
    pLine->clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[kReadChunk];
    for (;;) {
        int rc = PollUntil(AsFd(m_nHandle), POLLIN, deadline);
        if (rc == 0)
            return ReadStatus::Timeout;
        if (rc < 0)
            return ReadStatus::Error;
        ssize_t n = recv(AsFd(m_nHandle), buf, sizeof(buf), 0);
        if (n < 0) {
            // Readiness is only a hint: the data may be gone by the time of recv. Polling again
            // keeps the same deadline.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return ReadStatus::Error;
        }
        if (n == 0)
            return ReadStatus::Closed;
        const char* end =
            static_cast<const char*>(std::memchr(buf, '\n', static_cast<std::size_t>(n)));
        std::size_t take = end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(n);
        // The limit doesn't count the newline: with maxBytes 5, "hello\n" passes and "hello!\n" is
        // TooLong.
        if (pLine->size() + take > maxBytes)
            return ReadStatus::TooLong;
        pLine->append(buf, take);
        if (end)
            return ReadStatus::Line;
    }
}

// Succeeds only when the peer ends its stream by closing or by ShutdownWrite; without that, even
// complete text ends in a timeout. Exactly maxBytes bytes are still accepted.
bool CLocalConnection::ReadToEnd(std::string* pText, std::size_t maxBytes, unsigned timeoutMs) {
    pText->clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[kReadChunk];
    for (;;) {
        int rc = PollUntil(AsFd(m_nHandle), POLLIN, deadline);
        if (rc <= 0)
            return false;
        ssize_t n = recv(AsFd(m_nHandle), buf, sizeof(buf), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        if (pText->size() + static_cast<std::size_t>(n) > maxBytes)
            return false;
        pText->append(buf, static_cast<std::size_t>(n));
    }
}

// send may take only part of the text, so sent marks where the next round goes on. Empty text
// succeeds without touching the socket.
bool CLocalConnection::WriteAll(const std::string& text, unsigned timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    while (sent < text.size()) {
        int rc = PollUntil(AsFd(m_nHandle), POLLOUT, deadline);
        if (rc <= 0)
            return false;
        // Without MSG_NOSIGNAL, writing to a peer that has gone raises SIGPIPE, which by default
        // ends the process. Here it becomes an ordinary error.
        ssize_t n = send(AsFd(m_nHandle), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the peer its end of stream, which ReadToEnd waits for, while this side can still read the
// answer.
void CLocalConnection::ShutdownWrite() {
    shutdown(AsFd(m_nHandle), SHUT_WR);
}

void CLocalConnection::ShutdownRead() {
    shutdown(AsFd(m_nHandle), SHUT_RD);
}

CLocalServer::~CLocalServer() {
    Close();
}

bool CLocalServer::Listen(const std::string& path, std::string* pError) {
    std::string ignored;
    std::string& error = pError ? *pError : ignored;
    Close();
    m_WakeUp.Clear();
    sockaddr_un addr{};
    if (!FillAddress(path, &addr)) {
        error = "socket path too long: " + path;
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        // Anything but a socket is left alone, so a wrong path can't cost the user a file.
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        // An accepted connect proves a live server. The probe connection is dropped at once, so
        // that server sees a client that leaves without sending anything.
        if (ConnectLocal(path, 200)) {
            error = "another instance answers on " + path;
            return false;
        }
        unlink(path.c_str());  // left behind by a process that is gone
    }

    // The listener is non-blocking because a client can vanish between the readiness report and
    // accept4, which would otherwise block past the timeout.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        error = path + ": " + std::strerror(errno);
        // No unlink here: bind failed, so whatever is at the path is not ours.
        close(fd);
        return false;
    }
    // The folder is private already; the socket itself is for the owner only as well.
    if (chmod(path.c_str(), 0600) != 0 || listen(fd, kListenBacklog) != 0 ||
        lstat(path.c_str(), &st) != 0) {
        // The message is built first, since unlink and close may overwrite errno.
        error = path + ": " + std::strerror(errno);
        unlink(path.c_str());
        close(fd);
        return false;
    }
    m_nHandle = fd;
    m_strPath = path;
    m_nInode = static_cast<unsigned long>(st.st_ino);
    return true;
}

// Null covers a closed server, a timeout, a wake-up and a failed accept alike, so the caller can't
// tell them apart from the result.
std::unique_ptr<CLocalConnection> CLocalServer::Accept(unsigned timeoutMs) {
    if (m_nHandle < 0)
        return nullptr;
    int waitMs = -1;
    // Capped at 2^30 ms, about 12 days, so that the cast to int can't turn a huge timeout
    // negative.
    if (timeoutMs != kWaitForever)
        waitMs = static_cast<int>(std::min<unsigned>(timeoutMs, 1u << 30));
    if (m_WakeUp.WaitReadable(AsFd(m_nHandle), waitMs) != CWakeUp::WaitResult::Ready)
        return nullptr;
    int fd = accept4(AsFd(m_nHandle), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return nullptr;
    return std::make_unique<CLocalConnection>(fd);
}

void CLocalServer::Close() {
    if (m_nHandle < 0)
        return;
    // Only our own socket goes: a successor may already listen at the same path.
    struct stat st {};
    // Compared while the descriptor is still open: that keeps the inode in use, so its number
    // can't have passed to a newer file.
    if (lstat(m_strPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
        static_cast<unsigned long>(st.st_ino) == m_nInode)
        unlink(m_strPath.c_str());
    close(AsFd(m_nHandle));
    m_nHandle = -1;
    m_strPath.clear();
    m_nInode = 0;
}

std::unique_ptr<CLocalConnection> ConnectLocal(const std::string& path, unsigned timeoutMs) {
    sockaddr_un addr{};
    if (!FillAddress(path, &addr))
        return nullptr;
    // Left blocking for the connect: a non-blocking one would fail at once on a full queue instead
    // of waiting.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    // A local connect only waits when the server's queue is full; the send timeout bounds it.
    timeval tv{};
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return nullptr;
    }
    // Only now non-blocking, as the poll loops of CLocalConnection need it.
    SetNonBlocking(fd);
    return std::make_unique<CLocalConnection>(fd);
}

}  // namespace platform
