#pragma once
// A worker thread of its own for work that must not hold up its caller (the UI thread): jobs run
// one after another in the order posted, the thread starts with the first one. Stop, and the
// destructor, drop the jobs not yet begun and wait for the one running; a job that throws is
// reported and the next one runs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/ThreadTopLevel.h"

namespace platform {

class CJobThread {
public:
    // name: how the thread is called in a report of what it caught.
    explicit CJobThread(const char* name) : m_pName(name) {}
    ~CJobThread() { Stop(); }
    CJobThread(const CJobThread&) = delete;
    CJobThread& operator=(const CJobThread&) = delete;

    // false after Stop, or when no thread could be made; the job is then dropped.
    bool Post(std::function<void()> job) {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_bStopped)
                return false;
            if (!m_Thread.joinable()) {
                try {
                    m_Thread = std::thread([this] { Run(); });
                } catch (const std::system_error&) {
                    return false;
                }
            }
            m_Jobs.push_back(std::move(job));
        }
        m_Cond.notify_one();
        return true;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bStopped = true;
            m_Jobs.clear();
        }
        m_Cond.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            m_Cond.wait(lock, [this] { return m_bStopped || !m_Jobs.empty(); });
            if (m_bStopped)
                return;
            std::function<void()> job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            lock.unlock();
            RunCaught(m_pName, job);
            job = nullptr;
            lock.lock();
        }
    }

    const char* m_pName;
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::deque<std::function<void()>> m_Jobs;
    bool m_bStopped = false;
    std::thread m_Thread;
};

}  // namespace platform
