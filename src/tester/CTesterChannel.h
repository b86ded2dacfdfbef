#pragma once
// The command channel to one tester: a TCP connection to its port 6802, opened for one exchange
// (Connect with open = true ... Connect with open = false) and closed again right after it.
//
// One exchange at a time: Connect(open = true) makes the calling thread the channel's owner until
// it closes the channel; another thread's Connect waits for that (bounded), and I/O calls from a
// thread that does not own the open channel act as on a closed channel. The exchange gate is the
// only lock held during the I/O, and nothing else is taken while it is held (the registry and
// engine work of the fallback address runs before the gate is taken).
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "platform/WakeUp.h"

class CTesterChannel {
public:
    static constexpr unsigned kProbeConnectTimeoutMs = 1000;
    // The second, real connection follows a successful probe; the tester has just accepted one.
    static constexpr unsigned kConnectTimeoutMs = 2000;
    static constexpr unsigned kSendTimeoutMs = 500;
    static constexpr unsigned kReceiveTimeoutMs = 100;
    static constexpr unsigned kFirstWriteCheckUs = 250;
    // Longest wait for another thread's exchange to end (a TryConnect with a download takes ~10 s).
    static constexpr unsigned kExchangeWaitMs = 15000;

    // Called when Connect had to take the address from elsewhere (registry or the default):
    // records it as the bound tester. The owner sets it (the engine's BindFallbackAddress); without
    // one nothing is bound.
    using CFallbackBinder = std::function<void(const std::string& address)>;
    // Where the fallback address comes from first (the registry value "DeviceIP").
    using CAddressSource = std::function<std::string()>;

    explicit CTesterChannel(std::uint16_t port = 6802);
    ~CTesterChannel();
    CTesterChannel(const CTesterChannel&) = delete;
    CTesterChannel& operator=(const CTesterChannel&) = delete;

    void SetFallbackBinder(CFallbackBinder binder) { m_FallbackBinder = std::move(binder); }
    void SetAddressSource(CAddressSource source) { m_AddressSource = std::move(source); }

    // open = true: (re)opens the connection to address; an address shorter than 4 characters is
    // replaced by "DeviceIP" or else 192.168.1.133, which is then bound. open = false: closes.
    // Returns whether the channel is connected afterwards.
    bool Connect(const std::string& address, bool open);
    // The address used when none came with the call: the stored "DeviceIP" when it has at least
    // 4 characters, else 192.168.1.133.
    static std::string FallbackAddress(const std::string& stored);
    bool IsConnected() const;
    std::string TargetAddress() const;
    // For good: the waits of the exchange under way end at once and it is closed, and no later
    // exchange opens. For the program's shutdown, whose threads must not sit out a tester's
    // time-outs. Safe from any thread.
    void CancelExchanges();
    bool IsCancelled() const;

    // Raw frame send (500 ms limit): bytes sent, or -1 (no buffer, closed channel, socket error).
    int Send(std::span<const std::uint8_t> buffer);
    // Receives up to buffer.size() bytes within 100 ms: the count, or -1 when nothing came.
    int ReceiveRaw(std::span<std::uint8_t> buffer);

    // 0x61 frames of at most 400 bytes each; always true, the sends are not examined.
    bool WriteWords(std::size_t byteCount, std::uint16_t wordAddress, const std::uint8_t* data);
    // 0x33 frames, each answered within 100 ms; what does not arrive stays zero.
    void ReadWords(std::uint8_t* buffer, std::size_t byteCount, std::uint16_t wordAddress);
    // A 16-bit status word, high byte first; 0 without an answer.
    std::uint16_t ReadWord(std::uint16_t wordAddress);
    // A control frame (':' or '0').
    void SendCommand(std::uint8_t code);

    // Parses the program image file and sends it on the open channel: ':' and '0', each block at
    // word 128, the tail at word 8192, then 0x2000 at word 127. false, with nothing sent, when
    // the file cannot be read or is no image.
    bool DownloadHexFile(const std::string& path);

private:
    // Must be called by the exchange owner: the socket is used only on that thread.
    bool OwnsExchange() const;
    void CloseSocket();
    // Sends one whole frame within the send limit; closes the channel when it could not.
    // What Send(buffer) returns: the bytes sent, or -1.
    int SendFrame(std::span<const std::uint8_t> frame);
    // Marks the channel closed after the peer reset or closed the connection.
    void DropIfDead(platform::CTcpClient::RecvStatus status);
    std::string ResolveFallbackAddress();
    bool AcquireExchange();
    void ReleaseExchange();

    const std::uint16_t m_nPort;
    platform::CTcpClient m_Socket;
    std::string m_strTargetAddress;
    bool m_bConnected = false;
    bool m_bFirstWriteChecked = false;

    // The exchange gate.
    mutable std::mutex m_GateLock;
    std::condition_variable m_GateFree;
    bool m_bInExchange = false;
    std::thread::id m_Owner;
    bool m_bCancelled = false;
    // Raised by CancelExchanges; the sockets' waits end on it.
    platform::CWakeUp m_CancelWake;

    CFallbackBinder m_FallbackBinder;
    CAddressSource m_AddressSource;
};
