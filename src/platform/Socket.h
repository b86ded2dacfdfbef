#pragma once
// A TCP client connection over IPv4 in which every wait has a deadline: a peer that accepts and
// then hangs, answers short or resets never blocks the caller for longer than it asked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/WakeUp.h"

namespace platform {

class CTcpClient {
public:
    CTcpClient() = default;
    ~CTcpClient();
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    // Strict dotted-quad text ("192.168.1.133") to the four octets, first octet first.
    static bool ParseIpv4(const std::string& text, std::uint8_t octets[4]);

    // Connects to address:port, waiting at most timeoutMs for the handshake. With resetOnClose the
    // later Close ends the connection with a reset instead of the orderly close. Closes any
    // connection held before. false (and closed) on a bad address, a 0.x.x.x one (this host's
    // network, no peer), a refusal or the deadline.
    bool Connect(const std::string& address, std::uint16_t port, unsigned timeoutMs,
                 bool resetOnClose);
    bool IsOpen() const { return m_nFd >= 0; }
    // Every later wait (connect, send, receive) also ends once pCancel is raised, as its deadline
    // would; pCancel must outlive this client. Null: the deadlines alone.
    void SetCancel(const CWakeUp* pCancel) { m_pCancel = pCancel; }

    // Whether the socket can take data within timeoutUs microseconds.
    bool WaitWritable(unsigned timeoutUs) const;

    // One send of the whole buffer, waiting at most timeoutMs for room. Bytes sent (possibly
    // fewer than asked), or -1 on an error or when nothing could be sent in time. A peer that has
    // gone away makes this -1, never a signal.
    int Send(std::span<const std::uint8_t> data, unsigned timeoutMs);

    enum class RecvStatus { Data, Timeout, Closed, Error };
    // Gathers up to buffer.size() bytes until the buffer is full or timeoutMs has passed.
    // Returns the count received; pStatus says why it stopped early (Data when full).
    std::size_t Receive(std::span<std::uint8_t> buffer, unsigned timeoutMs, RecvStatus* pStatus);

    // Drops bytes that arrived but were never asked for (a late or over-long answer), without
    // waiting. false when the peer closed or the connection failed meanwhile.
    bool DiscardPending();

    // Closes the connection; a reset close first lets already-sent data leave (bounded wait).
    void Close();

private:
    NativeSocket m_nFd = -1;
    bool m_bResetOnClose = false;
    const CWakeUp* m_pCancel = nullptr;
};

}  // namespace platform
