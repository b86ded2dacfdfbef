// The operation view's reports are formatted byte for byte as the operator knows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "ui/OperationViewTexts.h"

namespace {

// Both cards share one IP, mask, gateway and MAC, so their records differ only where the
// parameters do. No DNS server is set here, which is why the DNS lines in the expected text have
// no value.
NetCardInfo Card(const char* description, const char* settingId, int dhcp, int deviceIndex) {
    NetCardInfo card;
    CopyCardText(card.description, description);
    CopyCardText(card.settingId, settingId);
    // The MAC holds 0x00, 0x0f and letters, so a dropped leading zero or upper-case hex would show
    // up in the text, which must read 02-00-5e-ab-cd-0f.
    const std::uint8_t ip[4] = {192, 168, 1, 10}, mask[4] = {255, 255, 255, 0},
                       gate[4] = {192, 168, 1, 1}, mac[6] = {0x02, 0x00, 0x5e, 0xab, 0xcd, 0x0f};
    std::copy(ip, ip + 4, card.addresses[0]);
    std::copy(mask, mask + 4, card.masks[0]);
    std::copy(gate, gate + 4, card.gateways[0]);
    std::copy(mac, mac + 6, card.mac);
    card.dhcpEnabled = dhcp;
    card.deviceIndex = deviceIndex;
    return card;
}

TEST(CardDetails, EveryRecordInItsFixedForm) {
    // A DHCP value of -1 must read as 自动分配 and 0 as 用户绑定. Device index 2 is printed as it is,
    // while -1 becomes 无.
    const NetCardInfo cards[] = {Card("eth0 (e1000e)", "eth0", -1, 2),
                                 Card("eth1 (igb)", "eth1", 0, -1)};
    // The tab follows a line break and so indents the next line. The last line of a record ends
    // without one, which puts the next record's heading back at the left edge.
    EXPECT_EQ(BuildCardDetailsText(cards),
              "网卡1(启用)：\r\n"
              "IP地址获取方式：自动分配\r\n\t"
              "设备描述：eth0 (e1000e)\r\n\t"
              "设备名称：eth0\r\n\t"
              "设备IP地址：192.168.1.10\r\n\t"
              "设备Mac地址：02-00-5e-ab-cd-0f\r\n\t"
              "子网掩码：255.255.255.0\r\n\t"
              "网关：192.168.1.1\r\n\t"
              "DNS服务器地址 1：\r\n\t"
              "DNS服务器地址 2：\r\n\t"
              "对应WinPcap设备序号：2\r\n"
              "网卡2(启用)：\r\n"
              "IP地址获取方式：用户绑定\r\n\t"
              "设备描述：eth1 (igb)\r\n\t"
              "设备名称：eth1\r\n\t"
              "设备IP地址：192.168.1.10\r\n\t"
              "设备Mac地址：02-00-5e-ab-cd-0f\r\n\t"
              "子网掩码：255.255.255.0\r\n\t"
              "网关：192.168.1.1\r\n\t"
              "DNS服务器地址 1：\r\n\t"
              "DNS服务器地址 2：\r\n\t"
              "对应WinPcap设备序号：无\r\n");
}

TEST(CardDetails, EmptyInventoryGivesEmptyText) {
    // No cards means no heading either, not a report with empty fields.
    EXPECT_EQ(BuildCardDetailsText(std::span<const NetCardInfo>()), "");
}

// The flags are written as 是 or 否, but nInSubnet appears as the plain number 1, and the last line
// ends without a line break. The card's IP is printed twice, under two labels.
TEST(MonitorState, FixedFormWithYesAndNo) {
    CMonitorStateInput in;
    in.cardIp = {192, 168, 1, 10};
    in.boundIp = {192, 168, 1, 101};
    in.bBound = true;
    in.bKivaRunning = false;
    in.strCardDescription = "eth0 (veth)";
    // This report separates the MAC bytes with colons, unlike the dashes of the card details. The
    // zero bytes must still come out as two digits.
    in.boundMac = {0x02, 0, 0, 0, 0x01, 0xab};
    in.testerIp = {192, 168, 1, 101};
    in.nInSubnet = 1;
    EXPECT_EQ(BuildMonitorStateText(in),
              "通讯网卡IP：192.168.1.10;\r\n设备设置IP：192.168.1.101;\r\n"
              "是否有等待分配地址的设备：否;\r\n"
              "是否已绑定过设备：是;\r\n已绑定设备是否在网内：否;\r\n"
              "Zentrimax程序是否在运行：否;\r\n"
              "当前网卡名称：eth0 (veth);\r\nIP Address: 192.168.1.10;\r\n"
              "绑定MAC:02:00:00:00:01:ab;\r\n当前设备IP: 192.168.1.101;\r\n"
              "与当前设备网段是否相同:1;");
}

// The last MAC byte, 0x85, is above 127: read as a signed char it would be widened to a negative
// number and print more than two digits. The two words are given in hex but printed in decimal, so
// 0x10 gives 16 and 0xFF gives 255.
TEST(BindingLine, FixedFormWithUnsignedLinkBytes) {
    CBindingInfoInput in;
    in.testerIp = {10, 0, 0, 7};
    in.testerMask = {255, 0, 0, 0};
    in.testerGateway = {10, 0, 0, 1};
    in.boundMac = {0x11, 0x11, 0x11, 0x11, 0x11, 0x85};
    in.strConnectIp = "10.0.0.7";
    in.nWordZentrimax = 0x10;
    in.nWordCenter = 0xFF;
    in.nZMStart = 8;
    in.nZMStop = 9;
    EXPECT_EQ(BuildBindingInfoLine(in),
              "绑定设备IP：10.0.0.7,MASK：255.0.0.0,GATE：10.0.0.1,MAC：11:11:11:11:11:85,"
              "ConnectIP：10.0.0.7,WordZentrimax:16,WordCenter:255,ZMStart:8,ZMStop:9");
}

}  // namespace
