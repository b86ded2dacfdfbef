#pragma once
// One captured frame, decoded: Ethernet, then ARP or IPv4, then ICMP, TCP or UDP. Every read goes
// through bounds checks against the captured length, whatever the headers claim; header records
// are plain copies of the frame's bytes, network order kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>

class CDataPacket {
public:
    static constexpr std::size_t kPayloadCapacity = 1000;
    // A payload is copied only when 1 <= n <= 999, so the copy always ends with a zero byte.
    static constexpr std::size_t kMaxPayload = kPayloadCapacity - 1;

    static constexpr std::uint16_t kEtherTypeIpv4 = 0x0800;
    static constexpr std::uint16_t kEtherTypeArp = 0x0806;
    static constexpr std::size_t kEthHeaderSize = 14;
    static constexpr std::size_t kIpv4RecordSize = 20;
    static constexpr std::size_t kArpRecordSize = 28;
    static constexpr std::size_t kIcmpRecordSize = 4;
    static constexpr std::size_t kTcpRecordSize = 24;
    static constexpr std::size_t kUdpRecordSize = 8;

    // Offsets inside the records.
    static constexpr std::size_t kIpProtocol = 9;
    static constexpr std::size_t kIpSource = 12;
    static constexpr std::size_t kIpDestination = 16;
    static constexpr std::size_t kArpSenderIp = 14;
    static constexpr std::size_t kArpTargetIp = 24;
    static constexpr std::size_t kTcpDataOffset = 12;  // high nibble: header words

    enum class Network { None, Ipv4, Arp };

    char m_szProtocol[8] = {};
    char m_szTime[16] = {};
    std::uint32_t m_nLength = 0;
    std::array<std::uint8_t, kPayloadCapacity> m_Payload{};
    int m_nPayloadLength = 0;
    std::array<std::uint8_t, 6> m_DstMac{};
    std::array<std::uint8_t, 6> m_SrcMac{};
    std::array<std::uint8_t, 2> m_wEtherType{};  // as on the wire

    Network m_Network = Network::None;
    std::array<std::uint8_t, kArpRecordSize> m_NetworkRecord{};  // IPv4 uses the first 20
    std::size_t m_nTransportLength = 0;  // 0 when there is no transport record
    std::array<std::uint8_t, kTcpRecordSize> m_TransportRecord{};

    std::uint16_t EtherType() const {
        return static_cast<std::uint16_t>(m_wEtherType[0] << 8 | m_wEtherType[1]);
    }
    // IPv4 source and destination, or for ARP the sender address; zero when absent.
    std::array<std::uint8_t, 4> SourceIp() const;
    std::array<std::uint8_t, 4> DestinationIp() const;
    // The payload up to its first zero byte: the text the marker test searches.
    std::span<const std::uint8_t> PayloadText() const;

    // Decodes a frame of which captured bytes are at hand; the wire length and time stamp come
    // from the capture header. Returns the packet as far as the frame allowed.
    static CDataPacket Decode(std::span<const std::uint8_t> captured, std::uint32_t wireLength,
                              std::time_t seconds);

private:
    std::array<std::uint8_t, 4> RecordIp(std::size_t ipv4Offset, std::size_t arpOffset) const;
};
