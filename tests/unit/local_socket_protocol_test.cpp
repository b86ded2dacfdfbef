// The local message socket answers every request line with exactly one answer and never lets a
// bad, oversized or slow client stop it from serving the next one; on every platform.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <ostream>
#include <thread>

#include "LocalServerFixture.h"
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
    // Zero in each row whose kind is not ViewMessage.
    unsigned message;
};
// GoogleTest finds this overload through the argument's type and prints the row's name; without it
// a failure would show the raw bytes of the struct.
void PrintTo(const ParseRow& row, std::ostream* os) {
    *os << row.name;
}

class RequestParsing : public testing::TestWithParam<ParseRow> {};

TEST_P(RequestParsing, GivesKindAndMessage) {
    const ParseRow& r = GetParam();
    CRequest request = localmsg::ParseRequest(r.line);
    EXPECT_EQ(request.kind, r.kind);
    EXPECT_EQ(request.nMessage, r.message);
    // The error text is set exactly when the kind is Invalid.
    EXPECT_EQ(request.strError.empty(), r.kind != CRequest::Kind::Invalid);
}

// A message can be given by its short number or by its full one, which is 1024 higher: 1231 - 1024
// = 207. The overflow row has 20 digits and exceeds 64 bits, so it must be refused and not wrapped
// into range. The row names become part of the test names and may hold only letters, digits and
// underscores.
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

using LocalServer = testsupport::LocalServerFixture;

// The fixture's view answers with the full message number minus 1300, so 207 gives 1231 - 1300 =
// -69, and 1233, the full form of 209, gives -67.
TEST_F(LocalServer, ViewMessageGetsTheReactionsResult) {
    EXPECT_EQ(Ask("MSG 207"), "OK -69\n");  // 0x4CF - 1300
    EXPECT_EQ(m_View.nLastMessage.load(), WM_TESTER_IN_USE);
    EXPECT_EQ(Ask("MSG 1233"), "OK -67\n");
    EXPECT_EQ(m_View.nLastMessage.load(), WM_SET_CONNECT_ADDRESS);
}

// The PC's address change (209) may take far longer than any other reaction; its client still
// gets the result.
TEST_F(LocalServer, AnAddressChangeIsAwaitedLongerThanOtherReactions) {
    // The delay stays in force for both requests, so only the message number explains why one is
    // awaited and the other times out.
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
    // rfind with position 0 can match only at the start, which makes this a "begins with" test.
    EXPECT_EQ(answer.rfind("ERR ", 0), 0u) << answer;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    m_View.bAnswer.store(true);
    // After the timeout the server must still deliver a proper result: 1232 - 1300 = -68.
    EXPECT_EQ(Ask("MSG 208"), "OK -68\n");
}

// Every bad input gets one error answer and the server goes on with the next client.
struct BadRow {
    const char* name;
    // A std::string and not a plain pointer, because the garbage row contains a zero byte; its
    // length 5 is given explicitly for the same reason.
    std::string bytes;
    const char* answer;
};
void PrintTo(const BadRow& row, std::ostream* os) {
    *os << row.name;
}

// The fixture already brings the test base class, so only the parameter interface is added;
// TestWithParam would add a second base.
class LocalServerBadInput : public LocalServer, public testing::WithParamInterface<BadRow> {};

TEST_P(LocalServerBadInput, AnsweredWithErrorThenServesTheNext) {
    const BadRow& r = GetParam();
    {
        auto c = Raw();
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->WriteAll(r.bytes, 2000));
        // Ending only the write direction tells the server that no more bytes follow while the
        // answer can still be read. The row without a newline relies on this to be incomplete and
        // not merely slow.
        c->ShutdownWrite();
        std::string answer;
        ASSERT_TRUE(c->ReadToEnd(&answer, 4096, 3000));
        // Reading to the end and comparing the whole text also catches a second answer.
        EXPECT_EQ(answer, r.answer);
    }
    // Even "MSG 207" without its newline, otherwise an acceptable message, must not reach the
    // view.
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
    // The silent client connects first, so the request below is answered in time only if the
    // server gives up on it soon.
    auto slow = Raw();  // connects and never writes
    ASSERT_TRUE(slow);
    const auto start = Clock::now();
    EXPECT_EQ(Ask("STATUS", 5000), "OK\ntext\n");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    std::string answer;
    // The dropped client is told the reason before its connection ends.
    ASSERT_TRUE(slow->ReadToEnd(&answer, 4096, 2000));
    EXPECT_EQ(answer, "ERR request timed out\n");
}

TEST_F(LocalServer, ManyClientsInARowAreAllAnswered) {
    constexpr int kClients = 40;
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < kClients; ++i)
        answers.push_back(std::async(std::launch::async, [this] {
            std::string answer, error;
            // The result can be ignored because a failed query would not leave the expected answer
            // behind.
            QueryRunningInstance(m_pServer->Path(), "MSG 208", 10000, &answer, &error);
            return answer;
        }));
    for (auto& a : answers)
        EXPECT_EQ(a.get(), "OK -68\n");
}

TEST_F(LocalServer, StopDoesNotWaitForAReactionThatNeverRuns) {
    m_View.bAnswer.store(false);
    CLocalMessageServer::Timing timing;
    // With a wait of 60 seconds, Stop can return within 2 seconds only by breaking off the wait.
    timing.reactionWaitMs = 60000;
    m_pServer->SetTiming(timing);
    auto pending = std::async(std::launch::async, [this] {
        std::string answer, error;
        QueryRunningInstance(m_pServer->Path(), "MSG 206", 10000, &answer, &error);
        return answer;
    });
    // Stop must find the request already queued, or this would only test an idle server. The 5
    // second limit keeps a lost request from hanging the loop.
    const auto queued = Clock::now() + std::chrono::seconds(5);
    while (m_View.nQueued.load() == 0 && Clock::now() < queued)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(m_View.nQueued.load(), 1);
    const auto start = Clock::now();
    m_pServer->Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    // The waiting client still gets a final answer, and the socket file is gone afterwards.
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
    // The status function may be null here because this server must never get as far as serving.
    CLocalMessageServer second(m_View.Queue(), nullptr);
    std::string error;
    EXPECT_FALSE(second.Start(m_Folder, &error));
    EXPECT_NE(error.find("another instance"), std::string::npos) << error;
    // The refused start must leave the first server's socket in place, unlike one left by a dead
    // process.
    EXPECT_EQ(Ask("STATUS"), "OK\ntext\n");
}

}  // namespace
