#pragma once
// A small tester command channel on 127.0.0.1 for the channel tests: it records every request
// frame byte for byte and answers the way a test asks (well, short, with garbage, never, or by
// resetting, or by never reading at all). Frames are cut by their code, independently of the
// program's encoders: 0x35 is 3 bytes, 0x34 is 257 bytes, every other frame 407 bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace faketester {

using Bytes = std::vector<std::uint8_t>;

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
        : m_Mode(mode) {
        m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(m_nListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (mode == Mode::NeverRead) {
            // Accepted sockets inherit it.
            const int small = 2048;
            setsockopt(m_nListen, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        }
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address, &sa.sin_addr);
        sa.sin_port = htons(port);
        bind(m_nListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
        listen(m_nListen, 8);
        socklen_t len = sizeof(sa);
        getsockname(m_nListen, reinterpret_cast<sockaddr*>(&sa), &len);
        m_nPort = ntohs(sa.sin_port);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CFakeTester() {
        m_bStop.store(true);
        m_Thread.join();
        close(m_nListen);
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
        std::vector<int> clients;
        std::map<int, Bytes> pending;
        while (!m_bStop.load()) {
            const int resets = m_nResetsAsked.load();
            if (resets != m_nResetsDone.load()) {
                for (int c : clients)
                    Reset(c);
                clients.clear();
                pending.clear();
                m_nResetsDone.store(resets);
            }
            std::vector<pollfd> fds{{m_nListen, POLLIN, 0}};
            if (m_Mode != Mode::NeverRead)
                for (int c : clients)
                    fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int c = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    clients.push_back(c);
                    ++m_nConnections;
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                int c = fds[i].fd;
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                std::uint8_t buf[4096];
                ssize_t n = recv(c, buf, sizeof(buf), 0);
                if (n <= 0) {
                    close(c);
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
        for (int c : clients)
            close(c);
    }

    std::uint16_t WordLocked(unsigned word) const {
        auto it = m_Words.find(word);
        return it == m_Words.end() ? 0 : it->second;
    }

    static void Reset(int c) {
        linger lg{1, 0};
        setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        close(c);
    }

    // false when the connection was closed here.
    bool Handle(int c, const Bytes& frame) {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!(m_bCollapseReads && frame[0] == 0x33 && !m_Frames.empty() &&
              m_Frames.back() == frame))
            m_Frames.push_back(frame);
        if (m_Mode == Mode::ResetOnAnyFrame) {
            Reset(c);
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
            send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            return true;
        }
        if (code != 0x33)
            return true;
        switch (m_Mode) {
            case Mode::NeverAnswer:
                return true;
            case Mode::ResetOnRead:
                Reset(c);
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
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        return true;
    }

    Mode m_Mode;
    int m_nListen = -1;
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
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
}

}  // namespace faketester
