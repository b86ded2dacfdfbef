// Property: the fake adapter configuration behaves as the Linux one does on a real card (the
// shared contract), lists its adapters in their order, records every change it is asked for and
// answers the failures a test gives it.
#include <gtest/gtest.h>

#include "AdapterConfigContract.h"
#include "netcfg/CFakeAdapterConfig.h"

namespace {

using adaptercontract::AdapterConfigContract;
using adaptercontract::CTarget;
using adaptercontract::CTargetFactory;

// Builds a card whose addresses and masks pair up by position: the IPv4 address has a dotted mask,
// the IPv6 one its prefix length, 64. The tests below share it, so its values are repeated in
// their expectations.
CFakeAdapter Wired(const std::string& settingId, const std::string& mac) {
    return {settingId + " Ethernet adapter (e1000e)",
            settingId,
            mac,
            {"192.168.1.10", "fe80::5054:ff:fe12:3456"},
            {"255.255.255.0", "64"},
            {"192.168.1.1"},
            false};
}

// Supplies the shared contract with a fake and the facts to expect of its eth0. The MAC, address,
// mask and gateway repeat by hand what Wired gives, so a change there must be made here too. The
// loopback comes first, so the target is not simply the first adapter listed.
CTarget FakeTarget() {
    auto fake = std::make_shared<CFakeAdapterConfig>();
    CFakeAdapter loopback{"lo Virtual loopback", "lo", std::nullopt, {"127.0.0.1"},
                          {"255.0.0.0"},         {},   false};
    loopback.kind = EAdapterKind::Virtual;
    fake->AddAdapter(loopback);
    fake->AddAdapter(Wired("eth0", "52:54:00:12:34:56"));
    CTarget target;
    target.pConfig = fake;
    target.strSettingId = "eth0";
    target.mac = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    target.strAddress = "192.168.1.10";
    target.strMask = "255.255.255.0";
    target.strGateway = "192.168.1.1";
    return target;
}

// The parameter holds the function, not a finished target, so a fake exists only once the factory
// is called.
INSTANTIATE_TEST_SUITE_P(Fake, AdapterConfigContract,
                         testing::Values(CTargetFactory{"fake", FakeTarget}),
                         [](const auto& info) { return info.param.strName; });

class FakeAdapterConfig : public testing::Test {
protected:
    // Uses EXPECT because gtest's ASSERT macros work only in functions that return void. After a
    // failed listing the caller gets whatever the vector holds.
    std::vector<CAdapterEntry> List() {
        std::vector<CAdapterEntry> adapters;
        EXPECT_TRUE(m_Fake.ListAdapters(adapters).Ok());
        return adapters;
    }
    CFakeAdapterConfig m_Fake;
};

TEST_F(FakeAdapterConfig, ListsAdaptersInTheirPlacesWithTheirValues) {
    const std::int32_t first = m_Fake.AddAdapter(Wired("eth0", "52:54:00:00:00:01"));
    // Place 0 puts eth1 ahead of the card added before it, while an adapter added without a place
    // goes to the end. The list is thus eth1, eth0, tun0.
    const std::int32_t ahead = m_Fake.AddAdapter(Wired("eth1", "52:54:00:00:00:02"), 0);
    // Has neither a MAC nor a DHCP state. The listing must show the MAC as absent, not as zeros,
    // and DHCP as not enabled.
    CFakeAdapter bare{"tun0 Virtual", "tun0", std::nullopt, {}, {}, {}, std::nullopt};
    bare.bCarrier = false;
    const std::int32_t last = m_Fake.AddAdapter(bare);
    const auto adapters = List();
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].nIndex, ahead);
    EXPECT_EQ(adapters[1].nIndex, first);
    EXPECT_EQ(adapters[2].nIndex, last);
    EXPECT_EQ(adapters[1].strSettingId, "eth0");
    EXPECT_EQ(adapters[1].mac, (std::array<std::uint8_t, 6>{0x52, 0x54, 0, 0, 0, 1}));
    EXPECT_EQ(adapters[1].masks, (std::vector<std::string>{"255.255.255.0", "64"}));
    EXPECT_FALSE(adapters[2].mac.has_value());
    EXPECT_FALSE(adapters[2].bDhcpEnabled);
    EXPECT_FALSE(adapters[2].bCarrier);

    // Removing one adapter leaves the indexes of the others valid: last still finds tun0
    // afterwards.
    m_Fake.RemoveAdapter(first);
    EXPECT_EQ(List().size(), 2u);
    m_Fake.ChangeAdapter(last, [](CAdapterEntry& a) { a.addresses = {"10.0.0.1"}; });
    EXPECT_EQ(m_Fake.Adapter(last)->addresses, std::vector<std::string>{"10.0.0.1"});
}

TEST_F(FakeAdapterConfig, RecordsEveryChangeInOrderWithItsValues) {
    const std::int32_t index = m_Fake.AddAdapter(Wired("eth0", "52:54:00:00:00:01"));
    EXPECT_TRUE(m_Fake.SetStaticAddresses(index, {{"10.0.0.5", "255.0.0.0"}}).Ok());
    EXPECT_TRUE(m_Fake.SetGateways(index, {{"10.0.0.1", 7}}).Ok());
    EXPECT_TRUE(m_Fake.SetDnsServers(index, {"0.0.0.0"}).Ok());
    EXPECT_TRUE(m_Fake.EnableDhcp(index).Ok());
    // 500 does not fit in an IPv4 octet, so the call is refused as an invalid argument.
    EXPECT_EQ(m_Fake.SetStaticAddresses(index, {{"10.0.0.500", "255.0.0.0"}}).error,
              EAdapterError::InvalidArgument);
    const std::vector<CFakeAdapterCall> expected = {
        {"SetStaticAddresses", index, {"10.0.0.5/255.0.0.0"}},
        {"SetGateways", index, {"10.0.0.1/7"}},
        {"SetDnsServers", index, {"0.0.0.0"}},
        {"EnableDhcp", index, {}},
        {"SetStaticAddresses", index, {"10.0.0.500/255.0.0.0"}},
    };
    EXPECT_EQ(m_Fake.Calls(), expected) << "refused calls are recorded too";
    m_Fake.ClearCalls();
    EXPECT_TRUE(m_Fake.Calls().empty());
}

TEST_F(FakeAdapterConfig, AnswersTheFailuresItIsGiven) {
    const std::int32_t index = m_Fake.AddAdapter(Wired("eth0", "52:54:00:00:00:01"));
    // A refusal applies to one named operation and stays until it is replaced; giving None lifts
    // it, as done further down.
    m_Fake.Refuse("SetGateways", EAdapterError::AccessDenied);
    EXPECT_EQ(m_Fake.SetGateways(index, {{"192.168.1.2", 1}}).error, EAdapterError::AccessDenied);
    EXPECT_EQ(m_Fake.Adapter(index)->gateways.front(), "192.168.1.1")
        << "a refusal changes nothing";
    EXPECT_TRUE(m_Fake.SetStaticAddresses(index, {{"10.0.0.5", "255.0.0.0"}}).Ok());
    m_Fake.Refuse("SetGateways", EAdapterError::None);
    EXPECT_TRUE(m_Fake.SetGateways(index, {{"10.0.0.1", 1}}).Ok());

    m_Fake.Refuse("ListAdapters", EAdapterError::Failed);
    std::vector<CAdapterEntry> adapters;
    EXPECT_EQ(m_Fake.ListAdapters(adapters).error, EAdapterError::Failed);
    EXPECT_TRUE(adapters.empty());

    m_Fake.ClearCalls();
    // ListAdapters is still refused with Failed at this point, yet the answer must be Unreachable,
    // which takes precedence. Unlike refused calls, calls to an unreachable machine are not
    // recorded.
    m_Fake.SetUnreachable(true);
    EXPECT_EQ(m_Fake.ListAdapters(adapters).error, EAdapterError::Unreachable);
    EXPECT_EQ(m_Fake.EnableDhcp(index).error, EAdapterError::Unreachable);
    EXPECT_TRUE(m_Fake.Calls().empty()) << "nothing reached the machine";
}

}  // namespace
