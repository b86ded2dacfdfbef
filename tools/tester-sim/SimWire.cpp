/*
 * Converts between structs and the bytes that travel on the network: discovery requests and
 * replies, raw Ethernet frames with UDP inside, command channel frames and the information record.
 * Decoders return nothing when a message doesn't fit its format, while encoders start from a
 * zeroed buffer or a given record and place fields at fixed offsets. The bounds-checked readers
 * near the top serve the decoders; the matching writers for numbers and addresses expect a buffer
 * that is large enough. CChannelParser cuts a byte stream into whole frames, using the same length
 * table as the frame encoder and decoder.
 */
#include "SimWire.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace tsim {

// ---- small helpers -------------------------------------------------------------------------

std::string FormatIpv4(const Ipv4& ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

std::string FormatMac(const Mac& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

// Accepts exactly four decimal parts of one to three digits, with nothing before or after. Leading
// zeros are allowed and don't mean octal: "010" is 10.
std::optional<Ipv4> ParseIpv4(std::string_view text) {
    Ipv4 ip{};
    std::size_t nPos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (nPos >= text.size() || text[nPos] != '.') {
                return std::nullopt;
            }
            ++nPos;
        }
        std::size_t nStart = nPos;
        // Stopping after three digits keeps the value at 999 or less. In "1.2.3.1234" the last 4
        // is left over and the final length check refuses the text.
        while (nPos < text.size() && text[nPos] >= '0' && text[nPos] <= '9' && nPos - nStart < 3) {
            ++nPos;
        }
        if (nPos == nStart) {
            return std::nullopt;
        }
        unsigned nValue = 0;
        std::from_chars(text.data() + nStart, text.data() + nPos, nValue);
        if (nValue > 255) {
            return std::nullopt;
        }
        ip[i] = static_cast<std::uint8_t>(nValue);
    }
    if (nPos != text.size()) {
        return std::nullopt;
    }
    return ip;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}
}  // namespace

std::optional<Mac> ParseMac(std::string_view text) {
    // With the length fixed at 17, each index below is inside the text: byte i has its digits at i
    // * 3 and i * 3 + 1.
    if (text.size() != 17) {
        return std::nullopt;
    }
    Mac mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        int nHigh = HexDigit(text[i * 3]);
        int nLow = HexDigit(text[i * 3 + 1]);
        // The last pair has no colon after it, and the i < 5 test keeps the code from reading
        // text[17], one past the end.
        if (nHigh < 0 || nLow < 0 || (i < 5 && text[i * 3 + 2] != ':')) {
            return std::nullopt;
        }
        mac[i] = static_cast<std::uint8_t>(nHigh * 16 + nLow);
    }
    return mac;
}

std::string ToHex(ByteSpan bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half comes first, so 0x3A becomes "3a"; FromHex reads the pairs in the same
        // order.
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

// An empty text gives an empty list, not a failure. An odd length or any character that isn't a
// hex digit, spaces included, refuses the whole text.
std::optional<Bytes> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int nHigh = HexDigit(hex[i]);
        int nLow = HexDigit(hex[i + 1]);
        if (nHigh < 0 || nLow < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(nHigh * 16 + nLow));
    }
    return bytes;
}

std::optional<int> MaskPrefix(const Ipv4& mask) {
    std::uint32_t nMask = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                          (std::uint32_t{mask[2]} << 8) | mask[3];
    int nPrefix = 0;
    while (nPrefix < 32 && (nMask & (0x80000000u >> nPrefix)) != 0) {
        ++nPrefix;
    }
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined in C++.
    std::uint32_t nExpected = nPrefix == 0 ? 0 : ~std::uint32_t{0} << (32 - nPrefix);
    if (nMask != nExpected) {
        return std::nullopt;
    }
    return nPrefix;
}

Ipv4 PrefixMask(int nPrefix) {
    // Out-of-range prefixes are pulled to the nearest end, which also keeps the shift below
    // defined. A prefix of 20 gives 255.255.240.0.
    nPrefix = std::clamp(nPrefix, 0, 32);
    std::uint32_t nMask = nPrefix == 0 ? 0 : ~std::uint32_t{0} << (32 - nPrefix);
    return {static_cast<std::uint8_t>(nMask >> 24), static_cast<std::uint8_t>(nMask >> 16),
            static_cast<std::uint8_t>(nMask >> 8), static_cast<std::uint8_t>(nMask)};
}

bool IsUsableHostAddress(const Ipv4& ip) {
    // Refuses 0.x.x.x, loopback, and everything from 224 up, which covers multicast, the reserved
    // range and the limited broadcast address.
    return ip[0] != 0 && ip[0] != 127 && ip[0] < 224;
}

bool ReadBytes(ByteSpan in, std::size_t nOffset, std::span<std::uint8_t> out) {
    // Compares against the space left instead of adding offset and size, so a huge offset can't
    // wrap round and pass. On failure out is left untouched, which GetIpv4 and GetMac rely on for
    // their zero results.
    if (nOffset > in.size() || out.size() > in.size() - nOffset) {
        return false;
    }
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(nOffset), out.size(), out.begin());
    return true;
}

std::optional<std::uint8_t> ReadU8(ByteSpan in, std::size_t nOffset) {
    if (nOffset >= in.size()) {
        return std::nullopt;
    }
    return in[nOffset];
}

std::optional<std::uint16_t> ReadU16Be(ByteSpan in, std::size_t nOffset) {
    std::array<std::uint8_t, 2> raw{};
    if (!ReadBytes(in, nOffset, raw)) {
        return std::nullopt;
    }
    // The high byte comes first: 0x12, 0x34 reads as 0x1234.
    return static_cast<std::uint16_t>((raw[0] << 8) | raw[1]);
}

// There is no bounds check here; the caller must make sure that both nOffset and nOffset + 1 lie
// inside out.
void PutU16Be(std::span<std::uint8_t> out, std::size_t nOffset, std::uint16_t wValue) {
    out[nOffset] = static_cast<std::uint8_t>(wValue >> 8);
    out[nOffset + 1] = static_cast<std::uint8_t>(wValue & 0xFF);
}

Ipv4 GetIpv4(ByteSpan in, std::size_t nOffset) {
    Ipv4 ip{};
    ReadBytes(in, nOffset, ip);
    return ip;
}

void PutIpv4(std::span<std::uint8_t> out, std::size_t nOffset, const Ipv4& ip) {
    std::copy(ip.begin(), ip.end(), out.begin() + static_cast<std::ptrdiff_t>(nOffset));
}

namespace {
void PutMac(std::span<std::uint8_t> out, std::size_t nOffset, const Mac& mac) {
    std::copy(mac.begin(), mac.end(), out.begin() + static_cast<std::ptrdiff_t>(nOffset));
}

Mac GetMac(ByteSpan in, std::size_t nOffset) {
    Mac mac{};
    ReadBytes(in, nOffset, mac);
    return mac;
}

bool StartsWith(ByteSpan in, std::string_view marker) {
    return in.size() >= marker.size() &&
           std::equal(marker.begin(), marker.end(), in.begin(),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

void PutMarker(std::span<std::uint8_t> out, std::string_view marker) {
    std::copy(marker.begin(), marker.end(), out.begin());
}
}  // namespace

void PutText(std::span<std::uint8_t> out, std::size_t nOffset, std::size_t nWidth,
             std::string_view text, std::uint8_t cPad) {
    if (nOffset >= out.size()) {
        return;
    }
    // The width is cut to the space left, so a field at the end of a short buffer is written in
    // part instead of overrunning it.
    nWidth = std::min(nWidth, out.size() - nOffset);
    for (std::size_t i = 0; i < nWidth; ++i) {
        // A text as long as the field fills it without a terminator, so readers need the width;
        // GetText takes it for that reason.
        out[nOffset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : cPad;
    }
}

std::string GetText(ByteSpan in, std::size_t nOffset, std::size_t nWidth) {
    std::string text;
    for (std::size_t i = 0; i < nWidth; ++i) {
        auto b = ReadU8(in, nOffset + i);
        // Both a zero byte and the end of the input end the text, so zero-padded and cut-off
        // fields read without extra handling.
        if (!b || *b == 0) {
            break;
        }
        text.push_back(static_cast<char>(*b));
    }
    // Removes space padding, which means that spaces at the end of the original text are lost as
    // well. Leading spaces stay.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// ---- discovery ----------------------------------------------------------------------------

std::optional<SSearchRequest> DecodeSearchRequest(ByteSpan payload) {
    namespace r = search_request;
    // Longer payloads are accepted and the extra bytes ignored. The size test comes first because
    // the type and mode bytes below are read without a check of their own.
    if (payload.size() < r::kSize || !StartsWith(payload, kSearchMarker)) {
        return std::nullopt;
    }
    SSearchRequest req;
    req.ip = GetIpv4(payload, r::kIp);
    req.mask = GetIpv4(payload, r::kMask);
    req.gateway = GetIpv4(payload, r::kGateway);
    req.mac = GetMac(payload, r::kMac);
    req.nType = payload[r::kType];
    req.nMode = payload[r::kMode];
    return req;
}

Bytes EncodeSearchRequest(const SSearchRequest& req) {
    namespace r = search_request;
    Bytes out(r::kSize, 0);
    PutMarker(out, kSearchMarker);
    PutIpv4(out, r::kIp, req.ip);
    PutIpv4(out, r::kMask, req.mask);
    PutIpv4(out, r::kGateway, req.gateway);
    PutMac(out, r::kMac, req.mac);
    out[r::kType] = req.nType;
    out[r::kMode] = req.nMode;
    return out;
}

Bytes EncodeSearchReply(const SSearchReply& reply, std::size_t nLength) {
    namespace r = search_reply;
    // The lower limit keeps at least the whole marker, without which DecodeSearchReply wouldn't
    // recognise the reply; the upper one caps what an option can ask for. A length above kSize
    // leaves zero bytes after the last field.
    nLength = std::clamp(nLength, kReplyMarker.size(), r::kMaxSize);
    // Built full size, then cut: a short reply is the front of a full one.
    Bytes out(std::max(nLength, r::kSize), 0);
    PutMarker(out, kReplyMarker);
    PutIpv4(out, r::kIp, reply.ip);
    out[r::kStatus] = reply.nStatus;
    PutIpv4(out, r::kMask, reply.mask);
    PutIpv4(out, r::kGateway, reply.gateway);
    PutMac(out, r::kMac, reply.mac);
    PutText(out, r::kSn, r::kSnWidth, reply.strSn, ' ');
    PutText(out, r::kModel, r::kModelWidth, reply.strModel, ' ');
    PutText(out, r::kName, r::kNameWidth, reply.strName, ' ');
    out.resize(nLength);
    return out;
}

// Just the marker is required. In a shortened reply the missing numbers and addresses come out as
// zero and the missing texts as empty, and a field cut in the middle keeps the characters that
// arrived.
std::optional<SSearchReply> DecodeSearchReply(ByteSpan payload) {
    namespace r = search_reply;
    if (!StartsWith(payload, kReplyMarker)) {
        return std::nullopt;
    }
    SSearchReply reply;
    reply.ip = GetIpv4(payload, r::kIp);
    reply.nStatus = ReadU8(payload, r::kStatus).value_or(0);
    reply.mask = GetIpv4(payload, r::kMask);
    reply.gateway = GetIpv4(payload, r::kGateway);
    reply.mac = GetMac(payload, r::kMac);
    reply.strSn = GetText(payload, r::kSn, r::kSnWidth);
    reply.strModel = GetText(payload, r::kModel, r::kModelWidth);
    reply.strName = GetText(payload, r::kName, r::kNameWidth);
    return reply;
}

// ---- raw multicast frame -------------------------------------------------------------------

Mac MulticastMac(const Ipv4& group) {
    return {0x01, 0x00, 0x5E, static_cast<std::uint8_t>(group[1] & 0x7F), group[2], group[3]};
}

// Adds the bytes as 16-bit big-endian words and returns the inverted ones' complement sum. Run
// over data that already holds its correct checksum, it gives 0, which is how DecodeUdpFrame
// verifies. nSeed brings in words that aren't part of the bytes.
std::uint16_t InternetChecksum(ByteSpan bytes, std::uint32_t nSeed) {
    std::uint32_t nSum = nSeed;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        nSum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    }
    if (bytes.size() % 2 != 0) {
        // A last odd byte counts as the high half of a word whose low half is zero.
        nSum += static_cast<std::uint32_t>(bytes.back() << 8);
    }
    // Folds the carries back in: FF FF 00 01 sums to 0x10000, folds to 1 and returns 0xFFFE. It
    // has to loop because a fold can carry again, as 0x1FFFF does.
    while (nSum >> 16) {
        nSum = (nSum & 0xFFFF) + (nSum >> 16);
    }
    return static_cast<std::uint16_t>(~nSum & 0xFFFF);
}

namespace {
// RFC 768 pseudo-header: source, destination, zero, protocol, UDP length.
std::uint32_t UdpPseudoSum(const Ipv4& src, const Ipv4& dst, std::uint16_t wUdpLength) {
    // Returned unfolded, as a seed for InternetChecksum, which folds the complete total once.
    std::uint32_t nSum = 0;
    nSum += static_cast<std::uint32_t>((src[0] << 8) | src[1]);
    nSum += static_cast<std::uint32_t>((src[2] << 8) | src[3]);
    nSum += static_cast<std::uint32_t>((dst[0] << 8) | dst[1]);
    nSum += static_cast<std::uint32_t>((dst[2] << 8) | dst[3]);
    nSum += 17;
    nSum += wUdpLength;
    return nSum;
}
}  // namespace

// Each checksum is computed while its own field is still zero and after the other fields it covers
// are in place, so a new header field has to be written before the matching InternetChecksum call.
Bytes EncodeUdpFrame(const SUdpFrame& frame) {
    namespace f = udp_frame;
    std::size_t nUdpLength = f::kUdpHeader + frame.payload.size();
    Bytes out(f::kPayload + frame.payload.size(), 0);
    PutMac(out, f::kEthDst, frame.dstMac);
    PutMac(out, f::kEthSrc, frame.srcMac);
    PutU16Be(out, f::kEthType, 0x0800);
    // Version 4 with a header of five 32-bit words, so 20 bytes without options; DecodeUdpFrame
    // accepts just this form.
    out[f::kIpVersion] = 0x45;
    // A payload of 100 bytes gives a UDP length of 108 and an IP total of 128. Both fields are 16
    // bits wide, so the payload must be small enough for the total to fit.
    PutU16Be(out, f::kIpTotalLength, static_cast<std::uint16_t>(f::kIpHeader + nUdpLength));
    PutU16Be(out, f::kIpId, frame.wIpId);
    PutU16Be(out, f::kIpFlags, 0x4000);  // don't fragment
    out[f::kIpTtl] = frame.nTtl;
    out[f::kIpProtocol] = 17;
    PutIpv4(out, f::kIpSrc, frame.srcIp);
    PutIpv4(out, f::kIpDst, frame.dstIp);
    PutU16Be(out, f::kIpChecksum,
             InternetChecksum(ByteSpan(out).subspan(f::kIpVersion, f::kIpHeader)));
    PutU16Be(out, f::kUdpSrcPort, frame.wSrcPort);
    PutU16Be(out, f::kUdpDstPort, frame.wDstPort);
    PutU16Be(out, f::kUdpLength, static_cast<std::uint16_t>(nUdpLength));
    std::copy(frame.payload.begin(), frame.payload.end(),
              out.begin() + static_cast<std::ptrdiff_t>(f::kPayload));
    std::uint16_t wSum = InternetChecksum(
        ByteSpan(out).subspan(f::kUdpSrcPort),
        UdpPseudoSum(frame.srcIp, frame.dstIp, static_cast<std::uint16_t>(nUdpLength)));
    // RFC 768: a computed zero is sent as all ones; zero means "no checksum".
    PutU16Be(out, f::kUdpChecksum, wSum == 0 ? 0xFFFF : wSum);
    return out;
}

std::optional<SUdpFrame> DecodeUdpFrame(ByteSpan frame) {
    namespace f = udp_frame;
    auto wType = ReadU16Be(frame, f::kEthType);
    auto nVersion = ReadU8(frame, f::kIpVersion);
    // The size test stands before the protocol byte is indexed. Once it has passed, the whole
    // header is present and the unchecked dereferences of ReadU16Be below have a value.
    if (!wType || *wType != 0x0800 || !nVersion || *nVersion != 0x45 ||
        frame.size() < f::kPayload || frame[f::kIpProtocol] != 17) {
        return std::nullopt;
    }
    if (InternetChecksum(frame.subspan(f::kIpVersion, f::kIpHeader)) != 0) {
        return std::nullopt;
    }
    std::uint16_t wTotal = *ReadU16Be(frame, f::kIpTotalLength);
    std::uint16_t wUdpLength = *ReadU16Be(frame, f::kUdpLength);
    // The frame may be longer than the IP total, since short Ethernet frames are padded, but not
    // shorter. Requiring the UDP length to match the total also guarantees the subspan taken
    // below.
    if (wTotal < f::kIpHeader + f::kUdpHeader || f::kEthHeader + wTotal > frame.size() ||
        wUdpLength != wTotal - f::kIpHeader) {
        return std::nullopt;
    }
    SUdpFrame out;
    out.dstMac = GetMac(frame, f::kEthDst);
    out.srcMac = GetMac(frame, f::kEthSrc);
    out.srcIp = GetIpv4(frame, f::kIpSrc);
    out.dstIp = GetIpv4(frame, f::kIpDst);
    out.wIpId = *ReadU16Be(frame, f::kIpId);
    out.nTtl = frame[f::kIpTtl];
    out.wSrcPort = *ReadU16Be(frame, f::kUdpSrcPort);
    out.wDstPort = *ReadU16Be(frame, f::kUdpDstPort);
    ByteSpan udp = frame.subspan(f::kUdpSrcPort, wUdpLength);
    // A zero checksum means that the sender computed none, so verification is skipped for it.
    if (*ReadU16Be(frame, f::kUdpChecksum) != 0 &&
        InternetChecksum(udp, UdpPseudoSum(out.srcIp, out.dstIp, wUdpLength)) != 0) {
        return std::nullopt;
    }
    // udp was cut to wUdpLength, so Ethernet padding doesn't end up in the payload.
    out.payload.assign(udp.begin() + f::kUdpHeader, udp.end());
    return out;
}

// ---- command channel -----------------------------------------------------------------------

std::size_t ChannelFrameLength(std::uint8_t nCode) {
    switch (nCode) {
        case channel::kWriteMemory:
        case channel::kReadMemory:
        case channel::kCommandColon:
        case channel::kCommandZero:
            return channel::kLongFrame;
        case channel::kReadRecord:
            return channel::kReadRecordFrame;
        case channel::kWriteRecord:
            return channel::kWriteRecordFrame;
        default:
            return 0;
    }
}

std::string CodeText(std::uint8_t nCode) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", nCode);
    return text;
}

std::optional<SChannelFrame> DecodeChannelFrame(ByteSpan frame) {
    namespace c = channel;
    auto nCode = ReadU8(frame, c::kCode);
    // The frame must have exactly the length of its code; the fixed-offset reads below depend on
    // that.
    if (!nCode || ChannelFrameLength(*nCode) == 0 || frame.size() != ChannelFrameLength(*nCode)) {
        return std::nullopt;
    }
    SChannelFrame out;
    out.nCode = *nCode;
    if (out.nCode == c::kWriteMemory || out.nCode == c::kReadMemory) {
        out.wCount = *ReadU16Be(frame, c::kCount);
        out.wAddress = *ReadU16Be(frame, c::kAddress);
    }
    if (out.nCode == c::kWriteMemory) {
        // Without this limit a large count would make the assign below read beyond the frame.
        // Reads aren't limited here, as they carry no data.
        if (out.wCount > c::kMaxData) {
            return std::nullopt;
        }
        out.data.assign(frame.begin() + c::kData, frame.begin() + c::kData + out.wCount);
    }
    if (out.nCode == c::kWriteRecord) {
        out.record.assign(frame.begin() + c::kRecord, frame.end());
    }
    return out;
}

Bytes EncodeChannelFrame(const SChannelFrame& frame) {
    namespace c = channel;
    Bytes out(ChannelFrameLength(frame.nCode), 0);
    // An unknown code has length 0, and the empty result tells the caller that nothing was
    // encoded.
    if (out.empty()) {
        return out;
    }
    out[c::kCode] = frame.nCode;
    switch (frame.nCode) {
        case c::kWriteMemory:
            // The count is written as given, not derived from data, so the caller must keep the
            // two in step. Data beyond kMaxData is cut and missing data stays zero.
            PutU16Be(out, c::kCount, frame.wCount);
            PutU16Be(out, c::kAddress, frame.wAddress);
            std::copy_n(frame.data.begin(), std::min(frame.data.size(), c::kMaxData),
                        out.begin() + c::kData);
            out[c::kLongFrame - 2] = c::kTrailer;
            out[c::kLongFrame - 1] = c::kTrailer;
            break;
        case c::kReadMemory:
            PutU16Be(out, c::kCount, frame.wCount);
            PutU16Be(out, c::kAddress, frame.wAddress);
            out[c::kData] = 0x0A;
            break;
        case c::kReadRecord:
            out[1] = c::kTrailer;
            out[2] = c::kTrailer;
            break;
        case c::kWriteRecord:
            std::copy_n(frame.record.begin(), std::min(frame.record.size(), record::kSize),
                        out.begin() + c::kRecord);
            break;
        default:
            break;
    }
    return out;
}

// Bytes may arrive in pieces of any size. After each Feed, Next should be called until it returns
// nothing, since one piece can complete several frames.
void CChannelParser::Feed(ByteSpan bytes) {
    m_Buffer.insert(m_Buffer.end(), bytes.begin(), bytes.end());
}

std::optional<Bytes> CChannelParser::Next() {
    if (m_eState != EState::kOk || m_Buffer.empty()) {
        return std::nullopt;
    }
    std::size_t nLength = ChannelFrameLength(m_Buffer[0]);
    if (nLength == 0) {
        // An unknown code leaves no way to tell where the next frame begins, so the state sticks
        // and later calls return nothing, whatever is fed.
        m_eState = EState::kUnknownCode;
        return std::nullopt;
    }
    // An incomplete frame stays in the buffer and m_eState stays kOk, so the caller can tell
    // waiting for more from an unknown code.
    if (m_Buffer.size() < nLength) {
        return std::nullopt;
    }
    Bytes frame(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(nLength));
    // Removing the frame puts the next one's code at m_Buffer[0], where the following call looks
    // for it.
    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(nLength));
    return frame;
}

// ---- information record ----------------------------------------------------------------------

namespace {
void PutDate(InfoRecord& rec, std::size_t nOffset, const SRecordDate& date) {
    // The year is split into two decimal halves, so 2023 is stored as 20 and 23, and GetDate joins
    // them as 20 * 100 + 23.
    rec[nOffset] = static_cast<std::uint8_t>(date.nYear / 100);
    rec[nOffset + 1] = static_cast<std::uint8_t>(date.nYear % 100);
    rec[nOffset + 2] = static_cast<std::uint8_t>(date.nMonth);
    rec[nOffset + 3] = static_cast<std::uint8_t>(date.nDay);
    rec[nOffset + 4] = static_cast<std::uint8_t>(date.nWeekday);
}

SRecordDate GetDate(const InfoRecord& rec, std::size_t nOffset) {
    return {rec[nOffset] * 100 + rec[nOffset + 1], rec[nOffset + 2], rec[nOffset + 3],
            rec[nOffset + 4]};
}

// Ports are kept as two bytes of two decimal digits each: 6802 -> 68, 2.
void PutPort(InfoRecord& rec, std::size_t nOffset, int nPort) {
    // The pair holds four decimal digits, so ports must stay below 10000 to read back unchanged;
    // 16802 would come back as 6802.
    rec[nOffset] = static_cast<std::uint8_t>(nPort / 100 % 100);
    rec[nOffset + 1] = static_cast<std::uint8_t>(nPort % 100);
}

int GetPort(const InfoRecord& rec, std::size_t nOffset) {
    return rec[nOffset] * 100 + rec[nOffset + 1];
}
}  // namespace

// Writes into an existing record and leaves the bytes between the named fields alone, so a caller
// that wants them zero must pass a zeroed record.
void EncodeRecordFields(const SRecordFields& fields, InfoRecord& rec) {
    namespace r = record;
    PutIpv4(rec, r::kIp, fields.ip);
    PutIpv4(rec, r::kMask, fields.mask);
    PutIpv4(rec, r::kGateway, fields.gateway);
    PutMac(rec, r::kMac, fields.mac);
    rec[r::kVersionMajor] = fields.nVersionMajor;
    rec[r::kVersionMinor] = fields.nVersionMinor;
    rec[r::kStructure1] = r::kStructure1Value;
    PutPort(rec, r::kOnlinePortHigh, fields.nOnlinePort);
    PutPort(rec, r::kMulticastPortHigh, fields.nMulticastPort);
    rec[r::kConnectionWay] = fields.nConnectionWay;
    rec[r::kIpChange] = fields.nIpChange;
    rec[r::kStructure2] = r::kStructure2Value;
    PutText(rec, r::kModel, r::kModelWidth, fields.strModel, ' ');
    PutText(rec, r::kSn, r::kSnWidth, fields.strSn, ' ');
    PutDate(rec, r::kFactoryDate, fields.factory);
    PutDate(rec, r::kMaintenanceDate, fields.maintenance);
    rec[r::kStructure3] = r::kStructure3Value;
    // The rights text is padded with zeros, unlike the space-padded model, serial and name.
    // GetText reads both kinds alike.
    PutText(rec, r::kRights, r::kRightsWidth, fields.strRights, 0);
    PutText(rec, r::kName, r::kNameWidth, fields.strName, ' ');
}

// The structure bytes are neither checked nor returned, so encoding the result again restores them
// from the constants and not from rec.
SRecordFields DecodeRecordFields(const InfoRecord& rec) {
    namespace r = record;
    SRecordFields fields;
    fields.ip = GetIpv4(rec, r::kIp);
    fields.mask = GetIpv4(rec, r::kMask);
    fields.gateway = GetIpv4(rec, r::kGateway);
    fields.mac = GetMac(rec, r::kMac);
    fields.nVersionMajor = rec[r::kVersionMajor];
    fields.nVersionMinor = rec[r::kVersionMinor];
    fields.nOnlinePort = GetPort(rec, r::kOnlinePortHigh);
    fields.nMulticastPort = GetPort(rec, r::kMulticastPortHigh);
    fields.nConnectionWay = rec[r::kConnectionWay];
    fields.nIpChange = rec[r::kIpChange];
    fields.strModel = GetText(rec, r::kModel, r::kModelWidth);
    fields.strSn = GetText(rec, r::kSn, r::kSnWidth);
    fields.factory = GetDate(rec, r::kFactoryDate);
    fields.maintenance = GetDate(rec, r::kMaintenanceDate);
    fields.strRights = GetText(rec, r::kRights, r::kRightsWidth);
    fields.strName = GetText(rec, r::kName, r::kNameWidth);
    return fields;
}

std::optional<InfoRecord> RecordFromBytes(ByteSpan bytes) {
    // Requires the exact size, so a record that is cut short or too long is refused as a whole and
    // not padded or trimmed.
    if (bytes.size() != record::kSize) {
        return std::nullopt;
    }
    InfoRecord rec{};
    std::copy(bytes.begin(), bytes.end(), rec.begin());
    return rec;
}

}  // namespace tsim
