#pragma once
// A local stream socket between programs of the same user on this machine: a server that listens
// on a path inside a private folder, and a client that sends one request and reads one answer.
// Every wait has a deadline, so a peer that connects and never writes blocks nobody for long.
// On Windows the socket is a named pipe and the private folder a per-user prefix of pipe names.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/WakeUp.h"

namespace platform {

// The folder for this user's runtime files of the program: $XDG_RUNTIME_DIR/<name>, or
// /tmp/<name>-<uid> when XDG_RUNTIME_DIR is not an absolute path. On Windows
// \\.\pipe\<name>-<the user's SID>, a prefix of pipe names rather than a folder.
std::string PrivateRuntimeFolder(const std::string& name);
// Whether the folder is there, so that a server may listen in it (the pipe namespace always is).
bool RuntimeFolderExists(const std::string& path);

// Makes sure path is a private folder of ours: creates it with mode 0700 when missing; refuses
// (false, *pError set) a symbolic link, a non-folder, a folder owned by another user or a folder
// that the group or others may enter.
bool EnsurePrivateFolder(const std::string& path, std::string* pError);
// The same checks without creating anything.
bool IsPrivateFolder(const std::string& path, std::string* pError);

class CLocalConnection {
public:
    // Takes over the connected socket's descriptor (Linux) or the pipe's HANDLE (Windows).
    explicit CLocalConnection(std::intptr_t handle);
    ~CLocalConnection();
    CLocalConnection(const CLocalConnection&) = delete;
    CLocalConnection& operator=(const CLocalConnection&) = delete;

    // Whether the connected process runs under our own user id (checked by the kernel's record
    // of the peer, not by anything the peer says).
    bool PeerIsSameUser() const;

    enum class ReadStatus { Line, Timeout, TooLong, Closed, Error };
    // Reads up to and including '\n'; the line is returned without it. More than maxBytes before
    // the newline is TooLong; the deadline covers the whole line, not each byte.
    ReadStatus ReadLine(std::string* pLine, std::size_t maxBytes, unsigned timeoutMs);
    // Reads until the peer closes; false on the deadline, an error or more than maxBytes.
    bool ReadToEnd(std::string* pText, std::size_t maxBytes, unsigned timeoutMs);
    // Sends all of text within the deadline; false otherwise (a gone peer is no signal).
    bool WriteAll(const std::string& text, unsigned timeoutMs);
    // No more data from us; the peer then reads the end of the stream.
    void ShutdownWrite();
    // No more reading: a read waiting on the connection returns at once (as at the end of the
    // stream), while an answer can still be written. Safe from another thread while one waits.
    void ShutdownRead();

private:
    // Windows: every read, waiting or later, ends as at the end of the stream.
    void EndReading();

    std::intptr_t m_nHandle = -1;
    // Windows: the event that EndReading sets (by ShutdownRead, or once the peer's end of data
    // was read), as a pipe cannot be shut for reading.
    std::intptr_t m_nReadShutdown = -1;
};

class CLocalServer {
public:
    CLocalServer() = default;
    ~CLocalServer();
    CLocalServer(const CLocalServer&) = delete;
    CLocalServer& operator=(const CLocalServer&) = delete;

    // Listens on path (mode 0600). A socket left there by a process that is gone is replaced; a
    // path where a server still answers, or anything that is not a socket, is refused.
    bool Listen(const std::string& path, std::string* pError);
    // Waits up to timeoutMs (kWaitForever: no limit) for one client; null on the deadline, an
    // error or a Wake. Without a wake-up descriptor (the system refused one) the wait is cut to a
    // few milliseconds, so that a caller in a loop still sees its own stop flag.
    std::unique_ptr<CLocalConnection> Accept(unsigned timeoutMs);
    static constexpr unsigned kWaitForever = ~0u;
    // Ends a waiting Accept at once, and makes every later one return null at once, until the
    // next Listen. Safe from another thread while one waits.
    void Wake() { m_WakeUp.Raise(); }
    // Stops listening and removes the path (only when it is still our socket).
    void Close();
    bool IsListening() const { return m_nHandle >= 0; }

private:
    // The listening socket (Linux) or the pipe instance that waits for the next client (Windows).
    std::intptr_t m_nHandle = -1;
    std::string m_strPath;
    unsigned long m_nInode = 0;
    CWakeUp m_WakeUp;
};

// Connects to the server at path within timeoutMs; null when nobody listens there (on Windows also
// when the pipe's server runs under another user).
std::unique_ptr<CLocalConnection> ConnectLocal(const std::string& path, unsigned timeoutMs);

}  // namespace platform
