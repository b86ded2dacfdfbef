// The tester's side of the wire: discovery payloads, the raw multicast frame used by the crowd,
// command-channel frames and the 256-byte information record. Written apart from the program's
// own codecs on purpose, so that tester-sim is an independent check of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tsim {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;
using Ipv4 = std::array<std::uint8_t, 4>;  // first octet first
using Mac = std::array<std::uint8_t, 6>;

// ---- small helpers -------------------------------------------------------------------------

std::string FormatIpv4(const Ipv4& ip);
std::string FormatMac(const Mac& mac);
// Strict dotted quad: four decimal parts 0..255, nothing else.
std::optional<Ipv4> ParseIpv4(std::string_view text);
// Strict "xx:xx:xx:xx:xx:xx", hexadecimal in either case.
std::optional<Mac> ParseMac(std::string_view text);
std::string ToHex(ByteSpan bytes);
std::optional<Bytes> FromHex(std::string_view hex);

// Prefix length of a contiguous mask, or nothing when its one bits are not contiguous.
std::optional<int> MaskPrefix(const Ipv4& mask);
Ipv4 PrefixMask(int nPrefix);
// A host address a tester may take: not 0.x, 127.x, multicast or above.
bool IsUsableHostAddress(const Ipv4& ip);

// Bounds-checked reads over a byte span; nothing is read past its end.
bool ReadBytes(ByteSpan in, std::size_t nOffset, std::span<std::uint8_t> out);
std::optional<std::uint8_t> ReadU8(ByteSpan in, std::size_t nOffset);
std::optional<std::uint16_t> ReadU16Be(ByteSpan in, std::size_t nOffset);
void PutU16Be(std::span<std::uint8_t> out, std::size_t nOffset, std::uint16_t wValue);

// ---- discovery ----------------------------------------------------------------------------

inline constexpr std::uint16_t kSearchPort = 5100;        // testers listen here
inline constexpr std::uint16_t kSearchSourcePort = 3915;  // the program sends from here
inline constexpr Ipv4 kSearchGroup = {224, 0, 0, 252};
inline constexpr std::string_view kSearchMarker = "TOLVARSEARCH";
inline constexpr std::string_view kReplyMarker = "SEARCHTOLVAR";

namespace search_request {
inline constexpr std::size_t kSize = 32;
inline constexpr std::size_t kMarker = 0;
inline constexpr std::size_t kIp = 12;
inline constexpr std::size_t kMask = 16;
inline constexpr std::size_t kGateway = 20;
inline constexpr std::size_t kMac = 24;
inline constexpr std::size_t kType = 30;
inline constexpr std::size_t kMode = 31;
inline constexpr std::uint8_t kTypeQuery = 0;
inline constexpr std::uint8_t kTypeSetAddress = 3;
}  // namespace search_request

struct SSearchRequest {
    Ipv4 ip{};       // type 0: the bound tester; type 3: the new address
    Ipv4 mask{};     // type 3: the new mask
    Ipv4 gateway{};  // type 3: the new gateway
    Mac mac{};       // type 0: the bound tester; type 3: the tester that must change
    std::uint8_t nType = 0;
    std::uint8_t nMode = 0;
    bool operator==(const SSearchRequest&) const = default;
};

// Needs at least 32 bytes starting with the marker; extra bytes are ignored.
std::optional<SSearchRequest> DecodeSearchRequest(ByteSpan payload);
Bytes EncodeSearchRequest(const SSearchRequest& req);

namespace search_reply {
inline constexpr std::size_t kSize = 320;  // what the program keeps of a reply
inline constexpr std::size_t kMaxSize = 999;
inline constexpr std::size_t kMarker = 0;
inline constexpr std::size_t kIp = 12;
inline constexpr std::size_t kStatus = 22;
inline constexpr std::size_t kMask = 23;
inline constexpr std::size_t kGateway = 72;
inline constexpr std::size_t kMac = 76;
inline constexpr std::size_t kSn = 121;
inline constexpr std::size_t kSnWidth = 10;
inline constexpr std::size_t kModel = 131;
inline constexpr std::size_t kModelWidth = 40;
inline constexpr std::size_t kName = 225;
inline constexpr std::size_t kNameWidth = 32;
}  // namespace search_reply

struct SSearchReply {
    Ipv4 ip{};
    std::uint8_t nStatus = 0;
    Ipv4 mask{};
    Ipv4 gateway{};
    Mac mac{};
    std::string strSn;
    std::string strModel;
    std::string strName;
    bool operator==(const SSearchReply&) const = default;
};

// Text fields are blank padded and cut to their width. nLength (12..999) lets tests send short
// replies; fields that do not fit are left out.
Bytes EncodeSearchReply(const SSearchReply& reply, std::size_t nLength = search_reply::kSize);
// Reads a reply as the tester wrote it: text fields lose their trailing blanks. A short payload
// reads as if padded with zeros.
std::optional<SSearchReply> DecodeSearchReply(ByteSpan payload);

// Writes text into a fixed-width field, padded with cPad; longer text is cut.
void PutText(std::span<std::uint8_t> out, std::size_t nOffset, std::size_t nWidth,
             std::string_view text, std::uint8_t cPad);
// Reads a fixed-width field: ends at the first zero byte, trailing blanks removed.
std::string GetText(ByteSpan in, std::size_t nOffset, std::size_t nWidth);

// ---- raw multicast frame (crowd mode) ------------------------------------------------------

namespace udp_frame {
inline constexpr std::size_t kEthHeader = 14;
inline constexpr std::size_t kIpHeader = 20;
inline constexpr std::size_t kUdpHeader = 8;
inline constexpr std::size_t kPayload = kEthHeader + kIpHeader + kUdpHeader;
inline constexpr std::size_t kEthDst = 0;
inline constexpr std::size_t kEthSrc = 6;
inline constexpr std::size_t kEthType = 12;
inline constexpr std::size_t kIpVersion = 14;
inline constexpr std::size_t kIpTotalLength = 16;
inline constexpr std::size_t kIpId = 18;
inline constexpr std::size_t kIpFlags = 20;
inline constexpr std::size_t kIpTtl = 22;
inline constexpr std::size_t kIpProtocol = 23;
inline constexpr std::size_t kIpChecksum = 24;
inline constexpr std::size_t kIpSrc = 26;
inline constexpr std::size_t kIpDst = 30;
inline constexpr std::size_t kUdpSrcPort = 34;
inline constexpr std::size_t kUdpDstPort = 36;
inline constexpr std::size_t kUdpLength = 38;
inline constexpr std::size_t kUdpChecksum = 40;
}  // namespace udp_frame

struct SUdpFrame {
    Mac srcMac{};
    Mac dstMac{};
    Ipv4 srcIp{};
    Ipv4 dstIp{};
    std::uint16_t wSrcPort = 0;
    std::uint16_t wDstPort = 0;
    std::uint16_t wIpId = 0;
    std::uint8_t nTtl = 1;
    Bytes payload;
    bool operator==(const SUdpFrame&) const = default;
};

// RFC 1112 6.4: the group's low 23 bits under 01:00:5E.
Mac MulticastMac(const Ipv4& group);
// RFC 1071 one's-complement sum, folded and inverted.
std::uint16_t InternetChecksum(ByteSpan bytes, std::uint32_t nSeed = 0);
// Ethernet II + IPv4 (no options, DF) + UDP with both checksums (RFC 791, RFC 768).
Bytes EncodeUdpFrame(const SUdpFrame& frame);
// Checks lengths and both checksums; nothing when the frame is not a valid IPv4/UDP frame.
std::optional<SUdpFrame> DecodeUdpFrame(ByteSpan frame);

// ---- command channel -----------------------------------------------------------------------

inline constexpr std::uint16_t kChannelPort = 6802;

namespace channel {
inline constexpr std::uint8_t kWriteMemory = 0x61;
inline constexpr std::uint8_t kReadMemory = 0x33;
inline constexpr std::uint8_t kCommandColon = 0x3A;
inline constexpr std::uint8_t kCommandZero = 0x30;
inline constexpr std::uint8_t kReadRecord = 0x35;
inline constexpr std::uint8_t kWriteRecord = 0x34;
inline constexpr std::size_t kLongFrame = 407;
inline constexpr std::size_t kReadRecordFrame = 3;
inline constexpr std::size_t kWriteRecordFrame = 257;
inline constexpr std::size_t kCode = 0;
inline constexpr std::size_t kCount = 1;
inline constexpr std::size_t kAddress = 3;
inline constexpr std::size_t kData = 5;
inline constexpr std::size_t kMaxData = 400;
inline constexpr std::size_t kRecord = 1;
inline constexpr std::uint8_t kTrailer = 0xCC;
}  // namespace channel

// Length of the frame that starts with this code byte; 0 for a code the tester does not know.
std::size_t ChannelFrameLength(std::uint8_t nCode);
std::string CodeText(std::uint8_t nCode);  // "0x33"

struct SChannelFrame {
    std::uint8_t nCode = 0;
    std::uint16_t wCount = 0;    // 0x61, 0x33
    std::uint16_t wAddress = 0;  // 0x61, 0x33: word address
    Bytes data;                  // 0x61: the count significant bytes (count <= 400)
    Bytes record;                // 0x34: 256 bytes
    bool operator==(const SChannelFrame&) const = default;
};

// Needs exactly the frame length of its code. A write frame's count above 400 is refused.
std::optional<SChannelFrame> DecodeChannelFrame(ByteSpan frame);
// Filler is 0x00; the trailers of 0x61 and 0x35 and the 0x0A of 0x33 as the program sends them.
Bytes EncodeChannelFrame(const SChannelFrame& frame);

// Splits a TCP byte stream into frames by their code byte.
class CChannelParser {
public:
    enum class EState { kOk, kUnknownCode };
    void Feed(ByteSpan bytes);
    // The next complete frame, if any. After an unknown code the stream cannot be resynchronised.
    std::optional<Bytes> Next();
    EState State() const { return m_eState; }
    std::size_t Pending() const { return m_Buffer.size(); }
    ByteSpan PendingBytes() const { return m_Buffer; }

private:
    Bytes m_Buffer;
    EState m_eState = EState::kOk;
};

// ---- information record ----------------------------------------------------------------------

namespace record {
inline constexpr std::size_t kSize = 256;
inline constexpr std::size_t kIp = 0;
inline constexpr std::size_t kMask = 4;
inline constexpr std::size_t kGateway = 8;
inline constexpr std::size_t kMac = 12;
inline constexpr std::size_t kVersionMajor = 18;
inline constexpr std::size_t kVersionMinor = 19;
inline constexpr std::size_t kStructure1 = 20;
inline constexpr std::uint8_t kStructure1Value = 0x38;
inline constexpr std::size_t kOnlinePortHigh = 21;  // first two decimal digits
inline constexpr std::size_t kOnlinePortLow = 22;   // last two decimal digits
inline constexpr std::size_t kMulticastPortHigh = 23;
inline constexpr std::size_t kMulticastPortLow = 24;
inline constexpr std::size_t kConnectionWay = 25;
inline constexpr std::size_t kIpChange = 26;
inline constexpr std::size_t kStructure2 = 56;
inline constexpr std::uint8_t kStructure2Value = 0x50;
inline constexpr std::size_t kModel = 57;
inline constexpr std::size_t kModelWidth = 10;
inline constexpr std::size_t kSn = 67;
inline constexpr std::size_t kSnWidth = 40;
inline constexpr std::size_t kFactoryDate = 107;  // year/100, year%100, month, day, weekday
inline constexpr std::size_t kMaintenanceDate = 115;
inline constexpr std::size_t kStructure3 = 136;
inline constexpr std::uint8_t kStructure3Value = 0x18;
inline constexpr std::size_t kRights = 137;
inline constexpr std::size_t kRightsWidth = 8;
inline constexpr std::size_t kName = 161;
inline constexpr std::size_t kNameWidth = 32;
}  // namespace record

using InfoRecord = std::array<std::uint8_t, record::kSize>;

struct SRecordDate {
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    int nWeekday = 0;  // 0 = Sunday
    bool operator==(const SRecordDate&) const = default;
};

// The fields of the record the tester itself knows about. Reserved ranges are not described
// here; the tester keeps them as they were written (see CSimTester).
struct SRecordFields {
    Ipv4 ip{};
    Ipv4 mask{};
    Ipv4 gateway{};
    Mac mac{};
    std::uint8_t nVersionMajor = 0;
    std::uint8_t nVersionMinor = 0;
    int nOnlinePort = 0;     // e.g. 6802, stored as 68 and 2
    int nMulticastPort = 0;  // e.g. 5100, stored as 51 and 0
    std::uint8_t nConnectionWay = 0;
    std::uint8_t nIpChange = 0;
    std::string strModel;
    std::string strSn;
    SRecordDate factory;
    SRecordDate maintenance;
    std::string strRights;
    std::string strName;
    bool operator==(const SRecordFields&) const = default;
};

// Writes every described field over rec, with blank-padded texts and the structure bytes;
// reserved bytes of rec stay as they are.
void EncodeRecordFields(const SRecordFields& fields, InfoRecord& rec);
SRecordFields DecodeRecordFields(const InfoRecord& rec);
std::optional<InfoRecord> RecordFromBytes(ByteSpan bytes);

Ipv4 GetIpv4(ByteSpan in, std::size_t nOffset);
void PutIpv4(std::span<std::uint8_t> out, std::size_t nOffset, const Ipv4& ip);

}  // namespace tsim
