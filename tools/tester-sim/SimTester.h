// What a tester does with what it receives: search requests, set-address requests, command
// channel frames. No sockets here; the host (CSimLinuxHost in the program, a fake in tests)
// changes the address for real and keeps the record file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SimLog.h"
#include "SimWire.h"

namespace tsim {

class ISimHost {
public:
    virtual ~ISimHost() = default;
    // The interface's current IPv4 address, or nothing when it has none.
    virtual std::optional<Ipv4> LiveAddress() = 0;
    // Takes the address for real. On failure strDetail says why.
    virtual bool ChangeAddress(const Ipv4& ip, int nPrefix, const Ipv4& gateway,
                               std::string& strDetail) = 0;
    // Keeps the record across runs (when a record file is in use).
    virtual bool SaveRecord(const InfoRecord& rec, std::string& strDetail) = 0;
    virtual std::int64_t NowMs() = 0;
};

// One tester as it shows itself in replies.
struct SSimIdentity {
    Mac mac{};
    Ipv4 ip{};
    Ipv4 mask{};
    Ipv4 gateway{};
    std::uint8_t nStatus = 0;
    std::string strName;
    std::string strModel;
    std::string strSn;
};

SSearchReply ReplyOf(const SSimIdentity& id);

// Why a new address, mask and gateway cannot be taken, or nothing when they can.
std::optional<std::string> AddressProblem(const Ipv4& ip, const Ipv4& mask);

// A reply to send for one tester.
struct SSimReply {
    Mac mac{};
    Ipv4 ip{};
    Bytes payload;
};

// Logs a received discovery datagram; returns the request when it is one.
std::optional<SSearchRequest> LogSearch(CSimLog& log, ByteSpan payload, const std::string& strFrom,
                                        const std::string& strTo);

// Status words the system polls (16-bit word addresses).
namespace status_word {
inline constexpr std::uint16_t kProgramStart = 127;           // 0x2000 written here ends a download
inline constexpr std::uint16_t kApplication = 128;            // non-zero while the application runs
inline constexpr std::uint16_t kProgram = 1029;               // 143 once a downloaded program runs
inline constexpr std::uint16_t kImageTail = 8192;             // last block of an image goes here
inline constexpr std::uint16_t kApplicationRunning = 0x0001;  // high byte 0: a short answer reads 0
inline constexpr std::uint16_t kProgramRunning = 143;
inline constexpr std::uint16_t kStartValue = 0x2000;
}  // namespace status_word

struct SSimTesterConfig {
    SSimIdentity identity;
    bool bSilentApp = false;
    int nProgramDelayMs = 0;
    std::size_t nReplyLength = search_reply::kSize;
    std::optional<InfoRecord> storedRecord;  // from the record file
    bool bNameGiven = false;                 // options win over the stored record
    bool bModelGiven = false;
    bool bSnGiven = false;
};

// The answer to one channel frame, before fault modes touch it.
struct SChannelOutcome {
    bool bValid = true;    // false: a frame the tester refuses (logged as bad)
    bool bAnswer = false;  // read commands answer, others do not
    Bytes answer;
};

class CSimTester {
public:
    CSimTester(SSimTesterConfig config, ISimHost& host, CSimLog& log);

    // The reply to a type 0 search; nothing for other requests. A type 3 request for this
    // tester's MAC moves it.
    std::optional<SSimReply> OnSearch(const SSearchRequest& req);
    SChannelOutcome OnChannelFrame(ByteSpan frame, const std::string& strPeer);

    const SSimIdentity& Identity();
    // The record as a 0x35 read returns it: the stored bytes with the live network settings,
    // MAC and texts over them.
    InfoRecord CurrentRecord();
    bool ProgramLoaded() const { return m_bLoaded; }

private:
    enum class ELoadStage { kIdle, kColon, kLoading };

    void RefreshAddress();
    bool TakeAddress(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway, const char* szVia);
    void AdoptTexts(const InfoRecord& rec);
    void SaveRecord();
    Bytes ReadMemory(std::uint16_t wAddress, std::uint16_t wCount);
    void WriteMemory(const SChannelFrame& frame);
    void OnControl(std::uint8_t nCode);
    bool ApplicationRunning();
    bool ProgramRunning();

    SSimTesterConfig m_Config;
    SSimIdentity m_Identity;
    ISimHost& m_Host;
    CSimLog& m_Log;
    InfoRecord m_Record{};
    std::vector<std::uint8_t> m_Memory;

    ELoadStage m_eStage = ELoadStage::kIdle;
    int m_nBlocks128 = 0;
    bool m_bTailSeen = false;
    std::size_t m_nImageBytes = 0;
    bool m_bLoaded = false;
    std::int64_t m_nLoadedAtMs = 0;
};

// A crowd of testers answered by one process for load runs: distinct MACs and addresses.
struct SSimCrowdConfig {
    int nCount = 0;
    Mac firstMac{};
    Ipv4 firstIp{};
    SSimIdentity base;  // mask, gateway, status, texts
    std::size_t nReplyLength = search_reply::kSize;
};

class CSimCrowd {
public:
    CSimCrowd(const SSimCrowdConfig& config, CSimLog& log);
    // Type 0: one reply per crowd tester. Type 3 for a crowd MAC: that tester moves.
    std::vector<SSimReply> OnSearch(const SSearchRequest& req);
    const std::vector<SSimIdentity>& Members() const { return m_Members; }

private:
    std::vector<SSimIdentity> m_Members;
    std::size_t m_nReplyLength;
    CSimLog& m_Log;
};

// What leaves the socket for an answer under the fault modes.
struct SFaultedAnswer {
    Bytes bytes;
    bool bReset = false;  // reset the connection after sending bytes
};
SFaultedAnswer ApplyFaults(unsigned nFaults, const SChannelOutcome& outcome, std::uint32_t nSeq);

}  // namespace tsim
