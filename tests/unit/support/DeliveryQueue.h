#pragma once
// The UI thread of a controller test: results a controller's worker delivers wait here until
// the test runs them, as a view's queued calls wait for the event loop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace testsupport {

class CDeliveryQueue {
public:
    // What a controller's SetDeliverer takes.
    std::function<void(std::function<void()>)> Deliverer() {
        return [this](std::function<void()> result) {
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Results.push_back(std::move(result));
            }
            m_Cond.notify_all();
        };
    }

    // Runs the delivered results on the calling thread until pred holds; false after timeoutMs.
    bool RunUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock<std::mutex> lock(m_Lock);
                if (pred())
                    return true;
                if (!m_Cond.wait_until(lock, deadline, [this] { return !m_Results.empty(); }))
                    return pred();
                next = std::move(m_Results.front());
                m_Results.pop_front();
            }
            next();
        }
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::deque<std::function<void()>> m_Results;
};

}  // namespace testsupport
