/*
 * Turns plain copies of state into the diagnostic strings an operator reads. Each public builder
 * depends on its argument alone and returns a new string, so equal input gives equal text. The
 * builders share one printf-style helper and join its pieces; the character arrays of a card
 * record first become bounded strings. The card report and the monitor state run over several CRLF
 * lines, the binding text is a single line without a line end.
 */
#include "ui/OperationViewTexts.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats in two passes: the first only measures, the second writes. An argument list can be
// walked once, so the measuring pass uses a copy and leaves args fresh for the writing. The
// attribute lets the compiler check the arguments against the format. An empty result or a
// formatting error (negative length) gives "".
[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        // vsnprintf also writes a terminating NUL, so the buffer is one byte longer than the text
        // and the second resize drops it: 5 characters are written into 6 bytes and cut back to 5.
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

// The field need not hold a NUL: strnlen stops at 256, so a completely filled field gives 256
// characters instead of a read past its end.
std::string FieldText(const char (&field)[256]) {
    return std::string(field, strnlen(field, sizeof(field)));
}

const char* YesNo(bool value) {
    return value ? "是" : "否";
}

}  // namespace

std::string BuildCardDetailsText(std::span<const NetCardInfo> cards) {
    std::string text;
    int n = 0;
    for (const NetCardInfo& card : cards) {
        // Cards are numbered from 1 in the order of the span, independent of their deviceIndex.
        ++n;
        const std::uint8_t* ip = card.addresses[0];
        const std::uint8_t* mask = card.masks[0];
        const std::uint8_t* gate = card.gateways[0];
        const std::uint8_t* mac = card.mac;
        text += Format("网卡%d", n) + "(启用)：" + "\r\n";
        // The tab after each line end indents the following line; the card's last line leaves it
        // out, so the next card's heading starts at the margin.
        text += card.dhcpEnabled != 0 ? "IP地址获取方式：自动分配\r\n\t"
                                      : "IP地址获取方式：用户绑定\r\n\t";
        text += Format("设备描述：%s\r\n\t", FieldText(card.description).c_str());
        text += Format("设备名称：%s\r\n\t", FieldText(card.settingId).c_str());
        text += Format("设备IP地址：%d.%d.%d.%d\r\n\t", ip[0], ip[1], ip[2], ip[3]);
        text += Format("设备Mac地址：%02x-%02x-%02x-%02x-%02x-%02x\r\n\t", mac[0], mac[1], mac[2],
                       mac[3], mac[4], mac[5]);
        text += Format("子网掩码：%d.%d.%d.%d\r\n\t", mask[0], mask[1], mask[2], mask[3]);
        text += Format("网关：%d.%d.%d.%d\r\n\t", gate[0], gate[1], gate[2], gate[3]);
        // The record carries no DNS servers: both lines show an empty server text.
        for (int server = 1; server <= 2; ++server)
            text += Format("DNS服务器地址 %d：%s\r\n\t", server, "");
        // Index 0 is a valid device; only a negative one prints as "none".
        text += card.deviceIndex < 0 ? std::string("对应WinPcap设备序号：无\r\n")
                                     : Format("对应WinPcap设备序号：%d\r\n", card.deviceIndex);
    }
    return text;
}

std::string BuildMonitorStateText(const CMonitorStateInput& in) {
    const auto& c = in.cardIp;
    const auto& b = in.boundIp;
    const auto& m = in.boundMac;
    const auto& t = in.testerIp;
    // The two lines answered with a fixed "否" are not tied to any state of the engine.
    return Format(
               "通讯网卡IP：%d.%d.%d.%d;\r\n设备设置IP：%d.%d.%d.%d;\r\n"
               "是否有等待分配地址的设备：%s;\r\n",
               c[0], c[1], c[2], c[3], b[0], b[1], b[2], b[3], YesNo(false)) +
           Format(
               "是否已绑定过设备：%s;\r\n已绑定设备是否在网内：%s;\r\nZentrimax程序是否在运行：%s;"
               "\r\n",
               YesNo(in.bBound), YesNo(false), YesNo(in.bKivaRunning)) +
           Format(
               "当前网卡名称：%s;\r\nIP Address: %d.%d.%d.%d;\r\n"
               "绑定MAC:%02x:%02x:%02x:%02x:%02x:%02x;\r\n当前设备IP: %d.%d.%d.%d;\r\n"
               "与当前设备网段是否相同:%d;",
               in.strCardDescription.c_str(), c[0], c[1], c[2], c[3], m[0], m[1], m[2], m[3], m[4],
               m[5], t[0], t[1], t[2], t[3], in.nInSubnet);
}

// The byte values become int when passed through the variable arguments, so %d prints them as
// numbers, and %02x keeps two digits: 10 gives "0a".
std::string BuildBindingInfoLine(const CBindingInfoInput& in) {
    const auto& ip = in.testerIp;
    const auto& k = in.testerMask;
    const auto& g = in.testerGateway;
    const auto& m = in.boundMac;
    return Format(
        "绑定设备IP：%d.%d.%d.%d,MASK：%d.%d.%d.%d,GATE：%d.%d.%d.%d,"
        "MAC：%02x:%02x:%02x:%02x:%02x:%02x,ConnectIP：%s,WordZentrimax:%d,"
        "WordCenter:%d,ZMStart:%d,ZMStop:%d",
        ip[0], ip[1], ip[2], ip[3], k[0], k[1], k[2], k[3], g[0], g[1], g[2], g[3], m[0], m[1],
        m[2], m[3], m[4], m[5], in.strConnectIp.c_str(), in.nWordZentrimax, in.nWordCenter,
        in.nZMStart, in.nZMStop);
}
