/*
 * Converts IPv4 addresses and masks between text, bytes and prefix lengths, and checks lists of
 * static addresses and gateways. Both list checks use the same strict parser and the same
 * host-address test, so an address refused as a gateway is refused as a static address too. They
 * clear their output first and stop at the first bad entry, quoting its text in the failure. After
 * a failure the output may still hold the entries accepted before it, so it is meaningful only on
 * success.
 */
#include "netcfg/AdapterAddressRules.h"

#include <algorithm>
#include <cstdio>

namespace {

// Judges by the first octet alone: 1 to 223 pass, 127 included.
bool IsHostAddress(const Ipv4Bytes& address) {
    return address[0] != 0 && address[0] < 224;
}

}  // namespace

std::optional<Ipv4Bytes> ParseIpv4Text(const std::string& text) {
    Ipv4Bytes bytes{};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        std::size_t start = pos;
        unsigned value = 0;
        // Stopping at three digits keeps value at 999 or less, so it cannot overflow. In
        // "1234.0.0.1" the 4 is left over and fails the dot check of the next part. Leading zeros
        // stay decimal: "010" is 10.
        while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
        if (pos == start || value > 255)
            return std::nullopt;
        bytes[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(value);
    }
    // Refuses anything after the fourth part, such as a trailing space or a fifth part.
    if (pos != text.size())
        return std::nullopt;
    return bytes;
}

std::optional<int> MaskPrefixLength(const Ipv4Bytes& mask) {
    std::uint32_t value = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                          (std::uint32_t{mask[2]} << 8) | mask[3];
    int prefix = 0;
    while (prefix < 32 && (value & (0x80000000u >> prefix)))
        ++prefix;
    // Every bit after the first zero must be zero too.
    std::uint32_t expected = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    if (value != expected)
        return std::nullopt;
    return prefix;
}

std::string MaskText(int prefix) {
    // Zero is handled apart because shifting a 32-bit value by 32 is undefined. A prefix above 32
    // counts as 32; 20 gives 255.255.240.0.
    std::uint32_t value = prefix <= 0 ? 0 : ~std::uint32_t{0} << (32 - std::min(prefix, 32));
    char text[16];
    std::snprintf(text, sizeof(text), "%u.%u.%u.%u", value >> 24, (value >> 16) & 0xFF,
                  (value >> 8) & 0xFF, value & 0xFF);
    return text;
}

std::string AdapterMacText(const std::array<std::uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

CAdapterResult CheckStaticAddresses(const std::vector<CStaticAddress>& addresses,
                                    std::vector<std::pair<Ipv4Bytes, int>>& checked) {
    checked.clear();
    if (addresses.empty())
        return CAdapterResult::Fail(EAdapterError::InvalidArgument, "no address given");
    for (const CStaticAddress& entry : addresses) {
        std::optional<Ipv4Bytes> address = ParseIpv4Text(entry.strAddress);
        std::optional<Ipv4Bytes> mask = ParseIpv4Text(entry.strMask);
        std::optional<int> prefix = mask ? MaskPrefixLength(*mask) : std::nullopt;
        if (!address || !IsHostAddress(*address))
            return CAdapterResult::Fail(EAdapterError::InvalidArgument,
                                        "not a host address: " + entry.strAddress);
        if (!prefix || *prefix == 0)
            return CAdapterResult::Fail(EAdapterError::InvalidArgument,
                                        "not a subnet mask: " + entry.strMask);
        checked.emplace_back(*address, *prefix);
    }
    return CAdapterResult::Done();
}

// Unlike the static addresses, an empty list is accepted here and leaves checked empty.
CAdapterResult CheckGateways(const std::vector<CGatewayEntry>& gateways,
                             std::vector<Ipv4Bytes>& checked) {
    checked.clear();
    for (const CGatewayEntry& entry : gateways) {
        std::optional<Ipv4Bytes> gateway = ParseIpv4Text(entry.strAddress);
        if (!gateway || !IsHostAddress(*gateway))
            return CAdapterResult::Fail(EAdapterError::InvalidArgument,
                                        "not a gateway address: " + entry.strAddress);
        checked.push_back(*gateway);
    }
    return CAdapterResult::Done();
}
