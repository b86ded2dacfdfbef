#include "platform/LocalSocket.h"

#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/Clock.h"
#include "platform/win32/WideText.h"

// The local socket is a named pipe. The "private folder" is a prefix of pipe names that carries
// the user's SID; what keeps other users out is the pipe's access list (our user only), the
// first-instance flag (nobody can add an instance to our name), and the check of the other end's
// user on both sides.
//
// The pipe runs in message mode only for its end of data: a pipe has no half-close, and an empty
// message is the one mark that a reader sees (as a read of nothing) without a byte of the stream
// changing. Reads take the messages as a byte stream otherwise.
namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPipeNamespace[] = "\\\\.\\pipe\\";
constexpr std::size_t kMaxPipeNameChars = 256;
constexpr DWORD kPipeBufferBytes = 4096;
constexpr std::size_t kReadChunk = 512;
// The empty message that ends our data waits this long for room in the pipe.
constexpr unsigned kEndWriteMs = 200;

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::intptr_t FromHandle(HANDLE handle) {
    return reinterpret_cast<std::intptr_t>(handle);
}

DWORD MsLeft(Clock::time_point deadline) {
    return static_cast<DWORD>(MsUntil(deadline));
}

bool InPipeNamespace(const std::string& path) {
    constexpr std::size_t prefixLength = sizeof(kPipeNamespace) - 1;
    return path.size() > prefixLength &&
           CompareStringOrdinal(Utf8ToWide(path.substr(0, prefixLength)).c_str(), -1,
                                Utf8ToWide(kPipeNamespace).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The user SID of a token; empty when it cannot be read.
std::vector<BYTE> TokenUserSid(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The user SID of a process; empty when it cannot be read.
std::vector<BYTE> ProcessUserSid(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return {};
    std::vector<BYTE> sid;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        sid = TokenUserSid(token);
        CloseHandle(token);
    }
    CloseHandle(process);
    return sid;
}

const std::vector<BYTE>& OwnSid() {
    static const std::vector<BYTE> sid = ProcessUserSid(GetCurrentProcessId());
    return sid;
}

bool IsOwnSid(const std::vector<BYTE>& sid) {
    const std::vector<BYTE>& own = OwnSid();
    return !sid.empty() && !own.empty() &&
           EqualSid(const_cast<BYTE*>(sid.data()), const_cast<BYTE*>(own.data()));
}

std::string OwnSidText() {
    const std::vector<BYTE>& own = OwnSid();
    if (own.empty())
        return {};
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(const_cast<BYTE*>(own.data()), &text))
        return {};
    std::string result = WideToUtf8(text);
    LocalFree(text);
    return result;
}

// Whether the process at the other end of the pipe runs under our user.
bool OtherEndIsOwnUser(HANDLE pipe) {
    DWORD flags = 0;
    if (!GetNamedPipeInfo(pipe, &flags, nullptr, nullptr, nullptr))
        return false;
    ULONG pid = 0;
    const BOOL known = (flags & PIPE_SERVER_END) ? GetNamedPipeClientProcessId(pipe, &pid)
                                                 : GetNamedPipeServerProcessId(pipe, &pid);
    return known && IsOwnSid(ProcessUserSid(pid));
}

// One pipe instance for our user only. The first instance claims the name: it fails when any
// instance of that name exists, whoever made it.
HANDLE CreatePipeInstance(const std::wstring& name, bool bFirst) {
    const std::vector<BYTE>& own = OwnSid();
    if (own.empty())
        return INVALID_HANDLE_VALUE;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + static_cast<DWORD>(own.size());
    std::vector<BYTE> aclBuffer(aclSize);
    ACL* acl = reinterpret_cast<ACL*>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, const_cast<BYTE*>(own.data())) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (bFirst ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return CreateNamedPipeW(
        name.c_str(), openMode,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, &attributes);
}

bool IsPipeGone(DWORD error) {
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
           error == ERROR_NO_DATA;
}

enum class IoResult { Done, Timeout, Closed, Error };

// One overlapped read or write, ended by the deadline or by stop (which may be null); the
// operation is cancelled and finished before its buffer and record go out of scope.
IoResult Transfer(HANDLE pipe, bool bRead, void* pData, DWORD size, Clock::time_point deadline,
                  HANDLE stop, DWORD* pDone) {
    *pDone = 0;
    if (stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0)
        return IoResult::Closed;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return IoResult::Error;
    const BOOL started = bRead ? ReadFile(pipe, pData, size, nullptr, &ov)
                               : WriteFile(pipe, pData, size, nullptr, &ov);
    IoResult result = IoResult::Done;
    const DWORD startError = started ? ERROR_SUCCESS : GetLastError();
    if (!started && startError != ERROR_IO_PENDING && startError != ERROR_MORE_DATA) {
        result = IsPipeGone(startError) ? IoResult::Closed : IoResult::Error;
    } else {
        bool bStopped = false;
        if (startError == ERROR_IO_PENDING) {
            HANDLE handles[2] = {ov.hEvent, stop};
            const DWORD rc = WaitForMultipleObjects(stop ? 2 : 1, handles, FALSE, MsLeft(deadline));
            if (rc != WAIT_OBJECT_0) {
                bStopped = rc == WAIT_OBJECT_0 + 1;
                CancelIoEx(pipe, &ov);
            }
        }
        if (!GetOverlappedResult(pipe, &ov, pDone, TRUE)) {
            const DWORD error = GetLastError();
            if (error == ERROR_MORE_DATA)
                result = IoResult::Done;  // the rest of the message comes with the next read
            else if (error == ERROR_OPERATION_ABORTED)
                result = bStopped ? IoResult::Closed : IoResult::Timeout;
            else
                result = IsPipeGone(error) ? IoResult::Closed : IoResult::Error;
        }
    }
    CloseHandle(ov.hEvent);
    return result;
}

}  // namespace

std::string PrivateRuntimeFolder(const std::string& name) {
    const std::string sid = OwnSidText();
    return kPipeNamespace + name + (sid.empty() ? std::string() : "-" + sid);
}

bool RuntimeFolderExists(const std::string& path) {
    return InPipeNamespace(path);
}

bool IsPrivateFolder(const std::string& path, std::string* pError) {
    std::string ignored;
    std::string& error = pError ? *pError : ignored;
    if (!InPipeNamespace(path)) {
        error = path + " is not in the pipe namespace (" + kPipeNamespace + ")";
        return false;
    }
    const std::string sid = OwnSidText();
    if (sid.empty()) {
        error = "the user's SID cannot be read";
        return false;
    }
    const std::string suffix = "-" + sid;
    if (path.size() < suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        error = path + " does not name this user's pipes";
        return false;
    }
    return true;
}

// The pipe namespace has no folders to make.
bool EnsurePrivateFolder(const std::string& path, std::string* pError) {
    return IsPrivateFolder(path, pError);
}

CLocalConnection::CLocalConnection(std::intptr_t handle) : m_nHandle(handle) {
    // Manual reset: once shut, every later read ends at once as well.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event)
        m_nReadShutdown = FromHandle(event);
}

CLocalConnection::~CLocalConnection() {
    if (m_nHandle >= 0)
        CloseHandle(AsHandle(m_nHandle));
    if (m_nReadShutdown >= 0)
        CloseHandle(AsHandle(m_nReadShutdown));
}

bool CLocalConnection::PeerIsSameUser() const {
    return m_nHandle >= 0 && OtherEndIsOwnUser(AsHandle(m_nHandle));
}

CLocalConnection::ReadStatus CLocalConnection::ReadLine(std::string* pLine, std::size_t maxBytes,
                                                        unsigned timeoutMs) {
    pLine->clear();
    if (m_nHandle < 0)
        return ReadStatus::Error;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HANDLE stop = m_nReadShutdown >= 0 ? AsHandle(m_nReadShutdown) : nullptr;
    char buf[kReadChunk];
    for (;;) {
        DWORD n = 0;
        switch (Transfer(AsHandle(m_nHandle), true, buf, sizeof(buf), deadline, stop, &n)) {
            case IoResult::Done:
                break;
            case IoResult::Timeout:
                return ReadStatus::Timeout;
            case IoResult::Closed:
                return ReadStatus::Closed;
            case IoResult::Error:
                return ReadStatus::Error;
        }
        if (n == 0) {
            EndReading();  // the peer's end of data
            return ReadStatus::Closed;
        }
        const char* end = static_cast<const char*>(std::memchr(buf, '\n', n));
        const std::size_t take = end ? static_cast<std::size_t>(end - buf) : n;
        if (pLine->size() + take > maxBytes)
            return ReadStatus::TooLong;
        pLine->append(buf, take);
        if (end)
            return ReadStatus::Line;
    }
}

bool CLocalConnection::ReadToEnd(std::string* pText, std::size_t maxBytes, unsigned timeoutMs) {
    pText->clear();
    if (m_nHandle < 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HANDLE stop = m_nReadShutdown >= 0 ? AsHandle(m_nReadShutdown) : nullptr;
    char buf[kReadChunk];
    for (;;) {
        DWORD n = 0;
        switch (Transfer(AsHandle(m_nHandle), true, buf, sizeof(buf), deadline, stop, &n)) {
            case IoResult::Done:
                break;
            case IoResult::Closed:
                return true;
            case IoResult::Timeout:
            case IoResult::Error:
                return false;
        }
        if (n == 0) {
            EndReading();  // the peer's end of data
            return true;
        }
        if (pText->size() + n > maxBytes)
            return false;
        pText->append(buf, n);
    }
}

bool CLocalConnection::WriteAll(const std::string& text, unsigned timeoutMs) {
    if (m_nHandle < 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t sent = 0;
    while (sent < text.size()) {
        std::string chunk = text.substr(sent, kPipeBufferBytes);
        DWORD n = 0;
        if (Transfer(AsHandle(m_nHandle), false, chunk.data(), static_cast<DWORD>(chunk.size()),
                     deadline, nullptr, &n) != IoResult::Done)
            return false;
        sent += n;
        if (n == 0 && MsLeft(deadline) == 0)
            return false;
    }
    return true;
}

// The end of our data is an empty message, which the peer reads as the end of the stream.
// Closing the handle ends the stream as well.
void CLocalConnection::ShutdownWrite() {
    if (m_nHandle < 0)
        return;
    DWORD n = 0;
    char none = 0;
    Transfer(AsHandle(m_nHandle), false, &none, 0,
             Clock::now() + std::chrono::milliseconds(kEndWriteMs), nullptr, &n);
}

void CLocalConnection::ShutdownRead() {
    EndReading();
}

void CLocalConnection::EndReading() {
    if (m_nReadShutdown >= 0)
        SetEvent(AsHandle(m_nReadShutdown));
}

CLocalServer::~CLocalServer() {
    Close();
}

bool CLocalServer::Listen(const std::string& path, std::string* pError) {
    std::string ignored;
    std::string& error = pError ? *pError : ignored;
    Close();
    m_WakeUp.Clear();
    if (!InPipeNamespace(path)) {
        error = path + " is not a pipe name (" + kPipeNamespace + "...)";
        return false;
    }
    const std::wstring name = Utf8ToWide(path);
    if (name.size() > kMaxPipeNameChars) {
        error = "pipe name too long: " + path;
        return false;
    }
    // A pipe goes with the last handle of its server, so none is ever left behind by a process
    // that is gone: a name that is there is served. The first-instance flag below makes that
    // sure; the look first gives the same answer where that flag is not kept (Wine).
    if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() == ERROR_SEM_TIMEOUT) {
        error = "another instance answers on " + path;
        return false;
    }
    HANDLE pipe = CreatePipeInstance(name, true);
    if (pipe == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // The first instance is refused while any instance of the name exists.
        if (code == ERROR_ACCESS_DENIED || code == ERROR_PIPE_BUSY)
            error = "another instance answers on " + path;
        else
            error = path + ": " + SystemErrorText(code);
        return false;
    }
    m_nHandle = FromHandle(pipe);
    m_strPath = path;
    return true;
}

std::unique_ptr<CLocalConnection> CLocalServer::Accept(unsigned timeoutMs) {
    if (m_nHandle < 0)
        return nullptr;
    HANDLE wake = m_WakeUp.NativeHandle() >= 0 ? AsHandle(m_WakeUp.NativeHandle()) : nullptr;
    DWORD waitMs = timeoutMs == kWaitForever ? INFINITE : std::min<unsigned>(timeoutMs, 1u << 30);
    if (!wake)
        waitMs = std::min<DWORD>(waitMs, CWakeUp::kFallbackSliceMs);
    else if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0)
        return nullptr;
    HANDLE pipe = AsHandle(m_nHandle);
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent)
        return nullptr;
    bool bConnected = false;
    if (ConnectNamedPipe(pipe, &ov)) {
        bConnected = true;
    } else {
        const DWORD code = GetLastError();
        if (code == ERROR_PIPE_CONNECTED) {
            bConnected = true;
        } else if (code == ERROR_NO_DATA) {
            // A client came and went before we looked: free the instance for the next one.
            DisconnectNamedPipe(pipe);
        } else if (code == ERROR_IO_PENDING) {
            HANDLE handles[2] = {ov.hEvent, wake};
            const DWORD rc = WaitForMultipleObjects(wake ? 2 : 1, handles, FALSE, waitMs);
            if (rc != WAIT_OBJECT_0)
                CancelIoEx(pipe, &ov);
            DWORD ignoredBytes = 0;
            // A client that connected while the wait ended is taken all the same.
            bConnected = GetOverlappedResult(pipe, &ov, &ignoredBytes, TRUE) != FALSE;
        }
    }
    CloseHandle(ov.hEvent);
    if (!bConnected)
        return nullptr;
    // The next client gets an instance of its own; the connected one is handed over.
    HANDLE next = CreatePipeInstance(Utf8ToWide(m_strPath), false);
    m_nHandle = next == INVALID_HANDLE_VALUE ? -1 : FromHandle(next);
    return std::make_unique<CLocalConnection>(FromHandle(pipe));
}

// The name goes with the last instance; connections handed out live on.
void CLocalServer::Close() {
    if (m_nHandle >= 0)
        CloseHandle(AsHandle(m_nHandle));
    m_nHandle = -1;
    m_strPath.clear();
}

std::unique_ptr<CLocalConnection> ConnectLocal(const std::string& path, unsigned timeoutMs) {
    if (!InPipeNamespace(path))
        return nullptr;
    const std::wstring name = Utf8ToWide(path);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // Identification only: the server may learn who we are, not act as us.
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        // Every instance is busy with a client: wait for one to be free, within the deadline.
        const DWORD leftMs = MsLeft(deadline);
        if (GetLastError() != ERROR_PIPE_BUSY || leftMs == 0 ||
            !WaitNamedPipeW(name.c_str(), leftMs))
            return nullptr;
    }
    // A pipe of our name that another user made is not our server.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) || !OtherEndIsOwnUser(pipe)) {
        CloseHandle(pipe);
        return nullptr;
    }
    return std::make_unique<CLocalConnection>(FromHandle(pipe));
}

}  // namespace platform
