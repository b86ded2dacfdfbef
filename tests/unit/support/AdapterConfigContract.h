/*
 * Runs one set of parameterised tests against whatever adapter configuration a factory supplies.
 * Each test gets its own target from the factory, and the fixture finds that target's card in the
 * listing by its setting id. A test then changes the card through its index, lists it again and
 * compares the fresh entry with what it set or with the target's original values. The entry taken
 * during set-up is a snapshot and does not follow those changes. Clean-up runs after each test, so
 * a real card can be put back before the next one.
 */
#pragma once
// What every adapter configuration must do, run against each implementation: the fake in the
// unit tests, the Linux one on a card of the lab. Include this header in exactly one source file
// of a test program and instantiate AdapterConfigContract there with a factory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "netcfg/IAdapterConfig.h"

namespace adaptercontract {

// A configuration with one wired card that is up, has carrier and holds one static address with
// a default gateway; the card's values as the configuration is expected to list them.
struct CTarget {
    std::shared_ptr<IAdapterConfig> pConfig;
    // Identifies the card in the listing. The index needed by the setters is taken from the entry
    // found with it.
    std::string strSettingId;
    std::array<std::uint8_t, 6> mac{};
    std::string strAddress;
    std::string strMask;
    std::string strGateway;
    std::function<void()> cleanUp;  // puts the card back as it was (may be empty)
};

struct CTargetFactory {
    std::string strName;
    std::function<CTarget()> make;
};

// GoogleTest finds this function through the namespace of the argument type, so it must stay
// beside CTargetFactory. Without it, failure messages would show the parameter as raw bytes.
inline void PrintTo(const CTargetFactory& factory, std::ostream* os) {
    *os << factory.strName;
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class AdapterConfigContract : public testing::TestWithParam<CTargetFactory> {
protected:
    void SetUp() override {
        m_Target = GetParam().make();
        // Has to come before FindCard, which dereferences the pointer through Config().
        ASSERT_NE(m_Target.pConfig, nullptr);
        // A fatal failure inside a helper only leaves the helper. This wrapper carries it on, so
        // that no test body runs with an empty card.
        ASSERT_NO_FATAL_FAILURE(FindCard(m_Card));
    }
    void TearDown() override {
        // Runs after failed tests too, and after a failed set-up. Calling an empty std::function
        // would throw, hence the check.
        if (m_Target.cleanUp)
            m_Target.cleanUp();
    }

    IAdapterConfig& Config() { return *m_Target.pConfig; }

    // The target's card as the configuration lists it now.
    void FindCard(CAdapterEntry& card) {
        // Returns its result through the parameter because the fatal assertions need a void
        // function. The caller's entry is written only once the card was found.
        std::vector<CAdapterEntry> adapters;
        CAdapterResult listed = Config().ListAdapters(adapters);
        ASSERT_TRUE(listed.Ok()) << listed.strText;
        auto found = std::find_if(adapters.begin(), adapters.end(), [this](const auto& a) {
            return a.strSettingId == m_Target.strSettingId;
        });
        ASSERT_NE(found, adapters.end()) << m_Target.strSettingId << " not listed";
        card = *found;
    }

    // An index no adapter has.
    std::int32_t UnknownIndex() {
        std::vector<CAdapterEntry> adapters;
        Config().ListAdapters(adapters);
        // One above the highest index in use, and 1000 more: with adapters 2 and 7 this gives
        // 1008, with none 1001.
        std::int32_t index = 1;
        for (const CAdapterEntry& adapter : adapters)
            index = std::max(index, adapter.nIndex + 1);
        return index + 1000;
    }

    CTarget m_Target;
    // The card as it was before the test. Tests use its index and list the card anew into a local
    // entry to see changes.
    CAdapterEntry m_Card;
};

TEST_P(AdapterConfigContract, ListsTheWiredCardWithItsAddressesAndState) {
    EXPECT_EQ(m_Card.kind, EAdapterKind::Wired);
    EXPECT_TRUE(m_Card.bCarrier);
    EXPECT_FALSE(m_Card.bDhcpEnabled) << "a configured address";
    ASSERT_TRUE(m_Card.mac.has_value());
    EXPECT_EQ(*m_Card.mac, m_Target.mac);
    ASSERT_FALSE(m_Card.addresses.empty());
    // Addresses and masks are parallel lists, where entry n of one belongs to entry n of the
    // other. The assertions also keep front() from being called on an empty list.
    ASSERT_EQ(m_Card.addresses.size(), m_Card.masks.size());
    EXPECT_EQ(m_Card.addresses.front(), m_Target.strAddress);
    EXPECT_EQ(m_Card.masks.front(), m_Target.strMask);
    ASSERT_FALSE(m_Card.gateways.empty());
    EXPECT_EQ(m_Card.gateways.front(), m_Target.strGateway);
    EXPECT_FALSE(m_Card.strDescription.empty());
}

TEST_P(AdapterConfigContract, StaticAddressReplacesTheCardsAddresses) {
    CAdapterResult set = Config().SetStaticAddresses(
        m_Card.nIndex, {{"10.20.30.40", "255.255.0.0"}, {"10.21.0.5", "255.255.255.0"}});
    ASSERT_TRUE(set.Ok()) << set.strText;
    CAdapterEntry card;
    ASSERT_NO_FATAL_FAILURE(FindCard(card));
    // At least two, so an implementation may list further addresses behind them, but the two set
    // here must come first and in the given order.
    ASSERT_GE(card.addresses.size(), 2u);
    EXPECT_EQ(card.addresses[0], "10.20.30.40");
    EXPECT_EQ(card.masks[0], "255.255.0.0");
    EXPECT_EQ(card.addresses[1], "10.21.0.5");
    EXPECT_EQ(card.masks[1], "255.255.255.0");
    EXPECT_FALSE(Contains(card.addresses, m_Target.strAddress));
    EXPECT_FALSE(card.bDhcpEnabled);
}

TEST_P(AdapterConfigContract, GatewaysReplaceTheCardsGateways) {
    ASSERT_TRUE(Config().SetStaticAddresses(m_Card.nIndex, {{"10.20.30.40", "255.255.0.0"}}).Ok());
    CAdapterResult set = Config().SetGateways(m_Card.nIndex, {{"10.20.0.1", 1}});
    ASSERT_TRUE(set.Ok()) << set.strText;
    CAdapterEntry card;
    ASSERT_NO_FATAL_FAILURE(FindCard(card));
    ASSERT_FALSE(card.gateways.empty());
    EXPECT_EQ(card.gateways.front(), "10.20.0.1");
    EXPECT_FALSE(Contains(card.gateways, m_Target.strGateway));

    // An empty list is valid input and removes the gateways, unlike an empty address list, which
    // is refused.
    ASSERT_TRUE(Config().SetGateways(m_Card.nIndex, {}).Ok()) << "no gateway at all";
    ASSERT_NO_FATAL_FAILURE(FindCard(card));
    EXPECT_FALSE(Contains(card.gateways, "10.20.0.1"));
}

TEST_P(AdapterConfigContract, DhcpBackLeavesTheCardWaitingForALease) {
    ASSERT_TRUE(Config().SetDnsServers(m_Card.nIndex, {}).Ok());
    CAdapterResult set = Config().EnableDhcp(m_Card.nIndex);
    ASSERT_TRUE(set.Ok()) << set.strText;
    // A DHCP client going into the background writes its pid a moment after it was started.
    CAdapterEntry card;
    // Polls every 50 ms for at most 10 seconds. The steady clock keeps the limit right even if the
    // system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_NO_FATAL_FAILURE(FindCard(card));
        if (card.bDhcpEnabled)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    EXPECT_TRUE(card.bDhcpEnabled);
    ASSERT_FALSE(card.addresses.empty());
    EXPECT_EQ(card.addresses.front(), "0.0.0.0") << "no server answers here";
    EXPECT_FALSE(Contains(card.gateways, m_Target.strGateway));
}

TEST_P(AdapterConfigContract, UnknownAdapterIsNotFound) {
    const std::int32_t unknown = UnknownIndex();
    // The other arguments are well formed in each call, so only the index can be the reason for
    // the refusal.
    EXPECT_EQ(Config().SetStaticAddresses(unknown, {{"10.20.30.40", "255.255.0.0"}}).error,
              EAdapterError::NotFound);
    EXPECT_EQ(Config().SetGateways(unknown, {{"10.20.0.1", 1}}).error, EAdapterError::NotFound);
    EXPECT_EQ(Config().SetDnsServers(unknown, {}).error, EAdapterError::NotFound);
    EXPECT_EQ(Config().EnableDhcp(unknown).error, EAdapterError::NotFound);
}

struct CBadInput {
    const char* name;
    std::vector<CStaticAddress> addresses;
    std::vector<CGatewayEntry> gateways;
};

TEST_P(AdapterConfigContract, BadAddressesAreRefusedAndChangeNothing) {
    const CBadInput cases[] = {
        {"address out of range", {{"10.20.30.400", "255.255.0.0"}}, {}},
        {"address not dotted", {{"10.20.30", "255.255.0.0"}}, {}},
        {"mask with holes", {{"10.20.30.40", "255.0.255.0"}}, {}},
        {"zero mask", {{"10.20.30.40", "0.0.0.0"}}, {}},
        {"multicast address", {{"224.0.0.5", "255.255.255.0"}}, {}},
        {"no address", {}, {}},
        {"gateway not an address", {}, {{"10.20.0.x", 1}}},
        {"gateway 0.x", {}, {{"0.0.0.1", 1}}},
    };
    for (const CBadInput& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without gateways tests the address setter. The "no address" row has both lists
        // empty and so passes an empty address list.
        CAdapterResult result = c.gateways.empty()
                                    ? Config().SetStaticAddresses(m_Card.nIndex, c.addresses)
                                    : Config().SetGateways(m_Card.nIndex, c.gateways);
        EXPECT_EQ(result.error, EAdapterError::InvalidArgument) << AdapterErrorName(result.error);
        EXPECT_FALSE(result.strText.empty());
    }
    EXPECT_EQ(Config().SetDnsServers(m_Card.nIndex, {"8.8.8.300"}).error,
              EAdapterError::InvalidArgument);
    CAdapterEntry card;
    // Listed once after all the refused calls: the original address and gateway must still come
    // first.
    ASSERT_NO_FATAL_FAILURE(FindCard(card));
    EXPECT_EQ(card.addresses.front(), m_Target.strAddress);
    EXPECT_EQ(card.gateways.front(), m_Target.strGateway);
}

}  // namespace adaptercontract
