// The local channel as a named pipe: lines both ways with their limits and deadlines, the end of
// the stream in both directions, a wake-up that ends a waiting Accept, one server per name, and
// the per-user pipe prefix that stands for the private folder.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/LocalSocket.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::CLocalConnection;
using platform::CLocalServer;
using ReadStatus = CLocalConnection::ReadStatus;

// Longest wait for a helper thread before a test calls it stuck. It is longer than the 3000 ms
// deadline of the ReadToEnd in the first test, so a read that merely times out still hands back
// its own result.
constexpr auto kStuck = std::chrono::seconds(5);

class PipeChannel : public testing::Test {
protected:
    void SetUp() override {
        // The server listens before a test body runs. A fatal failure here makes GoogleTest skip
        // the body, so no test works on a server that never got its name.
        std::string error;
        ASSERT_TRUE(m_Server.Listen(m_strPath, &error)) << error;
    }
    // A client and the server's end of its connection.
    void Connect() {
        // One thread can play both parts because the name is open from SetUp on: the client gets
        // its connection before Accept is called, and Accept then picks it up.
        m_pClient = platform::ConnectLocal(m_strPath, 1000);
        ASSERT_TRUE(m_pClient);
        m_pServed = m_Server.Accept(2000);
        ASSERT_TRUE(m_pServed);
    }

    // The order of these members matters. The path is built from the folder, so the folder must
    // come first, and destruction runs backwards: both connections go, then the server, then the
    // folder.
    testsupport::TempDir m_Dir;
    const std::string m_strPath = testsupport::LocalSocketPath(m_Dir, "channel");
    CLocalServer m_Server;
    std::unique_ptr<CLocalConnection> m_pClient;
    std::unique_ptr<CLocalConnection> m_pServed;
};

TEST_F(PipeChannel, RequestLineAndAnswerToTheEnd) {
    Connect();
    EXPECT_TRUE(m_pServed->PeerIsSameUser());
    EXPECT_TRUE(m_pClient->PeerIsSameUser());
    ASSERT_TRUE(m_pClient->WriteAll("STATUS\n", 1000));
    m_pClient->ShutdownWrite();
    std::string line;
    // The newline ends the line and is not handed over: 7 bytes are sent and the 6 of STATUS come
    // back, well within the limit of 64.
    ASSERT_EQ(m_pServed->ReadLine(&line, 64, 1000), ReadStatus::Line);
    EXPECT_EQ(line, "STATUS");
    const std::string answer = "OK\n" + std::string(20000, 's') + "\n";
    // The answer is bigger than the pipe's buffer: the client reads while the server writes.
    auto read = std::async(std::launch::async, [this] {
        std::string text;
        const bool ended = m_pClient->ReadToEnd(&text, 1u << 20, 3000);
        // A read without a proper end yields a text that cannot equal the answer, so the
        // comparison below fails visibly instead of passing on the bytes alone. The answer is 3 +
        // 20000 + 1 = 20004 bytes, far below the 1 MiB limit.
        return ended ? text : std::string("<no end>");
    });
    ASSERT_TRUE(m_pServed->WriteAll(answer, 2000));
    m_pServed->ShutdownWrite();
    m_pServed.reset();  // the connection is closed after the answer, as the server does
    ASSERT_EQ(read.wait_for(kStuck), std::future_status::ready);
    EXPECT_EQ(read.get(), answer);
}

TEST_F(PipeChannel, ShutdownWriteEndsThePeersReadWhileItCanStillAnswer) {
    Connect();
    // There is no newline, so the 7 bytes are an unfinished request. The server's read has to
    // report Closed and not pass them off as a line.
    ASSERT_TRUE(m_pClient->WriteAll("MSG 207", 1000));
    m_pClient->ShutdownWrite();
    std::string line;
    const auto start = Clock::now();
    EXPECT_EQ(m_pServed->ReadLine(&line, 64, 3000), ReadStatus::Closed);
    // The read was allowed 3000 ms. Ending within one second shows that the client's ShutdownWrite
    // ended it and not the deadline.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    ASSERT_TRUE(m_pServed->WriteAll("ERR incomplete request\n", 1000));
    m_pServed->ShutdownWrite();
    std::string answer;
    EXPECT_TRUE(m_pClient->ReadToEnd(&answer, 4096, 1000));
    EXPECT_EQ(answer, "ERR incomplete request\n");
    // Both ends have shut writing: the drain of either ends at once.
    std::string rest;
    EXPECT_TRUE(m_pServed->ReadToEnd(&rest, 4096, 1000));
    EXPECT_EQ(rest, "");
}

TEST_F(PipeChannel, LineLongerThanAllowedIsTooLong) {
    Connect();
    // 65 characters against a limit of 64, the smallest line that is over it.
    ASSERT_TRUE(m_pClient->WriteAll(std::string(65, 'M') + "\n", 1000));
    std::string line;
    EXPECT_EQ(m_pServed->ReadLine(&line, 64, 1000), ReadStatus::TooLong);
}

TEST_F(PipeChannel, QuietClientEndsTheReadAtItsDeadline) {
    Connect();
    std::string line;
    const auto start = Clock::now();
    EXPECT_EQ(m_pServed->ReadLine(&line, 64, 150), ReadStatus::Timeout);
    const auto took = Clock::now() - start;
    // The lower bound lies 30 ms under the 150 ms deadline to allow for coarse timers. The upper
    // one is wide, so that a busy machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(120));
    EXPECT_LT(took, std::chrono::seconds(2));
    std::string text;
    // The client is still connected and has not shut its side, so there is no end of the stream to
    // find and the read gives up after 50 ms.
    EXPECT_FALSE(m_pServed->ReadToEnd(&text, 4096, 50));
}

TEST_F(PipeChannel, ShutdownReadEndsAWaitingReadButNotTheAnswer) {
    Connect();
    auto read = std::async(std::launch::async, [this] {
        std::string line;
        return m_pServed->ReadLine(&line, 64, 30000);
    });
    // Gives the other thread time to get inside ReadLine, since the point is to end a read that is
    // already waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_pServed->ShutdownRead();
    if (read.wait_for(kStuck) != std::future_status::ready) {
        ADD_FAILURE() << "ShutdownRead did not end the read";
        m_pClient->WriteAll("\n", 1000);  // lets the read end so that the test can
    }
    // Without the newline sent above, a failed ShutdownRead would hold this get for up to the
    // 30000 ms of the read.
    EXPECT_EQ(read.get(), ReadStatus::Closed);
    ASSERT_TRUE(m_pServed->WriteAll("ERR shutting down\n", 1000));
    // Here the connection is dropped without a ShutdownWrite before it. The client must still
    // receive the whole answer followed by a regular end.
    m_pServed.reset();
    std::string answer;
    EXPECT_TRUE(m_pClient->ReadToEnd(&answer, 4096, 1000));
    EXPECT_EQ(answer, "ERR shutting down\n");
}

TEST_F(PipeChannel, ClientsAreTakenOneAfterAnother) {
    // Both ends of a connection are destroyed at the end of each round, so the server has to be
    // ready for a new client three times in a row under the same name.
    for (int i = 0; i < 3; ++i) {
        auto client = platform::ConnectLocal(m_strPath, 1000);
        ASSERT_TRUE(client) << "client " << i;
        auto served = m_Server.Accept(2000);
        ASSERT_TRUE(served) << "client " << i;
        ASSERT_TRUE(client->WriteAll("x\n", 1000));
        std::string line;
        EXPECT_EQ(served->ReadLine(&line, 64, 1000), ReadStatus::Line);
    }
}

TEST_F(PipeChannel, AcceptEndsAtItsDeadlineOrAtOnceWhenWoken) {
    auto start = Clock::now();
    EXPECT_EQ(m_Server.Accept(100), nullptr);
    // 80 ms instead of the full 100 leaves room for timer rounding, yet still catches an Accept
    // that returns without waiting.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(80));
    // The wait given up leaves the pipe ready for the next client.
    {
        auto client = platform::ConnectLocal(m_strPath, 1000);
        ASSERT_TRUE(client);
        EXPECT_NE(m_Server.Accept(2000), nullptr);
    }

    auto accepted = std::async(std::launch::async, [this] {
        return m_Server.Accept(CLocalServer::kWaitForever) != nullptr;
    });
    // Lets the Accept begin its endless wait first, so that Wake is tested on a waiting thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    m_Server.Wake();
    if (accepted.wait_for(kStuck) != std::future_status::ready) {
        ADD_FAILURE() << "Wake did not end the Accept";
        platform::ConnectLocal(m_strPath, 1000);  // lets the waiting thread go
    }
    EXPECT_FALSE(accepted.get());
    // Woken stays woken until the next Listen, even with a client waiting.
    auto client = platform::ConnectLocal(m_strPath, 1000);
    ASSERT_TRUE(client);
    start = Clock::now();
    EXPECT_EQ(m_Server.Accept(2000), nullptr);
    // The limit given was 2000 ms. An answer within 500 ms shows that Accept did not wait at all.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(PipeChannel, OneServerPerNameUntilItCloses) {
    CLocalServer second;
    std::string error;
    // The name belongs to the first server while it listens. After its Close a client finds
    // nobody, and the same second object can then take the name.
    EXPECT_FALSE(second.Listen(m_strPath, &error));
    EXPECT_NE(error.find("another instance"), std::string::npos) << error;
    m_Server.Close();
    EXPECT_FALSE(m_Server.IsListening());
    EXPECT_EQ(platform::ConnectLocal(m_strPath, 200), nullptr);
    EXPECT_TRUE(second.Listen(m_strPath, &error)) << error;
}

TEST(PipeChannelClient, NobodyListeningIsNoConnectionAtOnce) {
    testsupport::TempDir dir;
    const auto start = Clock::now();
    EXPECT_EQ(platform::ConnectLocal(testsupport::LocalSocketPath(dir, "none"), 2000), nullptr);
    // The caller offered 2000 ms. A name that no server holds must be reported sooner, not waited
    // for until the time is up.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(platform::ConnectLocal("C:\\not-a-pipe", 100), nullptr);
}

struct FolderRow {
    // Becomes the end of the test's name, so it must be unique among the rows and hold only
    // characters GoogleTest accepts there.
    const char* name;
    std::string path;
    // The expected result of both folder functions, and also whether the error text stays empty.
    bool bPrivate;
};

class PipeFolder : public testing::TestWithParam<FolderRow> {};

TEST_P(PipeFolder, OnlyThisUsersPipePrefixIsPrivate) {
    std::string error;
    EXPECT_EQ(platform::IsPrivateFolder(GetParam().path, &error), GetParam().bPrivate) << error;
    EXPECT_EQ(platform::EnsurePrivateFolder(GetParam().path, &error), GetParam().bPrivate);
    // Both calls above share this text, so a private prefix must leave it empty through both, and
    // a refused one must leave a reason.
    EXPECT_EQ(error.empty(), GetParam().bPrivate) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PipeFolder,
    testing::Values(FolderRow{"Own", platform::PrivateRuntimeFolder("tolvar-center"), true},
                    FolderRow{"OwnOfAnotherName", platform::PrivateRuntimeFolder("other"), true},
                    FolderRow{"SystemsPrefix", "\\\\.\\pipe\\tolvar-center-S-1-5-18", false},
                    FolderRow{"WithoutUser", "\\\\.\\pipe\\tolvar-center", false},
                    FolderRow{"FileSystemFolder", "C:\\Users\\tolvar-center", false},
                    FolderRow{"Empty", "", false}),
    [](const testing::TestParamInfo<FolderRow>& info) { return std::string(info.param.name); });

TEST(PipeFolderName, IsAPipePrefixWithTheUsersSid) {
    const std::string folder = platform::PrivateRuntimeFolder("tolvar-center");
    // The text form of a Windows SID begins with S-1-, so this checks that a user's id follows the
    // name without knowing which user runs the test.
    EXPECT_EQ(folder.rfind("\\\\.\\pipe\\tolvar-center-S-1-", 0), 0u) << folder;
    // Nothing here created the prefix or listens below it. It counts as existing all the same,
    // while an ordinary path that is absent does not.
    EXPECT_TRUE(platform::RuntimeFolderExists(folder));
    EXPECT_FALSE(platform::RuntimeFolderExists("C:\\no-such-folder"));
}

}  // namespace
