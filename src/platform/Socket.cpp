// The parts of the TCP client that need no system call, shared by both platforms.
#include "platform/Socket.h"

namespace platform {

// As inet_pton reads IPv4: four decimal parts of 0 to 255, no leading zeros, nothing around.
bool CTcpClient::ParseIpv4(const std::string& text, std::uint8_t octets[4]) {
    std::uint8_t parsed[4] = {};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (pos > start && text[start] == '0')
                return false;  // "01" is octal in some readers, refused by this one
            value = value * 10 + static_cast<unsigned>(text[pos++] - '0');
            if (value > 255)
                return false;
        }
        if (pos == start)
            return false;
        parsed[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size())
        return false;
    for (int i = 0; i < 4; ++i)
        octets[i] = parsed[i];
    return true;
}

}  // namespace platform
