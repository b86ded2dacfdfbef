#pragma once
// The local message socket: other programs of the same user send the view messages 206..209 and
// get the reaction's result, and `tolvar-center --status` asks for the state report.
//
// One request per connection, one line of ASCII ending in '\n' (at most kMaxRequestBytes):
//   "MSG <n>"       n = 206..209 (or 1230..1233, the same messages counted from 0)
//   "STATUS"        the state report as text
//   "STATUS JSON"   the state report as one JSON object
// Answer, after which the server closes the connection:
//   "OK <result>\n"  for MSG: the reaction's result (a signed decimal)
//   "OK\n<report>"   for STATUS
//   "ERR <reason>\n" for anything else (bad, oversized, foreign or late requests)
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace platform {
class CLocalConnection;
class CLocalServer;
}  // namespace platform

namespace localmsg {

inline constexpr char kFolderName[] = "tolvar-center";
inline constexpr char kSocketName[] = "control.sock";
constexpr std::size_t kMaxRequestBytes = 64;
// A client has this long to send its line; one that never does is dropped.
constexpr unsigned kRequestReadMs = 2000;
// The reaction runs on the UI thread; an operator question may keep it busy for a while.
constexpr unsigned kReactionWaitMs = 15000;
// Message 209 changes the PC's address on a worker: the network manager and a DHCP client can
// take up to 15 s each, and the change has several steps.
constexpr unsigned kAddressChangeWaitMs = 60000;
constexpr unsigned kAnswerWriteMs = 2000;
// The report of a large tester table stays far below this.
constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// $XDG_RUNTIME_DIR/tolvar-center (or the private /tmp fallback) and the socket in it.
std::string SocketFolder();
std::string SocketPath();

struct CRequest {
    enum class Kind { ViewMessage, Status, StatusJson, Invalid };
    Kind kind = Kind::Invalid;
    unsigned nMessage = 0;  // ViewMessage: WM_USER + 206..209
    std::string strError;   // Invalid: why
};
CRequest ParseRequest(std::string_view line);

std::string FormatResult(std::intptr_t result);
std::string FormatError(std::string_view reason);

}  // namespace localmsg

class CLocalMessageServer {
public:
    // Queues the reaction to msg onto the UI thread; the reaction calls done with its result
    // there. false when it could not be queued (done is then never called).
    using QueueReaction =
        std::function<bool(unsigned msg, std::function<void(std::intptr_t)> done)>;
    // The state report, built on the server's thread.
    using StatusReport = std::function<std::string(bool json)>;

    struct Timing {
        unsigned requestReadMs = localmsg::kRequestReadMs;
        unsigned reactionWaitMs = localmsg::kReactionWaitMs;
        unsigned addressChangeWaitMs = localmsg::kAddressChangeWaitMs;
        unsigned answerWriteMs = localmsg::kAnswerWriteMs;
    };

    CLocalMessageServer(QueueReaction queueReaction, StatusReport statusReport);
    ~CLocalMessageServer();
    CLocalMessageServer(const CLocalMessageServer&) = delete;
    CLocalMessageServer& operator=(const CLocalMessageServer&) = delete;

    void SetTiming(const Timing& timing) { m_Timing = timing; }
    // Makes the private folder, listens in it and starts the server thread. false with *pError
    // when the folder is not ours or another instance answers there.
    bool Start(const std::string& folder, std::string* pError);
    // Ends the thread; a reaction still awaited is given up. Safe to call twice.
    void Stop();
    bool IsRunning() const { return m_Thread.joinable(); }
    std::string Path() const { return m_strPath; }
    // Requests answered, of any kind (for tests and diagnostics).
    unsigned AnsweredCount() const { return m_nAnswered.load(); }

    // The answer to one request line; runs the reaction through the queue and waits for it.
    std::string Answer(std::string_view line);

private:
    struct CPendingReaction;

    void ThreadProc();
    void Serve(platform::CLocalConnection& connection);
    std::string RunReaction(unsigned msg);

    QueueReaction m_QueueReaction;
    StatusReport m_StatusReport;
    Timing m_Timing;
    std::unique_ptr<platform::CLocalServer> m_pServer;
    std::string m_strPath;
    std::thread m_Thread;
    std::atomic<int> m_bStop{0};
    std::atomic<unsigned> m_nAnswered{0};
    // The connection being served and the reaction being awaited, so that Stop can wake their
    // waits instead of sitting out a slow client's deadline.
    std::mutex m_PendingLock;
    platform::CLocalConnection* m_pServing = nullptr;
    std::shared_ptr<CPendingReaction> m_pPending;
};

// The client side. Answered: *pAnswer holds the whole answer. NoInstance: nobody listens at the
// path (or the folder is missing). Failed: the folder is not private, or the exchange broke or
// timed out (*pError says which).
enum class LocalQueryResult { Answered, NoInstance, Failed };
LocalQueryResult QueryRunningInstance(const std::string& path, const std::string& request,
                                      unsigned timeoutMs, std::string* pAnswer,
                                      std::string* pError);
