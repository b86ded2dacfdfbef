#pragma once
// Auto-reset event: one Set wakes one Wait and is consumed by it. Built on a mutex and a
// condition variable so that the core stays portable to a later Windows build.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class CAutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bSignalled = true;
        }
        m_Cond.notify_one();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bSignalled = false;
    }
    // true when the event was signalled within the time; the signal is consumed.
    bool Wait(unsigned timeoutMs) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (!m_Cond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return m_bSignalled; }))
            return false;
        m_bSignalled = false;
        return true;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    bool m_bSignalled = false;
};

}  // namespace platform
