#pragma once
// The discovery exchange on the wire: the 32-byte search request, the 74-byte frame that carries
// it (Ethernet, IPv4, UDP from port 3915 to 224.0.0.252 port 5100) and the tester's reply.
// Addresses and MACs are kept in wire order everywhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace search {

using Ip = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;

// ---- Search request payload ----
inline constexpr std::size_t kRequestSize = 32;
inline constexpr char kRequestMagic[] = "TOLVARSEARCH";  // 12 bytes on the wire, no terminator
inline constexpr std::size_t kMagicSize = 12;
inline constexpr std::size_t kReqAddress = 12;
inline constexpr std::size_t kReqMask = 16;
inline constexpr std::size_t kReqGateway = 20;
inline constexpr std::size_t kReqMac = 24;
inline constexpr std::size_t kReqType = 30;
inline constexpr std::size_t kReqMode = 31;

enum SearchType : std::uint8_t {
    SEARCH_QUERY = 0,
    SEARCH_SET_ADDRESS = 3,
};

using RequestBytes = std::array<std::uint8_t, kRequestSize>;

struct SearchRequest {
    Ip address{};
    Ip mask{};
    Ip gateway{};
    Mac mac{};
    std::uint8_t type = SEARCH_QUERY;
    std::uint8_t mode = 0;
};

RequestBytes EncodeSearchRequest(const SearchRequest& request);
// nullopt when the bytes are too short or do not start with the request magic.
std::optional<SearchRequest> DecodeSearchRequest(std::span<const std::uint8_t> bytes);

// A fresh request buffer: the magic followed by zero bytes.
RequestBytes InitialRequestBytes();

// Type 0: writes the bound tester's address and MAC, the type and the mode byte; the mask and
// gateway fields keep what the last set-address request left there.
void WriteQueryFields(RequestBytes& bytes, const Ip& boundIp, const Mac& boundMac,
                      std::uint8_t mode);
// Type 3: the target MAC, the new address, mask and gateway and the type, written only when the
// first or second byte of the new address is non-zero (else the buffer is left alone). The mode
// byte keeps what it had. true when the fields were written.
bool WriteSetAddressFields(RequestBytes& bytes, const Mac& target, const Ip& newIp,
                           const Ip& newMask, const Ip& newGateway);

// ---- Search reply payload (the first 320 bytes are kept) ----
inline constexpr std::size_t kReplySize = 320;
inline constexpr char kReplyMagic[] = "SEARCHTOLVAR";
inline constexpr std::size_t kRepAddress = 12;
inline constexpr std::size_t kRepStatus = 22;
inline constexpr std::size_t kRepMask = 23;
inline constexpr std::size_t kRepGateway = 72;
inline constexpr std::size_t kRepMac = 76;
inline constexpr std::size_t kRepSerial = 121;
inline constexpr std::size_t kRepSerialSize = 10;
inline constexpr std::size_t kRepModel = 131;
inline constexpr std::size_t kRepModelSize = 40;
inline constexpr std::size_t kRepName = 225;
inline constexpr std::size_t kRepNameSize = 32;

using ReplyBytes = std::array<std::uint8_t, kReplySize>;

struct SearchReply {
    Ip address{};
    std::uint8_t status = 0;  // low four bits: 0 idle, 1 in use
    Ip mask{};
    Ip gateway{};
    Mac mac{};
    std::string serial;
    std::string model;
    std::string name;
};

// Text fields are blank-padded to their width (longer texts are cut).
ReplyBytes EncodeSearchReply(const SearchReply& reply);
// Reads any bytes: what lies beyond the span reads as zero, text fields through TrimmedText.
SearchReply DecodeSearchReply(std::span<const std::uint8_t> bytes);

// ---- The request frame ----
inline constexpr std::size_t kFrameSize = 74;
inline constexpr std::uint16_t kSourcePort = 3915;
inline constexpr std::uint16_t kDestinationPort = 5100;
inline constexpr Ip kGroupAddress{224, 0, 0, 252};
// RFC 1112: the group's MAC is 01:00:5e followed by the low 23 bits of the group address.
inline constexpr Mac kGroupMac{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFC};
inline constexpr std::uint16_t kIpIdentification = 0xBB14;
inline constexpr std::uint8_t kTimeToLive = 1;  // link-local group: never routed

// Frame offsets.
inline constexpr std::size_t kEthDst = 0;
inline constexpr std::size_t kEthSrc = 6;
inline constexpr std::size_t kEthType = 12;
inline constexpr std::size_t kIpHeader = 14;
inline constexpr std::size_t kIpHeaderSize = 20;
inline constexpr std::size_t kIpTotalLength = 16;
inline constexpr std::size_t kIpIdent = 18;
inline constexpr std::size_t kIpFlags = 20;
inline constexpr std::size_t kIpTtl = 22;
inline constexpr std::size_t kIpProtocol = 23;
inline constexpr std::size_t kIpChecksum = 24;
inline constexpr std::size_t kIpSource = 26;
inline constexpr std::size_t kIpDestination = 30;
inline constexpr std::size_t kUdpHeader = 34;
inline constexpr std::size_t kUdpSourcePort = 34;
inline constexpr std::size_t kUdpDestinationPort = 36;
inline constexpr std::size_t kUdpLength = 38;
inline constexpr std::size_t kUdpChecksum = 40;
inline constexpr std::size_t kPayload = 42;

using FrameBytes = std::array<std::uint8_t, kFrameSize>;

FrameBytes BuildSearchFrame(const Mac& sourceMac, const Ip& sourceIp,
                            std::span<const std::uint8_t, kRequestSize> payload);

// RFC 1071 one's-complement sum of 16-bit big-endian words (an odd last byte is padded with
// zero), folded, not yet complemented.
std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t start = 0);

}  // namespace search
