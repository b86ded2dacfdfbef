// Property: the device list's controller builds its rows from the engine's tables (testers, then
// the flagged default addresses), keeps the selection on its tester, and on OK, "Use the IP
// address" and Cancel binds, saves CONNECTDEVICE, tells the operator or closes as the choice
// demands; a typed name waits for its write and the rename writes it into the tester's record
// on the worker, telling in the list when it could not.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "DeliveryQueue.h"
#include "TestSupport.h"
#include "capture/CFakeCaptureSource.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "common/RunState.h"
#include "engine/CEngine.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "tester/TesterInfoRecord.h"
#include "tester_fake_tester.h"
#include "ui/CDeviceListController.h"

namespace {

using C = CDeviceListController;
using CClose = C::CClose;

// Lower case, because BoundMac() and the saved DeviceMAC are compared with these texts character
// by character.
constexpr char kMacA[] = "02:00:00:00:00:0a";
constexpr char kMacB[] = "02:00:00:00:00:0b";

// Keeps what the operator is told. The lock allows Tell to come from another thread while a test
// reads, and Texts returns a copy, so the caller holds no reference into the guarded vector.
class CRecordingNotice : public IOperatorNotice {
public:
    void Tell(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Texts.push_back(text);
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Texts;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Texts;
};

// No capture devices: the inventory's fallback never reaches the machine's own cards.
class CTestEngine : public CEngine {
public:
    CTestEngine() : CEngine(std::make_shared<CFakeCaptureSource>()) {}

protected:
    // Left empty so that binding an invented address starts no neighbour lookup on the real
    // network.
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

// Tests fill the engine's tables directly, call Refresh to turn them into rows, and only then
// select, edit or confirm. Results that arrive from the worker come through m_Queue and need
// RunUntil.
class DeviceListController : public testing::Test {
protected:
    void SetUp() override {
        EnsureConfigFile();
        m_Engine.m_AdapterInventory.SetAdapterConfig(m_pAdapters);
        m_Controller.SetDeliverer(m_Queue.Deliverer());
    }

    void AddTester(const std::string& ip, const std::string& mac, const std::string& name,
                   int status = 0) {
        // The serial number is derived from the name, so "Bay 1" gives "SN-Bay 1". Status 0 is a
        // tester that shows as idle and can be chosen; status 1 is one in use, which shows as
        // online and is refused by Ok and by the rename.
        auto rec = std::make_unique<CRelayDevice>();
        rec->m_strIP = ip;
        rec->m_strMac = mac;
        rec->m_strName = name;
        rec->m_strModel = "ZX-100";
        rec->m_strSN = "SN-" + name;
        rec->m_bAlive = 1;
        rec->m_nStatus = status;
        m_Engine.Tables().AddTester(*rec);
    }
    void FlagDefault(const std::string& address) {
        // The address is added before its flag is set, because the flag belongs to an existing
        // entry. Only a flagged entry becomes a row: clearing the flag makes the row go at the
        // next Refresh.
        m_Engine.Tables().AddDefaultAddress(address);
        m_Engine.Tables().SetDefaultFlagOf(address, 1);
    }
    void AddCard(const std::string& ip) {
        m_pAdapters->AddAdapter({"eth0 Ethernet adapter (e1000e)",
                                 "eth0",
                                 "52:54:00:12:34:56",
                                 {ip},
                                 {"255.255.255.0"},
                                 {ip.substr(0, ip.rfind('.')) + ".254"},
                                 false});
        // The inventory has to read the card in before index 0 can be selected.
        m_Engine.m_AdapterInventory.EnumerateAdapters();
        m_Engine.m_AdapterInventory.SelectAdapter(false, 0);
    }
    std::string Key(const char* key) { return ReadConfigValue(kSectionConnectDevice, key); }
    std::string BoundMac() { return FormatMac(m_Engine.Tables().BoundMac()); }

    // The temporary home comes first because m_AppHome uses its path, and the controller last
    // because it holds the engine, the run state and the notice declared above it.
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    CTestEngine m_Engine;
    CRunState m_RunState;
    CRecordingNotice m_Notice;
    testsupport::CDeliveryQueue m_Queue;
    C m_Controller{m_Engine, m_RunState, m_Notice};
};

// ---- rows and selection ----

TEST_F(DeviceListController, RowsShowTestersThenFlaggedDefaultAddresses) {
    AddTester("192.168.1.101", kMacA, "Bay 1", 1);
    AddTester("192.168.1.102", kMacB, "Bay 2");
    FlagDefault("192.168.1.133");
    m_Controller.Init();
    // Init leaves out the flagged address although it is already in the tables; the Refresh below
    // adds it as the third row.
    ASSERT_EQ(m_Controller.RowCount(), 2) << "the start shows the testers only";
    EXPECT_FALSE(m_Controller.RefreshFlag());

    m_Controller.Refresh();
    ASSERT_EQ(m_Controller.RowCount(), 3);
    EXPECT_EQ(m_Controller.TesterRows(), 2);
    // The cells follow the column order, beginning with a row number padded to two digits. The
    // default address continues the testers' numbering as "03" and has fixed texts where nothing
    // is known about it.
    const std::array<std::string, C::kColumnCount> first = {
        "01", "Bay 1", "192.168.1.101", "ZX-100", "SN-Bay 1", kMacA, C::kOnline, ""};
    EXPECT_EQ(m_Controller.Rows()[0].cells, first);
    EXPECT_EQ(m_Controller.CellText(1, C::kColumnStatus), C::kIdle);
    const std::array<std::string, C::kColumnCount> defaultRow = {
        "03", C::kNotUpgradedName, "192.168.1.133", "", "", C::kUnknownMac, C::kUnknown, ""};
    EXPECT_EQ(m_Controller.Rows()[2].cells, defaultRow);
    EXPECT_FALSE(m_Controller.Rows()[2].bTester);
    EXPECT_TRUE(m_Controller.RefreshFlag());
    // Button indexes start at 0, so the second tester has 1 after the first Refresh.
    EXPECT_EQ(m_Controller.Rows()[1].nButtonIndex, 1);
    m_Controller.Refresh();
    // The two tester rows took 0 and 1 in the first Refresh and 2 and 3 in this one, which leaves
    // the counter at 4. The default row takes no number.
    EXPECT_EQ(m_Controller.ButtonCounter(), 4) << "every build numbers its buttons anew";
}

TEST_F(DeviceListController, TheSelectionFollowsItsTesterAndIsDroppedWithIt) {
    AddTester("192.168.1.101", kMacA, "Bay 1");
    AddTester("192.168.1.102", kMacB, "Bay 2");
    FlagDefault("192.168.1.133");
    m_Controller.Refresh();
    m_Controller.Select(1, kMacB, "192.168.1.102");
    // Removing the first tester moves the selected one from row 1 to row 0, so a selection kept by
    // row number would now point at the default address.
    m_Engine.Tables().RemoveTester(m_Engine.Tables().CopyTesterTable().front().m_strMac);
    m_Controller.Refresh();
    EXPECT_EQ(m_Controller.SelectedRow(), 0);

    // Default rows share the same unknown MAC, so the MAC cannot tell them apart and the address
    // has to. The new tester is listed before the defaults and pushes this row from 1 to 2.
    m_Controller.Select(1, C::kUnknownMac, "192.168.1.133");
    AddTester("192.168.1.103", "02:00:00:00:00:0C", "Bay 3");
    m_Controller.Refresh();
    EXPECT_EQ(m_Controller.SelectedRow(), 2) << "a default address is followed by its address";

    // The loop walks a copy of the list, so changing flags in the table does not disturb it.
    for (const CDefaultEntry& entry : m_Engine.Tables().CopyDefaultList())
        m_Engine.Tables().SetDefaultFlagOf(entry.strAddress, 0);
    m_Controller.Refresh();
    // -1 stands for no selection, which is what remains once the followed row is gone.
    EXPECT_EQ(m_Controller.SelectedRow(), -1);
}

// ---- choosing ----

TEST_F(DeviceListController, OkOnATesterBindsItSavesTheChoiceAndCloses) {
    AddTester("192.168.1.101", kMacA, "Bay 1");
    m_Controller.Refresh();
    // Set beforehand, so the 0 checked below proves that Ok clears an earlier manual choice.
    m_RunState.m_nManualSelect.store(1);
    m_Controller.Select(0, kMacA, "192.168.1.101");
    EXPECT_EQ(m_Controller.Ok(), CClose::kAccept);
    EXPECT_EQ(m_RunState.GetConnectIP(), "192.168.1.101");
    EXPECT_EQ(BoundMac(), kMacA);
    EXPECT_EQ(m_RunState.m_nManualSelect.load(), 0);
    // Accepting also stops the refresh, in the engine's flag as well as in the controller's.
    EXPECT_EQ(m_Engine.m_bListRefresh.load(), 0);
    EXPECT_FALSE(m_Controller.RefreshFlag());
    EXPECT_EQ(Key("DeviceName"), "Bay 1");
    EXPECT_EQ(Key("DeviceIP"), "192.168.1.101");
    EXPECT_EQ(Key("DeviceModel"), "ZX-100");
    EXPECT_EQ(Key("DeviceSN"), "SN-Bay 1");
    EXPECT_EQ(Key("DeviceMAC"), kMacA);
    EXPECT_EQ(Key("DeviceOnline"), "1");
    EXPECT_TRUE(m_Notice.Texts().empty());
}

TEST_F(DeviceListController, OkOnADefaultAddressBindsItWithThePlaceholderMac) {
    FlagDefault("192.168.1.133 (no answer)");
    m_Controller.Refresh();
    m_Controller.Select(0, C::kUnknownMac, "192.168.1.133 (no answer)");
    EXPECT_EQ(m_Controller.Ok(), CClose::kAccept);
    EXPECT_EQ(m_RunState.GetConnectIP(), "192.168.1.133") << "the note after the address goes";
    // Two different MAC texts are in play: the row shows kUnknownMac, while the binding and the
    // saved key take kPlaceholderMac.
    EXPECT_EQ(BoundMac(), C::kPlaceholderMac);
    EXPECT_EQ(Key("DeviceName"), C::kNotUpgradedName);
    EXPECT_EQ(Key("DeviceMAC"), C::kPlaceholderMac);
}

// One row of the refusal table: the state of the list, the selected row, and how Ok must close the
// dialog and what it must say.
struct OkRefusal {
    const char* name;
    int testerStatus;  // of the one tester, -1 for an empty list
    int selected;
    CClose close;
    const char* message;  // told the operator, "" for none
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure instead of the raw bytes of the struct.
void PrintTo(const OkRefusal& c, std::ostream* os) {
    *os << c.name;
}

// Derives from the fixture, so its SetUp and helpers serve the parameterised cases too.
class DeviceListOkRefusal : public DeviceListController,
                            public testing::WithParamInterface<OkRefusal> {};

TEST_P(DeviceListOkRefusal, SaysWhyAndBindsNothing) {
    const OkRefusal& c = GetParam();
    // With -1 no tester is added, and the list stays empty.
    if (c.testerStatus >= 0)
        AddTester("192.168.1.101", kMacA, "Bay 1", c.testerStatus);
    m_Controller.Refresh();
    m_Controller.Select(c.selected, kMacA, "192.168.1.101");
    EXPECT_EQ(m_Controller.Ok(), c.close);
    const std::vector<std::string> told = m_Notice.Texts();
    // The first character decides: an empty message expects no notice at all, rather than one
    // notice with an empty text.
    EXPECT_EQ(told, *c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    // A refusal must leave both places untouched, the address in the run state and the saved
    // choice.
    EXPECT_EQ(m_RunState.GetConnectIP(), "");
    EXPECT_EQ(Key("DeviceIP"), "");
}

// An empty list hides the dialog silently, while the two cases with a tester keep it open and say
// why. The last argument turns the case name into the test name, where GoogleTest accepts only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListOkRefusal,
    testing::Values(OkRefusal{"nothing_selected", 0, -1, CClose::kStay, C::kSelectMessage},
                    OkRefusal{"tester_in_use", 1, 0, CClose::kStay, C::kInUseMessage},
                    OkRefusal{"empty_list", -1, -1, CClose::kHide, ""}),
    [](const testing::TestParamInfo<OkRefusal>& info) { return std::string(info.param.name); });

TEST_F(DeviceListController, ATypedAddressJoinsTheProbedAddressesOnceAndIsBound) {
    AddCard("192.168.1.7");
    const std::uint32_t typed = 192u << 24 | 168u << 16 | 1u << 8 | 77u;
    EXPECT_EQ(m_Controller.UseTypedAddress(typed), CClose::kAccept);
    // A typed address raises the manual choice that Ok on a row clears.
    EXPECT_EQ(m_RunState.m_nManualSelect.load(), 1);
    EXPECT_EQ(m_RunState.GetConnectIP(), "192.168.1.77");
    EXPECT_EQ(Key("DeviceIP"), "192.168.1.77");
    EXPECT_EQ(Key("DeviceMAC"), C::kPlaceholderMac);
    // The second use is accepted and binds again, but must not add a second entry to the default
    // list, hence the count of 1 below.
    EXPECT_EQ(m_Controller.UseTypedAddress(typed), CClose::kAccept);
    const std::vector<CDefaultEntry> defaults = m_Engine.Tables().CopyDefaultList();
    EXPECT_EQ(std::count_if(defaults.begin(), defaults.end(),
                            [](const CDefaultEntry& e) { return e.strAddress == "192.168.1.77"; }),
              1);
    EXPECT_EQ(m_Controller.UseTypedAddress(0), CClose::kStay) << "an empty box does nothing";
}

TEST_F(DeviceListController, ATypedAddressOfTheListIsRefused) {
    AddTester("192.168.1.101", kMacA, "Bay 1");
    // The helper fills only the table, so the test sets the engine's count to match its one
    // tester.
    m_Engine.m_nDeviceCount.store(1);
    m_Controller.Refresh();
    // The last part, 101, makes this the address of the tester already in row 0, which has to be
    // chosen from its row instead.
    EXPECT_EQ(m_Controller.UseTypedAddress(192u << 24 | 168u << 16 | 1u << 8 | 101u),
              CClose::kStay);
    EXPECT_EQ(m_Notice.Texts(), std::vector<std::string>{C::kListedAddressMessage});
    EXPECT_EQ(m_RunState.GetConnectIP(), "");
}

TEST_F(DeviceListController, CancelDropsPendingNamesAndTheManualChoice) {
    AddTester("192.168.1.101", kMacA, "Bay 1");
    m_Controller.Refresh();
    ASSERT_TRUE(m_Controller.BeginNameEdit(0, C::kColumnName));
    EXPECT_EQ(m_Controller.EndNameEdit("Bay 9"), 0);
    // Raised by hand, so the 0 below shows that Cancel resets it.
    m_RunState.m_nManualSelect.store(1);
    EXPECT_EQ(m_Controller.Cancel(), CClose::kReject);
    EXPECT_FALSE(m_Controller.Rows()[0].bNamePending);
    EXPECT_EQ(m_RunState.m_nManualSelect.load(), 0);
    EXPECT_EQ(m_Engine.m_bListRefresh.load(), 0);
}

// ---- name editing ----

TEST_F(DeviceListController, ATypedNameWaitsForItsWriteAndHoldsTheRefresh) {
    AddTester("192.168.1.101", kMacA, "A name longer than thirty characters!");
    FlagDefault("192.168.1.133");
    m_Controller.Refresh();
    // Starts at 1, so the 0 after BeginNameEdit shows that opening the editor stops the refresh,
    // which would otherwise rebuild the rows under the operator's typing.
    m_Engine.m_bListRefresh.store(1);
    EXPECT_FALSE(m_Controller.BeginNameEdit(1, C::kColumnName)) << "no name on a default row";
    EXPECT_FALSE(m_Controller.BeginNameEdit(0, C::kColumnIp));
    ASSERT_TRUE(m_Controller.BeginNameEdit(0, C::kColumnName));
    EXPECT_EQ(m_Engine.m_bListRefresh.load(), 0);
    // The editor offers the first 30 characters: the 37-character name is cut after "char".
    EXPECT_EQ(m_Controller.NameEditText(), "A name longer than thirty char");

    // 0 means the name was taken as pending, here for row 0; an edit that changes nothing returns
    // -1. The cell shows the new text at once, before anything is written to the tester.
    EXPECT_EQ(m_Controller.EndNameEdit("Bay 9"), 0);
    EXPECT_EQ(m_Controller.CellText(0, C::kColumnName), "Bay 9");
    EXPECT_EQ(m_Controller.PendingNames(), 1);
    EXPECT_EQ(m_Engine.m_bListRefresh.load(), 0) << "the pending name holds the refresh";
    ASSERT_TRUE(m_Controller.BeginNameEdit(0, C::kColumnName));
    EXPECT_EQ(m_Controller.EndNameEdit("Bay 10"), 0);
    EXPECT_EQ(m_Controller.PendingNames(), 1) << "one name per row";
    ASSERT_TRUE(m_Controller.BeginNameEdit(0, C::kColumnName));
    // The comparison is with the pending text in the cell, not with the tester's original name, so
    // typing "Bay 10" again counts as unchanged.
    EXPECT_EQ(m_Controller.EndNameEdit("Bay 10"), -1) << "an unchanged name is no new one";

    // The flag only holds back refreshes that heed it. A direct call rebuilds the rows from the
    // tables and loses the typed name.
    m_Controller.Refresh();
    EXPECT_EQ(m_Controller.PendingNames(), 0) << "the rebuild drops names not written";
}

// ---- renaming ----

faketester::Bytes RecordWithName(const std::string& name) {
    // Starts from a fresh record and sets only the name, then copies it into the byte container
    // the fake tester takes.
    inforecord::Record record = inforecord::NewRecord();
    PutTesterName(record, name);
    return faketester::Bytes(record.begin(), record.end());
}

TEST_F(DeviceListController, RenameWritesTheNameIntoTheTestersRecord) {
    faketester::CFakeTester tester;
    // A rename first reads the tester's record and then writes it back with the new name, so the
    // fake needs a record to hand out.
    tester.SetRecord(RecordWithName("Old"));
    AddCard("127.0.0.5");
    AddTester("127.0.0.1", kMacA, "Old");
    m_Controller.SetTesterPort(tester.Port());
    m_Controller.Refresh();
    ASSERT_TRUE(m_Controller.BeginNameEdit(0, C::kColumnName));
    m_Controller.EndNameEdit("NewName");

    std::vector<std::pair<int, bool>> done;
    m_Controller.PressRename(0,
                             [&](int index, bool written) { done.emplace_back(index, written); });
    // The row is marked in the same call, before the worker's result is delivered; the mark goes
    // once RunUntil has run that delivery.
    EXPECT_TRUE(m_Controller.Rows()[0].bWriting);
    ASSERT_TRUE(m_Queue.RunUntil([&] { return !done.empty(); }));
    // The callback carries the button's index rather than the row number, since the counter moves
    // on with every rebuild.
    EXPECT_EQ(done[0], std::make_pair(m_Controller.Rows()[0].nButtonIndex, true));
    EXPECT_FALSE(m_Controller.Rows()[0].bWriting);
    EXPECT_FALSE(m_Controller.Rows()[0].bNamePending);
    EXPECT_EQ(m_Controller.PendingNames(), 0);
    // With no name left pending, the refresh is released again.
    EXPECT_EQ(m_Engine.m_bListRefresh.load(), 1);
    EXPECT_EQ(m_Controller.RenameFailure(), "");

    // The fake may record a frame after the controller has been answered, so the frames are
    // awaited before they are looked at.
    tester.WaitFrames(2);  // the read, the write
    std::vector<faketester::Bytes> writes;
    // A frame starting with 0x34 is a write, and the record follows that first byte. The read
    // request is passed over by the same test.
    for (const faketester::Bytes& frame : tester.Frames())
        if (!frame.empty() && frame[0] == 0x34)
            writes.emplace_back(frame.begin() + 1, frame.end());
    ASSERT_EQ(writes.size(), 1u);
    inforecord::Record written{};
    std::copy(writes[0].begin(), writes[0].end(), written.begin());
    EXPECT_EQ(inforecord::DecodeControls(written).strName, "NewName");
}

TEST_F(DeviceListController, ARenameThatCannotReachItsTesterIsSaidInTheList) {
    AddCard("127.0.0.5");
    AddTester("127.0.0.1", kMacA, "Old");
    // Nothing listens on this port, so the connection fails and the worker reports the failure.
    m_Controller.SetTesterPort(faketester::UnusedLoopbackPort());
    m_Controller.Refresh();
    ASSERT_TRUE(m_Controller.BeginNameEdit(0, C::kColumnName));
    m_Controller.EndNameEdit("New");
    // Starts as true, so the false checked below can only come from the callback.
    bool written = true;
    bool finished = false;
    m_Controller.PressRename(0, [&](int, bool ok) {
        written = ok;
        finished = true;
    });
    ASSERT_TRUE(m_Queue.RunUntil([&] { return finished; }));
    EXPECT_FALSE(written);
    // Unlike a successful write, a failed one keeps the typed name, so the same button can be
    // pressed again without typing.
    EXPECT_TRUE(m_Controller.Rows()[0].bNamePending) << "the operator may press again";
    EXPECT_EQ(m_Controller.PendingNames(), 1);
    EXPECT_EQ(m_Controller.RenameFailure(), C::RenameFailedText("127.0.0.1"));
    EXPECT_EQ(C::RenameFailedText("127.0.0.1"),
              "Failed to write the name into the relay tester 127.0.0.1, please try again!");
}

TEST_F(DeviceListController, ARenameOfATesterInUseOrGoneStartsNoWrite) {
    AddTester("127.0.0.1", kMacA, "Old", 1);
    AddTester("127.0.0.2", kMacB, "Other");
    m_Controller.Refresh();
    // Editing is allowed on the tester in use as well; the refusal comes when the rename is
    // pressed.
    for (int row : {0, 1}) {
        ASSERT_TRUE(m_Controller.BeginNameEdit(row, C::kColumnName));
        m_Controller.EndNameEdit("New");
    }
    ASSERT_EQ(m_Controller.PendingNames(), 2);
    bool started = false;
    // The tester in use is refused with a notice and its typed name is dropped, which brings the
    // pending names from 2 to 1.
    m_Controller.PressRename(0, [&](int, bool) { started = true; });
    EXPECT_EQ(m_Notice.Texts(), std::vector<std::string>{C::kRenameOnlineMessage});
    EXPECT_FALSE(m_Controller.Rows()[0].bNamePending);
    EXPECT_EQ(m_Controller.PendingNames(), 1);

    // Without a Refresh the row is still there while its tester has left the table, which is the
    // state the next press has to notice.
    m_Engine.Tables().RemoveTester(m_Engine.Tables().CopyTesterTable().back().m_strMac);
    m_Controller.PressRename(1, [&](int, bool) { started = true; });
    // A tester that is gone is handled like a failed write: the name stays pending and the text
    // appears in the list, not as a notice.
    EXPECT_TRUE(m_Controller.Rows()[1].bNamePending);
    EXPECT_EQ(m_Controller.RenameFailure(), C::RenameFailedText("127.0.0.2"));
    // Covers both presses, since either callback would set the flag.
    EXPECT_FALSE(m_Queue.RunUntil([&] { return started; }, 200));
}

// ---- the PC change ----

TEST_F(DeviceListController, OnlyTheQuestionsOwnConfirmStartsThePcChange) {
    EXPECT_EQ(C::PcChangingMessage("10.1.1.8"),
              "Changing the PC IP address to 10.1.1.8, please wait...");
    EXPECT_EQ(C::PcChangedMessage("10.1.1.8"), "The PC IP address is now 10.1.1.8.");
    // The first call uses the right question and the confirming answer, yet must do nothing
    // because no change is pending. The second gives the same answer to a foreign message.
    bool called = false;
    m_Controller.OnMessageAnswered(C::kPcChangeQuestion, C::kConfirmAnswer,
                                   [&](int) { called = true; });
    m_Controller.OnMessageAnswered("another message", C::kConfirmAnswer,
                                   [&](int) { called = true; });
    EXPECT_FALSE(m_Queue.RunUntil([&] { return called; }, 200))
        << "no question was asked, so no answer changes anything";
    EXPECT_TRUE(m_Notice.Texts().empty());
    EXPECT_FALSE(m_Controller.HasPendingPcChange());
}

}  // namespace
