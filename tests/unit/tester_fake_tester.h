#pragma once
// A small tester command channel on 127.0.0.1 for the channel tests: it records every request
// frame byte for byte and answers the way a test asks (well, short, with garbage, never, or by
// resetting, or by never reading at all). Frames are cut by their code, independently of the
// program's encoders: 0x35 is 3 bytes, 0x34 is 257 bytes, every other frame 407 bytes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "LoopbackSocket.h"

namespace faketester {

using Bytes = std::vector<std::uint8_t>;
namespace loopback = testsupport::loopback;
using loopback::Socket;

enum class Mode {
    Normal,           // answers reads from its word memory
    Silent,           // word 128 reads 0; after ':' '0' ... 0x2000 at word 127, word 1029 reads 143
    NeverAnswer,      // accepts and reads, answers nothing
    AnswerShort,      // answers one byte fewer than asked
    AnswerGarbage,    // answers the asked bytes plus extra bytes that nobody asked for
    ResetOnRead,      // resets the connection when a read arrives
    ResetOnAnyFrame,  // resets the connection on the first frame of any kind
    NeverRead,        // accepts and never reads, with a small receive buffer: a writer's window
                      // soon fills
};

class CFakeTester {
public:
    // address and port: where it listens (another loopback address can share a port).
    explicit CFakeTester(Mode mode = Mode::Normal, const char* address = "127.0.0.1",
                         std::uint16_t port = 0)
        : m_Mode(mode),
          // A small receive buffer (accepted sockets inherit it) soon fills a writer's window.
          m_nListen(loopback::Listen(address, port, mode == Mode::NeverRead ? 2048 : 0)),
          m_nPort(loopback::LocalPort(m_nListen)) {
        m_Thread = std::thread([this] { Run(); });
    }
    ~CFakeTester() {
        m_bStop.store(true);
        m_Thread.join();
        loopback::Close(m_nListen);
    }
    CFakeTester(const CFakeTester&) = delete;
    CFakeTester& operator=(const CFakeTester&) = delete;

    std::uint16_t Port() const { return m_nPort; }
    void SetWord(unsigned word, std::uint16_t value) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Words[word] = value;
    }
    void SetRecord(const Bytes& record) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Record = record;
    }
    std::vector<Bytes> Frames() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Frames;
    }
    // The records written to it (frames 0x34 without their code), oldest first.
    std::vector<Bytes> WrittenRecords() const {
        std::vector<Bytes> out;
        for (const Bytes& frame : Frames())
            if (!frame.empty() && frame[0] == 0x34)
                out.emplace_back(frame.begin() + 1, frame.end());
        return out;
    }
    int Connections() const { return m_nConnections.load(); }
    // Resets every connection accepted so far; returns once that is done (bounded).
    bool ResetConnections(int timeoutMs = 2000) {
        const int wanted = m_nResetsAsked.fetch_add(1) + 1;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_nResetsDone.load() < wanted) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Keeps one copy of a read frame repeated back to back (a tight poll sends thousands).
    void CollapseRepeatedReads() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_bCollapseReads = true;
    }

    // Waits (bounded) until at least n frames have arrived.
    bool WaitFrames(std::size_t n, int timeoutMs = 2000) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (Frames().size() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return Frames().size() >= n;
    }

private:
    static std::size_t FrameLength(std::uint8_t code) {
        if (code == 0x35)
            return 3;
        if (code == 0x34)
            return 257;
        return 407;
    }

    void Run() {
        // Without a listening socket there is nothing to wait on; Port() is 0 then.
        if (m_nListen == loopback::kNoSocket)
            return;
        std::vector<Socket> clients;
        std::map<Socket, Bytes> pending;
        while (!m_bStop.load()) {
            const int resets = m_nResetsAsked.load();
            if (resets != m_nResetsDone.load()) {
                for (Socket c : clients)
                    loopback::Reset(c);
                clients.clear();
                pending.clear();
                m_nResetsDone.store(resets);
            }
            std::vector<Socket> watched{m_nListen};
            if (m_Mode != Mode::NeverRead)
                watched.insert(watched.end(), clients.begin(), clients.end());
            const std::vector<bool> ready = loopback::WaitReadable(watched, 20);
            if (ready[0]) {
                Socket c = loopback::Accept(m_nListen);
                if (c != loopback::kNoSocket) {
                    clients.push_back(c);
                    ++m_nConnections;
                }
            }
            for (std::size_t i = 1; i < watched.size(); ++i) {
                Socket c = watched[i];
                if (!ready[i])
                    continue;
                std::uint8_t buf[4096];
                long n = loopback::Receive(c, buf, sizeof(buf));
                if (n <= 0) {
                    loopback::Close(c);
                    pending.erase(c);
                    std::erase(clients, c);
                    continue;
                }
                Bytes& in = pending[c];
                in.insert(in.end(), buf, buf + n);
                while (!in.empty() && in.size() >= FrameLength(in[0])) {
                    Bytes frame(in.begin(), in.begin() + FrameLength(in[0]));
                    in.erase(in.begin(), in.begin() + frame.size());
                    if (!Handle(c, frame)) {
                        pending.erase(c);
                        std::erase(clients, c);
                        break;
                    }
                }
            }
        }
        for (Socket c : clients)
            loopback::Close(c);
    }

    std::uint16_t WordLocked(unsigned word) const {
        auto it = m_Words.find(word);
        return it == m_Words.end() ? 0 : it->second;
    }

    // false when the connection was closed here.
    bool Handle(Socket c, const Bytes& frame) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!(m_bCollapseReads && frame[0] == 0x33 && !m_Frames.empty() &&
              m_Frames.back() == frame))
            m_Frames.push_back(frame);
        if (m_Mode == Mode::ResetOnAnyFrame) {
            loopback::Reset(c);
            return false;
        }
        std::uint8_t code = frame[0];
        unsigned count = (frame.size() > 2) ? (frame[1] << 8 | frame[2]) : 0;
        unsigned word = (frame.size() > 4) ? (frame[3] << 8 | frame[4]) : 0;
        if (code == 0x61 && frame.size() == 407) {
            for (unsigned i = 0; i + 1 < count && i + 1 < 400; i += 2)
                m_Words[word + i / 2] =
                    static_cast<std::uint16_t>(frame[5 + i] << 8 | frame[6 + i]);
            if (m_Mode == Mode::Silent && word == 127 && count == 2 && frame[5] == 0x20 &&
                frame[6] == 0x00)
                m_Words[1029] = 143;
            return true;
        }
        if (code == 0x35) {
            if (m_Mode == Mode::NeverAnswer)
                return true;
            Bytes answer = m_Record;
            answer.resize(m_Mode == Mode::AnswerShort ? 255 : 256);
            loopback::Send(c, answer.data(), answer.size());
            return true;
        }
        if (code != 0x33)
            return true;
        switch (m_Mode) {
            case Mode::NeverAnswer:
                return true;
            case Mode::ResetOnRead:
                loopback::Reset(c);
                return false;
            default:
                break;
        }
        Bytes answer;
        for (unsigned i = 0; i < count; i += 2) {
            std::uint16_t v = WordLocked(word + i / 2);
            if (m_Mode == Mode::Silent && word + i / 2 == 128)
                v = 0;
            answer.push_back(static_cast<std::uint8_t>(v >> 8));
            answer.push_back(static_cast<std::uint8_t>(v & 0xFF));
        }
        answer.resize(count);
        if (m_Mode == Mode::AnswerShort && !answer.empty())
            answer.pop_back();
        if (m_Mode == Mode::AnswerGarbage)
            answer.insert(answer.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x55});
        loopback::Send(c, answer.data(), answer.size());
        return true;
    }

    Mode m_Mode;
    Socket m_nListen = loopback::kNoSocket;
    std::uint16_t m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    std::atomic<int> m_nResetsAsked{0};
    std::atomic<int> m_nResetsDone{0};
    std::thread m_Thread;
    mutable std::mutex m_Lock;
    std::map<unsigned, std::uint16_t> m_Words;
    Bytes m_Record;
    std::vector<Bytes> m_Frames;
    bool m_bCollapseReads = false;
};

// A port on 127.0.0.1 on which nothing listens (bound then released).
inline std::uint16_t UnusedLoopbackPort() {
    return loopback::UnusedPort();
}

}  // namespace faketester
