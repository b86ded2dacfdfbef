// The local message socket answers every request line with exactly one answer, never lets a bad,
// oversized, slow or foreign client stop it from serving the next one, and only trusts a private
// folder of our own user.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "TestSupport.h"
#include "app/LocalMessageSocket.h"
#include "engine/IViewBridge.h"
#include "platform/LocalSocket.h"

namespace {

using localmsg::CRequest;
using Clock = std::chrono::steady_clock;

// ---- request parsing ----

struct ParseRow {
    const char* name;
    const char* line;
    CRequest::Kind kind;
    unsigned message;
};
void PrintTo(const ParseRow& row, std::ostream* os) {
    *os << row.name;
}

class RequestParsing : public testing::TestWithParam<ParseRow> {};

TEST_P(RequestParsing, GivesKindAndMessage) {
    const ParseRow& r = GetParam();
    CRequest request = localmsg::ParseRequest(r.line);
    EXPECT_EQ(request.kind, r.kind);
    EXPECT_EQ(request.nMessage, r.message);
    EXPECT_EQ(request.strError.empty(), r.kind != CRequest::Kind::Invalid);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RequestParsing,
    testing::Values(
        ParseRow{"Status", "STATUS", CRequest::Kind::Status, 0},
        ParseRow{"StatusJson", "STATUS JSON", CRequest::Kind::StatusJson, 0},
        ParseRow{"StatusWithCarriageReturn", "STATUS\r", CRequest::Kind::Status, 0},
        ParseRow{"Message206", "MSG 206", CRequest::Kind::ViewMessage, WM_CHECK_TESTER_SUBNET},
        ParseRow{"Message209", "MSG 209", CRequest::Kind::ViewMessage, WM_SET_CONNECT_ADDRESS},
        ParseRow{"WholeNumber1231", "MSG 1231", CRequest::Kind::ViewMessage, WM_TESTER_IN_USE},
        ParseRow{"Message205NotFromOutside", "MSG 205", CRequest::Kind::Invalid, 0},
        ParseRow{"Message201NotFromOutside", "MSG 201", CRequest::Kind::Invalid, 0},
        ParseRow{"Message210", "MSG 210", CRequest::Kind::Invalid, 0},
        ParseRow{"Negative", "MSG -206", CRequest::Kind::Invalid, 0},
        ParseRow{"TrailingJunk", "MSG 207x", CRequest::Kind::Invalid, 0},
        ParseRow{"NoNumber", "MSG ", CRequest::Kind::Invalid, 0},
        ParseRow{"Overflow", "MSG 99999999999999999999", CRequest::Kind::Invalid, 0},
        ParseRow{"LowerCase", "status", CRequest::Kind::Invalid, 0},
        ParseRow{"Empty", "", CRequest::Kind::Invalid, 0},
        ParseRow{"StatusWithSuffix", "STATUS XML", CRequest::Kind::Invalid, 0}),
    [](const testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

// ---- the server ----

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

class LocalServer : public testing::Test {
protected:
    void SetUp() override {
        m_Folder = m_Dir.Str() + "/tolvar-center";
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

    testsupport::TempDir m_Dir;
    std::string m_Folder;
    FakeView m_View;
    std::unique_ptr<CLocalMessageServer> m_pServer;
};

TEST_F(LocalServer, FolderAndSocketAreForTheOwnerOnly) {
    struct stat folder {
    }, socket{};
    ASSERT_EQ(lstat(m_Folder.c_str(), &folder), 0);
    ASSERT_EQ(lstat(m_pServer->Path().c_str(), &socket), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0600u);
}

TEST_F(LocalServer, ViewMessageGetsTheReactionsResult) {
    EXPECT_EQ(Ask("MSG 207"), "OK -69\n");  // 0x4CF - 1300
    EXPECT_EQ(m_View.nLastMessage.load(), WM_TESTER_IN_USE);
    EXPECT_EQ(Ask("MSG 1233"), "OK -67\n");
    EXPECT_EQ(m_View.nLastMessage.load(), WM_SET_CONNECT_ADDRESS);
}

// The PC's address change (209) may take far longer than any other reaction; its client still
// gets the result.
TEST_F(LocalServer, AnAddressChangeIsAwaitedLongerThanOtherReactions) {
    m_View.nDelayMs.store(800);  // the fixture waits 300 ms for other reactions
    EXPECT_EQ(Ask("MSG 209"), "OK -67\n");
    EXPECT_EQ(Ask("MSG 206"), "ERR the view did not answer in time\n");
}

TEST_F(LocalServer, StatusComesFromTheReport) {
    EXPECT_EQ(Ask("STATUS"), "OK\ntext\n");
    EXPECT_EQ(Ask("STATUS JSON"), "OK\n{}\n");
}

TEST_F(LocalServer, ReactionThatNeverRunsIsAnsweredWithAnErrorInTime) {
    m_View.bAnswer.store(false);
    const auto start = Clock::now();
    std::string answer = Ask("MSG 206");
    EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << answer;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    m_View.bAnswer.store(true);
    EXPECT_EQ(Ask("MSG 208"), "OK -68\n");
}

// Every bad input gets one error answer and the server goes on with the next client.
struct BadRow {
    const char* name;
    std::string bytes;
    const char* answer;
};
void PrintTo(const BadRow& row, std::ostream* os) {
    *os << row.name;
}

class LocalServerBadInput : public LocalServer, public testing::WithParamInterface<BadRow> {};

TEST_P(LocalServerBadInput, AnsweredWithErrorThenServesTheNext) {
    const BadRow& r = GetParam();
    {
        auto c = Raw();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->WriteAll(r.bytes, 2000));
        c->ShutdownWrite();
        std::string answer;
        ASSERT_TRUE(c->ReadToEnd(&answer, 4096, 3000));
        EXPECT_EQ(answer, r.answer);
    }
    EXPECT_EQ(m_View.nQueued.load(), 0);
    EXPECT_EQ(Ask("MSG 207"), "OK -69\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LocalServerBadInput,
    testing::Values(
        BadRow{"UnknownWord", "HELLO\n", "ERR unknown request\n"},
        BadRow{"MessageOutOfRange", "MSG 201\n", "ERR only messages 206 to 209 are accepted\n"},
        BadRow{"Garbage", std::string("\x01\xff\x00\x7f\n", 5), "ERR unknown request\n"},
        BadRow{"Oversized", std::string(100000, 'A') + "\n", "ERR request too long\n"},
        BadRow{"JustOverTheLimit", std::string(65, 'M') + "\n", "ERR request too long\n"},
        BadRow{"NoNewlineThenClose", "MSG 207", "ERR incomplete request\n"}),
    [](const testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

TEST_F(LocalServer, SlowClientIsDroppedAndTheNextOneServed) {
    auto slow = Raw();  // connects and never writes
    ASSERT_TRUE(slow);
    const auto start = Clock::now();
    EXPECT_EQ(Ask("STATUS", 5000), "OK\ntext\n");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    std::string answer;
    ASSERT_TRUE(slow->ReadToEnd(&answer, 4096, 2000));
    EXPECT_EQ(answer, "ERR request timed out\n");
}

TEST_F(LocalServer, ManyClientsInARowAreAllAnswered) {
    constexpr int kClients = 40;
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < kClients; ++i)
        answers.push_back(std::async(std::launch::async, [this] {
            std::string answer, error;
            QueryRunningInstance(m_pServer->Path(), "MSG 208", 10000, &answer, &error);
            return answer;
        }));
    for (auto& a : answers)
        EXPECT_EQ(a.get(), "OK -68\n");
}

TEST_F(LocalServer, StopDoesNotWaitForAReactionThatNeverRuns) {
    m_View.bAnswer.store(false);
    CLocalMessageServer::Timing timing;
    timing.reactionWaitMs = 60000;
    m_pServer->SetTiming(timing);
    auto pending = std::async(std::launch::async, [this] {
        std::string answer, error;
        QueryRunningInstance(m_pServer->Path(), "MSG 206", 10000, &answer, &error);
        return answer;
    });
    const auto queued = Clock::now() + std::chrono::seconds(5);
    while (m_View.nQueued.load() == 0 && Clock::now() < queued)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m_View.nQueued.load(), 1);
    const auto start = Clock::now();
    m_pServer->Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(pending.get(), "ERR shutting down\n");
    EXPECT_FALSE(std::filesystem::exists(m_Folder + "/control.sock"));
}

TEST_F(LocalServer, StopDoesNotSitOutASlowClient) {
    CLocalMessageServer::Timing timing;
    timing.requestReadMs = 60000;
    m_pServer->SetTiming(timing);
    auto slow = Raw();  // connects and never writes
    ASSERT_TRUE(slow);
    // Let the server take the connection and start waiting for its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    m_pServer->Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(LocalServer, SecondServerOnTheSameFolderIsRefused) {
    CLocalMessageServer second(m_View.Queue(), nullptr);
    std::string error;
    EXPECT_FALSE(second.Start(m_Folder, &error));
    EXPECT_NE(error.find("another instance"), std::string::npos) << error;
    EXPECT_EQ(Ask("STATUS"), "OK\ntext\n");
}

TEST_F(LocalServer, ForeignUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Open the way for the other user only after the server started (it checked its folder).
    ASSERT_EQ(chmod(m_Folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(m_pServer->Path().c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_Dir.Str().c_str(), 0755), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const std::string path = m_pServer->Path();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        close(pipeFds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            _exit(3);
        const char request[] = "MSG 207\n";
        if (write(fd, request, sizeof(request) - 1) < 0)
            _exit(4);
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            if (write(pipeFds[1], buf, static_cast<std::size_t>(n)) < 0)
                _exit(5);
        _exit(0);
    }
    close(pipeFds[1]);
    std::string answer;
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0)
        answer.append(buf, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(answer, "ERR not allowed\n");
    EXPECT_EQ(m_View.nQueued.load(), 0);
}

// ---- folders and stale sockets ----

class LocalFolder : public testing::Test {
protected:
    testsupport::TempDir m_Dir;
    CLocalMessageServer m_Server{[](unsigned, std::function<void(std::intptr_t)> done) {
                                     done(1);
                                     return true;
                                 },
                                 [](bool) { return std::string("s\n"); }};
};

TEST_F(LocalFolder, LooseFolderIsRefused) {
    const std::string folder = m_Dir.Str() + "/loose";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(m_Server.Start(folder, &error));
    EXPECT_NE(error.find("not private"), std::string::npos) << error;
    // The client does not believe such a folder either.
    std::string answer;
    EXPECT_EQ(QueryRunningInstance(folder + "/control.sock", "STATUS", 500, &answer, &error),
              LocalQueryResult::Failed);
}

TEST_F(LocalFolder, SymbolicLinkIsRefused) {
    const std::string real = m_Dir.Str() + "/real";
    const std::string link = m_Dir.Str() + "/link";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(m_Server.Start(link, &error));
}

TEST_F(LocalFolder, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    const std::string folder = m_Dir.Str() + "/theirs";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(m_Server.Start(folder, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST_F(LocalFolder, SocketLeftByAGoneProcessIsReplaced) {
    const std::string folder = m_Dir.Str() + "/tolvar-center";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/control.sock";
    {
        // A server that died without removing its socket file.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        close(fd);
    }
    std::string error, answer;
    ASSERT_TRUE(m_Server.Start(folder, &error)) << error;
    EXPECT_EQ(QueryRunningInstance(path, "MSG 208", 2000, &answer, &error),
              LocalQueryResult::Answered);
    EXPECT_EQ(answer, "OK 1\n");
}

TEST_F(LocalFolder, RegularFileAtTheSocketPathIsLeftAlone) {
    const std::string folder = m_Dir.Str() + "/tolvar-center";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    m_Dir.WriteFile("tolvar-center/control.sock", "keep me");
    std::string error;
    EXPECT_FALSE(m_Server.Start(folder, &error));
    EXPECT_EQ(m_Dir.ReadFile("tolvar-center/control.sock"), "keep me");
}

TEST_F(LocalFolder, NoInstanceWhenNothingListens) {
    std::string answer, error;
    EXPECT_EQ(
        QueryRunningInstance(m_Dir.Str() + "/absent/control.sock", "STATUS", 500, &answer, &error),
        LocalQueryResult::NoInstance);
    const std::string folder = m_Dir.Str() + "/empty";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(QueryRunningInstance(folder + "/control.sock", "STATUS", 500, &answer, &error),
              LocalQueryResult::NoInstance);
}

TEST(LocalSocketPath, FollowsTheRuntimeFolder) {
    {
        testsupport::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1234/");
        EXPECT_EQ(localmsg::SocketPath(), "/run/user/1234/tolvar-center/control.sock");
    }
    {
        // A relative runtime folder is not trusted; the private /tmp folder is used instead.
        testsupport::ScopedEnv env("XDG_RUNTIME_DIR", "relative");
        EXPECT_EQ(localmsg::SocketFolder(), "/tmp/tolvar-center-" + std::to_string(geteuid()));
    }
}

}  // namespace
