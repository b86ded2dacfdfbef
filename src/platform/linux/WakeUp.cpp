#include "platform/WakeUp.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/Clock.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// An eventfd: readable while its counter is above zero, so a raise is never lost between a
// caller's check of its flag and its wait.
CWakeUp::CWakeUp() : m_nHandle(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CWakeUp::~CWakeUp() {
    if (m_nHandle >= 0)
        close(static_cast<int>(m_nHandle));
}

void CWakeUp::Raise() {
    if (m_nHandle < 0)
        return;
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is raised already.
    while (write(static_cast<int>(m_nHandle), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CWakeUp::Clear() {
    if (m_nHandle < 0)
        return;
    std::uint64_t count = 0;
    while (read(static_cast<int>(m_nHandle), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

CWakeUp::WaitResult CWakeUp::Wait(NativeSocket fd, WaitFor what, int timeoutMs) const {
    if (m_nHandle < 0)
        timeoutMs = timeoutMs < 0 ? kFallbackSliceMs : std::min(timeoutMs, kFallbackSliceMs);
    const bool bLimited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const short events = what == WaitFor::Writable ? POLLOUT : POLLIN;
    pollfd fds[2] = {{static_cast<int>(m_nHandle), POLLIN, 0},
                     {fd < 0 ? -1 : static_cast<int>(fd), events, 0}};
    // A negative descriptor is ignored by poll; the wake-up comes first so that it wins.
    for (;;) {
        const int rc = poll(fds, 2, bLimited ? MsUntil(deadline) : -1);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return WaitResult::Error;
        }
        if (rc == 0)
            return WaitResult::Timeout;
        if (fds[0].revents != 0)
            return WaitResult::Woken;
        return WaitResult::Ready;
    }
}

}  // namespace platform
