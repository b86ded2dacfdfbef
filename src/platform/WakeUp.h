#pragma once
// Waits that another thread can end at once. A worker that blocks on a descriptor (the capture
// card, a listening socket) also waits on a wake-up that its stop request raises, so it needs no
// time-out to notice the stop and sleeps for as long as nothing happens.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A socket as the system names it: a descriptor on Linux, a SOCKET on Windows (wider than an
// int). Negative: none.
using NativeSocket = std::intptr_t;

class CWakeUp {
public:
    CWakeUp();
    ~CWakeUp();
    CWakeUp(const CWakeUp&) = delete;
    CWakeUp& operator=(const CWakeUp&) = delete;

    // Raised, the wake-up ends every wait on it, present and later, until it is cleared.
    // Both are safe from any thread.
    void Raise();
    void Clear();

    enum class WaitResult { Ready, Woken, Timeout, Error };
    // Waits until fd is readable (or reports an error or hang-up, which a read then tells), the
    // wake-up is raised, or timeoutMs has passed (negative: no limit). fd < 0 waits for the
    // wake-up and the time only. A raised wake-up wins over a readable fd. Without a wake-up
    // descriptor (the system refused one) a wait is cut to kFallbackSliceMs, so that a caller
    // that checks its stop flag after every wait still sees it. On Windows fd is a socket, which
    // the wait leaves in non-blocking mode.
    WaitResult WaitReadable(NativeSocket fd, int timeoutMs) const {
        return Wait(fd, WaitFor::Readable, timeoutMs);
    }
    // The same for the condition what: Writable waits until fd can take data (a connection's
    // end is told by its socket error).
    enum class WaitFor { Readable, Writable };
    WaitResult Wait(NativeSocket fd, WaitFor what, int timeoutMs) const;

    // What the system signals while the wake-up is raised, for a wait on other objects beside
    // it: the eventfd on Linux, the event's HANDLE on Windows; -1 when the system refused one.
    std::intptr_t NativeHandle() const { return m_nHandle; }

    static constexpr int kFallbackSliceMs = 10;

private:
    std::intptr_t m_nHandle = -1;
};

// A sleep that a stop request cuts short. The sleeper watches its own stop flag; whoever raises
// a flag calls Notify after the store, and every sleeper on this object checks its flag again.
class CStopSleep {
public:
    void Notify() {
        // Taking the lock orders the flag's store before the sleeper's check under it.
        { std::lock_guard<std::mutex> lock(m_Mutex); }
        m_Cond.notify_all();
    }
    // Sleeps ms milliseconds or until stop is set; true when it was set.
    bool SleepFor(const std::atomic<int>& stop, std::uint64_t ms) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Cond.wait_for(lock, std::chrono::milliseconds(ms),
                               [&stop] { return stop.load() != 0; });
    }

    // The same, also ended by wake being set (which the waker follows with Notify as well);
    // true when stop was set.
    bool SleepFor(const std::atomic<int>& stop, const std::atomic<int>& wake, std::uint64_t ms) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return stop.load() != 0 || wake.load() != 0; });
        return stop.load() != 0;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
};

}  // namespace platform
