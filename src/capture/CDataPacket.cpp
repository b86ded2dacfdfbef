/*
 * Decodes one captured frame into a packet by copying header records out of it and then finding
 * the payload behind them. Decode works from the outer header inwards and returns early at the
 * first layer it can't read, so whatever was filled before stays valid and the rest keeps its zero
 * defaults. The address getters later read from the stored network record, with m_Network deciding
 * which offsets apply.
 */
#include "capture/CDataPacket.h"

#include <algorithm>
#include <cstring>

#include "platform/LocalTime.h"

namespace {

constexpr std::uint8_t kProtocolIcmp = 1;
constexpr std::uint8_t kProtocolTcp = 6;
constexpr std::uint8_t kProtocolUdp = 17;
// ICMP and UDP headers are 8 bytes; the ICMP record keeps only type, code and checksum.
constexpr std::size_t kIcmpHeaderSize = 8;
constexpr std::size_t kUdpHeaderSize = 8;

// Copies at most 7 characters. The eighth byte is never written, so the text ends properly only
// because the member starts out zeroed.
void SetText(char (&dst)[8], const char* text) {
    std::strncpy(dst, text, sizeof(dst) - 1);
}

// Copies up to size bytes at offset into the record; the part past the captured bytes stays zero.
template <std::size_t N>
void CopyRecord(std::span<const std::uint8_t> frame, std::size_t offset, std::size_t size,
                std::array<std::uint8_t, N>& record) {
    record.fill(0);
    // This test must come before the subtraction below, which would wrap around for an offset past
    // the end.
    if (offset >= frame.size())
        return;
    std::size_t n = std::min({size, N, frame.size() - offset});
    std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(offset), n, record.begin());
}

}  // namespace

// Both offsets must leave four bytes inside the 28-byte record; the largest in use, 24, just fits.
// Without a network record the address is all zero.
std::array<std::uint8_t, 4> CDataPacket::RecordIp(std::size_t ipv4Offset,
                                                  std::size_t arpOffset) const {
    std::array<std::uint8_t, 4> ip{};
    if (m_Network != Network::None) {
        std::size_t at = m_Network == Network::Ipv4 ? ipv4Offset : arpOffset;
        std::copy_n(m_NetworkRecord.begin() + static_cast<std::ptrdiff_t>(at), 4, ip.begin());
    }
    return ip;
}

std::array<std::uint8_t, 4> CDataPacket::SourceIp() const {
    return RecordIp(kIpSource, kArpSenderIp);
}

std::array<std::uint8_t, 4> CDataPacket::DestinationIp() const {
    return RecordIp(kIpDestination, kArpTargetIp);
}

// The span points into this packet, so it must not outlive it. With no payload the first byte is
// already zero and the span is empty.
std::span<const std::uint8_t> CDataPacket::PayloadText() const {
    auto end = std::find(m_Payload.begin(), m_Payload.end(), std::uint8_t{0});
    return std::span<const std::uint8_t>(m_Payload.data(),
                                         static_cast<std::size_t>(end - m_Payload.begin()));
}

CDataPacket CDataPacket::Decode(std::span<const std::uint8_t> frame, std::uint32_t wireLength,
                                std::time_t seconds) {
    CDataPacket p;
    // Time and wire length are set before any length test, so even a frame too short for Ethernet
    // carries them.
    platform::FormatLocalClock(seconds, p.m_szTime);
    p.m_nLength = wireLength;
    if (frame.size() < kEthHeaderSize)
        return p;
    // The destination address comes first on the wire, then the source.
    std::copy_n(frame.begin(), 6, p.m_DstMac.begin());
    std::copy_n(frame.begin() + 6, 6, p.m_SrcMac.begin());
    std::copy_n(frame.begin() + 12, 2, p.m_wEtherType.begin());

    const std::uint16_t etherType = p.EtherType();
    if (etherType == kEtherTypeArp) {
        // An ARP frame needs 14 + 28 = 42 captured bytes; a shorter one keeps only its Ethernet
        // fields.
        if (frame.size() < kEthHeaderSize + kArpRecordSize)
            return p;
        CopyRecord(frame, kEthHeaderSize, kArpRecordSize, p.m_NetworkRecord);
        p.m_Network = Network::Arp;
        SetText(p.m_szProtocol, "ARP");
        return p;
    }
    if (etherType != kEtherTypeIpv4 || frame.size() < kEthHeaderSize + kIpv4RecordSize)
        return p;

    CopyRecord(frame, kEthHeaderSize, kIpv4RecordSize, p.m_NetworkRecord);
    p.m_Network = Network::Ipv4;
    // The transport header follows the IPv4 options; the header length is what the frame says.
    std::size_t h = kEthHeaderSize + 4u * (p.m_NetworkRecord[0] & 0x0F);
    switch (p.m_NetworkRecord[kIpProtocol]) {
        case kProtocolIcmp:
            CopyRecord(frame, h, kIcmpRecordSize, p.m_TransportRecord);
            p.m_nTransportLength = kIcmpRecordSize;
            // The payload starts after the full 8-byte header although the record keeps only 4 of
            // those bytes.
            h += kIcmpHeaderSize;
            SetText(p.m_szProtocol, "ICMP");
            break;
        case kProtocolTcp:
            CopyRecord(frame, h, kTcpRecordSize, p.m_TransportRecord);
            p.m_nTransportLength = kTcpRecordSize;
            SetText(p.m_szProtocol, "TCP");
            // Without the data-offset byte the payload's start is unknown.
            if (h + kTcpDataOffset >= frame.size())
                return p;
            // The high nibble counts 4-byte words too: 0x50 gives 5, so a header at 34 puts the
            // payload at 54.
            h += 4u * (p.m_TransportRecord[kTcpDataOffset] >> 4);
            break;
        case kProtocolUdp:
            CopyRecord(frame, h, kUdpRecordSize, p.m_TransportRecord);
            p.m_nTransportLength = kUdpRecordSize;
            h += kUdpHeaderSize;
            SetText(p.m_szProtocol, "UDP");
            break;
        default:
            SetText(p.m_szProtocol, "Other");
            return p;
    }
    // A frame shorter than its headers claim leaves no payload.
    if (h >= frame.size())
        return p;
    // The size is measured from the captured bytes, not from the IPv4 total length.
    std::size_t n = frame.size() - h;
    // A larger payload is dropped whole, not cut: the length stays 0 while the header records
    // remain filled.
    if (n > kMaxPayload)
        return p;
    std::copy_n(frame.begin() + static_cast<std::ptrdiff_t>(h), n, p.m_Payload.begin());
    p.m_nPayloadLength = static_cast<int>(n);
    return p;
}
