#include "platform/WakeUp.h"

// Winsock before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

DWORD MsLeft(Clock::time_point deadline) {
    return static_cast<DWORD>(MsUntil(deadline));
}

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Whether the socket is ready now, by a select that does not wait: 1 ready, 0 not, -1 error. A
// failed connect shows among the exceptions on Windows, not among the writable sockets.
int ReadyNow(SOCKET s, CWakeUp::WaitFor what) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval zero{0, 0};
    const bool bWrite = what == CWakeUp::WaitFor::Writable;
    const int rc = select(0, bWrite ? nullptr : &ready, bWrite ? &ready : nullptr, &failed, &zero);
    if (rc == SOCKET_ERROR)
        return -1;
    return rc > 0 ? 1 : 0;
}

}  // namespace

// A manual-reset event: raised stays raised for every waiter until Clear, so a raise is never
// lost between a caller's check of its flag and its wait.
CWakeUp::CWakeUp() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event)
        m_nHandle = reinterpret_cast<std::intptr_t>(event);
}

CWakeUp::~CWakeUp() {
    if (m_nHandle >= 0)
        CloseHandle(AsHandle(m_nHandle));
}

void CWakeUp::Raise() {
    if (m_nHandle >= 0)
        SetEvent(AsHandle(m_nHandle));
}

void CWakeUp::Clear() {
    if (m_nHandle >= 0)
        ResetEvent(AsHandle(m_nHandle));
}

CWakeUp::WaitResult CWakeUp::Wait(NativeSocket fd, WaitFor what, int timeoutMs) const {
    HANDLE wake = m_nHandle >= 0 ? AsHandle(m_nHandle) : nullptr;
    if (!wake)
        timeoutMs = timeoutMs < 0 ? kFallbackSliceMs : std::min(timeoutMs, kFallbackSliceMs);
    const bool bLimited = timeoutMs >= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (fd < 0) {
        if (!wake) {
            Sleep(static_cast<DWORD>(timeoutMs));
            return WaitResult::Timeout;
        }
        const DWORD rc = WaitForSingleObject(wake, bLimited ? MsLeft(deadline) : INFINITE);
        if (rc == WAIT_OBJECT_0)
            return WaitResult::Woken;
        return rc == WAIT_TIMEOUT ? WaitResult::Timeout : WaitResult::Error;
    }

    // The socket's one event selection is ours for the wait: one wait per socket at a time, as
    // every owner of a socket here has.
    const SOCKET s = static_cast<SOCKET>(fd);
    WSAEVENT ready = WSACreateEvent();
    if (ready == WSA_INVALID_EVENT)
        return WaitResult::Error;
    const long events = what == WaitFor::Writable ? FD_WRITE | FD_CONNECT | FD_CLOSE
                                                  : FD_READ | FD_ACCEPT | FD_OOB | FD_CLOSE;
    WaitResult result = WaitResult::Error;
    if (WSAEventSelect(s, ready, events) == 0) {
        HANDLE handles[2] = {wake, ready};
        const DWORD count = wake ? 2 : 1;
        HANDLE* pFirst = wake ? handles : handles + 1;
        for (;;) {
            // The wake-up wins over a ready socket.
            if (wake && WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) {
                result = WaitResult::Woken;
                break;
            }
            // The network events are edges: a socket that was ready before the selection (data
            // that came earlier, a peer that closed) is seen only by asking.
            const int now = ReadyNow(s, what);
            if (now != 0) {
                result = now > 0 ? WaitResult::Ready : WaitResult::Error;
                break;
            }
            const DWORD rc = WaitForMultipleObjects(count, pFirst, FALSE,
                                                    bLimited ? MsLeft(deadline) : INFINITE);
            if (rc == WAIT_TIMEOUT) {
                result = WaitResult::Timeout;
                break;
            }
            if (rc == WAIT_OBJECT_0 + count - 1) {
                WSAResetEvent(ready);  // asked again above
                // An event that fires again and again while the socket is not ready (Wine does
                // so for a full send buffer) must not carry the wait past its deadline.
                if (bLimited && MsLeft(deadline) == 0) {
                    const int last = ReadyNow(s, what);
                    result = last > 0   ? WaitResult::Ready
                             : last < 0 ? WaitResult::Error
                                        : WaitResult::Timeout;
                    break;
                }
                continue;
            }
            result = wake && rc == WAIT_OBJECT_0 ? WaitResult::Woken : WaitResult::Error;
            break;
        }
        // The selection ends with the wait; the socket stays non-blocking.
        WSAEventSelect(s, nullptr, 0);
    }
    WSACloseEvent(ready);
    return result;
}

}  // namespace platform
