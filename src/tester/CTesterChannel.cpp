#include "tester/CTesterChannel.h"

#include <algorithm>
#include <chrono>

#include "common/AddressText.h"
#include "common/TesterAddresses.h"
#include "tester/DeviceIpRegistry.h"
#include "wire/CommandFrames.h"
#include "wire/HexProgramFile.h"
#include "wire/TesterMemory.h"

namespace {

using RecvStatus = platform::CTcpClient::RecvStatus;

}  // namespace

CTesterChannel::CTesterChannel(std::uint16_t port)
    : m_nPort(port), m_AddressSource(deviceip::Read) {
    m_Socket.SetCancel(&m_CancelWake);
}

void CTesterChannel::CancelExchanges() {
    {
        std::lock_guard<std::mutex> lock(m_GateLock);
        m_bCancelled = true;
    }
    m_CancelWake.Raise();
    m_GateFree.notify_all();
}

bool CTesterChannel::IsCancelled() const {
    std::lock_guard<std::mutex> lock(m_GateLock);
    return m_bCancelled;
}

CTesterChannel::~CTesterChannel() {
    m_Socket.Close();
}

bool CTesterChannel::OwnsExchange() const {
    std::lock_guard<std::mutex> lock(m_GateLock);
    return m_bInExchange && m_Owner == std::this_thread::get_id();
}

bool CTesterChannel::AcquireExchange() {
    std::unique_lock<std::mutex> lock(m_GateLock);
    if (m_bInExchange && m_Owner == std::this_thread::get_id())
        return true;
    if (!m_GateFree.wait_for(lock, std::chrono::milliseconds(kExchangeWaitMs),
                             [this] { return !m_bInExchange || m_bCancelled; }) ||
        m_bCancelled)
        return false;
    m_bInExchange = true;
    m_Owner = std::this_thread::get_id();
    return true;
}

void CTesterChannel::ReleaseExchange() {
    {
        std::lock_guard<std::mutex> lock(m_GateLock);
        if (!m_bInExchange || m_Owner != std::this_thread::get_id())
            return;
        m_bInExchange = false;
        m_Owner = std::thread::id();
    }
    m_GateFree.notify_one();
}

void CTesterChannel::CloseSocket() {
    m_Socket.Close();
    std::lock_guard<std::mutex> lock(m_GateLock);
    m_bConnected = false;
}

int CTesterChannel::SendFrame(std::span<const std::uint8_t> frame) {
    const int sent = IsCancelled() ? -1 : m_Socket.Send(frame, kSendTimeoutMs);
    // Frames carry no length, so one cut short leaves the tester's stream out of step; and a
    // peer that took nothing more for a whole send limit has stopped reading. Either way the
    // exchange is over: every later frame would only wait out its own limit.
    if (sent != static_cast<int>(frame.size()))
        CloseSocket();
    return sent;
}

void CTesterChannel::DropIfDead(RecvStatus status) {
    // A reset or closed connection cannot carry the rest of the exchange; without this, every
    // later read would fail at once and the pollers would spin. A cancelled one is over too.
    if (status == RecvStatus::Closed || status == RecvStatus::Error || IsCancelled())
        CloseSocket();
}

bool CTesterChannel::IsConnected() const {
    std::lock_guard<std::mutex> lock(m_GateLock);
    return m_bConnected;
}

std::string CTesterChannel::TargetAddress() const {
    std::lock_guard<std::mutex> lock(m_GateLock);
    return m_strTargetAddress;
}

std::string CTesterChannel::FallbackAddress(const std::string& stored) {
    return stored.size() < 4 ? std::string(kDefaultTesterIp1) : stored;
}

std::string CTesterChannel::ResolveFallbackAddress() {
    std::string address = FallbackAddress(m_AddressSource ? m_AddressSource() : std::string());
    if (m_FallbackBinder)
        m_FallbackBinder(address);
    return address;
}

bool CTesterChannel::Connect(const std::string& address, bool open) {
    if (!open) {
        // Only the thread whose exchange it is may end it.
        if (!OwnsExchange())
            return false;
        CloseSocket();
        {
            std::lock_guard<std::mutex> lock(m_GateLock);
            m_strTargetAddress = address;
        }
        ReleaseExchange();
        return false;
    }

    // A reopen closes first; the address work below must not run inside the exchange.
    if (OwnsExchange()) {
        CloseSocket();
        ReleaseExchange();
    }
    std::string target = address.size() < 4 ? ResolveFallbackAddress() : address;
    if (!AcquireExchange())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_GateLock);
        m_strTargetAddress = target;
    }

    // A short probe first, so that an absent tester costs at most a second; then the connection
    // of the exchange, which is reset on close.
    bool ok = false;
    {
        platform::CTcpClient probe;
        probe.SetCancel(&m_CancelWake);
        ok = probe.Connect(target, m_nPort, kProbeConnectTimeoutMs, false);
    }
    if (ok)
        ok = m_Socket.Connect(target, m_nPort, kConnectTimeoutMs, true);
    {
        std::lock_guard<std::mutex> lock(m_GateLock);
        m_bConnected = ok;
    }
    if (!ok) {
        m_Socket.Close();
        ReleaseExchange();
    }
    return ok;
}

int CTesterChannel::Send(std::span<const std::uint8_t> buffer) {
    if (buffer.data() == nullptr || !OwnsExchange() || !m_Socket.IsOpen())
        return -1;
    return SendFrame(buffer);
}

int CTesterChannel::ReceiveRaw(std::span<std::uint8_t> buffer) {
    if (!OwnsExchange() || !m_Socket.IsOpen())
        return -1;
    if (buffer.empty())
        return 0;
    RecvStatus status = RecvStatus::Data;
    std::size_t got = m_Socket.Receive(buffer, kReceiveTimeoutMs, &status);
    DropIfDead(status);
    return got > 0 ? static_cast<int>(got) : -1;
}

bool CTesterChannel::WriteWords(std::size_t byteCount, std::uint16_t wordAddress,
                                const std::uint8_t* data) {
    // Another thread's open channel is not ours to write on.
    if (!OwnsExchange())
        return true;
    if (!m_bFirstWriteChecked) {
        if (!m_Socket.WaitWritable(kFirstWriteCheckUs))
            CloseSocket();
        m_bFirstWriteChecked = true;
    }
    if (data == nullptr)
        byteCount = 0;
    for (const frames::Chunk& chunk : frames::PlanChunks(byteCount, wordAddress)) {
        if (!m_Socket.IsOpen())
            continue;
        auto frame = frames::EncodeWriteMemory(
            chunk.wordAddress,
            std::span<const std::uint8_t>(data ? data + chunk.offset : data, chunk.count));
        SendFrame(frame);
    }
    return true;
}

void CTesterChannel::ReadWords(std::uint8_t* buffer, std::size_t byteCount,
                               std::uint16_t wordAddress) {
    if (buffer == nullptr)
        return;
    std::fill_n(buffer, byteCount, std::uint8_t{0});
    bool owner = OwnsExchange();
    for (const frames::Chunk& chunk : frames::PlanChunks(byteCount, wordAddress)) {
        if (!owner || !m_Socket.IsOpen())
            continue;
        // Bytes left over from an earlier, late or over-long answer are not this answer.
        if (!m_Socket.DiscardPending()) {
            CloseSocket();
            continue;
        }
        SendFrame(frames::EncodeReadMemory(chunk.count, chunk.wordAddress));
        if (!m_Socket.IsOpen() || chunk.count == 0)
            continue;
        RecvStatus status = RecvStatus::Data;
        m_Socket.Receive(std::span<std::uint8_t>(buffer + chunk.offset, chunk.count),
                         kReceiveTimeoutMs, &status);
        DropIfDead(status);
    }
}

std::uint16_t CTesterChannel::ReadWord(std::uint16_t wordAddress) {
    std::uint8_t answer[2] = {0, 0};
    ReadWords(answer, sizeof(answer), wordAddress);
    return frames::DecodeStatusWord(answer);
}

void CTesterChannel::SendCommand(std::uint8_t code) {
    if (!OwnsExchange() || !m_Socket.IsOpen())
        return;
    SendFrame(frames::EncodeControl(code));
}

bool CTesterChannel::DownloadHexFile(const std::string& path) {
    std::optional<HexProgram> program = ReadHexProgramFile(path);
    if (!program)
        return false;
    SendCommand(frames::kCodeControlColon);
    SendCommand(frames::kCodeControlZero);
    for (const std::vector<std::uint8_t>& block : program->blocks)
        WriteWords(block.size(), testermem::kProgramBlockWord, block.data());
    WriteWords(program->tail.size(), testermem::kProgramTailWord, program->tail.data());
    auto start = frames::EncodeStatusWord(testermem::kProgramStartValue);
    WriteWords(start.size(), testermem::kProgramStartWord, start.data());
    return true;
}
