/*
 * Converts search requests and replies between structs and their byte layouts, and wraps a request
 * in a complete Ethernet, IPv4 and UDP frame. A request buffer starts from InitialRequestBytes and
 * can be reused: the two Write functions change only their own fields, so what one leaves alone
 * survives from earlier calls. The finished 32 bytes then go to BuildSearchFrame, which adds
 * headers and checksums. Replies are read through bounds-checked helpers, so a short one decodes
 * with zeros in place of its missing bytes.
 */
#include "wire/SearchFrames.h"

#include <algorithm>
#include <cstring>

#include "common/AddressText.h"

namespace search {
namespace {

// The copy is not bounds-checked: offset + N must stay within out.
template <std::size_t N>
void Put(std::span<std::uint8_t> out, std::size_t offset, const std::array<std::uint8_t, N>& v) {
    std::copy(v.begin(), v.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

void PutU16(std::span<std::uint8_t> out, std::size_t offset, std::uint16_t v) {
    out[offset] = static_cast<std::uint8_t>(v >> 8);
    out[offset + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Bounds-checked read: bytes beyond the span read as zero.
std::uint8_t At(std::span<const std::uint8_t> in, std::size_t offset) {
    return offset < in.size() ? in[offset] : 0;
}

// Works on input of any length, since At supplies zero for each byte past the end.
template <std::size_t N>
std::array<std::uint8_t, N> Get(std::span<const std::uint8_t> in, std::size_t offset) {
    std::array<std::uint8_t, N> v{};
    for (std::size_t i = 0; i < N; ++i)
        v[i] = At(in, offset + i);
    return v;
}

// The field has no terminator: a text of exactly width bytes fills it, and a shorter one is
// followed by blanks. The caller provides room for offset + width bytes.
void PutText(std::span<std::uint8_t> out, std::size_t offset, std::size_t width,
             const std::string& text) {
    std::size_t n = std::min(width, text.size());
    std::memcpy(out.data() + offset, text.data(), n);
    std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(offset + n), width - n, ' ');
}

std::string GetText(std::span<const std::uint8_t> in, std::size_t offset, std::size_t width) {
    // The width must not exceed these 64 bytes; the widest field read here is the model with 40.
    std::array<std::uint8_t, 64> field{};
    for (std::size_t i = 0; i < width; ++i)
        field[i] = At(in, offset + i);
    return TrimmedText(std::span<const std::uint8_t>(field.data(), width));
}

}  // namespace

RequestBytes InitialRequestBytes() {
    RequestBytes bytes{};
    std::memcpy(bytes.data(), kRequestMagic, kMagicSize);
    return bytes;
}

RequestBytes EncodeSearchRequest(const SearchRequest& request) {
    RequestBytes bytes = InitialRequestBytes();
    Put(bytes, kReqAddress, request.address);
    Put(bytes, kReqMask, request.mask);
    Put(bytes, kReqGateway, request.gateway);
    Put(bytes, kReqMac, request.mac);
    bytes[kReqType] = request.type;
    bytes[kReqMode] = request.mode;
    return bytes;
}

std::optional<SearchRequest> DecodeSearchRequest(std::span<const std::uint8_t> bytes) {
    // The size test comes first so that memcmp and the direct indexing of type and mode below stay
    // inside the span. Bytes after the first 32 are ignored.
    if (bytes.size() < kRequestSize || std::memcmp(bytes.data(), kRequestMagic, kMagicSize) != 0)
        return std::nullopt;
    SearchRequest request;
    request.address = Get<4>(bytes, kReqAddress);
    request.mask = Get<4>(bytes, kReqMask);
    request.gateway = Get<4>(bytes, kReqGateway);
    request.mac = Get<6>(bytes, kReqMac);
    request.type = bytes[kReqType];
    request.mode = bytes[kReqMode];
    return request;
}

void WriteQueryFields(RequestBytes& bytes, const Ip& boundIp, const Mac& boundMac,
                      std::uint8_t mode) {
    Put(bytes, kReqMac, boundMac);
    Put(bytes, kReqAddress, boundIp);
    bytes[kReqMode] = mode;
    bytes[kReqType] = SEARCH_QUERY;
}

bool WriteSetAddressFields(RequestBytes& bytes, const Mac& target, const Ip& newIp,
                           const Ip& newMask, const Ip& newGateway) {
    if (newIp[0] == 0 && newIp[1] == 0)
        return false;
    Put(bytes, kReqMac, target);
    Put(bytes, kReqAddress, newIp);
    Put(bytes, kReqMask, newMask);
    Put(bytes, kReqGateway, newGateway);
    bytes[kReqType] = SEARCH_SET_ADDRESS;
    return true;
}

ReplyBytes EncodeSearchReply(const SearchReply& reply) {
    // Bytes between the fields keep this zero; only the text fields are padded with blanks.
    ReplyBytes bytes{};
    std::memcpy(bytes.data(), kReplyMagic, kMagicSize);
    Put(bytes, kRepAddress, reply.address);
    bytes[kRepStatus] = reply.status;
    Put(bytes, kRepMask, reply.mask);
    Put(bytes, kRepGateway, reply.gateway);
    Put(bytes, kRepMac, reply.mac);
    PutText(bytes, kRepSerial, kRepSerialSize, reply.serial);
    PutText(bytes, kRepModel, kRepModelSize, reply.model);
    PutText(bytes, kRepName, kRepNameSize, reply.name);
    return bytes;
}

// The magic is not compared, so any input, even an empty span, gives a reply.
SearchReply DecodeSearchReply(std::span<const std::uint8_t> bytes) {
    SearchReply reply;
    reply.address = Get<4>(bytes, kRepAddress);
    reply.status = At(bytes, kRepStatus);
    reply.mask = Get<4>(bytes, kRepMask);
    reply.gateway = Get<4>(bytes, kRepGateway);
    reply.mac = Get<6>(bytes, kRepMac);
    reply.serial = GetText(bytes, kRepSerial, kRepSerialSize);
    reply.model = GetText(bytes, kRepModel, kRepModelSize);
    reply.name = GetText(bytes, kRepName, kRepNameSize);
    return reply;
}

// A sum over several pieces is made by passing the result for one piece as start for the next.
// Each piece but the last must have an even length, because an odd last byte is taken as the high
// half of a word.
std::uint16_t OnesComplementSum(std::span<const std::uint8_t> bytes, std::uint32_t start) {
    std::uint32_t sum = start;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    // One fold can carry again: 0x1FFFF becomes 0xFFFF + 1 = 0x10000, and only the second round
    // gives 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

FrameBytes BuildSearchFrame(const Mac& sourceMac, const Ip& sourceIp,
                            std::span<const std::uint8_t, kRequestSize> payload) {
    // 8 header bytes and 32 of payload make 40, and the IP header brings the total to 60. With the
    // 14 Ethernet bytes in front that is the 74 of kFrameSize.
    constexpr std::uint16_t kUdpSize = 8 + kRequestSize;
    constexpr std::uint16_t kIpTotal = kIpHeaderSize + kUdpSize;
    constexpr std::uint8_t kProtocolUdp = 17;

    FrameBytes f{};
    Put(f, kEthDst, kGroupMac);
    Put(f, kEthSrc, sourceMac);
    PutU16(f, kEthType, 0x0800);

    // All header fields must be in place before the IP checksum is taken, and its own field is
    // still zero from the initialisation of f.
    f[kIpHeader] = 0x45;  // version 4, five 32-bit words
    f[kIpHeader + 1] = 0;
    PutU16(f, kIpTotalLength, kIpTotal);
    PutU16(f, kIpIdent, kIpIdentification);
    PutU16(f, kIpFlags, 0x4000);  // don't fragment
    f[kIpTtl] = kTimeToLive;
    f[kIpProtocol] = kProtocolUdp;
    Put(f, kIpSource, sourceIp);
    Put(f, kIpDestination, kGroupAddress);
    // RFC 791: complement of the one's-complement sum of the header with its checksum field zero.
    PutU16(f, kIpChecksum,
           static_cast<std::uint16_t>(
               ~OnesComplementSum(std::span<const std::uint8_t>(f).subspan(kIpHeader, 20))));

    PutU16(f, kUdpSourcePort, kSourcePort);
    PutU16(f, kUdpDestinationPort, kDestinationPort);
    PutU16(f, kUdpLength, kUdpSize);
    // The payload has to be copied before the UDP checksum below, which covers it.
    std::copy(payload.begin(), payload.end(), f.begin() + kPayload);

    // RFC 768: the sum covers a pseudo-header (source, destination, zero, protocol, UDP length),
    // the UDP header with its checksum zero, and the data. A computed 0 is sent as all ones,
    // since 0 means "no checksum".
    std::array<std::uint8_t, 12> pseudo{};
    Put(pseudo, 0, sourceIp);
    Put(pseudo, 4, kGroupAddress);
    // Byte 8 before it stays zero, as the pseudo-header requires.
    pseudo[9] = kProtocolUdp;
    PutU16(pseudo, 10, kUdpSize);
    std::uint16_t sum = OnesComplementSum(pseudo);
    // The pseudo-header sum is carried in as the start value. Its 12 bytes are an even number, so
    // the words of the UDP part line up as in one continuous run.
    sum = OnesComplementSum(std::span<const std::uint8_t>(f).subspan(kUdpHeader, kUdpSize), sum);
    std::uint16_t checksum = static_cast<std::uint16_t>(~sum);
    PutU16(f, kUdpChecksum, checksum == 0 ? 0xFFFF : checksum);
    return f;
}

}  // namespace search
