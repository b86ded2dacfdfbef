// Property: tester records and other-PC entries live exactly as long as the aging rules say, the
// default address list survives the configuration round trip with its documented quirks, a link
// loss empties every table, and the tables' operations keep the default flags beside their
// addresses and the bound tester's published record in step with what was bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "capture/CTesterTables.h"
#include "capture/TesterTables.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/TesterAddresses.h"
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
    // A life of 3 steps to 2, 1 and 0 and the record stays each time. A record is removed only
    // when a cycle finds it at 0 already, which is why the removal falls in the fourth cycle and
    // not in the third.
    CTesterList table;
    table.AddTail(Tester("192.168.1.20", 3));  // as a reply creates it
    const int expectedLife[] = {2, 1, 0};
    for (int cycle = 1; cycle <= 3; ++cycle) {
        SCOPED_TRACE(cycle);
        CAgingResult r = AgeTesterTable(table);
        // Stops the test if the record went too early, since the next check takes the front of the
        // list.
        ASSERT_EQ(table.GetCount(), 1u);
        EXPECT_EQ(r.nAlive, 1);
        EXPECT_EQ(table.items().front()->m_nLife, expectedLife[cycle - 1]);
    }
    CAgingResult r = AgeTesterTable(table);
    EXPECT_EQ(r.nAlive, 0);
    EXPECT_TRUE(table.IsEmpty());
}

// A life of 5 does not step down to 4 but falls to 1, so many replies do not buy many silent
// cycles. From 1 the record goes to 0 in the next cycle and is removed in the one after.
TEST(TesterAging, HighLifeFallsBackToOneAndOnlyDeadRecordsGo) {
    CTesterList table;
    table.AddTail(Tester("192.168.1.21", 5));  // many replies since the last cycle
    table.AddTail(Tester("192.168.1.22", 0));  // silent for three cycles
    table.AddTail(Tester("192.168.1.23", 2));
    // The record with life 0 stands between two that stay, so the walk must go on correctly after
    // removing an element in the middle.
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
    // The comparison is of the whole text: 192.168.1.1330 starts with a factory address but does
    // not count. The default list further down is looser and accepts an entry that merely contains
    // the address.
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

// Ages count down through zero: 1 becomes 0, -1, -2 and then -3, where the entry is removed. The
// second entry starts at 7, falls to 1 in the first cycle and so runs exactly one cycle behind.
TEST(ProgramAging, EntryGoesAfterFourCyclesWithoutRequest) {
    COtherPcList list;
    auto p = std::make_unique<COtherPc>();
    p->m_nAge = 1;
    // Ownership moves into the list and p is empty afterwards, so the ages below are read through
    // the list.
    list.AddTail(std::move(p));
    auto q = std::make_unique<COtherPc>();
    q->m_nAge = 7;  // an age above 1 falls back to 1 after the step
    list.AddTail(std::move(q));
    AgeOtherPcs(list);
    ASSERT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.items().front()->m_nAge, 0);
    EXPECT_EQ(list.items().back()->m_nAge, 1);
    // After these two cycles the entries stand at -2 and -1, the lowest values at which both are
    // still kept.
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
    // The list after parsing, including factory addresses that were appended because the value did
    // not hold them.
    Strings entries;
    // What joining those entries gives; it is shorter than the list when an entry in the middle
    // ends the save.
    std::string saved;
};

class DefaultAddressList : public ::testing::TestWithParam<ListCase> {};

TEST_P(DefaultAddressList, ParsesAndJoins) {
    const ListCase& c = GetParam();
    // The capacity counts the appended factory addresses as well. None of these cases comes near
    // 260; the capacity tests below do.
    Strings entries = ParseDefaultAddressList(c.value, 260);
    EXPECT_EQ(entries, c.entries);
    // Joining works on the parsed entries, not on the original text, so the saved value can differ
    // from the value loaded.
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

// Nothing has to be appended here, so no place is held back: 2 factory addresses and 258 others
// fill the list, and the last one is not cut.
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
    // Must stay declared before m_AppHome, whose initialiser uses it. Members are built in this
    // order and destroyed in reverse, so the redirected home ends before its folder does.
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};

    // Reads the file anew through the configuration functions, so a test sees what was really
    // saved and not what the engine holds in memory.
    std::string Stored() { return ReadConfigValue("CONNECTDEVICE", "DeviceIPDefault"); }
};

TEST_F(EngineTables, DefaultListLoadsAndSavesThroughTheConfiguration) {
    // Section and key are spelt in another case than in Stored, so the test also depends on names
    // being matched without regard to case.
    m_Home.WriteFile("cfg/TolvarCenterCFG.ini",
                     "[ConnectDevice]\r\ndeviceipdefault=10.0.0.5,192.168.1.153\r\n");
    CEngine engine;
    engine.LoadDefaultAddressList();
    auto list = engine.Tables().CopyDefaultList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].strAddress, "10.0.0.5");
    EXPECT_EQ(list[2].strAddress, "192.168.1.133");
    for (const auto& e : list)
        EXPECT_EQ(e.nFlag, 0);
    // Loading the list must not raise the refresh mark by itself.
    EXPECT_EQ(engine.m_bListRefresh.load(), 0);

    EXPECT_TRUE(engine.SaveDefaultAddressList());
    // The appended factory address is written too, so the stored value is longer than the one that
    // was loaded.
    EXPECT_EQ(Stored(), "10.0.0.5,192.168.1.153,192.168.1.133");
}

TEST_F(EngineTables, RefusedSaveIsReportedNotThrown) {
    CEngine engine;
    engine.LoadDefaultAddressList();
    // A folder where the file should be: the write cannot succeed, even for root.
    std::filesystem::remove(m_Home.Path() / "cfg" / "TolvarCenterCFG.ini");
    // The file, if there is one, has to be removed first, as a folder cannot be created over it.
    std::filesystem::create_directories(m_Home.Path() / "cfg" / "TolvarCenterCFG.ini");
    EXPECT_FALSE(engine.SaveDefaultAddressList());
    // The folder is empty, so a plain remove takes it away and leaves the path free again.
    std::filesystem::remove(m_Home.Path() / "cfg" / "TolvarCenterCFG.ini");
}

TEST_F(EngineTables, LinkLossEmptiesTablesAndClearsFlags) {
    CEngine engine;
    engine.LoadDefaultAddressList();
    // The call names both position and address. The text must match the entry at that position,
    // which protects a caller whose index comes from an older copy of the list.
    engine.Tables().SetDefaultFlag(0, "192.168.1.133", 1);
    engine.Tables().SetDefaultFlag(1, "wrong text", 1);
    auto list = engine.Tables().CopyDefaultList();
    EXPECT_EQ(list[0].nFlag, 1);
    EXPECT_EQ(list[1].nFlag, 0) << "a flag is set only where the address still stands";
    engine.Tables().AddTester(*Tester("192.168.1.20", 3));
    engine.Tables().AddOtherPc(COtherPc{});
    // Tester records and other PCs are dropped altogether, while default entries only have their
    // flags set back to 0.
    engine.Tables().ClearOnLinkLoss();
    EXPECT_TRUE(engine.Tables().CopyTesterTable().empty());
    EXPECT_TRUE(engine.Tables().CopyOtherPcs().empty());
    for (const auto& e : engine.Tables().CopyDefaultList())
        EXPECT_EQ(e.nFlag, 0);
    // With no configured value the list is just the two factory addresses, hence two entries.
    EXPECT_EQ(engine.Tables().CopyDefaultList().size(), 2u) << "the addresses themselves stay";
}

TEST_F(EngineTables, AgeTablesAgesBothLists) {
    CEngine engine;
    // Life 0 means this record is removed in the very next cycle. It has a factory address so that
    // the test can tell being noted from being kept.
    engine.Tables().AddTester(*Tester("192.168.1.133", 0));
    engine.Tables().AddTester(*Tester("192.168.1.20", 3));
    COtherPc pc;
    // One step above the removal limit of -3, so a single call is enough to show that the second
    // list is aged as well.
    pc.m_nAge = -2;
    engine.Tables().AddOtherPc(pc);
    CAgingResult r = engine.Tables().Age();
    // Counts only the records that stay, unlike the factory address marks, which also cover a
    // record removed in the same walk.
    EXPECT_EQ(r.nAlive, 1);
    EXPECT_TRUE(r.bHasIp1) << "noted while walking, though the record then went";
    auto testers = engine.Tables().CopyTesterTable();
    ASSERT_EQ(testers.size(), 1u);
    EXPECT_EQ(testers[0].m_strIP, "192.168.1.20");
    EXPECT_TRUE(engine.Tables().CopyOtherPcs().empty());
}

// ---- the tables' operations ----

TEST(DefaultAddressChange, ReplacesTheOldAddressOrAppends) {
    struct Case {
        const char* name;
        Strings list;
        // The limit for the list in this case; a list of two with capacity 2 is full and can
        // replace but not append.
        std::size_t capacity;
        const char* oldIp;
        Strings expected;
    };
    const std::string a = "192.168.1.133", b = "192.168.1.153";
    // The old address is replaced in place and only at its first copy. A factory address is never
    // replaced: the new address is appended instead, as it is when the old one is not listed. In a
    // full list an append is dropped, but a replacement still works because it needs no room.
    const Case cases[] = {
        {"old_listed_is_replaced", {a, b, "10.0.0.9"}, 8, "10.0.0.9", {a, b, "10.0.0.7"}},
        {"only_the_first_copy",
         {"10.0.0.9", a, "10.0.0.9"},
         8,
         "10.0.0.9",
         {"10.0.0.7", a, "10.0.0.9"}},
        {"old_not_listed_appends", {a, b}, 8, "0.0.0.0", {a, b, "10.0.0.7"}},
        {"factory_133_is_kept", {a, b}, 8, "192.168.1.133", {a, b, "10.0.0.7"}},
        {"factory_153_is_kept", {a, b}, 8, "192.168.1.153", {a, b, "10.0.0.7"}},
        {"full_list_unchanged", {a, b}, 2, "0.0.0.0", {a, b}},
        {"full_list_still_replaces", {a, "10.0.0.9"}, 2, "10.0.0.9", {a, "10.0.0.7"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Strings entries = c.list;
        const bool appended = ReplaceDefaultAddress(entries, c.capacity, c.oldIp, "10.0.0.7");
        EXPECT_EQ(entries, c.expected);
        // The result is true only for an append. Replacing keeps the size, and so does a refused
        // append, so both must return false.
        EXPECT_EQ(appended, entries.size() > c.list.size());
    }
}

// Takes the addresses alone from a copy of the list, in list order.
Strings Addresses(const CTesterTables& tables) {
    Strings out;
    for (const CDefaultEntry& e : tables.CopyDefaultList())
        out.push_back(e.strAddress);
    return out;
}

// Gives the flags in the same order as Addresses. The two use separate copies, so they match by
// position only while the table is not changed between the calls.
std::vector<int> Flags(const CTesterTables& tables) {
    std::vector<int> out;
    for (const CDefaultEntry& e : tables.CopyDefaultList())
        out.push_back(e.nFlag);
    return out;
}

TEST(TesterTablesDefaults, FlagsStayWithTheirAddressesAsTheListChanges) {
    CTesterTables tables;
    tables.LoadDefaultList({"10.0.0.9", "192.168.1.133", "192.168.1.153"});
    // Sets the flag by address alone, at position 1; the changes that follow must not shift it to
    // a neighbour.
    EXPECT_TRUE(tables.SetDefaultFlagOf("192.168.1.133", 1));
    EXPECT_FALSE(tables.SetDefaultFlagOf("10.0.0.1", 1)) << "not listed";
    EXPECT_TRUE(tables.AddDefaultAddress("10.0.0.20"));
    EXPECT_FALSE(tables.AddDefaultAddress("10.0.0.20")) << "once is enough";
    tables.ChangeDefaultAddress("10.0.0.9", "10.0.0.7");
    tables.ChangeDefaultAddress("0.0.0.0", "10.0.0.30");
    EXPECT_EQ(Addresses(tables),
              (Strings{"10.0.0.7", "192.168.1.133", "192.168.1.153", "10.0.0.20", "10.0.0.30"}));
    // Five flags for five addresses: the appended ones start at 0, and the 1 still stands beside
    // 192.168.1.133.
    EXPECT_EQ(Flags(tables), (std::vector<int>{0, 1, 0, 0, 0}));
    EXPECT_EQ(tables.DefaultListValue(),
              "10.0.0.7,192.168.1.133,192.168.1.153,10.0.0.20,10.0.0.30");
}

TEST(TesterTablesDefaults, AFullListTakesNoMoreAddresses) {
    CTesterTables tables;
    // Loads five more entries than fit and expects the surplus to be cut. All are the same
    // address, so loading does not merge copies, whereas AddDefaultAddress refuses an address
    // already listed.
    tables.LoadDefaultList(Strings(CTesterTables::kDefaultListSize + 5, "10.0.0.1"));
    EXPECT_EQ(tables.CopyDefaultList().size(), CTesterTables::kDefaultListSize);
    EXPECT_FALSE(tables.AddDefaultAddress("10.0.0.2"));
    // The old address is not listed, so this would be an append; in a full list it has no effect.
    tables.ChangeDefaultAddress("0.0.0.0", "10.0.0.3");
    EXPECT_EQ(tables.CopyDefaultList().size(), CTesterTables::kDefaultListSize);
}

// Fills both forms of address and MAC from one source, so the bytes and the texts of an origin
// agree. The ip must be a readable address for that to hold.
CReplyOrigin Origin(const std::string& ip, std::array<std::uint8_t, 6> mac, bool bTester) {
    CReplyOrigin origin;
    ParseAddressText(ip, origin.ip);
    origin.mac = mac;
    origin.strIp = ip;
    origin.strMac = FormatMac(mac);
    origin.bTesterReply = bTester;
    return origin;
}

TEST(TesterTablesReplies, ANewTesterIsAddedAndItsDefaultAddressLosesItsFlag) {
    CTesterTables tables;
    tables.LoadDefaultList({"192.168.1.133", "192.168.1.153"});
    tables.SetDefaultFlagOf("192.168.1.153", 1);
    const search::ReplyBytes reply{};
    const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, 1};
    // The third argument says whether the packet was a request; the last is the sequence number
    // that a new record takes over.
    CReplyRecorded first = tables.RecordReply(Origin("192.168.1.153", mac, true), reply, false, 4);
    EXPECT_EQ(first.kind, CReplyKind::NewTester);
    EXPECT_EQ(first.tester.m_nSequence, 4);
    EXPECT_EQ(Flags(tables), (std::vector<int>{0, 0}));
    // The same MAC and address again: the known record gains one life and no second one is made.
    // That gain is what keeps an answering tester ahead of the aging.
    CReplyRecorded again = tables.RecordReply(Origin("192.168.1.153", mac, true), reply, false, 5);
    EXPECT_EQ(again.kind, CReplyKind::KnownTester);
    EXPECT_EQ(again.tester.m_nLife, first.tester.m_nLife + 1);
    EXPECT_EQ(tables.CopyTesterTable().size(), 1u);
}

// A PC is known by its MAC. Its second request comes from another address and updates the entry
// instead of adding one, and without a request nothing is recorded at all.
TEST(TesterTablesReplies, AnotherPcIsListedOnceAndOnlyFromItsRequest) {
    CTesterTables tables;
    const search::ReplyBytes reply{};
    const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, 0x77};
    EXPECT_EQ(tables.RecordReply(Origin("192.168.1.7", mac, false), reply, false, 1).kind,
              CReplyKind::Nothing);
    EXPECT_EQ(tables.OtherPcCount(), 0u) << "neither a reply nor a request";
    tables.RecordReply(Origin("192.168.1.7", mac, false), reply, true, 1);
    tables.RecordReply(Origin("192.168.1.8", mac, false), reply, true, 1);
    const std::vector<COtherPc> pcs = tables.CopyOtherPcs();
    ASSERT_EQ(pcs.size(), 1u);
    EXPECT_EQ(FormatIp(pcs[0].m_Address), "192.168.1.8") << "the known PC's address follows it";
    EXPECT_TRUE(tables.CopyTesterTable().empty());
}

TEST(TesterTablesReplies, TheAddressRefreshTellsTheBoundTesterAndAGoneRecord) {
    CTesterTables tables;
    const search::ReplyBytes reply{};
    const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, 1};
    tables.RecordReply(Origin("10.0.0.5", mac, true), reply, false, 1);
    // Starts as true so that the false expected below must have been written by the call.
    bool bBound = true;
    std::optional<CRelayDevice> record =
        tables.RefreshTesterAddress(Origin("10.0.0.6", mac, true), reply, &bBound);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->m_strIP, "10.0.0.6");
    EXPECT_FALSE(bBound);
    // Binding changes only whose MAC counts as bound. The next refresh repeats the same origin, so
    // the changed answer can come from nothing else.
    tables.SetBoundMac(mac);
    tables.RefreshTesterAddress(Origin("10.0.0.6", mac, true), reply, &bBound);
    EXPECT_TRUE(bBound);
    tables.RemoveTester(FormatMac(mac));
    // A refresh only updates: for a record that has been removed it returns nothing and does not
    // bring it back.
    EXPECT_FALSE(tables.RefreshTesterAddress(Origin("10.0.0.6", mac, true), reply, &bBound));
}

TEST(TesterTablesBinding, PublishingARecordOrAnAddressFillsThePublishedRecord) {
    CTesterTables tables;
    CRelayDevice record;
    record.m_strIP = "10.1.2.3";
    record.m_Mask = {255, 255, 0, 0};
    record.m_Gateway = {10, 1, 0, 254};
    record.m_nStatus = 1;
    const std::array<std::uint8_t, 6> mac{2, 0, 0, 0, 0, 9};
    // The address text is empty, so the address is taken from the record, along with mask, gateway
    // and status. The MAC comes from the separate pointer.
    CPublication p = tables.Publish("", &record, &mac);
    EXPECT_EQ(p.before, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(p.published, (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_TRUE(p.bMacChanged);
    // The published bytes are address, mask and gateway with four each, then six of the MAC and
    // one of the status, 19 in all.
    EXPECT_EQ(tables.PublishedRecord(),
              (CTesterState{10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 254, 2, 0, 0, 0, 0, 9, 1}));
    EXPECT_EQ(tables.BoundTester().ip, p.published);

    // An address alone: the mask 255.255.255.0, the gateway .1, status 0; the MAC stays.
    p = tables.Publish("10.1.2.4", nullptr, nullptr);
    // The address being replaced is returned with the new one, so a caller can see a change
    // without having read the old state beforehand.
    EXPECT_EQ(p.before, (std::array<std::uint8_t, 4>{10, 1, 2, 3}));
    EXPECT_FALSE(p.bMacChanged);
    EXPECT_EQ(tables.PublishedRecord(),
              (CTesterState{10, 1, 2, 4, 255, 255, 255, 0, 10, 1, 2, 1, 2, 0, 0, 0, 0, 9, 0}));

    // A text that is no address leaves the last one.
    p = tables.Publish("", nullptr, &kPlaceholderMac);
    EXPECT_EQ(p.published, (std::array<std::uint8_t, 4>{10, 1, 2, 4}));
    EXPECT_TRUE(p.bMacChanged);
    EXPECT_EQ(tables.BoundMac(), kPlaceholderMac);
}

TEST(TesterTablesBinding, TheQueryCarriesTheBoundTesterAndASetAddressNeedsAnAddress) {
    CTesterTables tables;
    // MAC first, then address. Both go into the query that is built next.
    tables.SetBoundTester({{2, 0, 0, 0, 0, 9}, {10, 1, 2, 3}});
    auto query = search::DecodeSearchRequest(tables.BuildQuery(7));
    ASSERT_TRUE(query);
    EXPECT_EQ(query->type, search::SEARCH_QUERY);
    EXPECT_EQ(query->mode, 7);
    EXPECT_EQ(FormatIp(query->address), "10.1.2.3");
    EXPECT_FALSE(tables.BuildSetAddress()) << "no new address yet";
    // Building a request also records it as the last one. With the same mode and the same bound
    // tester, a query built again has identical bytes.
    EXPECT_EQ(tables.LastSearchRequest(), tables.BuildQuery(7));
    // The target is held apart from the bound tester and has another MAC, so the checks below can
    // tell which of the two the request was built from.
    tables.SetAddressTarget(
        {{2, 0, 0, 0, 0, 8}, {10, 1, 2, 40}, {255, 255, 255, 0}, {10, 1, 2, 1}});
    // Building must succeed now that a target is set; value() throws on an empty result, which
    // would fail the test here.
    auto set = search::DecodeSearchRequest(tables.BuildSetAddress().value());
    ASSERT_TRUE(set);
    EXPECT_EQ(set->type, search::SEARCH_SET_ADDRESS);
    // Ends in 08, the target's MAC, and not in 09, the bound tester's: the request must name the
    // device that is to change.
    EXPECT_EQ(FormatMac(set->mac), "02:00:00:00:00:08");
    EXPECT_EQ(FormatIp(set->address), "10.1.2.40");
}

}  // namespace
