// The binding decides the bound tester from the device count and the configuration, publishes it,
// and moves a tester into the card's subnet with the right address, mask and gateway; the repair
// rules react to replies as the PC's subnets require.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/TesterAddresses.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "tester/ITestProgramLink.h"
#include "tester/ITesterAccess.h"
#include "wire/SearchFrames.h"

namespace {

using Ip = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;

// The view, the link and the tester access as the engine sees them, recording what it asks.
class CFakeView : public IViewBridge, public ITestProgramLink, public ITesterAccess {
public:
    // Only the message number is kept; both parameters are dropped, so a test can tell that a
    // message was posted but not what it carried.
    void PostViewMessage(unsigned msg, std::intptr_t, std::intptr_t) override {
        posted.push_back(msg);
    }
    void SetCardItems(const std::vector<std::string>&) override {}
    bool IsZentrimaxWorking() const override { return working; }
    void SetZentrimaxWorking(bool on) override { working = on; }
    // Values are appended rather than overwritten, so a test can check the latest one through
    // back() or compare the whole sequence.
    bool SetWordCenter(std::uint8_t value) override {
        wordCenter.push_back(value);
        return true;
    }
    bool DeviceListExists() const override { return deviceList; }
    void MarkDeviceChanged() override { ++deviceChanged; }
    // An address not listed in reachable answers 0, which the engine takes as no connection. A
    // test makes a tester answer by storing 1 under its address.
    int TryConnect(const std::string& ip) override {
        auto it = reachable.find(ip);
        return it == reachable.end() ? 0 : it->second;
    }
    bool WriteDeviceIP(const std::string& ip) override {
        if (ip != "0.0.0.0")
            deviceIp = ip;
        return ip != "0.0.0.0";
    }
    void SelectCardItem(int index) override { selectedItem = index; }

    bool working = false, deviceList = false;
    int deviceChanged = 0, selectedItem = -1;
    std::vector<std::uint8_t> wordCenter;
    std::vector<unsigned> posted;
    std::map<std::string, int> reachable;
    std::string deviceIp;
};

// Replaces the neighbour lookup with a list of the addresses asked for, so a test can count how
// often the engine wanted one resolved.
class CTestEngine : public CEngine {
public:
    std::vector<Ip> resolved;

protected:
    void ResolveNeighbour(const Ip& ip) override { resolved.push_back(ip); }
};

CRelayDevice Record(const char* ip, const char* mac) {
    CRelayDevice record;
    record.m_strIP = ip;
    record.m_strMac = mac;
    record.m_Mask = {255, 255, 255, 0};
    return record;
}

// Wires one engine to fakes: m_pState plays the PC's network cards and m_View plays the view, the
// link and the tester access at once. A test typically adds a card, adds testers, sets the device
// count, calls RefreshBinding or RepairSubnet, and then reads the results from the engine, from
// m_View and from the request buffer.
class Binding : public testing::Test {
protected:
    void SetUp() override {
        // The application home is already redirected here, because m_AppHome is a member and is
        // built before SetUp runs. The configuration file therefore lands in the temporary folder.
        EnsureConfigFile();
        m_pEngine = std::make_unique<CTestEngine>();
        // Must come before the first EnumerateAdapters call, so that the cards are read from the
        // fake.
        m_pEngine->m_AdapterInventory.SetAdapterConfig(m_pState);
        m_pEngine->SetViewBridge(&m_View);
        m_pEngine->SetTestProgramLink(&m_View);
        m_pEngine->SetTesterAccess(&m_View);
    }
    void TearDown() override {
        // The bridge is taken away before the engine is destroyed. The other two pointers stay
        // set, which holds because m_View is a member and outlives the reset.
        m_pEngine->SetViewBridge(nullptr);
        m_pEngine.reset();
    }

    // The PC's wired card, chosen.
    void AddCard(const std::string& ip, const std::string& mask, const std::string& gateway) {
        m_pState->AddAdapter({"eth0 Ethernet adapter (e1000e)",
                              "eth0",
                              "52:54:00:12:34:56",
                              {ip},
                              {mask},
                              {gateway},
                              false});
        // The card has to be in the fake before the enumeration, and the enumeration has to run
        // before position 0 can be selected.
        m_pEngine->m_AdapterInventory.EnumerateAdapters();
        m_pEngine->m_AdapterInventory.SelectAdapter(false, 0);
    }

    // Enters a live tester in the engine's tables. It does not touch m_nDeviceCount, so each test
    // stores the count it wants the engine to decide by.
    void AddTester(const std::string& ip, const std::string& mac, const std::string& mask,
                   int status = 0) {
        CRelayDevice rec;
        rec.m_strIP = ip;
        rec.m_strMac = mac;
        ParseAddressText(mask, rec.m_Mask);
        rec.m_bAlive = 1;
        rec.m_nStatus = status;
        m_pEngine->Tables().AddTester(rec);
    }

    // Marks a host number of the card's subnet as seen on the network, so the search for a free
    // address passes over it. The table is shared state and is written under the inventory's lock.
    void SeeHost(int host) {
        std::lock_guard<std::mutex> lock(m_pEngine->m_AdapterInventory.Lock());
        m_pEngine->m_AddrState[0][host] = 3;
    }

    // The last set-address request, as it stands in the request buffer.
    search::SearchRequest LastRequest() {
        // A buffer that does not decode yields a default request instead of an exception, so
        // callers look at the type first: SEARCH_SET_ADDRESS means a tester was told to move.
        auto decoded = search::DecodeSearchRequest(m_pEngine->Tables().LastSearchRequest());
        return decoded.value_or(search::SearchRequest{});
    }

    // The order of these members matters: m_AppHome is initialised from m_Home, and m_View is
    // declared before the engine that holds pointers to it.
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pState = std::make_shared<CFakeAdapterConfig>();
    CFakeView m_View;
    std::unique_ptr<CTestEngine> m_pEngine;
};

// The plain case: one device, already in the card's subnet. It is bound without a set-address
// request, and address, MAC and status all reach the published state.
TEST_F(Binding, SingleTesterInTheSubnetIsBoundAndPublished) {
    AddCard("192.168.1.10", "255.255.255.0", "192.168.1.1");
    AddTester("192.168.1.101", "02:00:00:00:00:01", "255.255.255.0", 1);
    m_pEngine->m_nDeviceCount.store(1);
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(m_pEngine->m_bBound.load(), 1);
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.101");
    EXPECT_EQ(m_View.deviceIp, "192.168.1.101");
    EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), "02:00:00:00:00:01");
    // In the published record the MAC takes bytes 12 to 17 and the status follows at byte 18. The
    // status is the 1 given to AddTester above.
    const auto state = m_pEngine->TesterStateCopy();
    EXPECT_EQ(state[18], 1);  // status
    EXPECT_EQ(FormatMac(std::span<const std::uint8_t, 6>(state.data() + 12, 6)),
              "02:00:00:00:00:01");
    // Stops the test here on an empty list, since back() on an empty vector is undefined.
    ASSERT_FALSE(m_View.wordCenter.empty());
    EXPECT_EQ(m_View.wordCenter.back(), 0);
    EXPECT_EQ(m_pEngine->resolved.size(), 1u);
    EXPECT_EQ(LastRequest().type, search::SEARCH_QUERY) << "no set-address for a reachable tester";
}

// With two devices and no DeviceMAC configured, the engine does not pick one by itself: nothing is
// bound, no address is published and the word center value is 1.
TEST_F(Binding, SeveralDevicesWithoutAChoiceBindNothing) {
    AddCard("192.168.1.10", "255.255.255.0", "192.168.1.1");
    AddTester("192.168.1.101", "02:00:00:00:00:01", "255.255.255.0");
    AddTester("192.168.1.102", "02:00:00:00:00:02", "255.255.255.0");
    m_pEngine->m_nDeviceCount.store(2);
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(m_pEngine->m_bBound.load(), 0);
    EXPECT_TRUE(m_pEngine->IsBoundTesterSilent());
    EXPECT_EQ(m_View.wordCenter.back(), 1);
    EXPECT_EQ(m_View.deviceIp, "");
}

TEST_F(Binding, SeveralDevicesFollowTheConfiguredMac) {
    AddCard("192.168.1.10", "255.255.255.0", "192.168.1.1");
    AddTester("192.168.1.101", "02:00:00:00:00:01", "255.255.255.0");
    AddTester("192.168.1.102", "02:00:00:00:00:02", "255.255.255.0");
    // Names the second of the two testers, so binding simply the first record in the table would
    // fail the test.
    WriteConfigValue(kSectionConnectDevice, "DeviceMAC", "02:00:00:00:00:02");
    m_pEngine->m_nDeviceCount.store(2);
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(m_pEngine->m_bBound.load(), 1);
    EXPECT_EQ(m_View.deviceIp, "192.168.1.102");
    EXPECT_EQ(m_View.wordCenter.back(), 0);
}

// The placeholder MAC matches neither tester in the table, so the address comes from DeviceIP and
// the connection attempt decides. The first refresh gets 0 from TryConnect and binds nothing; once
// the address answers 1, the second refresh binds it.
TEST_F(Binding, ConfiguredPlaceholderIsBoundOnlyWhenItAnswers) {
    AddCard("192.168.1.10", "255.255.255.0", "192.168.1.1");
    AddTester("192.168.1.101", "02:00:00:00:00:01", "255.255.255.0");
    WriteConfigValue(kSectionConnectDevice, "DeviceMAC", "11:11:11:11:11:85");
    WriteConfigValue(kSectionConnectDevice, "DeviceIP", "192.168.1.133");
    m_pEngine->m_nDeviceCount.store(2);
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(m_pEngine->m_bBound.load(), 0);
    EXPECT_EQ(m_View.wordCenter.back(), 1);
    // The only thing changed between the two refreshes, so the different outcome comes from the
    // connection attempt alone.
    m_View.reachable["192.168.1.133"] = 1;
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(m_pEngine->m_bBound.load(), 1);
    EXPECT_EQ(m_View.deviceIp, "192.168.1.133");
    EXPECT_TRUE(IsPlaceholderMac(m_pEngine->Tables().BoundMac()));
}

// No tester record exists here, only a flag on a default address. The engine still binds that
// address and supplies the placeholder MAC in place of a real one.
TEST_F(Binding, OnlyAFlaggedDefaultAddressIsBoundWithThePlaceholder) {
    AddCard("192.168.1.10", "255.255.255.0", "192.168.1.1");
    m_pEngine->Tables().SetDefaultFlag(1, "192.168.1.153", 1);
    m_pEngine->m_nDeviceCount.store(1);
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(m_pEngine->m_bBound.load(), 1);
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.153");
    EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), "11:11:11:11:11:85");
    const auto state = m_pEngine->TesterStateCopy();
    // Bytes 8 to 11 of the published record are the gateway. No tester record supplied one, and
    // the value equals the card's gateway.
    EXPECT_EQ(FormatIp(std::span<const std::uint8_t, 4>(state.data() + 8, 4)), "192.168.1.1");
}

TEST_F(Binding, ComSubOnlyPublishesWordCenterZero) {
    AddCard("192.168.1.10", "255.255.255.0", "192.168.1.1");
    AddTester("192.168.1.101", "02:00:00:00:00:01", "255.255.255.0");
    // A nonzero m_nComSub keeps the tester unbound even though it is the single device and lies in
    // the card's subnet.
    m_pEngine->RunState().m_nComSub.store(1);
    m_pEngine->m_nDeviceCount.store(1);
    m_pEngine->RefreshBinding(true, true);
    EXPECT_EQ(m_pEngine->m_bBound.load(), 0);
    // Compares the whole list, so a second publication or any other value in between would fail as
    // well.
    EXPECT_EQ(m_View.wordCenter, std::vector<std::uint8_t>{0});
    EXPECT_EQ(m_View.deviceIp, "");
    m_pEngine->RunState().m_nComSub.store(0);
}

// The wireless card is listed first, yet the wired one ends up at position 0, because wireless
// cards do not count in the inventory's positions. The refresh then ends the card search and
// writes the card's name, MAC, mask and gateway to the configuration.
TEST_F(Binding, StartUpChoosesTheFirstWiredCardAndSavesIt) {
    m_pState->AddAdapter({"wlan0 Wireless network adapter (iwlwifi)",
                          "wlan0",
                          "02:11:22:33:44:55",
                          {"10.1.1.2"},
                          {"255.255.255.0"},
                          {"10.1.1.1"},
                          true});
    AddCard("192.168.1.10", "255.255.255.0", "192.168.1.1");
    m_pEngine->RefreshBinding(true, false);
    EXPECT_FALSE(m_pEngine->IsCardSearch());
    EXPECT_EQ(m_View.selectedItem, 0);
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardID"), "eth0");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardMac"), "52:54:00:12:34:56");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardMask"), "255.255.255.0");
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardGate"), "192.168.1.1");
    EXPECT_EQ(m_View.wordCenter.back(), 0);
}

TEST_F(Binding, StartUpWithoutAUsableCardKeepsSearching) {
    // Only wireless and virtual cards: the inventory keeps none of them.
    {
        // The count is guarded by the inventory's lock, so the test takes it even for this direct
        // change.
        std::lock_guard<std::mutex> lock(m_pEngine->m_AdapterInventory.Lock());
        m_pEngine->m_AdapterInventory.m_nCount = 0;
    }
    m_pEngine->RefreshBinding(true, false);
    EXPECT_TRUE(m_pEngine->IsCardSearch());
    // 0x10 is the value published while no card has been found, as opposed to 0 once one is
    // chosen.
    EXPECT_EQ(m_View.wordCenter.back(), 0x10);
}

struct MoveCase {
    const char* name;
    const char* testerIp;
    const char* testerMask;
    std::vector<int> seenHosts;
    const char* expectedIp;  // nullptr: no set-address request
};

class BindingMove : public Binding, public testing::WithParamInterface<MoveCase> {};

// Runs one refresh and reads the outcome from the request buffer. A move has to show in four
// places that must agree: the request, the connect address, the published DeviceIP and the probe
// being switched on again.
TEST_P(BindingMove, BoundTesterIsMovedIntoTheCardSubnet) {
    const MoveCase& c = GetParam();
    AddCard("192.168.1.5", "255.255.255.0", "192.168.1.1");
    // Hosts are marked before the refresh, because the free address is chosen during it.
    for (int host : c.seenHosts)
        SeeHost(host);
    AddTester(c.testerIp, "02:00:00:00:00:07", c.testerMask);
    m_pEngine->m_nDeviceCount.store(1);
    m_pEngine->RefreshBinding(false, true);
    const search::SearchRequest request = LastRequest();
    // A tester that is already in place keeps its address, and the request buffer holds no
    // set-address request.
    if (!c.expectedIp) {
        EXPECT_EQ(request.type, search::SEARCH_QUERY);
        EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), c.testerIp);
        return;
    }
    EXPECT_EQ(request.type, search::SEARCH_SET_ADDRESS);
    EXPECT_EQ(FormatIp(request.address), c.expectedIp);
    EXPECT_EQ(FormatIp(request.mask), "255.255.255.0");
    EXPECT_EQ(FormatIp(request.gateway), "192.168.1.1");
    EXPECT_EQ(FormatMac(request.mac), "02:00:00:00:00:07");
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), c.expectedIp);
    EXPECT_EQ(m_View.deviceIp, c.expectedIp);
    EXPECT_TRUE(m_pEngine->IsProbeEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingMove,
    testing::Values(
        MoveCase{"OtherSubnetTakesFirstFreeHost",
                 "192.168.2.10",
                 "255.255.255.0",
                 {2, 3, 4},
                 "192.168.1.6"},
        MoveCase{"OwnHostNumberIsSkipped", "10.0.0.9", "255.0.0.0", {2, 3, 4}, "192.168.1.6"},
        MoveCase{"SamePrefixOtherMaskKeepsItsAddress",
                 "192.168.1.77",
                 "255.255.0.0",
                 {},
                 "192.168.1.77"},
        MoveCase{"SameSubnetIsLeftAlone", "192.168.1.77", "255.255.255.0", {}, nullptr}),
    [](const testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// The chosen card is followed by its interface name while other cards come and go ahead of it;
// its own disappearance leaves the choice (and the saved NETCARD keys) on it.
struct CardChangeCase {
    const char* name;
    std::vector<const char*> before;  // interface names in enumeration order
    const char* change;               // "+NAME" listed first from now on, "-NAME" taken out
    int position;                     // of the chosen card ("eth1") afterwards
};

// Gives the cards clearly different subnets, so following the wrong card would show as a tester
// being moved towards 10.0.0.x.
class BindingCardChange : public Binding, public testing::WithParamInterface<CardChangeCase> {
protected:
    // eth1 serves the testers' subnet; the other cards another one.
    CFakeAdapter Adapter(const std::string& ifname) {
        const bool testers = ifname == "eth1";
        return {ifname + " Ethernet adapter (e1000e)",
                ifname,
                testers ? "52:54:00:00:00:01" : "52:54:00:00:00:02",
                {testers ? "192.168.1.5" : "10.0.0.5"},
                {testers ? "255.255.255.0" : "255.0.0.0"},
                {testers ? "192.168.1.1" : "10.0.0.1"},
                false};
    }
    std::string Config(const std::string& key) {
        // Opens the file anew on each call, so it sees what the engine last saved. A key that is
        // absent reads as "<missing>" and stands out in a failure.
        return CIniFile(GetConfigFilePath()).ReadString(kSectionNetCard, key, "<missing>");
    }
};

// Chooses eth1, changes the list of cards around it, and runs a repair that reads the cards again.
// The choice must stay with eth1 by name while its stored position is corrected.
TEST_P(BindingCardChange, TheChosenCardIsFollowedByItsName) {
    const CardChangeCase& c = GetParam();
    // Keeps the number AddAdapter returned for each interface, which RemoveAdapter needs later.
    std::map<std::string, std::int32_t> paths;
    for (const char* ifname : c.before)
        paths[ifname] = m_pState->AddAdapter(Adapter(ifname));
    m_pEngine->m_AdapterInventory.EnumerateAdapters();
    // Searching for a std::string makes the comparison go by text; comparing two const char* would
    // compare pointers. For {"eth0", "eth1"} the result is 1.
    const int chosenAt = static_cast<int>(
        std::find(c.before.begin(), c.before.end(), std::string("eth1")) - c.before.begin());
    // The engine's stored position and the inventory's selection are set to the same card, so the
    // test starts from a consistent choice.
    m_pEngine->m_nSelectedAdapter.store(chosenAt);
    m_pEngine->m_AdapterInventory.SelectAdapter(false, chosenAt);
    AddTester("192.168.1.101", "02:00:00:00:00:07", "255.255.255.0");
    m_pEngine->m_nDeviceCount.store(1);
    m_pEngine->RefreshBinding(false, true);
    // Establishes the starting point: the tester lies in eth1's subnet and no move was requested,
    // so a set-address request seen later can only come from the change of cards.
    ASSERT_EQ(LastRequest().type, search::SEARCH_QUERY);

    // Skips the sign, so "+eth0" gives "eth0".
    const std::string ifname = c.change + 1;
    if (c.change[0] == '+')
        m_pState->AddAdapter(Adapter(ifname), 0);
    else
        m_pState->RemoveAdapter(paths[ifname]);
    // The next repair reads the cards again: the tester still lies in the chosen card's subnet
    // (or that card is gone), so it is not moved into another card's subnet.
    EXPECT_EQ(m_pEngine->RepairSubnet(m_pEngine->RunState(), true).nResult, 0);
    EXPECT_EQ(LastRequest().type, search::SEARCH_QUERY);
    // Holds for the removed card too: the current adapter stays eth1 and does not fall over to
    // eth0.
    EXPECT_STREQ(m_pEngine->CurrentAdapterCopy().settingId, "eth1");
    EXPECT_EQ(Config("NetCardName"), "eth1 Ethernet adapter (e1000e)");
    // A removed card has no position, so that case (-1) checks only that the name is kept.
    if (c.position >= 0) {
        EXPECT_EQ(m_pEngine->m_nSelectedAdapter.load(), c.position);
        EXPECT_EQ(Config("NetCardSelect"), std::to_string(c.position));
    }
}

// In the first case eth1 moves from position 0 to 1 because eth0 now comes before it. In the
// second it moves from 1 to 0. Removing eth2 behind it changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BindingCardChange,
    testing::Values(CardChangeCase{"CardAddedAhead", {"eth1"}, "+eth0", 1},
                    CardChangeCase{"CardAheadRemoved", {"eth0", "eth1"}, "-eth0", 0},
                    CardChangeCase{"CardBehindRemoved", {"eth1", "eth2"}, "-eth2", 0},
                    CardChangeCase{"ChosenCardRemoved", {"eth1", "eth0"}, "-eth1", -1}),
    [](const testing::TestParamInfo<CardChangeCase>& info) {
        return std::string(info.param.name);
    });

// Hosts 2 to 254 are all taken. Host 1 is not marked, but it is the gateway's address and is not
// handed out either, so the tester stays where it is.
TEST_F(Binding, NoFreeHostMeansNoRequest) {
    AddCard("192.168.1.5", "255.255.255.0", "192.168.1.1");
    for (int host = 2; host <= 254; ++host)
        SeeHost(host);
    AddTester("192.168.2.10", "02:00:00:00:00:07", "255.255.255.0");
    m_pEngine->m_nDeviceCount.store(1);
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(LastRequest().type, search::SEARCH_QUERY);
    // The repair gave up without a request, and probing must be on again after that path too.
    EXPECT_TRUE(m_pEngine->IsProbeEnabled());
}

TEST_F(Binding, ARepairLeavesAnotherOwnersProbePauseInPlace) {
    AddCard("192.168.1.5", "255.255.255.0", "192.168.1.1");
    AddTester("192.168.2.10", "02:00:00:00:00:07", "255.255.255.0");
    m_pEngine->m_nDeviceCount.store(1);
    {
        // The operator's connection test, say, still uses the channel.
        const CProbePause pause(m_pEngine.get());
        // The repair runs while an outer pause is held. It may send its request, but finishing
        // must not end a pause it did not start.
        m_pEngine->RefreshBinding(false, true);
        ASSERT_EQ(LastRequest().type, search::SEARCH_SET_ADDRESS);
        EXPECT_FALSE(m_pEngine->IsProbeEnabled());
    }
    // Probing resumes only when the last holder lets go, here at the end of the block above.
    EXPECT_TRUE(m_pEngine->IsProbeEnabled());
}

// The tester lies in another subnet and would normally be moved, as in the test before. With two
// other PCs recorded, the non-interactive repair sends nothing and reports 0.
TEST_F(Binding, SilentRepairIsSkippedWhileAnotherPcSearches) {
    AddCard("192.168.1.5", "255.255.255.0", "192.168.1.1");
    AddTester("192.168.2.10", "02:00:00:00:00:07", "255.255.255.0");
    m_pEngine->Tables().AddOtherPc(COtherPc{});
    m_pEngine->Tables().AddOtherPc(COtherPc{});
    m_pEngine->m_nDeviceCount.store(1);
    m_pEngine->RefreshBinding(false, true);
    EXPECT_EQ(LastRequest().type, search::SEARCH_QUERY);
    EXPECT_EQ(m_pEngine->RepairSubnet(m_pEngine->RunState(), false).nResult, 0);
}

// Only moving the PC can help a tester without a real MAC in another subnet; the proposal is
// made for an interactive repair under the operator's own choice only.
struct PcChangeCase {
    const char* name;
    const char* tester;
    const char* card;
    bool interactive;
    int manual;
    const char* proposed;  // nullptr: none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PcChangeCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const PcChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class BindingPcChange : public Binding, public testing::WithParamInterface<PcChangeCase> {};

// The placeholder MAC identifies no real device, so no set-address request can be directed at the
// tester. The repair leaves nResult at 0 and, where the conditions hold, returns a proposed PC
// address in pcChange.
TEST_P(BindingPcChange, IsProposedForAPlaceholderTesterInAnotherSubnet) {
    const PcChangeCase& c = GetParam();
    AddCard(c.card, "255.255.255.0", "192.168.1.1");
    m_pEngine->RunState().m_nManualSelect.store(c.manual);
    // Binds by address alone, with no record, so the tester brings no mask or gateway of its own
    // into the repair.
    m_pEngine->BindTester(m_pEngine->RunState(), c.tester, nullptr, &kPlaceholderMac);
    const CSubnetRepair repair = m_pEngine->RepairSubnet(m_pEngine->RunState(), c.interactive);
    EXPECT_EQ(repair.nResult, 0);
    EXPECT_EQ(LastRequest().type, search::SEARCH_QUERY) << "no set-address request";
    if (!c.proposed) {
        EXPECT_FALSE(repair.pcChange);
        return;
    }
    ASSERT_TRUE(repair.pcChange);
    EXPECT_EQ(repair.pcChange->strIp, c.proposed);
    EXPECT_EQ(repair.pcChange->strMask, "255.255.255.0");
    EXPECT_EQ(repair.pcChange->strGateway, "10.1.1.1") << "the tester's own gateway";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BindingPcChange,
    testing::Values(
        PcChangeCase{"PcKeepsItsHost", "10.1.1.7", "192.168.1.9", true, 1, "10.1.1.9"},
        PcChangeCase{"EqualHostTakesTheNext", "10.1.1.7", "192.168.1.7", true, 1, "10.1.1.8"},
        PcChangeCase{"TopHostTakesTheOneBefore", "10.1.1.254", "192.168.1.254", true, 1,
                     "10.1.1.253"},
        PcChangeCase{"NotTheOperatorsChoice", "10.1.1.7", "192.168.1.7", true, 0, nullptr},
        PcChangeCase{"NotInteractive", "10.1.1.7", "192.168.1.7", false, 1, nullptr},
        PcChangeCase{"SameSubnet", "192.168.1.70", "192.168.1.7", true, 1, nullptr}),
    [](const testing::TestParamInfo<PcChangeCase>& info) { return std::string(info.param.name); });

// RepairTester works on the tester it is given, not on the bound one. The other tester is told to
// move, while everything that describes the bound tester must stay the same.
TEST_F(Binding, RepairingAnotherTesterLeavesTheBindingAsItIs) {
    AddCard("192.168.1.5", "255.255.255.0", "192.168.1.1");
    const Mac boundMac{2, 0, 0, 0, 0, 0x99};
    m_pEngine->BindTester(m_pEngine->RunState(), "192.168.1.99", nullptr, &boundMac);
    const CTesterState before = m_pEngine->TesterStateCopy();
    // BindTester has just published 192.168.1.99. Clearing it lets the last check notice any later
    // write, even one of the same address.
    m_View.deviceIp.clear();

    const CRelayDevice other = Record("10.1.1.7", "02:00:00:00:00:07");
    const CSubnetRepair repair =
        m_pEngine->RepairTester(m_pEngine->RunState(), CEngine::RepairTargetOf(other), false);
    EXPECT_EQ(repair.nResult, 1);
    // No host is marked as seen, 1 is the gateway and 5 is the PC, so 2 is the first free one.
    EXPECT_EQ(repair.strNewIp, "192.168.1.2");
    const search::SearchRequest request = LastRequest();
    EXPECT_EQ(request.type, search::SEARCH_SET_ADDRESS);
    EXPECT_EQ(FormatMac(request.mac), "02:00:00:00:00:07");
    EXPECT_EQ(FormatIp(request.address), "192.168.1.2");
    // The bound tester, its published record, the connect address and "DeviceIP" stay.
    EXPECT_EQ(m_pEngine->TesterStateCopy(), before);
    EXPECT_EQ(m_pEngine->Tables().BoundMac(), boundMac);
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.99");
    EXPECT_EQ(m_View.deviceIp, "");
}

// The counterpart to the test before: when the repaired tester is the bound one, the connect
// address, the published address and the bound record all follow to the new address, while the MAC
// stays.
TEST_F(Binding, RepairingTheBoundTesterBindsItAtItsNewAddress) {
    AddCard("192.168.1.5", "255.255.255.0", "192.168.1.1");
    const CRelayDevice bound = Record("10.1.1.7", "02:00:00:00:00:07");
    const Mac mac = CEngine::MacOf(bound);
    m_pEngine->BindTester(m_pEngine->RunState(), "", &bound, &mac);
    const CSubnetRepair repair = m_pEngine->RepairSubnet(m_pEngine->RunState(), true);
    ASSERT_EQ(repair.nResult, 1);
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.2");
    EXPECT_EQ(m_View.deviceIp, "192.168.1.2");
    EXPECT_EQ(FormatIp(m_pEngine->Tables().BoundTester().ip), "192.168.1.2");
    EXPECT_EQ(m_pEngine->Tables().BoundMac(), mac);
}

TEST_F(Binding, BindTesterMakesTheTesterTheBoundOne) {
    CRelayDevice record = Record("192.168.1.60", "02:00:00:00:00:60");
    record.m_Gateway = {192, 168, 1, 254};
    const Mac mac = CEngine::MacOf(record);
    // When a record is given, its address counts and the text argument is not used.
    m_pEngine->BindTester(m_pEngine->RunState(), "ignored", &record, &mac);
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.60");
    EXPECT_EQ(m_pEngine->Tables().BoundMac(), mac);
    EXPECT_EQ(FormatIp(m_pEngine->Tables().BoundTester().ip), "192.168.1.60");
    EXPECT_EQ(m_View.deviceIp, "192.168.1.60");
    ASSERT_EQ(m_pEngine->resolved.size(), 1u) << "a new MAC's address is resolved";

    // An address alone keeps the bound MAC unless one is given.
    m_pEngine->BindTester(m_pEngine->RunState(), "192.168.1.61", nullptr, nullptr);
    // Only the address changed. The MAC is as before, so there is no second neighbour lookup and
    // resolved still holds one entry.
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.61");
    EXPECT_EQ(m_pEngine->Tables().BoundMac(), mac);
    EXPECT_EQ(m_pEngine->resolved.size(), 1u);
    m_pEngine->BindTester(m_pEngine->RunState(), "192.168.1.62", nullptr, &kPlaceholderMac);
    EXPECT_TRUE(IsPlaceholderMac(m_pEngine->Tables().BoundMac()));
}

TEST_F(Binding, BindTesterMarksTheDeviceListOnlyWhenTheAddressChanges) {
    m_View.deviceList = true;
    m_pEngine->BindTester(m_pEngine->RunState(), "192.168.1.50", nullptr, nullptr);
    m_pEngine->BindTester(m_pEngine->RunState(), "192.168.1.50", nullptr, nullptr);
    EXPECT_EQ(m_View.deviceChanged, 1);
    m_pEngine->BindTester(m_pEngine->RunState(), "192.168.1.51", nullptr, nullptr);
    EXPECT_EQ(m_View.deviceChanged, 2);
    m_pEngine->BindTester(m_pEngine->RunState(), "0.0.0.0", nullptr, nullptr);
    EXPECT_EQ(m_View.deviceIp, "192.168.1.51") << "0.0.0.0 is never published";
}

}  // namespace
