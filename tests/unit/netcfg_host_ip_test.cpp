// Property: the PC's own address changes reach exactly the chosen card (by MAC), report every
// refusal, and the address test follows the card's addresses.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "engine/CEngine.h"
#include "netcfg/CFakeAdapterProvider.h"
#include "netcfg/HostIpConfig.h"

using ArdoLib::CFakeAdapter;
using ArdoLib::WbemValue;

namespace {

constexpr char kChosenMac[] = "00:16:3E:12:34:56";

class HostIpTest : public ::testing::Test {
protected:
    HostIpTest() { ChooseCard(kChosenMac, "eth0"); }

    void ChooseCard(const char* mac, const char* settingId) {
        NetCardInfo card;
        unsigned v[6];
        std::sscanf(mac, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        for (int i = 0; i < 6; ++i)
            card.mac[i] = static_cast<std::uint8_t>(v[i]);
        CopyCardText(card.settingId, settingId);
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        m_Engine.m_CurrentAdapter = card;
    }
    std::string Add(const std::string& settingId, std::optional<std::string> mac,
                    std::vector<std::string> ips = {"192.168.1.5"}) {
        return State().AddAdapter(CFakeAdapter{"Ethernet " + settingId,
                                               settingId,
                                               std::move(mac),
                                               std::move(ips),
                                               {"255.255.255.0"},
                                               {"192.168.1.1"},
                                               true});
    }
    std::vector<std::string> Methods() {
        std::vector<std::string> methods;
        for (const auto& call : State().Calls())
            methods.push_back(call.path + " " + call.method);
        return methods;
    }
    ArdoLib::CFakeAdapterState& State() { return m_Env.State(); }

    ArdoLib::CFakeAdapterEnvironment m_Env;
    CEngine m_Engine;
};

TEST_F(HostIpTest, StaticAddressGoesToTheFirstCardWithTheMac) {
    Add("wlan0", "00:16:3E:00:00:01");
    std::string first = Add("eth0", "00:16:3e:12:34:56");  // case does not matter
    std::string second = Add("eth0.5", kChosenMac);
    EXPECT_EQ(SetStaticAddress(m_Engine, "0.0.0.0", "10.0.0.9", "255.0.0.0", "10.0.0.1"), 1);
    EXPECT_EQ(Methods(), (std::vector<std::string>{first + " EnableStatic", first + " SetGateways",
                                                   first + " SetDNSServerSearchOrder"}));
    auto calls = State().Calls();
    EXPECT_EQ(calls[0].parameters["IPAddress"], WbemValue(std::vector<std::string>{"10.0.0.9"}));
    EXPECT_EQ(calls[0].parameters["SubnetMask"], WbemValue(std::vector<std::string>{"255.0.0.0"}));
    EXPECT_EQ(calls[1].parameters["DefaultIPGateway"],
              WbemValue(std::vector<std::string>{"10.0.0.1"}));
    EXPECT_EQ(calls[1].parameters["GatewayCostMetric"], WbemValue(std::vector<std::uint8_t>{1}));
    EXPECT_EQ(calls[2].parameters["DNSServerSearchOrder"],
              WbemValue(std::vector<std::string>{"0.0.0.0"}));
}

TEST_F(HostIpTest, EveryRefusedStepMakesStaticAddressFailButTheOthersStillRun) {
    for (const char* refused : {"EnableStatic", "SetGateways", "SetDNSServerSearchOrder"}) {
        SCOPED_TRACE(refused);
        ArdoLib::CFakeAdapterEnvironment env;
        env.State().AddAdapter(CFakeAdapter{"card", "eth0", kChosenMac, {}, {}, {}, true});
        env.State().m_MethodResults[refused] = ArdoLib::kWbemAccessDenied;
        EXPECT_EQ(SetStaticAddress(m_Engine, "8.8.8.8", "10.0.0.9", "255.0.0.0", "10.0.0.1"), 0);
        EXPECT_EQ(env.State().Calls().size(), 3u);
    }
}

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
        ArdoLib::CFakeAdapterEnvironment env;
        // Loopback and tunnels read as an all-zero MAC: never a match for "no card chosen".
        env.State().AddAdapter(
            CFakeAdapter{"lo Virtual", "lo", "00:00:00:00:00:00", {}, {}, {}, false});
        env.State().AddAdapter(
            CFakeAdapter{"tun0 Virtual", "tun0", std::nullopt, {}, {}, {}, false});
        env.State().AddAdapter(CFakeAdapter{"card", "eth0", kChosenMac, {}, {}, {}, true});
        env.State().m_bUnreachable = c.unreachable;
        ChooseCard(c.chosenMac, "eth0");
        EXPECT_EQ(SetStaticAddress(m_Engine, "0.0.0.0", "10.0.0.9", "255.0.0.0", "10.0.0.1"), -1);
        EXPECT_TRUE(env.State().Calls().empty());
    }
}

TEST_F(HostIpTest, DhcpIsRestoredOnEveryEntryWithTheMac) {
    std::string first = Add("eth0", kChosenMac);
    Add("eth1", "00:16:3E:00:00:01");
    std::string second = Add("eth0-ps", kChosenMac);
    EXPECT_EQ(RestoreDhcp(m_Engine), 1);
    EXPECT_EQ(Methods(), (std::vector<std::string>{
                             first + " SetDNSServerSearchOrder", first + " EnableDHCP",
                             second + " SetDNSServerSearchOrder", second + " EnableDHCP"}));
}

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
        {"refused", kChosenMac, false, "EnableDHCP", 0, 2},
        {"unreachable", kChosenMac, true, "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArdoLib::CFakeAdapterEnvironment env;
        env.State().AddAdapter(CFakeAdapter{"card", "eth0", c.mac, {}, {}, {}, false});
        env.State().m_bUnreachable = c.unreachable;
        if (*c.refused)
            env.State().m_MethodResults[c.refused] = ArdoLib::kWbemNotSupported;
        EXPECT_EQ(RestoreDhcp(m_Engine), c.expected);
        EXPECT_EQ(env.State().Calls().size(), c.calls);
    }
}

TEST_F(HostIpTest, AddressTestFollowsTheCard) {
    std::string path = Add("eth0", kChosenMac, {"0.0.0.0"});
    EXPECT_EQ(SelectedAdapterHasAddress(m_Engine), 0) << "waiting for DHCP";
    State().SetProperty(path, "IPAddress", std::vector<std::string>{"192.168.1.77", "fe80::1"});
    EXPECT_EQ(SelectedAdapterHasAddress(m_Engine), 1);
    ChooseCard(kChosenMac, "eth");
    EXPECT_EQ(SelectedAdapterHasAddress(m_Engine), 0) << "names match whole";
    ChooseCard(kChosenMac, "eth01");
    EXPECT_EQ(SelectedAdapterHasAddress(m_Engine), 0);
    State().m_bUnreachable = true;
    EXPECT_EQ(SelectedAdapterHasAddress(m_Engine), -1);
}

TEST(AddressListHasIpv4, OnlyARealIpv4AddressCounts) {
    struct Case {
        const char* text;
        bool expected;
    };
    for (Case c : {Case{"", false}, Case{"0.0.0.0;", false}, Case{"0.0.0.0;fe80::1;", false},
                   Case{"fe80::1;", false}, Case{"192.168.1.5;", true}, Case{"10.0.0.0;", true},
                   Case{"0.0.0.0;10.1.2.3;", true}, Case{"fe80::1:2.3.4.5;", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AddressListHasIpv4(c.text), c.expected);
    }
}

}  // namespace
