// Property: the adapter inventory keeps the usable adapters by the exclusion, merge and limit
// rules, hands the chosen one to the engine with its subnet prefixes and NETCARD keys, and
// answers whether the tester lies in the chosen card's subnet.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "netcfg/CAdapterInventory.h"
#include "netcfg/CFakeAdapterConfig.h"

namespace {

using Bytes4 = std::array<std::uint8_t, 4>;

// Gives the four bytes a type that EXPECT_EQ compares by value; plain arrays would be compared by
// their place in memory.
Bytes4 B4(const std::uint8_t (&a)[4]) {
    return {a[0], a[1], a[2], a[3]};
}

// The setting id is the description in braces, so "Realtek" gets "{Realtek}". Cards with different
// descriptions therefore have different ids without the test naming them.
CFakeAdapter Card(const std::string& description, const std::string& mac,
                  std::vector<std::string> ips = {"192.168.1.5"},
                  std::vector<std::string> masks = {"255.255.255.0"},
                  std::vector<std::string> gateways = {"192.168.1.1"},
                  std::optional<bool> dhcp = true) {
    return CFakeAdapter{description,      "{" + description + "}", mac, std::move(ips),
                        std::move(masks), std::move(gateways),     dhcp};
}

std::string MacText(int n) {
    // Seventeen characters and the closing zero. Only the low byte of n is used, so 11 gives
    // 00:16:3E:00:00:0B and numbers 256 apart would give the same MAC.
    char text[18];
    std::snprintf(text, sizeof(text), "00:16:3E:00:00:%02X", static_cast<unsigned>(n) & 0xFFu);
    return text;
}

class InventoryTest : public ::testing::Test {
protected:
    // The order of the members carries the setup: the directory exists before the home points to
    // it, and the home is set before m_Engine is constructed. The fake is created by its member
    // initializer, so it is ready when this body hands it to the inventory.
    InventoryTest() : m_Home(m_Dir.Str() + "/") {
        m_Dir.WriteFile("cfg/TolvarCenterCFG.ini", "");
        Inventory().SetAdapterConfig(m_pFake);
    }

    CFakeAdapterConfig& State() { return *m_pFake; }
    // A fresh fake for one case of a table.
    CFakeAdapterConfig& FreshFake() {
        // Replaces the adapters but not the inventory, so the records of the case before stay
        // until the next enumeration. State() refers to the new fake afterwards, and references to
        // the old one must no longer be used.
        m_pFake = std::make_shared<CFakeAdapterConfig>();
        Inventory().SetAdapterConfig(m_pFake);
        return *m_pFake;
    }
    CAdapterInventory& Inventory() { return m_Engine.m_AdapterInventory; }
    std::string Config(const std::string& key) {
        // The default text tells a key that was never written from one written as empty.
        return CIniFile(GetConfigFilePath()).ReadString(kSectionNetCard, key, "<missing>");
    }

    testsupport::TempDir m_Dir;
    testsupport::ScopedAppHome m_Home;
    std::shared_ptr<CFakeAdapterConfig> m_pFake = std::make_shared<CFakeAdapterConfig>();
    CEngine m_Engine;
};

// The exclusion goes by words in the description, in Chinese as well as in English. The diagnostic
// text skips that filter, so a user can see why a card is absent.
TEST_F(InventoryTest, LeavesOutWirelessAndVirtualButShowsThemAll) {
    State().AddAdapter(Card("Intel(R) Wireless-AC 9560", MacText(1)));
    State().AddAdapter(Card("Realtek PCIe GbE Family Controller", MacText(2)));
    State().AddAdapter(Card("VirtualBox Host-Only Ethernet Adapter", MacText(3)));
    State().AddAdapter(Card("无线网卡", MacText(4)));

    EXPECT_EQ(Inventory().EnumerateAdapters(), CAdapterInventory::kAllRead);
    ASSERT_EQ(Inventory().GetCount(), 1);
    EXPECT_STREQ(Inventory().GetRecordCopy(0).description, "Realtek PCIe GbE Family Controller");
    EXPECT_STREQ(Inventory().GetRecordCopy(0).settingId, "{Realtek PCIe GbE Family Controller}");

    int result = 0;
    std::string text = Inventory().ShowAllAdaptersText(&result);
    EXPECT_EQ(result, CAdapterInventory::kAllRead);
    // The numbering in the text starts at 1 and includes the adapters left out of the inventory,
    // so four adapters reach "网卡4:".
    for (const char* name : {"Wireless-AC", "Realtek", "VirtualBox", "无线网卡", "网卡4:"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    // The successful diagnostics leave no records behind, so a caller that still needs them has to
    // enumerate again.
    EXPECT_EQ(Inventory().GetCount(), 0) << "the diagnostics empty the inventory";
}

// The entries are one card because the MAC is the same and the second description begins with the
// first. The merged record keeps the first description and takes the setting id, addresses, masks,
// gateway and DHCP flag from the second.
TEST_F(InventoryTest, MergesACardSeenTwiceIntoOneRecord) {
    State().AddAdapter(
        Card("Intel(R) PRO/1000", MacText(1), {"169.254.3.4"}, {"255.255.0.0"}, {}, false));
    CFakeAdapter second =
        Card("Intel(R) PRO/1000 - Packet Scheduler Miniport", MacText(1), {"10.0.0.7", "10.1.0.7"},
             {"255.0.0.0", "255.255.0.0"}, {"10.0.0.1"}, true);
    // Card() would have derived the id from the description; a distinct one makes it visible which
    // entry the merged id came from.
    second.settingId = "{SECOND}";
    State().AddAdapter(second);

    EXPECT_EQ(Inventory().EnumerateAdapters(), CAdapterInventory::kAllRead);
    ASSERT_EQ(Inventory().GetCount(), 1);
    NetCardInfo card = Inventory().GetRecordCopy(0);
    EXPECT_STREQ(card.description, "Intel(R) PRO/1000");
    EXPECT_STREQ(card.settingId, "{SECOND}");
    EXPECT_EQ(B4(card.addresses[0]), (Bytes4{10, 0, 0, 7}));
    EXPECT_EQ(B4(card.addresses[1]), (Bytes4{10, 1, 0, 7}));
    EXPECT_EQ(B4(card.masks[1]), (Bytes4{255, 255, 0, 0}));
    EXPECT_EQ(B4(card.gateways[0]), (Bytes4{10, 0, 0, 1}));
    // DHCP on is stored as -1, not 1, so code that reads the flag should test for non-zero. The
    // first entry had it off, so this value comes from the second.
    EXPECT_EQ(card.dhcpEnabled, -1);
}

// Each case breaks one of the two merge conditions and keeps the other. In the first the prefix
// fits but the MAC differs. In the second the MAC is the same, but the longer description comes
// first, and a description is merged only into an earlier one that it begins with.
TEST_F(InventoryTest, KeepsTwoCardsThatOnlyLookAlike) {
    struct Case {
        const char* name;
        std::string firstDescription, secondDescription, secondMac;
    };
    const Case cases[] = {
        {"other MAC", "Intel(R) PRO/1000", "Intel(R) PRO/1000 #2", MacText(2)},
        {"not a prefix", "Intel(R) PRO/1000 #2", "Intel(R) PRO/1000", MacText(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeAdapterConfig& fake = FreshFake();
        fake.AddAdapter(Card(c.firstDescription, MacText(1)));
        fake.AddAdapter(Card(c.secondDescription, c.secondMac));
        Inventory().EnumerateAdapters();
        EXPECT_EQ(Inventory().GetCount(), 2);
    }
}

// Ten adapters already give kInventoryFull although none was lost: the answer means that the last
// slot is taken, not that something was left out. With twelve, the first ten in list order stay.
TEST_F(InventoryTest, StopsAtTenRecords) {
    struct Case {
        int adapters;
        int result;
        int count;
    };
    for (Case c :
         {Case{9, CAdapterInventory::kAllRead, 9}, Case{10, CAdapterInventory::kInventoryFull, 10},
          Case{12, CAdapterInventory::kInventoryFull, 10}}) {
        SCOPED_TRACE(c.adapters);
        CFakeAdapterConfig& fake = FreshFake();
        for (int i = 0; i < c.adapters; ++i)
            fake.AddAdapter(Card("Ethernet " + std::to_string(i) + " card", MacText(i)));
        EXPECT_EQ(Inventory().EnumerateAdapters(), c.result);
        EXPECT_EQ(Inventory().GetCount(), c.count);
        EXPECT_STREQ(Inventory().GetRecordCopy(c.count - 1).description,
                     ("Ethernet " + std::to_string(c.count - 1) + " card").c_str());
    }
}

// When the service cannot be reached, the old records are kept rather than emptied, and this holds
// for the diagnostics too, which otherwise clear the inventory.
TEST_F(InventoryTest, UnreachableServiceLeavesTheInventoryAsItWas) {
    State().AddAdapter(Card("Realtek", MacText(1)));
    ASSERT_EQ(Inventory().EnumerateAdapters(), CAdapterInventory::kAllRead);
    State().SetUnreachable(true);
    EXPECT_EQ(Inventory().EnumerateAdapters(), CAdapterInventory::kUnreachable);
    EXPECT_EQ(Inventory().GetCount(), 1);
    EXPECT_STREQ(Inventory().GetRecordCopy(0).description, "Realtek");
    int result = 0;
    EXPECT_EQ(Inventory().ShowAllAdaptersText(&result), "");
    EXPECT_EQ(result, CAdapterInventory::kUnreachable);
    EXPECT_EQ(Inventory().ShowAllAdapters(), CAdapterInventory::kUnreachable);
    EXPECT_EQ(Inventory().GetCount(), 1);
}

TEST_F(InventoryTest, UnreadablePropertiesReadAsEmpty) {
    // The slot given up by a merge is reused; a null MAC leaves the bytes the merged entry left.
    State().AddAdapter(Card("Wired card", "00:16:3E:AA:BB:CC"));
    State().AddAdapter(Card("Wired card - scheduler", "00:16:3E:AA:BB:CC"));
    // nullopt stands for a property that could not be read, which is not the same as an empty one.
    // The setting id and description are still there, so the card is kept.
    State().AddAdapter(CFakeAdapter{"Second card", "{W}", std::nullopt, {}, {}, {}, std::nullopt});
    Inventory().EnumerateAdapters();
    ASSERT_EQ(Inventory().GetCount(), 2);
    NetCardInfo card = Inventory().GetRecordCopy(1);
    EXPECT_STREQ(card.description, "Second card");
    // The second entry was read into slot 1 and merged into record 0; the third is then read into
    // slot 1 again. Without a MAC text nothing overwrites the six bytes still lying there.
    const std::uint8_t previousMac[6] = {0x00, 0x16, 0x3E, 0xAA, 0xBB, 0xCC};
    EXPECT_EQ(std::memcmp(card.mac, previousMac, 6), 0);
    const NetCardInfo empty{};
    // Sixteen bytes are four slots of four. The lists are cleared before reuse, unlike the MAC, so
    // no address of the merged entry shows through.
    EXPECT_EQ(std::memcmp(card.addresses, empty.addresses, 16), 0);
    EXPECT_EQ(std::memcmp(card.gateways, empty.gateways, 16), 0);
    EXPECT_EQ(std::memcmp(card.masks, empty.masks, 16), 0);
    // An unreadable DHCP flag reads as off.
    EXPECT_EQ(card.dhcpEnabled, 0);
}

TEST_F(InventoryTest, AddressesFillTheirSlotsAndTheSubnetPrefix) {
    State().AddAdapter(Card("Realtek", MacText(1), {"192.168.1.5", "10.0.0.7", "fe80::1"},
                            {"255.255.255.0", "255.0.0.0", "64"}));
    Inventory().EnumerateAdapters();
    // Besides returning the record, this call writes the engine's subnet prefixes, which the last
    // check of the test relies on.
    NetCardInfo card = Inventory().GetAdapterRecord(0);
    EXPECT_EQ(B4(card.addresses[0]), (Bytes4{192, 168, 1, 5}));
    EXPECT_EQ(B4(card.addresses[1]), (Bytes4{10, 0, 0, 7}));
    // The IPv6 text is read by the MAC rule ("fe801": fe, 80, then "1" alone).
    std::uint8_t ipv6Slot[4] = {};
    ParseAddressText("fe80::1", std::span<std::uint8_t>(ipv6Slot, 4));
    EXPECT_EQ(B4(card.addresses[2]), B4(ipv6Slot));
    EXPECT_EQ(ipv6Slot[0], 0xFE);
    const std::array<std::uint8_t, 13> expected = {
        192, 168, 1, 10, 0, 0, ipv6Slot[0], ipv6Slot[1], ipv6Slot[2], 0, 0, 0, 0};
    // The prefix array is shared engine state and is read under the inventory's lock.
    std::lock_guard<std::mutex> lock(Inventory().Lock());
    EXPECT_EQ(m_Engine.m_SubnetPrefix, expected);
}

TEST_F(InventoryTest, RecordOutsideTheRangeIsRecordZeroWithNothingWritten) {
    State().AddAdapter(Card("First", MacText(1), {"192.168.1.5"}));
    State().AddAdapter(Card("Second", MacText(2), {"10.0.0.7"}));
    Inventory().EnumerateAdapters();
    {
        std::lock_guard<std::mutex> lock(Inventory().Lock());
        // A pattern that no address here would produce, so any write to the first byte becomes
        // visible. The block ends the lock before the loop calls into the inventory; std::mutex
        // must not be locked twice by one thread.
        m_Engine.m_SubnetPrefix.fill(0x77);
    }
    // The values next to the valid range of 0 to 9 on either side.
    for (int index : {-1, 10}) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(Inventory().GetAdapterRecord(index).description, "First");
        std::lock_guard<std::mutex> lock(Inventory().Lock());
        EXPECT_EQ(m_Engine.m_SubnetPrefix[0], 0x77);
    }
}

TEST_F(InventoryTest, SelectAdapterCopiesTheRecordAndSavesIt) {
    State().AddAdapter(Card("First", MacText(1), {"192.168.1.5"}));
    State().AddAdapter(Card("Second", MacText(2), {"10.0.0.7"}));
    // With true the selection enumerates by itself, so no EnumerateAdapters() is needed before it.
    // The index 1 then refers to the freshly read list.
    EXPECT_EQ(Inventory().SelectAdapter(true, 1), 1);
    NetCardInfo chosen = m_Engine.CurrentAdapterCopy();
    EXPECT_STREQ(chosen.description, "Second");
    EXPECT_EQ(Config("NetCardSelect"), "1");
    EXPECT_EQ(Config("NetCardName"), "Second");
    EXPECT_EQ(Config("NetCardIP"), "10.0.0.7");
    // Selecting copies the record into the engine and saves the keys, but m_nSelectedAdapter is
    // left to the caller. Code that goes by this index would otherwise still look at record 0.
    EXPECT_EQ(m_Engine.m_nSelectedAdapter.load(), 0) << "callers set the index themselves";
}

TEST_F(InventoryTest, SelectAdapterWithNegativeIndexChangesNothing) {
    State().AddAdapter(Card("First", MacText(1)));
    Inventory().EnumerateAdapters();
    // A negative index is refused with 0 before anything is copied or saved, so the engine's
    // current card stays empty.
    EXPECT_EQ(Inventory().SelectAdapter(false, -1), 0);
    EXPECT_STREQ(m_Engine.CurrentAdapterCopy().description, "");
    EXPECT_EQ(Config("NetCardSelect"), "<missing>");
}

TEST_F(InventoryTest, SelectAdapterAboveNineTakesRecordZeroButSavesTheIndex) {
    State().AddAdapter(Card("First", MacText(1)));
    Inventory().EnumerateAdapters();
    // With false the records already read are used. Index 12 lies beyond the ten slots, so record
    // 0 is taken, but the number is saved as it was given; whoever reads NetCardSelect back must
    // expect a value out of range.
    EXPECT_EQ(Inventory().SelectAdapter(false, 12), 1);
    EXPECT_STREQ(m_Engine.CurrentAdapterCopy().description, "First");
    EXPECT_EQ(Config("NetCardSelect"), "12");
}

TEST_F(InventoryTest, ShowAllAdaptersGivesTheTextToTheDisplay) {
    State().AddAdapter(CFakeAdapter{"Realtek",
                                    "{R}",
                                    "00:16:3E:00:00:01",
                                    {"192.168.1.5", "fe80::1"},
                                    {"255.255.255.0", "64"},
                                    {},
                                    true});
    std::string shown;
    // The display is set on the class and not on one inventory, so it outlives this test unless it
    // is taken back.
    CAdapterInventory::SetAdapterTextDisplay([&shown](const std::string& text) { shown = text; });
    EXPECT_EQ(Inventory().ShowAllAdapters(), CAdapterInventory::kAllRead);
    // The lambda refers to the local variable shown. Left in place, it would write to a dead
    // variable the next time a test shows the adapters.
    CAdapterInventory::SetAdapterTextDisplay(nullptr);
    // Each list entry is followed by a semicolon, the last one included, and an empty list leaves
    // nothing after the colon. The raw texts appear, so the IPv6 address and its prefix length 64
    // are unchanged. DHCP on is shown as -1.
    EXPECT_EQ(shown,
              "\r\n网卡1:\r\nDescription:Realtek\r\nSettingID:{R}\r\n"
              "MACAddress:00:16:3E:00:00:01\r\nAllIPAddress:192.168.1.5;fe80::1;\r\n"
              "DefaultIPGateway:\r\nIPSubnet:255.255.255.0;64;\r\nDHCPEnable:-1\r\n");
}

TEST_F(InventoryTest, DiagnosticsShowAtMostFourEntriesOfAList) {
    State().AddAdapter(Card("Realtek", MacText(1),
                            {"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4", "5.5.5.5", "6.6.6.6"}));
    int result = 0;
    const std::string text = Inventory().ShowAllAdaptersText(&result);
    EXPECT_NE(text.find("AllIPAddress:1.1.1.1;2.2.2.2;3.3.3.3;4.4.4.4;\r\n"), std::string::npos)
        << text;
}

TEST_F(InventoryTest, AListThatFailsReadsAsNoAdapters) {
    // Without an owner there is nothing to fall back on.
    CAdapterInventory inventory(nullptr, m_pFake);
    State().AddAdapter(Card("Realtek", MacText(1)));
    ASSERT_EQ(inventory.EnumerateAdapters(), CAdapterInventory::kAllRead);
    ASSERT_EQ(inventory.GetCount(), 1);
    // A refused listing differs from an unreachable service: it counts as a successful read of no
    // adapters, so the old record is dropped and the result is still kAllRead.
    State().Refuse("ListAdapters", EAdapterError::Failed);
    EXPECT_EQ(inventory.EnumerateAdapters(), CAdapterInventory::kAllRead);
    EXPECT_EQ(inventory.GetCount(), 0);
}

struct SubnetCase {
    const char* name;
    Bytes4 cardIp, cardMask, testerIp, testerMask;
    int expected;
};

class TesterSubnetTest : public ::testing::TestWithParam<SubnetCase> {};

TEST_P(TesterSubnetTest, NeedsTheSameMaskAndTheSameNetwork) {
    const SubnetCase& c = GetParam();
    // Only the first address slot is filled. The other three stay empty and must not influence the
    // answer.
    NetCardInfo card;
    std::memcpy(card.addresses[0], c.cardIp.data(), 4);
    std::memcpy(card.masks[0], c.cardMask.data(), 4);
    EXPECT_EQ(CAdapterInventory::IsTesterInCardSubnet(card, c.testerIp.data(), c.testerMask.data()),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TesterSubnetTest,
    ::testing::Values(
        SubnetCase{"same_subnet",
                   {192, 168, 1, 5},
                   {255, 255, 255, 0},
                   {192, 168, 1, 133},
                   {255, 255, 255, 0},
                   1},
        SubnetCase{"other_subnet",
                   {192, 168, 1, 5},
                   {255, 255, 255, 0},
                   {192, 168, 2, 133},
                   {255, 255, 255, 0},
                   0},
        SubnetCase{"tester_with_other_mask",
                   {192, 168, 1, 5},
                   {255, 255, 255, 0},
                   {192, 168, 1, 133},
                   {255, 255, 0, 0},
                   0},
        SubnetCase{"card_without_address",
                   {0, 0, 0, 0},
                   {255, 255, 255, 0},
                   {10, 0, 0, 1},
                   {255, 0, 0, 0},
                   1},
        SubnetCase{
            "card_without_mask", {192, 168, 1, 5}, {0, 0, 0, 0}, {10, 0, 0, 1}, {255, 0, 0, 0}, 1},
        SubnetCase{
            "wide_mask", {10, 0, 0, 5}, {255, 0, 0, 0}, {10, 20, 30, 40}, {255, 0, 0, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The test goes through the engine: the card's record comes from m_nSelectedAdapter and the
// tester's address and mask from the published record.
TEST_F(InventoryTest, TesterSubnetLooksAtEveryAddressOfTheSelectedRecord) {
    State().AddAdapter(Card("Other", MacText(1), {"172.16.0.5"}, {"255.255.0.0"}));
    State().AddAdapter(
        Card("Chosen", MacText(2), {"192.168.1.5", "10.0.0.5"}, {"255.255.255.0", "255.0.0.0"}));
    Inventory().EnumerateAdapters();
    auto setTester = [this](Bytes4 ip, Bytes4 mask) {
        // Works on a copy and publishes it as a whole, so the other bytes of the tester's state
        // stay as they were.
        CTesterState state = m_Engine.Tables().PublishedRecord();
        std::copy(ip.begin(), ip.end(), state.begin() + testerstate::kIp);
        std::copy(mask.begin(), mask.end(), state.begin() + testerstate::kMask);
        m_Engine.Tables().SetPublishedRecord(state);
    };
    m_Engine.m_nSelectedAdapter.store(1);
    setTester({10, 9, 9, 9}, {255, 0, 0, 0});
    EXPECT_EQ(Inventory().IsTesterInAdapterSubnet(), 1);
    setTester({172, 16, 9, 9}, {255, 255, 0, 0});
    EXPECT_EQ(Inventory().IsTesterInAdapterSubnet(), 0) << "another record's subnet";
    // With an index outside 0 to 9 there is no card to compare with, and the answer is 1, the same
    // as for a card without an address. The tester is still in the other record's subnet, so the 1
    // does not come from the record used just before.
    for (int index : {-1, 10}) {
        m_Engine.m_nSelectedAdapter.store(index);
        EXPECT_EQ(Inventory().IsTesterInAdapterSubnet(), 1) << index;
    }
}

}  // namespace
