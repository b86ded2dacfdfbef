// Property: the PC's own address changes reach exactly the chosen card (by MAC) in their order,
// report every refusal, and the address test follows the card's addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "netcfg/CFakeAdapterConfig.h"
#include "netcfg/HostIpConfig.h"

namespace {

// Written in upper case; one test gives a card the same MAC in lower case to show that the match
// works on bytes.
constexpr char kChosenMac[] = "00:16:3E:12:34:56";

// Builds the chosen card with just the two fields that identify it, MAC and setting id. The mac
// text must hold six hex groups separated by colons, as %x reads one group into each element of v.
NetCardInfo Card(const char* mac, const char* settingId) {
    NetCardInfo card;
    unsigned v[6];
    // %x needs an unsigned int as its target, so the values go through v and are narrowed to bytes
    // afterwards.
    std::sscanf(mac, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 0; i < 6; ++i)
        card.mac[i] = static_cast<std::uint8_t>(v[i]);
    CopyCardText(card.settingId, settingId);
    return card;
}

class HostIpTest : public ::testing::Test {
protected:
    // Adds a card with one mask, one gateway and DHCP on, and returns the index the fake gave it.
    // Tests compare that index with the one in the recorded calls.
    std::int32_t Add(const std::string& settingId, std::optional<std::string> mac,
                     std::vector<std::string> ips = {"192.168.1.5"}) {
        return m_Fake.AddAdapter(CFakeAdapter{"Ethernet " + settingId,
                                              settingId,
                                              std::move(mac),
                                              std::move(ips),
                                              {"255.255.255.0"},
                                              {"192.168.1.1"},
                                              true});
    }
    std::vector<std::string> Operations() {
        std::vector<std::string> operations;
        for (const auto& call : m_Fake.Calls())
            operations.push_back(std::to_string(call.nIndex) + " " + call.strOperation);
        return operations;
    }
    // Sends the same address, mask and gateway each time, so the expected call list can be written
    // out as constants.
    int SetStatic(const std::string& dns = "0.0.0.0") {
        return SetStaticAddress(m_Fake, m_Chosen, dns, "10.0.0.9", "255.0.0.0", "10.0.0.1");
    }

    CFakeAdapterConfig m_Fake;
    NetCardInfo m_Chosen = Card(kChosenMac, "eth0");
};

// Two cards carry the chosen MAC, as a card and its VLAN interface do. Only the first in list
// order may be changed, since giving both the same static address would make them conflict.
TEST_F(HostIpTest, StaticAddressGoesToTheFirstCardWithTheMac) {
    Add("wlan0", "00:16:3E:00:00:01");
    const std::int32_t first = Add("eth0", "00:16:3e:12:34:56");  // case does not matter
    Add("eth0.5", kChosenMac);
    EXPECT_EQ(SetStatic(), 1);
    // The order is part of the expectation: address, then gateway, then DNS. As the whole call
    // list is compared, a stray call to wlan0 or eth0.5 would fail the test too.
    const std::vector<CFakeAdapterCall> expected = {
        {"SetStaticAddresses", first, {"10.0.0.9/255.0.0.0"}},
        {"SetGateways", first, {"10.0.0.1/1"}},
        {"SetDnsServers", first, {"0.0.0.0"}},
    };
    EXPECT_EQ(m_Fake.Calls(), expected);
    EXPECT_EQ(m_Fake.Adapter(first)->addresses.front(), "10.0.0.9");
}

TEST_F(HostIpTest, EveryRefusedStepMakesStaticAddressFailButTheOthersStillRun) {
    for (const char* refused : {"SetStaticAddresses", "SetGateways", "SetDnsServers"}) {
        SCOPED_TRACE(refused);
        // A new fake for each round, so that neither the refusal nor the recorded calls of the
        // round before carry over.
        CFakeAdapterConfig fake;
        fake.AddAdapter(CFakeAdapter{"card", "eth0", kChosenMac, {}, {}, {}, true});
        fake.Refuse(refused, EAdapterError::AccessDenied);
        EXPECT_EQ(SetStaticAddress(fake, m_Chosen, "8.8.8.8", "10.0.0.9", "255.0.0.0", "10.0.0.1"),
                  0);
        // A refused call is recorded as well, so three calls mean that no step was skipped after
        // the refusal.
        EXPECT_EQ(fake.Calls().size(), 3u);
    }
}

// Answers -1, different from the 0 of a refused step: nothing was tried, so the PC's settings are
// surely as they were.
TEST_F(HostIpTest, StaticAddressWithoutTheCardTouchesNothing) {
    struct Case {
        const char* name;
        const char* chosenMac;
        bool unreachable;
    };
    for (Case c : {Case{"card removed", "00:16:3E:99:99:99", false},
                   Case{"no card chosen", "00:00:00:00:00:00", false},
                   Case{"unreachable", kChosenMac, true}}) {
        SCOPED_TRACE(c.name);
        CFakeAdapterConfig fake;
        // Loopback and tunnels read as an all-zero MAC: never a match for "no card chosen".
        fake.AddAdapter(CFakeAdapter{"lo Virtual", "lo", "00:00:00:00:00:00", {}, {}, {}, false});
        fake.AddAdapter(CFakeAdapter{"tun0 Virtual", "tun0", std::nullopt, {}, {}, {}, false});
        fake.AddAdapter(CFakeAdapter{"card", "eth0", kChosenMac, {}, {}, {}, true});
        fake.SetUnreachable(c.unreachable);
        EXPECT_EQ(SetStaticAddress(fake, Card(c.chosenMac, "eth0"), "0.0.0.0", "10.0.0.9",
                                   "255.0.0.0", "10.0.0.1"),
                  -1);
        EXPECT_TRUE(fake.Calls().empty());
    }
}

// Unlike the static address, DHCP goes back on for both entries with the MAC. An empty server list
// drops the fixed DNS servers, and it comes before EnableDhcp on each card.
TEST_F(HostIpTest, DhcpIsRestoredOnEveryEntryWithTheMacDnsFirst) {
    const std::int32_t first = Add("eth0", kChosenMac);
    Add("eth1", "00:16:3E:00:00:01");
    const std::int32_t second = Add("eth0-ps", kChosenMac);
    EXPECT_EQ(RestoreDhcp(m_Fake, m_Chosen), 1);
    const std::vector<CFakeAdapterCall> expected = {
        {"SetDnsServers", first, {}},
        {"EnableDhcp", first, {}},
        {"SetDnsServers", second, {}},
        {"EnableDhcp", second, {}},
    };
    EXPECT_EQ(m_Fake.Calls(), expected);
    EXPECT_TRUE(m_Fake.Adapter(first)->bDhcpEnabled);
}

// A card that is not found counts as done, 1 with no calls, whereas setting a static address
// answers -1 for it. A refused DNS step ends that card's turn, so one call is recorded; a refused
// EnableDhcp comes second, so there are two.
TEST_F(HostIpTest, RestoreDhcpResults) {
    struct Case {
        const char* name;
        std::string mac;
        bool unreachable;
        const char* refused;
        int expected;
        std::size_t calls;
    };
    const Case cases[] = {
        {"done", kChosenMac, false, "", 1, 2},
        {"no such card", "00:16:3E:00:00:01", false, "", 1, 0},
        {"refused", kChosenMac, false, "EnableDhcp", 0, 2},
        {"dns refused: the addresses stay", kChosenMac, false, "SetDnsServers", 0, 1},
        {"unreachable", kChosenMac, true, "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeAdapterConfig fake;
        // The chosen card stays the same in all cases. It is the fake's card that gets another
        // MAC, and that is what makes "no such card".
        fake.AddAdapter(CFakeAdapter{"card", "eth0", c.mac, {}, {}, {}, false});
        fake.SetUnreachable(c.unreachable);
        if (*c.refused)
            fake.Refuse(c.refused, EAdapterError::NotSupported);
        EXPECT_EQ(RestoreDhcp(fake, m_Chosen), c.expected);
        EXPECT_EQ(fake.Calls().size(), c.calls);
    }
}

// Here the card is found by its setting id, not by the MAC alone: "eth" and "eth01" with the right
// MAC both answer 0. An unreachable service gives -1, so that it is not taken for a card without
// an address.
TEST_F(HostIpTest, AddressTestFollowsTheCard) {
    const std::int32_t index = Add("eth0", kChosenMac, {"0.0.0.0"});
    EXPECT_EQ(SelectedAdapterHasAddress(m_Fake, m_Chosen), 0) << "waiting for DHCP";
    m_Fake.ChangeAdapter(index, [](CAdapterEntry& a) {
        a.addresses = {"192.168.1.77", "fe80::1"};
    });
    // The IPv6 entry next to the IPv4 one does not disturb the answer.
    EXPECT_EQ(SelectedAdapterHasAddress(m_Fake, m_Chosen), 1);
    EXPECT_EQ(SelectedAdapterHasAddress(m_Fake, Card(kChosenMac, "eth")), 0) << "names match whole";
    EXPECT_EQ(SelectedAdapterHasAddress(m_Fake, Card(kChosenMac, "eth01")), 0);
    m_Fake.SetUnreachable(true);
    EXPECT_EQ(SelectedAdapterHasAddress(m_Fake, m_Chosen), -1);
}

TEST(AddressListHasIpv4, OnlyARealIpv4AddressCounts) {
    struct Case {
        const char* name;
        std::vector<std::string> addresses;
        bool expected;
    };
    const Case cases[] = {
        {"none", {}, false},
        {"waiting for a lease", {"0.0.0.0"}, false},
        {"waiting, link-local v6", {"0.0.0.0", "fe80::1"}, false},
        {"v6 only", {"fe80::1"}, false},
        {"an address", {"192.168.1.5"}, true},
        {"a network address", {"10.0.0.0"}, true},
        {"second entry", {"0.0.0.0", "10.1.2.3"}, true},
        {"v4 inside v6", {"fe80::1:2.3.4.5"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AddressListHasIpv4(c.addresses), c.expected);
    }
}

}  // namespace
