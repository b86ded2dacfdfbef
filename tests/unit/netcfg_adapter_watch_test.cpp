// The adapter watch's reading of the kernel's reports, from a recorded card's life, and the
// inventory kept between changes: read from the system again only when the watch or a change
// made through the inventory says something changed.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "netcfg/CAdapterInventory.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "netcfg/linux/CNetlinkAdapterWatch.h"

namespace {

using netcfg_linux::CAdapterEvent;
using Datagram = std::vector<std::uint8_t>;

// The recording: each step's name and the datagrams it caused.
std::vector<std::pair<std::string, std::vector<Datagram>>> LoadRecording() {
    // TOLVAR_SOURCE_DIR makes the path independent of the directory the tests run in. If the file
    // cannot be opened, the loop never runs and an empty list comes back; both callers assert on
    // the size of the list, so that ends as a failure and not as a silent pass.
    std::ifstream in(std::string(TOLVAR_SOURCE_DIR) + "/tests/unit/data/netlink_card_events.txt");
    std::vector<std::pair<std::string, std::vector<Datagram>>> steps;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // rfind with position 0 can match only at the start of the line, so this is a starts-with
        // test. "step remove" opens a new step named "remove"; words after the name are ignored.
        if (line.rfind("step ", 0) == 0) {
            std::istringstream words(line.substr(5));
            std::string name;
            words >> name;
            steps.push_back({name, {}});
            continue;
        }
        Datagram bytes;
        // Two hex digits make one byte, so "1400" becomes 0x14, 0x00. The bound i + 1 < size()
        // keeps substr on whole pairs and drops a single digit left at the end.
        for (std::size_t i = 0; i + 1 < line.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        // A datagram belongs to the latest step line above it. Bytes that come before the first
        // step are dropped, because back() on an empty vector is undefined.
        if (!steps.empty())
            steps.back().second.push_back(bytes);
    }
    return steps;
}

// Turns an event into one line of text, so that a whole step can be compared as a list of strings
// and a mismatch prints readably. Address and route events give only their interface index; the
// address or gateway itself is not part of the comparison.
std::string Text(const CAdapterEvent& e) {
    switch (e.kind) {
        case CAdapterEvent::EKind::Link:
            return "link " + std::to_string(e.nIndex) + " " + e.strName +
                   (e.bCarrier ? " carrier" : " no-carrier");
        case CAdapterEvent::EKind::LinkGone:
            return "link-gone " + std::to_string(e.nIndex) + " " + e.strName;
        case CAdapterEvent::EKind::Address:
            return "address " + std::to_string(e.nIndex);
        case CAdapterEvent::EKind::AddressGone:
            return "address-gone " + std::to_string(e.nIndex);
        case CAdapterEvent::EKind::Route:
            return "route " + std::to_string(e.nIndex);
        case CAdapterEvent::EKind::RouteGone:
            return "route-gone " + std::to_string(e.nIndex);
    }
    // Reached only by a kind the switch does not name. The switch has no default label, so a
    // compiler can still warn when a new kind is added and not handled here.
    return "?";
}

// Flattens the events of several datagrams into one list in arrival order. Datagram borders are
// lost on purpose of the comparison: a datagram that yields no event adds nothing, and one with
// several adds them in a row.
std::vector<std::string> Texts(const std::vector<Datagram>& datagrams) {
    std::vector<std::string> texts;
    for (const Datagram& d : datagrams)
        for (const CAdapterEvent& e : netcfg_linux::ParseAdapterEvents(d))
            texts.push_back(Text(e));
    return texts;
}

TEST(AdapterWatchEvents, ARecordedCardLifeReadsAsLinkCarrierAddressAndGatewayChanges) {
    // eth7 (index 3) is the card; eth8 (index 2) its cable's other end.
    const std::map<std::string, std::vector<std::string>> expected = {
        {"create", {"link 2 eth8 no-carrier", "link 3 eth7 no-carrier"}},
        {"peer_up", {"link 2 eth8 no-carrier"}},
        {"up", {"link 3 eth7 no-carrier", "link 3 eth7 carrier", "link 2 eth8 carrier"}},
        // The address's local, broadcast and subnet routes are not gateways.
        {"address", {"address 3"}},
        {"gateway", {"route 3"}},
        {"carrier_lost", {"link 2 eth8 no-carrier", "link 3 eth7 no-carrier"}},
        {"other_route", {}},
        {"remove",
         {"link 3 eth7 no-carrier", "address-gone 3", "link-gone 3 eth7", "link-gone 2 eth8"}},
    };
    // Steps are looked up by name because the map sorts its keys, while the recording keeps the
    // order in which things happened. The order inside one step's list does count.
    const auto steps = LoadRecording();
    ASSERT_EQ(steps.size(), expected.size());
    for (const auto& [name, datagrams] : steps) {
        SCOPED_TRACE(name);
        // at() below throws for an unknown name; this assertion stops first, with the step's name
        // in the trace.
        ASSERT_TRUE(expected.count(name));
        EXPECT_EQ(Texts(datagrams), expected.at(name));
    }
}

// The parser has to cope with several reports in one buffer and with a buffer that ends too early.
// What was whole before the damage must still be delivered, and the damaged rest must give
// nothing.
TEST(AdapterWatchEvents, BrokenDatagramsGiveOnlyTheWholeReportsInThem) {
    const auto steps = LoadRecording();
    ASSERT_FALSE(steps.empty());
    // "remove" holds one datagram per report; joined, then cut inside the last report.
    Datagram joined;
    // Uses the last step, so the recording has to end with "remove". Its four events are the ones
    // listed in the test above.
    for (const Datagram& d : steps.back().second)
        joined.insert(joined.end(), d.begin(), d.end());
    const std::size_t all = netcfg_linux::ParseAdapterEvents(joined).size();
    ASSERT_EQ(all, 4u);
    // The last 40 bytes belong to the last report, so only that one loses its end: 4 events become
    // 3. A larger cut could reach into the report before it and change the expected number.
    Datagram cut(joined.begin(), joined.end() - 40);
    EXPECT_EQ(netcfg_linux::ParseAdapterEvents(cut).size(), all - 1);
    // A header that claims more than the datagram holds, an empty one, and noise.
    Datagram claimsMore = steps.front().second.front();
    // The length field at the front keeps its recorded value while only 64 bytes remain, so the
    // report must be refused as a whole and not read past the buffer.
    claimsMore.resize(64);
    EXPECT_TRUE(netcfg_linux::ParseAdapterEvents(claimsMore).empty());
    EXPECT_TRUE(netcfg_linux::ParseAdapterEvents({}).empty());
    // A netlink header begins with a 32-bit length. Filled with 0xff it claims 4294967295 bytes,
    // far more than the 100 given.
    EXPECT_TRUE(netcfg_linux::ParseAdapterEvents(Datagram(100, 0xff)).empty());
}

// ---- the kept inventory ----

class CCountingConfig : public CFakeAdapterConfig {
public:
    // Counts the reads that reach the configuration, which is how the tests tell a kept result
    // from a fresh one. The hook runs after the count and before the fake's own listing, so
    // whatever it does falls in the middle of a read from the inventory's point of view.
    CAdapterResult ListAdapters(std::vector<CAdapterEntry>& adapters) override {
        ++m_nLists;
        if (m_WhileListing)
            m_WhileListing();
        return CFakeAdapterConfig::ListAdapters(adapters);
    }
    // Counts attempts, so a listing that failed would be counted as well.
    std::atomic<int> m_nLists{0};
    std::function<void()> m_WhileListing;
};

// A watch without a thread or a system behind it. The tests drive it by hand: Report() stands for
// a change seen by the system, Stop() for a watch that no longer works.
class CFakeWatch : public IAdapterChangeWatch {
public:
    // The callback is dropped, so the inventory can learn of a change here only by asking for
    // Generation().
    bool Start(std::function<void(int)>) override { return true; }
    void Stop() override { m_bWatching = false; }
    bool IsWatching() const override { return m_bWatching.load(); }
    std::uint64_t Generation() const override { return m_nGeneration.load(); }
    // Raises the number without saying what changed; the inventory has to read again to find out.
    void Report() { ++m_nGeneration; }
    std::atomic<bool> m_bWatching{true};
    // Only a difference between two readings carries meaning; the tests never compare with the
    // start value.
    std::atomic<std::uint64_t> m_nGeneration{7};
};

// Members are public because the case table in one test reaches them through a KeptInventory
// reference. From inside a class derived by TEST_F, protected members could not be used through a
// reference to the base.
class KeptInventory : public testing::Test {
public:
    void SetUp() override {
        std::filesystem::create_directories(m_Home.Path() / "cfg");
        m_nCard = m_pConfig->AddAdapter({"Intel(R) Ethernet",
                                         "eth0",
                                         "00:1B:21:0A:0B:0C",
                                         {"192.168.1.10"},
                                         {"255.255.255.0"},
                                         {"192.168.1.1"},
                                         false});
        // Neither adding the card nor attaching the watch reads the adapters, so each test starts
        // with Lists() at 0.
        m_Inventory.WatchChanges(&m_Watch);
    }
    int Lists() const { return m_pConfig->m_nLists.load(); }

    testsupport::TempDir m_Home;
    // Declaration order matters from here on: the home path is taken from m_Home, and m_Inventory
    // below is built from m_pConfig, so each must follow the member it uses.
    testsupport::ScopedAppHome m_AppHome{m_Home.Path().string() + "/"};
    std::shared_ptr<CCountingConfig> m_pConfig = std::make_shared<CCountingConfig>();
    // Built with no owner, so these tests run without an engine.
    CAdapterInventory m_Inventory{nullptr, m_pConfig};
    CFakeWatch m_Watch;
    std::int32_t m_nCard = 0;
};

TEST_F(KeptInventory, IsReadAgainOnlyAfterAReportedChangeOrOneMadeThroughIt) {
    ASSERT_EQ(m_Inventory.EnumerateAdapters(), CAdapterInventory::kAllRead);
    ASSERT_EQ(Lists(), 1);
    // RefreshIfChanged() answers 0 when it had no reason to read. The list count below proves that
    // it really did not ask the system, which the return value alone would not show.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(m_Inventory.RefreshIfChanged(), 0);
    EXPECT_EQ(Lists(), 1) << "nothing changed, nothing read";

    // The system reports a new address: read once, then kept again.
    m_pConfig->ChangeAdapter(m_nCard, [](CAdapterEntry& a) { a.addresses = {"10.0.0.5"}; });
    // The edit above goes straight to the fake, past the inventory. Only the raised generation, 7
    // to 8, makes the kept records old.
    m_Watch.Report();
    EXPECT_NE(m_Inventory.RefreshIfChanged(), 0);
    EXPECT_EQ(m_Inventory.RefreshIfChanged(), 0);
    EXPECT_EQ(Lists(), 2);
    EXPECT_EQ(m_Inventory.GetRecordCopy(0).addresses[0][0], 10);

    // A change made through the inventory's configuration: old at once, before any report.
    ASSERT_TRUE(m_Inventory.AdapterConfig()
                    ->SetStaticAddresses(m_nCard, {{"192.168.7.3", "255.255.255.0"}})
                    .Ok());
    // No Report() has been called since the last refresh, so the inventory must have noticed the
    // change by itself. Waiting for the watch would leave a gap in which the old address is still
    // shown.
    EXPECT_FALSE(m_Inventory.IsKeptCurrent());
    m_Inventory.RefreshIfChanged();
    // One read at the start, one after the report, one after the inventory's own change.
    EXPECT_EQ(Lists(), 3);
    EXPECT_EQ(m_Inventory.GetRecordCopy(0).addresses[0][2], 7);
}

// The report arrives after the read has begun and raises the generation from 7 to 8. Data gathered
// during that time may predate the change, so the result has to count as old.
TEST_F(KeptInventory, AReportWhileTheSystemIsReadLeavesTheResultOld) {
    m_pConfig->m_WhileListing = [this] {
        m_pConfig->m_WhileListing = nullptr;
        m_Watch.Report();
    };
    m_Inventory.EnumerateAdapters();
    // This holds only if the inventory remembers the generation from before the listing. Taken
    // afterwards, 8 would match 8 and a stale result would pass as current.
    EXPECT_FALSE(m_Inventory.IsKeptCurrent());
    m_Inventory.RefreshIfChanged();
    EXPECT_EQ(Lists(), 2);
    EXPECT_TRUE(m_Inventory.IsKeptCurrent());
}

// Keeping records is justified only while something watches for changes. Once that is lost, a
// refresh cannot know whether they still hold and has to read, even twice in a row.
TEST_F(KeptInventory, WithoutAWorkingWatchEveryRefreshReads) {
    struct SCase {
        const char* szName;
        std::function<void(KeptInventory&)> lose;
    };
    // The last case puts back the very same configuration object. That keeps Lists() counting, and
    // shows that the replacing itself ends the watch's authority, not a difference between the
    // objects.
    const SCase cases[] = {
        {"the watch stopped", [](KeptInventory& t) { t.m_Watch.Stop(); }},
        {"no watch given", [](KeptInventory& t) { t.m_Inventory.WatchChanges(nullptr); }},
        // The watch watched the system's adapters, not the configuration put in now.
        {"configuration replaced",
         [](KeptInventory& t) { t.m_Inventory.SetAdapterConfig(t.m_pConfig); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.szName);
        // Undoes what the case before did: the first stops the watch and the other two detach it
        // from the inventory.
        m_Watch.m_bWatching = true;
        m_Inventory.WatchChanges(&m_Watch);
        m_Inventory.EnumerateAdapters();
        // Without this check a case could pass merely because the records were already old before
        // anything was lost.
        ASSERT_TRUE(m_Inventory.IsKeptCurrent());
        c.lose(*this);
        const int before = Lists();
        m_Inventory.RefreshIfChanged();
        m_Inventory.RefreshIfChanged();
        // Two refreshes, two reads: the first read must not make the records current again for the
        // second.
        EXPECT_EQ(Lists(), before + 2);
    }
}

TEST_F(KeptInventory, TheChosenCardIsSavedOnceWhileNothingChanges) {
    // Passing true makes the selection read the adapters first. It is the one read that the check
    // of Lists() further down counts.
    m_Inventory.SelectAdapter(true, 0);
    const std::string path = GetConfigFilePath();
    // Opens the file anew on each call, so it sees what is on disk and not a value kept in memory.
    auto saved = [&] { return CIniFile(path).ReadString(kSectionNetCard, "NetCardIP", ""); };
    EXPECT_EQ(saved(), "192.168.1.10");

    const std::uint64_t writes = ConfigWriteCount();
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(m_Inventory.ReselectChosenAdapter(), 0);
    EXPECT_EQ(ConfigWriteCount(), writes) << "the same keys again are not written";
    EXPECT_EQ(Lists(), 1);

    // Someone wrote to the file since: the keys are written again, once.
    WriteConfigValue(kSectionNetCard, "NetCardIP", "1.2.3.4");
    // The adapters have not changed here, so it is the altered file alone that must trigger the
    // writing.
    m_Inventory.ReselectChosenAdapter();
    EXPECT_EQ(saved(), "192.168.1.10");
    // Counted only after the repair, so that the foreign write and the repair itself do not
    // disturb the comparison. The next call must leave the count alone.
    const std::uint64_t afterRewrite = ConfigWriteCount();
    m_Inventory.ReselectChosenAdapter();
    EXPECT_EQ(ConfigWriteCount(), afterRewrite);

    // The card's address changed: the new one is saved.
    m_pConfig->ChangeAdapter(m_nCard, [](CAdapterEntry& a) { a.addresses = {"192.168.1.77"}; });
    // Here the file is untouched but the record is new, the opposite of the case above; either one
    // has to lead to a write.
    m_Watch.Report();
    m_Inventory.ReselectChosenAdapter();
    EXPECT_EQ(saved(), "192.168.1.77");
}

}  // namespace
