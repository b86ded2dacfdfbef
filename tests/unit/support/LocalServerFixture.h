#pragma once
// A local message server on a folder of its own with a view that answers like the UI thread
// would, for the tests of the local socket on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "app/LocalMessageSocket.h"
#include "platform/LocalSocket.h"

namespace testsupport {

// A view that answers on a thread of its own, like the UI thread would, or never.
struct FakeView {
    std::atomic<bool> bAnswer{true};
    std::atomic<unsigned> nDelayMs{0};  // how long the reaction takes
    std::atomic<int> nQueued{0};
    std::atomic<unsigned> nLastMessage{0};
    std::vector<std::thread> threads;
    std::mutex lock;

    ~FakeView() {
        for (std::thread& t : threads)
            t.join();
    }

    CLocalMessageServer::QueueReaction Queue() {
        return [this](unsigned msg, std::function<void(std::intptr_t)> done) {
            nQueued.fetch_add(1);
            nLastMessage.store(msg);
            if (!bAnswer.load())
                return true;  // queued, but the UI thread never gets to it
            std::lock_guard<std::mutex> guard(lock);
            threads.emplace_back([msg, done, delay = nDelayMs.load()] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                done(static_cast<std::intptr_t>(msg) - 1300);
            });
            return true;
        };
    }
};

class LocalServerFixture : public testing::Test {
protected:
    void SetUp() override {
        m_Folder = LocalSocketFolder(m_Dir, "tolvar-center");
        m_pServer = std::make_unique<CLocalMessageServer>(
            m_View.Queue(), [](bool json) { return std::string(json ? "{}\n" : "text\n"); });
        CLocalMessageServer::Timing timing;
        timing.requestReadMs = 300;
        timing.reactionWaitMs = 300;
        m_pServer->SetTiming(timing);
        std::string error;
        ASSERT_TRUE(m_pServer->Start(m_Folder, &error)) << error;
    }

    std::string Ask(const std::string& request, unsigned timeoutMs = 3000) {
        std::string answer, error;
        LocalQueryResult r =
            QueryRunningInstance(m_pServer->Path(), request, timeoutMs, &answer, &error);
        EXPECT_EQ(r, LocalQueryResult::Answered) << error;
        return answer;
    }

    // A raw connection for clients that misbehave.
    std::unique_ptr<platform::CLocalConnection> Raw() {
        auto c = platform::ConnectLocal(m_pServer->Path(), 1000);
        EXPECT_TRUE(c);
        return c;
    }

    TempDir m_Dir;
    std::string m_Folder;
    FakeView m_View;
    std::unique_ptr<CLocalMessageServer> m_pServer;
};

}  // namespace testsupport
