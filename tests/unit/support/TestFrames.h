#pragma once
// Frames for the decoding and discovery tests, built byte by byte at the offsets of the protocol
// standards, independently of the program's own encoders.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/ICaptureSource.h"

namespace testframes {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;
using Ip = std::array<std::uint8_t, 4>;

inline constexpr Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline constexpr Mac kGroupMac{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFC};
inline constexpr Ip kGroupIp{224, 0, 0, 252};

inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
template <std::size_t N>
inline void Append(Bytes& out, const std::array<std::uint8_t, N>& more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline void AppendU16(Bytes& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

inline Bytes Ethernet(const Mac& dst, const Mac& src, unsigned etherType, const Bytes& body) {
    Bytes f;
    Append(f, dst);
    Append(f, src);
    AppendU16(f, etherType);
    Append(f, body);
    return f;
}

// An IPv4 packet; optionWords adds that many 32-bit option words of zeros to the header.
inline Bytes Ipv4(const Ip& src, const Ip& dst, std::uint8_t protocol, const Bytes& body,
                  unsigned optionWords = 0) {
    Bytes p;
    p.push_back(static_cast<std::uint8_t>(0x40 | (5 + optionWords)));
    p.push_back(0);
    AppendU16(p, 20 + 4 * optionWords + body.size());
    AppendU16(p, 0x1234);
    AppendU16(p, 0);
    p.push_back(1);
    p.push_back(protocol);
    AppendU16(p, 0);  // checksum: the decoder does not check it
    Append(p, src);
    Append(p, dst);
    p.insert(p.end(), 4 * optionWords, 0);
    Append(p, body);
    return p;
}

inline Bytes Udp(unsigned srcPort, unsigned dstPort, const Bytes& payload) {
    Bytes u;
    AppendU16(u, srcPort);
    AppendU16(u, dstPort);
    AppendU16(u, 8 + payload.size());
    AppendU16(u, 0);
    Append(u, payload);
    return u;
}

// A TCP segment whose header is dataOffsetWords 32-bit words long.
inline Bytes Tcp(unsigned dataOffsetWords, const Bytes& payload) {
    Bytes t;
    AppendU16(t, 6802);
    AppendU16(t, 40000);
    t.insert(t.end(), 8, 0);  // sequence, acknowledgement
    t.push_back(static_cast<std::uint8_t>(dataOffsetWords << 4));
    t.push_back(0x18);
    AppendU16(t, 1024);
    AppendU16(t, 0);
    AppendU16(t, 0);
    t.insert(t.end(), 4 * dataOffsetWords - 20, 0);
    Append(t, payload);
    return t;
}

inline Bytes Icmp(const Bytes& payload) {
    Bytes i{8, 0, 0, 0, 0, 1, 0, 1};
    Append(i, payload);
    return i;
}

// An ARP packet for IPv4 over Ethernet (opcode 1 request, 2 reply).
inline Bytes Arp(unsigned opcode, const Mac& senderMac, const Ip& senderIp, const Mac& targetMac,
                 const Ip& targetIp) {
    Bytes a;
    AppendU16(a, 1);
    AppendU16(a, 0x0800);
    a.push_back(6);
    a.push_back(4);
    AppendU16(a, opcode);
    Append(a, senderMac);
    Append(a, senderIp);
    Append(a, targetMac);
    Append(a, targetIp);
    return a;
}

inline Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A tester's search reply of the given length, its fields at their offsets.
struct TesterReply {
    Ip claimedIp{};  // offset 12: the receiver must take the address from the headers instead
    std::uint8_t status = 0;
    Ip mask{255, 255, 255, 0};
    Ip gateway{};
    Mac claimedMac{};  // offset 76
    std::string serial = "SN00000001";
    std::string model = "Model";
    std::string name = "Name";
    std::size_t length = 320;
    std::string magic = "SEARCHTOLVAR";

    Bytes Build() const {
        Bytes r(length < 257 ? 257 : length, 0);
        std::memcpy(r.data(), magic.data(), magic.size());
        std::memcpy(r.data() + 12, claimedIp.data(), 4);
        r[22] = status;
        std::memcpy(r.data() + 23, mask.data(), 4);
        std::memcpy(r.data() + 72, gateway.data(), 4);
        std::memcpy(r.data() + 76, claimedMac.data(), 6);
        auto field = [&r](std::size_t at, std::size_t width, const std::string& text) {
            for (std::size_t i = 0; i < width; ++i)
                r[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
        };
        field(121, 10, serial);
        field(131, 40, model);
        field(225, 32, name);
        r.resize(length);
        return r;
    }
};

inline CFrameHeader Header(std::size_t captured, std::size_t wire = 0, long seconds = 0) {
    CFrameHeader h;
    h.nSeconds = seconds;
    h.nCaptured = static_cast<std::uint32_t>(captured);
    h.nWire = static_cast<std::uint32_t>(wire ? wire : captured);
    return h;
}

}  // namespace testframes
