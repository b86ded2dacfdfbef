// Property: tester records and other-PC entries live exactly as long as the aging rules say, the
// default address list survives the configuration round trip with its documented quirks, and a
// link loss empties every table.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "capture/TesterTables.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"

namespace {

using Strings = std::vector<std::string>;

std::unique_ptr<CRelayDevice> Tester(const std::string& ip, int life) {
    auto d = std::make_unique<CRelayDevice>();
    d->m_strIP = ip;
    d->m_strMac = "a4:5e:60:00:00:" + ip.substr(ip.size() - 2);
    d->m_bAlive = 1;
    d->m_nLife = life;
    return d;
}

// ---- aging ----

TEST(TesterAging, OneReplyThenSilenceIsRemovedInTheFourthCycle) {
    CTesterList table;
    table.AddTail(Tester("192.168.1.20", 3));  // as a reply creates it
    const int expectedLife[] = {2, 1, 0};
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        CAgingResult r = AgeTesterTable(table);
        ASSERT_EQ(table.GetCount(), 1u);
        EXPECT_EQ(r.nAlive, 1);
        EXPECT_EQ(table.items().front()->m_nLife, expectedLife[cycle - 1]);
    }
    CAgingResult r = AgeTesterTable(table);
    EXPECT_EQ(r.nAlive, 0);
    EXPECT_TRUE(table.IsEmpty());
}

TEST(TesterAging, HighLifeFallsBackToOneAndOnlyDeadRecordsGo) {
    CTesterList table;
    table.AddTail(Tester("192.168.1.21", 5));  // many replies since the last cycle
    table.AddTail(Tester("192.168.1.22", 0));  // silent for three cycles
    table.AddTail(Tester("192.168.1.23", 2));
    CAgingResult r = AgeTesterTable(table);
    EXPECT_EQ(r.nAlive, 2);
    ASSERT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.items().front()->m_strIP, "192.168.1.21");
    EXPECT_EQ(table.items().front()->m_nLife, 1);
    EXPECT_EQ(table.items().back()->m_strIP, "192.168.1.23");
    EXPECT_EQ(table.items().back()->m_nLife, 1);
}

TEST(TesterAging, NotesTheFactoryAddressesOfRecordsWalked) {
    struct Case {
        const char* name;
        Strings ips;
        bool has1, has2;
    };
    const Case cases[] = {
        {"None", {"10.0.0.9"}, false, false},
        {"First", {"192.168.1.133"}, true, false},
        {"Second", {"10.0.0.9", "192.168.1.153"}, false, true},
        {"PrefixIsNotEqual", {"192.168.1.1330"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTesterList table;
        for (const auto& ip : c.ips)
            table.AddTail(Tester(ip, 3));
        CAgingResult r = AgeTesterTable(table);
        EXPECT_EQ(r.bHasIp1, c.has1);
        EXPECT_EQ(r.bHasIp2, c.has2);
    }
}

TEST(ProgramAging, EntryGoesAfterFourCyclesWithoutRequest) {
    COtherPcList list;
    auto p = std::make_unique<COtherPc>();
    p->m_nAge = 1;
    list.AddTail(std::move(p));
    auto q = std::make_unique<COtherPc>();
    q->m_nAge = 7;  // an age above 1 falls back to 1 after the step
    list.AddTail(std::move(q));
    AgeOtherPcs(list);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.items().front()->m_nAge, 0);
    EXPECT_EQ(list.items().back()->m_nAge, 1);
    for (int cycle = 2; cycle <= 3; ++cycle)
        AgeOtherPcs(list);
    EXPECT_EQ(list.GetCount(), 2u);
    AgeOtherPcs(list);
    ASSERT_EQ(list.GetCount(), 1u) << "the first entry reached -3 in its fourth cycle";
    EXPECT_EQ(list.items().front()->m_nAge, -2);
}

// ---- default address list ----

struct ListCase {
    const char* name;
    std::string value;
    Strings entries;
    std::string saved;
};

class DefaultAddressList : public ::testing::TestWithParam<ListCase> {};

TEST_P(DefaultAddressList, ParsesAndJoins) {
    const ListCase& c = GetParam();
    Strings entries = ParseDefaultAddressList(c.value, 260);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(JoinDefaultAddressList(entries), c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DefaultAddressList,
    ::testing::Values(
        ListCase{"Empty", "", {"192.168.1.133", "192.168.1.153"}, "192.168.1.133,192.168.1.153"},
        ListCase{"HoldsOneFactoryAddress",
                 "10.0.0.5,192.168.1.153",
                 {"10.0.0.5", "192.168.1.153", "192.168.1.133"},
                 "10.0.0.5,192.168.1.153,192.168.1.133"},
        ListCase{"EmptyMiddleTokenEndsTheSave",
                 "10.0.0.5,,192.168.1.7",
                 {"10.0.0.5", "", "192.168.1.7", "192.168.1.133", "192.168.1.153"},
                 "10.0.0.5"},
        ListCase{"ShortLastTokenDropped",
                 "10.0.0.5,1.2",
                 {"10.0.0.5", "192.168.1.133", "192.168.1.153"},
                 "10.0.0.5,192.168.1.133,192.168.1.153"},
        ListCase{"TrailingComma",
                 "10.0.0.5,",
                 {"10.0.0.5", "192.168.1.133", "192.168.1.153"},
                 "10.0.0.5,192.168.1.133,192.168.1.153"},
        ListCase{"SemicolonsLeaveTheLastToken",
                 "10.0.0.5;,10.0.0.6;",
                 {"10.0.0.5;", "10.0.0.6", "192.168.1.133", "192.168.1.153"},
                 "10.0.0.5;,10.0.0.6,192.168.1.133,192.168.1.153"},
        ListCase{"ContainingCountsAsHolding",
                 "192.168.1.1330,192.168.1.153",
                 {"192.168.1.1330", "192.168.1.153"},
                 "192.168.1.1330,192.168.1.153"},
        ListCase{"ShortEntryInTheMiddle",
                 "10.0.0.5,1.2.3,10.0.0.6",
                 {"10.0.0.5", "1.2.3", "10.0.0.6", "192.168.1.133", "192.168.1.153"},
                 "10.0.0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string ManyAddresses(int n, int from = 0) {
    std::string value;
    for (int i = from; i < from + n; ++i)
        value += (value.empty() ? "" : ",") + std::string("10.0.") + std::to_string(i / 250) + "." +
                 std::to_string(i % 250 + 1);
    return value;
}

TEST(DefaultAddressListCapacity, LongValueKeepsRoomForTheFactoryAddresses) {
    Strings entries = ParseDefaultAddressList(ManyAddresses(300), 260);
    ASSERT_EQ(entries.size(), 260u);
    EXPECT_EQ(entries[0], "10.0.0.1");
    EXPECT_EQ(entries[257], "10.0.1.8");
    EXPECT_EQ(entries[258], "192.168.1.133");
    EXPECT_EQ(entries[259], "192.168.1.153");
}

TEST(DefaultAddressListCapacity, FullListHoldingBothFactoryAddressesIsKeptWhole) {
    std::string value = "192.168.1.133,192.168.1.153," + ManyAddresses(258);
    Strings entries = ParseDefaultAddressList(value, 260);
    ASSERT_EQ(entries.size(), 260u);
    EXPECT_EQ(entries[0], "192.168.1.133");
    EXPECT_EQ(entries[259], "10.0.1.8");
}

TEST(DefaultAddressListCapacity, FactoryAddressCutOffIsAppendedAgain) {
    std::string value = ManyAddresses(259) + ",192.168.1.133";
    Strings entries = ParseDefaultAddressList(value, 260);
    ASSERT_EQ(entries.size(), 260u);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "192.168.1.133"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "192.168.1.153"), 1);
}

// ---- the engine's tables with the configuration file ----

class EngineTables : public ::testing::Test {
protected:
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};

    std::string Stored() { return ReadConfigValue("CONNECTDEVICE", "DeviceIPDefault"); }
};

TEST_F(EngineTables, DefaultListLoadsAndSavesThroughTheConfiguration) {
    m_Home.WriteFile("cfg/TolvarCenterCFG.ini",
                     "[ConnectDevice]\r\ndeviceipdefault=10.0.0.5,192.168.1.153\r\n");
    CEngine engine;
    engine.LoadDefaultAddressList();
    auto list = engine.CopyDefaultList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].strAddress, "10.0.0.5");
    EXPECT_EQ(list[2].strAddress, "192.168.1.133");
    for (const auto& e : list)
        EXPECT_EQ(e.nFlag, 0);
    EXPECT_EQ(engine.m_bListRefresh.load(), 0);

    EXPECT_TRUE(engine.SaveDefaultAddressList());
    EXPECT_EQ(Stored(), "10.0.0.5,192.168.1.153,192.168.1.133");
}

TEST_F(EngineTables, RefusedSaveIsReportedNotThrown) {
    CEngine engine;
    engine.LoadDefaultAddressList();
    // A folder where the file should be: the write cannot succeed, even for root.
    std::filesystem::remove(m_Home.Path() / "cfg" / "TolvarCenterCFG.ini");
    std::filesystem::create_directories(m_Home.Path() / "cfg" / "TolvarCenterCFG.ini");
    EXPECT_FALSE(engine.SaveDefaultAddressList());
    std::filesystem::remove(m_Home.Path() / "cfg" / "TolvarCenterCFG.ini");
}

TEST_F(EngineTables, LinkLossEmptiesTablesAndClearsFlags) {
    CEngine engine;
    engine.LoadDefaultAddressList();
    engine.SetDefaultFlag(0, "192.168.1.133", 1);
    engine.SetDefaultFlag(1, "wrong text", 1);
    auto list = engine.CopyDefaultList();
    EXPECT_EQ(list[0].nFlag, 1);
    EXPECT_EQ(list[1].nFlag, 0) << "a flag is set only where the address still stands";
    {
        std::lock_guard<std::mutex> lock(engine.m_TablesLock);
        engine.m_TesterTable.AddTail(Tester("192.168.1.20", 3));
        engine.m_OtherPcs.AddTail(std::make_unique<COtherPc>());
    }
    engine.ClearTablesOnLinkLoss();
    EXPECT_TRUE(engine.CopyTesterTable().empty());
    EXPECT_TRUE(engine.CopyOtherPcs().empty());
    for (const auto& e : engine.CopyDefaultList())
        EXPECT_EQ(e.nFlag, 0);
    EXPECT_EQ(engine.CopyDefaultList().size(), 2u) << "the addresses themselves stay";
}

TEST_F(EngineTables, AgeTablesAgesBothLists) {
    CEngine engine;
    {
        std::lock_guard<std::mutex> lock(engine.m_TablesLock);
        engine.m_TesterTable.AddTail(Tester("192.168.1.133", 0));
        engine.m_TesterTable.AddTail(Tester("192.168.1.20", 3));
        auto p = std::make_unique<COtherPc>();
        p->m_nAge = -2;
        engine.m_OtherPcs.AddTail(std::move(p));
    }
    CAgingResult r = engine.AgeTables();
    EXPECT_EQ(r.nAlive, 1);
    EXPECT_TRUE(r.bHasIp1) << "noted while walking, though the record then went";
    auto testers = engine.CopyTesterTable();
    ASSERT_EQ(testers.size(), 1u);
    EXPECT_EQ(testers[0].m_strIP, "192.168.1.20");
    EXPECT_TRUE(engine.CopyOtherPcs().empty());
}

}  // namespace
