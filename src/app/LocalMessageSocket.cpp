/*
 * Serves one-line requests from local clients on a single thread, and holds the client side that
 * sends such a request. For each connection the thread checks the peer's user, reads and parses
 * the line, then either builds the status report itself or queues a reaction and waits for its
 * result, and writes one answer. Clients are served one after another, so each wait has a time
 * limit. Stop reaches into those waits through m_pServing and m_pPending, which m_PendingLock
 * guards.
 */
#include "app/LocalMessageSocket.h"

#include <charconv>
#include <chrono>

#include "engine/IViewBridge.h"
#include "platform/LocalSocket.h"
#include "platform/ThreadTopLevel.h"

namespace localmsg {

namespace {

// What an over-long or slow client still has in flight is read away before closing, so that it
// sees our error answer rather than a reset.
constexpr std::size_t kDrainBytes = 1u << 20;
// The server thread serves nobody else while it drains, hence a limit on time as well as on bytes.
constexpr unsigned kDrainMs = 200;

}  // namespace

std::string SocketFolder() {
    return platform::PrivateRuntimeFolder(kFolderName);
}

std::string SocketPath() {
    return SocketFolder() + "/" + kSocketName;
}

// The kind stays Invalid until a request has passed its checks, so each early return with strError
// set is a refusal.
CRequest ParseRequest(std::string_view line) {
    CRequest request;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line == "STATUS") {
        request.kind = CRequest::Kind::Status;
        return request;
    }
    if (line == "STATUS JSON") {
        request.kind = CRequest::Kind::StatusJson;
        return request;
    }
    constexpr std::string_view kMsg = "MSG ";
    if (line.substr(0, kMsg.size()) == kMsg) {
        std::string_view digits = line.substr(kMsg.size());
        unsigned value = 0;
        // from_chars skips no blanks and takes no sign, and the end test refuses trailing text:
        // "206" passes, while "+206", "206x" and a number too large for unsigned do not.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
            request.strError = "bad message number";
            return request;
        }
        // Counted from WM_USER (206) or as the whole message number (0x4CE = 1230).
        const unsigned msg = value < kWmUser ? kWmUser + value : value;
        // Tested after both spellings were brought to one form: "MSG 206" and "MSG 1230" both
        // arrive as 1230, while "MSG 210" becomes 1234 and is refused.
        if (msg < WM_CHECK_TESTER_SUBNET || msg > WM_SET_CONNECT_ADDRESS) {
            request.strError = "only messages 206 to 209 are accepted";
            return request;
        }
        request.kind = CRequest::Kind::ViewMessage;
        request.nMessage = msg;
        return request;
    }
    request.strError = "unknown request";
    return request;
}

std::string FormatResult(std::intptr_t result) {
    return "OK " + std::to_string(result) + "\n";
}

std::string FormatError(std::string_view reason) {
    return "ERR " + std::string(reason) + "\n";
}

}  // namespace localmsg

// One awaited reaction, shared by the waiting thread, the done callback and Stop. The lock guards
// the three values: done sets bDone and nResult, Stop sets bAbandoned, and either one ends the
// wait.
struct CLocalMessageServer::CPendingReaction {
    std::mutex lock;
    std::condition_variable cond;
    bool bDone = false;
    bool bAbandoned = false;
    std::intptr_t nResult = 0;
};

CLocalMessageServer::CLocalMessageServer(QueueReaction queueReaction, StatusReport statusReport)
    : m_QueueReaction(std::move(queueReaction)), m_StatusReport(std::move(statusReport)) {}

CLocalMessageServer::~CLocalMessageServer() {
    Stop();
}

// Starting a running server changes nothing and reports success. The thread reads m_Timing without
// a lock, so SetTiming belongs before this call.
bool CLocalMessageServer::Start(const std::string& folder, std::string* pError) {
    if (IsRunning())
        return true;
    if (!platform::EnsurePrivateFolder(folder, pError))
        return false;
    auto server = std::make_unique<platform::CLocalServer>();
    const std::string path = folder + "/" + localmsg::kSocketName;
    if (!server->Listen(path, pError))
        return false;
    // The server must be in place and the stop flag cleared before the thread starts, since the
    // thread uses both at once. Clearing the flag also allows a new start after Stop.
    m_pServer = std::move(server);
    m_strPath = path;
    m_bStop.store(0);
    try {
        m_Thread = std::thread([this] { ThreadProc(); });
    } catch (const std::system_error& e) {
        if (pError)
            *pError = e.what();
        m_pServer.reset();
        return false;
    }
    return true;
}

// The flag goes up first, so that a thread woken by any of the steps below finds it set. Not to be
// called on the server thread, which would then join itself.
void CLocalMessageServer::Stop() {
    m_bStop.store(1);
    // The thread blocks in Accept until a client comes; the wake-up ends that wait.
    if (m_pServer)
        m_pServer->Wake();
    {
        std::lock_guard<std::mutex> lock(m_PendingLock);
        if (m_pServing)
            m_pServing->ShutdownRead();
        // If Stop runs on the UI thread, the queued reaction cannot run there meanwhile; without
        // this the join would last until the reaction's time limit.
        if (m_pPending) {
            std::lock_guard<std::mutex> pendingLock(m_pPending->lock);
            m_pPending->bAbandoned = true;
            m_pPending->cond.notify_all();
        }
    }
    // The thread still uses m_pServer until it has ended, so the join comes before the reset.
    if (m_Thread.joinable())
        m_Thread.join();
    m_pServer.reset();  // removes our socket file
}

void CLocalMessageServer::ThreadProc() {
    while (!m_bStop.load()) {
        std::unique_ptr<platform::CLocalConnection> connection =
            m_pServer->Accept(platform::CLocalServer::kWaitForever);
        if (!connection)
            continue;
        {
            std::lock_guard<std::mutex> lock(m_PendingLock);
            m_pServing = connection.get();
        }
        // A stop that came before the connection was noted still ends it at once.
        if (m_bStop.load())
            connection->ShutdownRead();
        platform::RunCaught("local socket", [this, &connection] { Serve(*connection); });
        // Cleared under the lock while the connection still exists, so Stop can never call
        // ShutdownRead on a destroyed one.
        std::lock_guard<std::mutex> lock(m_PendingLock);
        m_pServing = nullptr;
    }
}

void CLocalMessageServer::Serve(platform::CLocalConnection& connection) {
    std::string answer;
    bool drain = false;
    if (!connection.PeerIsSameUser()) {
        answer = localmsg::FormatError("not allowed");
        drain = true;
    } else {
        std::string line;
        using Status = platform::CLocalConnection::ReadStatus;
        switch (connection.ReadLine(&line, localmsg::kMaxRequestBytes, m_Timing.requestReadMs)) {
            case Status::Line:
                answer = Answer(line);
                break;
            case Status::TooLong:
                answer = localmsg::FormatError("request too long");
                drain = true;
                break;
            case Status::Timeout:
                answer = localmsg::FormatError("request timed out");
                break;
            // The client may have closed only its sending side, so it still gets an answer.
            case Status::Closed:
                answer = localmsg::FormatError("incomplete request");
                break;
            case Status::Error:
                return;
        }
    }
    connection.WriteAll(answer, m_Timing.answerWriteMs);
    connection.ShutdownWrite();
    if (drain) {
        std::string ignored;
        connection.ReadToEnd(&ignored, localmsg::kDrainBytes, localmsg::kDrainMs);
    }
    // A read error has returned above and is not counted.
    m_nAnswered.fetch_add(1);
}

std::string CLocalMessageServer::Answer(std::string_view line) {
    const localmsg::CRequest request = localmsg::ParseRequest(line);
    switch (request.kind) {
        case localmsg::CRequest::Kind::ViewMessage:
            return RunReaction(request.nMessage);
        case localmsg::CRequest::Kind::Status:
        case localmsg::CRequest::Kind::StatusJson:
            if (!m_StatusReport)
                return localmsg::FormatError("no status");
            return "OK\n" + m_StatusReport(request.kind == localmsg::CRequest::Kind::StatusJson);
        case localmsg::CRequest::Kind::Invalid:
            break;
    }
    return localmsg::FormatError(request.strError);
}

// m_pPending has room for one record, so only one reaction may be awaited at a time, as the single
// server thread ensures.
std::string CLocalMessageServer::RunReaction(unsigned msg) {
    auto pending = std::make_shared<CPendingReaction>();
    {
        std::lock_guard<std::mutex> lock(m_PendingLock);
        m_pPending = pending;
    }
    // The reaction may run after we gave up waiting; it then writes into the shared record only.
    auto done = [pending](std::intptr_t result) {
        std::lock_guard<std::mutex> lock(pending->lock);
        pending->nResult = result;
        pending->bDone = true;
        pending->cond.notify_all();
    };
    std::string answer;
    // The record was published before the flag is read here. A Stop that comes earlier is seen in
    // the flag, and a later one finds the record and abandons it, so neither is missed.
    if (m_bStop.load() || !m_QueueReaction || !m_QueueReaction(msg, done)) {
        answer = localmsg::FormatError("the view does not take messages now");
    } else {
        const unsigned waitMs =
            msg == WM_SET_CONNECT_ADDRESS ? m_Timing.addressChangeWaitMs : m_Timing.reactionWaitMs;
        std::unique_lock<std::mutex> lock(pending->lock);
        const bool finished = pending->cond.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
            return pending->bDone || pending->bAbandoned;
        });
        // bDone is looked at first, so a result that arrives together with a stop is still
        // delivered. finished is false only when the time ran out with neither flag set.
        if (pending->bDone)
            answer = localmsg::FormatResult(pending->nResult);
        else if (!finished)
            answer = localmsg::FormatError("the view did not answer in time");
        else
            answer = localmsg::FormatError("shutting down");
    }
    // The record's own lock has been released by now. Stop takes m_PendingLock first and the
    // record's lock second; holding them here in the opposite order could deadlock.
    std::lock_guard<std::mutex> lock(m_PendingLock);
    m_pPending.reset();
    return answer;
}

// timeoutMs is handed to the connect, the write and the read separately, so the whole query can
// take longer than that. pAnswer must not be null; pError may be.
LocalQueryResult QueryRunningInstance(const std::string& path, const std::string& request,
                                      unsigned timeoutMs, std::string* pAnswer,
                                      std::string* pError) {
    std::string ignored;
    std::string& error = pError ? *pError : ignored;
    pAnswer->clear();
    const std::string folder = path.substr(0, path.rfind('/'));
    // Looked at before the privacy test, so that a folder that does not exist counts as no
    // instance and not as a failure.
    if (!platform::RuntimeFolderExists(folder)) {
        error = "no running instance answers (" + folder + " does not exist)";
        return LocalQueryResult::NoInstance;
    }
    // Only an instance of our own user is believed: its folder must be ours and private.
    if (!platform::IsPrivateFolder(folder, &error))
        return LocalQueryResult::Failed;
    std::unique_ptr<platform::CLocalConnection> connection =
        platform::ConnectLocal(path, timeoutMs);
    if (!connection) {
        error = "no running instance answers on " + path;
        return LocalQueryResult::NoInstance;
    }
    if (!connection->WriteAll(request + "\n", timeoutMs)) {
        error = "the running instance did not take the request";
        return LocalQueryResult::Failed;
    }
    connection->ShutdownWrite();
    // The answer carries no length; its end is the server closing the connection.
    if (!connection->ReadToEnd(pAnswer, localmsg::kMaxAnswerBytes, timeoutMs)) {
        error = "the running instance did not answer in time";
        return LocalQueryResult::Failed;
    }
    return LocalQueryResult::Answered;
}
