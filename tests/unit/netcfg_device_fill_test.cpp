// Property: the inventory's fallback fill from the capture devices keeps usable cards with their
// identity, first address, derived gateway and mask, and the MAC the driver last reported.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "netcfg/FillInventoryFromDevices.h"

namespace {

using Bytes4 = std::array<std::uint8_t, 4>;
// Built-in arrays compared with == decay to pointers and would compare addresses in memory.
// std::array compares the four bytes.
Bytes4 B4(const std::uint8_t (&a)[4]) {
    return {a[0], a[1], a[2], a[3]};
}

// Builds a device as the capture library would list it. Without an address, bHasIpv4 and both byte
// fields keep their defaults and the netmask argument has no effect.
CCaptureDeviceEntry Device(const std::string& name, const std::string& description,
                           std::optional<Bytes4> address = std::nullopt,
                           Bytes4 netmask = {255, 255, 255, 0}) {
    CCaptureDeviceEntry entry;
    entry.strName = name;
    entry.strDescription = description;
    if (address) {
        entry.bHasIpv4 = true;
        std::memcpy(entry.address, address->data(), 4);
        std::memcpy(entry.netmask, netmask.data(), 4);
    }
    return entry;
}

class DeviceFillTest : public ::testing::Test {
protected:
    // Answers with a MAC whose last byte is the device's position in this map.
    CurrentMacQuery Macs() {
        // The lambda holds the fixture's pointer and looks into m_Macs when called, so a test may
        // fill the map before or after asking for the query.
        return [this](const std::string& name, std::uint8_t mac[6]) {
            auto it = m_Macs.find(name);
            // A name that is not in the map returns false and leaves the caller's six bytes as
            // they were. The test of repeated answers depends on that.
            if (it == m_Macs.end())
                return false;
            // The last byte is the number stored under the name, so mac[5] alone shows which
            // device's answer ended up in a record.
            const std::uint8_t value[6] = {0x00, 0x16, 0x3e, 0, 0, it->second};
            std::memcpy(mac, value, 6);
            return true;
        };
    }
    std::map<std::string, std::uint8_t> m_Macs;
    NetCardInfo m_Records[10];
    // Not a possible count, so a fill that forgot to set it would show up.
    int m_nCount = -1;
};

TEST_F(DeviceFillTest, KeepsUsableDevicesWithTheirIdentity) {
    m_Macs = {{"eth0", 1}, {"wlan0", 2}, {"eth1", 3}};
    std::vector<CCaptureDeviceEntry> devices = {
        Device("eth0", "eth0 Ethernet adapter (e1000e)", Bytes4{192, 168, 1, 10}),
        Device("wlan0", "wlan0 Wireless network adapter (iwlwifi)", Bytes4{10, 0, 0, 2}),
        Device("\\Device\\NPF_{0123ABCD-0000-1111-2222-333344445555}", "Microsoft Wi-Fi Direct"),
        Device("any", "any Virtual capture pseudo-device"),
        Device("eth1", "eth1 Ethernet adapter (igb)"),
    };
    // Of five devices two are kept: the wireless card, the Wi-Fi Direct adapter and the
    // pseudo-device are left out. The return value is the text of the last MAC that was answered
    // for a kept card.
    std::string last = FillRecordsFromDevices(devices, m_Records, m_nCount, Macs());
    ASSERT_EQ(m_nCount, 2);
    EXPECT_STREQ(m_Records[0].settingId, "eth0");
    EXPECT_EQ(m_Records[0].deviceIndex, 0);
    EXPECT_EQ(m_Records[0].mac[5], 1);
    EXPECT_STREQ(m_Records[1].description, "eth1 Ethernet adapter (igb)");
    // eth1 is the fifth device in the list but gets index 1: the index counts the kept cards, not
    // the positions in the capture list.
    EXPECT_EQ(m_Records[1].deviceIndex, 1);
    EXPECT_EQ(m_Records[1].mac[5], 3);
    EXPECT_EQ(last, "00:16:3e:00:00:03");
    // The slot after the last kept record holds the last skipped device, marked as not kept.
    EXPECT_EQ(m_Records[2].deviceIndex, -1);
}

TEST_F(DeviceFillTest, TakesTheGuidOfAWindowsDeviceName) {
    std::vector<CCaptureDeviceEntry> devices = {
        Device("rpcap://\\Device\\NPF_{0123ABCD-0000-1111-2222-333344445555}", "Realtek PCIe")};
    FillRecordsFromDevices(devices, m_Records, m_nCount, Macs());
    ASSERT_EQ(m_nCount, 1);
    EXPECT_STREQ(m_Records[0].settingId, "{0123ABCD-0000-1111-2222-333344445555}");
}

// Device names as the capture drivers list them: libpcap on Linux, Npcap and Wine's wpcap.dll.
struct CardMatchCase {
    // Also used as the name of the generated test, so it must be unique and made of letters,
    // digits or underscores; GoogleTest refuses other names.
    const char* name;
    const char* device;
    const char* settingId;
    bool bMatches;
};

class DeviceOfCard : public ::testing::TestWithParam<CardMatchCase> {};

TEST_P(DeviceOfCard, MatchesTheCardsSettingIdWhole) {
    const CardMatchCase& c = GetParam();
    EXPECT_EQ(IsDeviceOfCard(c.device, c.settingId), c.bMatches);
}

constexpr char kNpfName[] = "\\Device\\NPF_{5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E813}";

// Three rules are covered. A device name with a GUID matches by that GUID with its braces, in
// either letter case, and not by its whole name. A name without one, such as a Linux interface or
// the NPF loopback, must equal the setting id exactly, case included. An empty setting id matches
// nothing here. The two GUIDs that differ only in their last digit, 3 and 4, show that the
// comparison runs to the end.
INSTANTIATE_TEST_SUITE_P(
    RecordedNames, DeviceOfCard,
    ::testing::Values(CardMatchCase{"LinuxInterface", "enp3s0", "enp3s0", true},
                      CardMatchCase{"LinuxNameIsNotAPrefix", "eth01", "eth0", false},
                      CardMatchCase{"LinuxPrefixIsNotTheName", "eth0", "eth01", false},
                      CardMatchCase{"LinuxNameKeepsItsCase", "ETH0", "eth0", false},
                      CardMatchCase{"LinuxPseudoDevice", "any", "eth0", false},
                      CardMatchCase{"EmptySettingId", "eth0", "", false},
                      CardMatchCase{"NpfByGuid", kNpfName, "{5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E813}",
                                    true},
                      CardMatchCase{"NpfByGuidInLowerCase", kNpfName,
                                    "{5d3f0e2a-81c4-4b7e-9a61-0c2b7d94e813}", true},
                      CardMatchCase{"NpfByAnotherGuid", kNpfName,
                                    "{5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E814}", false},
                      CardMatchCase{"NpfGuidWithoutBraces", kNpfName,
                                    "5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E813", false},
                      CardMatchCase{"NpfByItsWholeName", kNpfName, kNpfName, false},
                      CardMatchCase{"NpfLoopbackHasNoGuid", "\\Device\\NPF_Loopback",
                                    "\\Device\\NPF_Loopback", true},
                      CardMatchCase{"RemoteNpfByGuid",
                                    "rpcap://\\Device\\NPF_{5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E813}",
                                    "{5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E813}", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The records are filled with leftovers first, because the fill writes into existing records and
// not into fresh ones. The test pins which bytes it replaces and which it leaves.
TEST_F(DeviceFillTest, FirstAddressGivesGatewayAndMaskPrefix) {
    m_Records[0].masks[0][3] = 0x80;  // the mask's last byte is kept
    m_Records[0].addresses[1][0] = 99;
    m_Records[0].dhcpEnabled = -1;
    m_Records[1].addresses[0][0] = 7;
    std::vector<CCaptureDeviceEntry> devices = {
        Device("eth0", "eth0 Ethernet adapter", Bytes4{10, 1, 2, 3}, Bytes4{255, 255, 0, 0}),
        Device("eth1", "eth1 Ethernet adapter")};
    FillRecordsFromDevices(devices, m_Records, m_nCount, Macs());
    EXPECT_EQ(B4(m_Records[0].addresses[0]), (Bytes4{10, 1, 2, 3}));
    EXPECT_EQ(B4(m_Records[0].gateways[0]), (Bytes4{10, 1, 2, 1}));
    EXPECT_EQ(B4(m_Records[0].masks[0]), (Bytes4{255, 255, 0, 0x80}));
    // Only the first address slot is filled; the second keeps its 99, and the DHCP flag is left
    // alone too.
    EXPECT_EQ(m_Records[0].addresses[1][0], 99);
    EXPECT_EQ(m_Records[0].dhcpEnabled, -1);
    // A device without an address clears the first slot, so the 7 left there does not survive as a
    // false address.
    EXPECT_EQ(B4(m_Records[1].addresses[0]), (Bytes4{0, 0, 0, 0}));
    EXPECT_EQ(B4(m_Records[1].masks[0]), (Bytes4{0, 0, 0, 0}));
}

// One MAC buffer serves the whole walk and is not cleared between devices. eth1 comes before any
// answer and gets 0, eth0 gets its own 5, and eth2, whose query fails, gets that 5 again.
TEST_F(DeviceFillTest, UnansweredMacQueryRepeatsTheLastAnswer) {
    m_Macs = {{"eth0", 5}};
    std::vector<CCaptureDeviceEntry> devices = {Device("eth1", "eth1 Ethernet adapter"),
                                                Device("eth0", "eth0 Ethernet adapter"),
                                                Device("eth2", "eth2 Ethernet adapter")};
    FillRecordsFromDevices(devices, m_Records, m_nCount, Macs());
    ASSERT_EQ(m_nCount, 3);
    EXPECT_EQ(m_Records[0].mac[5], 0);
    EXPECT_EQ(m_Records[1].mac[5], 5);
    EXPECT_EQ(m_Records[2].mac[5], 5);
}

// An empty description is treated as the end of the list, not as a device to skip. eth1 after it
// would be usable but is never reached, so the count stays at 1.
TEST_F(DeviceFillTest, DeviceWithoutDescriptionEndsTheWalk) {
    std::vector<CCaptureDeviceEntry> devices = {Device("eth0", "eth0 Ethernet adapter"),
                                                Device("odd", ""),
                                                Device("eth1", "eth1 Ethernet adapter")};
    EXPECT_EQ(FillRecordsFromDevices(devices, m_Records, m_nCount, Macs()), "");
    EXPECT_EQ(m_nCount, 1);
}

// m_Records has room for ten. Twelve usable devices must fill indexes 0 to 9 and leave out eth10
// and eth11, since an eleventh write would land beyond the array.
TEST_F(DeviceFillTest, StopsAtTenRecords) {
    std::vector<CCaptureDeviceEntry> devices;
    for (int i = 0; i < 12; ++i)
        devices.push_back(
            Device("eth" + std::to_string(i), "eth" + std::to_string(i) + " Ethernet"));
    FillRecordsFromDevices(devices, m_Records, m_nCount, Macs());
    EXPECT_EQ(m_nCount, 10);
    EXPECT_STREQ(m_Records[9].settingId, "eth9");
}

}  // namespace
