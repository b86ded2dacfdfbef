// The device list shows the engine's testers and flagged default addresses, keeps the operator's
// selection across refreshes, and its OK, "Use the IP address" and Cancel bind, save, move or
// refuse exactly as the operator's choice asks.
#include "device_list_fixture.h"

#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cmath>

namespace {

using devicelist::DeviceListTest;
using devicelist::TesterEntry;

// The 02 first byte marks a locally administered address, so neither can belong to a real network
// card. The text is lower case with colons because the tests compare it directly with FormatMac's
// result, the saved keys and the list cells.
constexpr char kMacA[] = "02:00:00:00:00:0a";
constexpr char kMacB[] = "02:00:00:00:00:0b";

std::string IpText(const search::Ip& ip) {
    return FormatIp(ip);
}

// What the operator sees of the columns: none cuts its heading or a cell (in the list's own
// font and style), the rename button fits its cell, and the list has no empty strip on the
// right: whatever the columns leave goes to "Online status".
class DeviceListColumns : public DeviceListTest {
protected:
    // Measures with the list's own font and style, so the limits follow whatever theme the tests
    // run under. Call it after a refresh or resize has been laid out, since it reads the current
    // widths. EXPECT lets one call report each cut text. On an empty list the headings alone are
    // checked.
    void ExpectNothingCut() {
        // Text is laid out in fractions of a pixel and cut when it does not fit whole.
        const QFontMetricsF fm(List().font());
        // Rounding up matters because column widths are whole pixels: a text 40.2 wide needs 41,
        // and truncating to 40 would let a cut text pass.
        auto advance = [&](const QString& text) {
            return static_cast<int>(std::ceil(fm.horizontalAdvance(text)));
        };
        const QStyle* style = List().style();
        // Headings and cells are padded by different style metrics, so each gets its own margin,
        // counted twice below for the left and right sides.
        const int headerMargin = style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &List());
        // Item views draw a cell's text inside the focus frame margin and one pixel more.
        const int textMargin =
            style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &List()) + 1;
        for (int c = 0; c < List().columnCount(); ++c) {
            const QString heading = List().horizontalHeaderItem(c)->text();
            EXPECT_LE(advance(heading) + 2 * headerMargin, List().columnWidth(c))
                << "heading " << heading.toStdString();
            for (int r = 0; r < List().rowCount(); ++r) {
                const QString text = Cell(r, c);
                EXPECT_LE(advance(text) + 2 * textMargin, List().CellRect(r, c).width())
                    << "row " << r << " column " << c << " " << text.toStdString();
            }
        }
        // A rename button stays hidden until a name is edited, but sizeHint() is valid for a
        // hidden widget, so the column can be checked before the button is ever shown.
        for (const CDGButton* button : m_pDialog->RenameButtons())
            EXPECT_LE(button->sizeHint().width(),
                      List().CellRect(button->Row(), CEditListCtrl::kColumnButton).width());
    }
    // Compared with the viewport width this tells how the list is filled: equal means no strip on
    // the right, greater means the list has to scroll sideways.
    int ColumnsWidth() {
        int sum = 0;
        for (int c = 0; c < List().columnCount(); ++c)
            sum += List().columnWidth(c);
        return sum;
    }
};

// The steps build on each other: the name and status widths taken after the first three rows are
// the baseline for the wider dialog, the longer name and its removal. Reordering them would
// invalidate those comparisons.
TEST_F(DeviceListColumns, ColumnsFitTheirHeadingsAndCellsAndTheLastTextColumnTakesTheRest) {
    ShowList();
    ExpectNothingCut();
    EXPECT_EQ(ColumnsWidth(), List().viewport()->width()) << "an empty list";

    AddTester({"192.168.100.101", kMacA, "Bay 1 north", 1, "255.255.255.0", "TVX-200", "SN-0001"});
    AddTester({"192.168.100.102", kMacB, "Bay 2", 0, "255.255.255.0", "TVX-300", "SN-0002"});
    FlagDefault("192.168.100.133");
    m_pDialog->RefreshList(false);
    ExpectNothingCut();
    EXPECT_EQ(ColumnsWidth(), List().viewport()->width());

    // A wider dialog: the other columns keep their widths, the last text column grows.
    const int status = List().columnWidth(CEditListCtrl::kColumnStatus);
    const int name = List().columnWidth(CEditListCtrl::kColumnName);
    m_pDialog->resize(m_pDialog->width() + 300, m_pDialog->height());
    // The new layout may arrive only after events are processed, so the test waits until the
    // columns fill the viewport again. It is an ASSERT because the comparisons below would
    // otherwise read the old widths.
    ASSERT_TRUE(devicelist::WaitFor([&] { return ColumnsWidth() == List().viewport()->width(); }));
    // The whole 300 pixels must land in this column; if another column took a share, the sum would
    // still fit the viewport but this check would fail.
    EXPECT_EQ(List().columnWidth(CEditListCtrl::kColumnStatus), status + 300);
    EXPECT_EQ(List().columnWidth(CEditListCtrl::kColumnName), name);

    // A longer name widens its column; when it leaves, the column narrows again.
    constexpr char kMacC[] = "02:00:00:00:00:0c";
    AddTester({"192.168.100.103", kMacC, "Bay 3 north, by the east window"});
    m_pDialog->RefreshList(false);
    ExpectNothingCut();
    EXPECT_GT(List().columnWidth(CEditListCtrl::kColumnName), name);
    EXPECT_EQ(ColumnsWidth(), List().viewport()->width());
    RemoveTester(kMacC);
    m_pDialog->RefreshList(false);
    // Exact equality shows that a width is worked out from the rows present at each refresh, not
    // kept at the widest value seen so far.
    EXPECT_EQ(List().columnWidth(CEditListCtrl::kColumnName), name);
    EXPECT_EQ(ColumnsWidth(), List().viewport()->width());

    // More than the list has room for: the columns keep what they need (the list scrolls).
    m_pDialog->resize(500, m_pDialog->height());
    // Waiting for the sum to equal the viewport would not end here, because the columns are meant
    // to be wider than it, so pending events are simply processed once.
    QApplication::processEvents();
    ExpectNothingCut();
    EXPECT_GT(ColumnsWidth(), List().viewport()->width());
}

TEST_F(DeviceListTest, ColumnsCarryTheirHeadings) {
    const char* headings[] = {"No.",       "Identifiable name", "IP Address",    "Tester model",
                              "Tester SN", "MAC Address",       "Online status", ""};
    // ASSERT guards the loop below: with fewer columns horizontalHeaderItem() could return null
    // and the test would crash instead of failing.
    ASSERT_EQ(List().columnCount(), 8);
    for (int c = 0; c < 8; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(List().horizontalHeaderItem(c)->text(), headings[c]);
    }
    EXPECT_EQ(m_pDialog->windowTitle(), "Device list");
    EXPECT_EQ(List().selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(List().selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(List().isSortingEnabled());
    EXPECT_TRUE(List().showGrid());
    EXPECT_FALSE(m_pDialog->NameEdit()->isVisible());
    EXPECT_FALSE(m_pDialog->Control(1069)->isEnabled());
    // The other tests reach widgets by these numbers: 1 is the confirm button, 2 is Cancel, 1051
    // the list, 1062 the button for a typed address and 1065 the address box. Renumbering a
    // control breaks them.
    for (int id : {1, 2, 1036, 1051, 1062, 1065, 1069, 1078})
        EXPECT_NE(m_pDialog->Control(id), nullptr) << id;
    EXPECT_EQ(static_cast<QPushButton*>(m_pDialog->Control(1062))->text(), "Use the IP address");
}

TEST_F(DeviceListTest, InitialisationListsTheTestersOnly) {
    AddTester({"192.168.1.101", kMacA, "Bay 1"});
    FlagDefault("192.168.1.133");
    // A second dialog is built because the fixture's own one existed before this test filled the
    // tables. What is checked is the list as the constructor leaves it, without ShowList or
    // RefreshList, which is why the flagged address has no row yet.
    CRelayListDlg dialog(*m_pEngine, m_pEngine->RunState(), m_View);
    EXPECT_EQ(dialog.List()->rowCount(), 1);
    EXPECT_EQ(dialog.List()->CellText(0, 1), "Bay 1");
    EXPECT_TRUE(dialog.RenameButtons().empty());
    EXPECT_EQ(dialog.SelectedRow(), -1);
    // Building the dialog does not start its refreshing; the flag is set once the list has been
    // shown, as the next test checks.
    EXPECT_FALSE(dialog.RefreshFlag());
}

TEST_F(DeviceListTest, RowsShowTestersThenFlaggedDefaultAddresses) {
    AddTester({"192.168.1.101", kMacA, "Bay 1", 1, "255.255.255.0", "ZX-100", "SN-1"});
    AddTester({"192.168.1.102", kMacB, "Bay 2", 0, "255.255.255.0", "ZX-200", "SN-2"});
    m_pEngine->LoadDefaultAddressList();  // the two factory addresses, not flagged
    FlagDefault("192.168.1.153");
    ShowList();

    // Three rows come from two testers and one flagged address; addresses that are loaded but not
    // flagged get no row. The ASSERT also keeps the loops below inside the table.
    ASSERT_EQ(List().rowCount(), 3);
    const std::vector<std::vector<QString>> expected = {
        {"01", "Bay 1", "192.168.1.101", "ZX-100", "SN-1", kMacA, "Online", ""},
        {"02", "Bay 2", "192.168.1.102", "ZX-200", "SN-2", kMacB, "Equipment idle", ""},
        {"03", "Not upgrade tester", "192.168.1.153", "", "", "Unknown MAC address", "Unknown", ""},
    };
    // Row numbers are two-digit text counted from 01 and run on from the testers into the default
    // addresses. A tester's status 1 reads "Online" and 0 reads "Equipment idle", while a default
    // address has fixed texts for its name, MAC and status and nothing for model or serial number.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(Cell(r, c), expected[r][c]) << "row " << r << " column " << c;

    // One hidden rename button per tester row, ids counting up from 61500.
    ASSERT_EQ(m_pDialog->RenameButtons().size(), 2u);
    // Here the ids are 61500 and 61501. The third row is a default address and has no button, so
    // the loop stops at the two testers.
    for (int r = 0; r < 2; ++r) {
        const CDGButton* button = m_pDialog->RenameButtonAt(r);
        EXPECT_EQ(button->Row(), r);
        EXPECT_EQ(button->Column(), 7);
        EXPECT_EQ(button->ControlId(), 61500 + r);
        EXPECT_EQ(button->ShowFlag(), 0);
        EXPECT_FALSE(button->isVisible());
        EXPECT_EQ(button->text(), "Set the tester’s name");
    }
    EXPECT_TRUE(m_pDialog->isVisible());
    EXPECT_EQ(m_pDialog->pos(), QPoint(300, 300));
    EXPECT_TRUE(m_pDialog->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(m_pDialog->RefreshFlag());

    // The next rebuild makes new buttons: the counter keeps growing.
    m_pDialog->RefreshList(false);
    // Two builds of two buttons make 4, so row 0 now has 61500 + 2 = 61502. An id remembered from
    // before a refresh therefore does not name the same row's button afterwards.
    EXPECT_EQ(m_pDialog->ButtonCounter(), 4);
    EXPECT_EQ(m_pDialog->RenameButtonAt(0)->ControlId(), 61502);
}

TEST_F(DeviceListTest, RebuildFollowsTheTablesInPlace) {
    AddTester({"192.168.1.101", kMacA, "Bay 1"});
    ShowList();
    AddTester({"192.168.1.102", kMacB, "Bay 2"});
    m_pDialog->RefreshList(false);
    ASSERT_EQ(List().rowCount(), 2);
    RemoveTester(kMacA);
    // With kMacA removed the front record is kMacB's, and its own MAC is handed back as the key.
    // The callback alters name and status but not the MAC, so the row can still be recognised
    // after the refresh.
    m_pEngine->Tables().ChangeTester(m_pEngine->Tables().CopyTesterTable().front().m_strMac,
                                     [](CRelayDevice& record) {
                                         record.m_strName = "Renamed";
                                         record.m_nStatus = 1;
                                     });
    m_pDialog->RefreshList(false);
    ASSERT_EQ(List().rowCount(), 1);
    // This tester was number 02 before the removal; numbers follow the row's position, not the
    // tester.
    EXPECT_EQ(Cell(0, 0), "01");
    EXPECT_EQ(Cell(0, 1), "Renamed");
    EXPECT_EQ(Cell(0, 5), kMacB);
    EXPECT_EQ(Cell(0, 6), "Online");
    EXPECT_EQ(m_pDialog->RenameButtons().size(), 1u);
}

// The dialog remembers the selection as a MAC and an address and looks up the row again after each
// refresh. A kept row index would slide to a neighbour whenever a row above came or went.
TEST_F(DeviceListTest, SelectionFollowsItsTesterOrAddressAcrossRefreshes) {
    AddTester({"192.168.1.101", kMacA});
    AddTester({"192.168.1.102", kMacB});
    FlagDefault("192.168.1.133");
    ShowList();

    ClickRow(1);
    EXPECT_EQ(m_pDialog->SelectedRow(), 1);
    EXPECT_EQ(m_pDialog->SelectedMac(), kMacB);
    EXPECT_EQ(m_pDialog->SelectedIp(), "192.168.1.102");
    // The first tester leaves: the selection moves up with its tester.
    RemoveTester(kMacA);
    m_pDialog->RefreshList(false);
    EXPECT_EQ(m_pDialog->SelectedRow(), 0);
    // The stored index and the view's highlight are separate state, so both are checked; otherwise
    // the operator could see one row marked while OK acts on another.
    EXPECT_TRUE(List().selectionModel()->isRowSelected(0, {}));

    ClickRow(1);  // the default-address row
    // Default-address rows share this text in place of a MAC, so it cannot tell them apart; the
    // address has to identify such a row.
    EXPECT_EQ(m_pDialog->SelectedMac(), "Unknown MAC address");
    // The new tester is placed after kMacB but before the default addresses, which pushes the
    // selected row from 1 to 2.
    AddTester({"192.168.1.103", kMacA});
    m_pDialog->RefreshList(false);
    EXPECT_EQ(m_pDialog->SelectedRow(), 2);
    EXPECT_EQ(Cell(2, 2), "192.168.1.133");

    // The selected tester's row goes: no other row takes its place.
    ClickRow(0);
    RemoveTester(kMacB);
    // Row 0 is still occupied after this refresh, by kMacA's tester, so a selection kept by index
    // would silently pass to it. The expected result is -1 and no highlight.
    m_pDialog->RefreshList(false);
    EXPECT_EQ(m_pDialog->SelectedRow(), -1);
    EXPECT_TRUE(List().selectionModel()->selectedRows().isEmpty());
}

TEST_F(DeviceListTest, ClickBelowTheLastRowClearsTheSelection) {
    AddTester({"192.168.1.101", kMacA});
    ShowList();
    m_pDialog->resize(813, 400);
    ClickRow(0);
    ASSERT_EQ(m_pDialog->SelectedRow(), 0);
    const QRect last = List().CellRect(0, 0);
    // The point is 20 pixels under the only row but still within a column, so it hits the list and
    // no cell. The taller dialog set above leaves room for it.
    SendMouse(QEvent::MouseButtonPress, QPoint(last.center().x(), last.bottom() + 20));
    EXPECT_EQ(m_pDialog->SelectedRow(), -1);
    // The remembered MAC and address must go together with the index, or the next refresh could
    // find the row by them and select it again.
    EXPECT_EQ(m_pDialog->SelectedMac(), "");
    EXPECT_EQ(m_pDialog->SelectedIp(), "");
}

// ---- OK ----

TEST_F(DeviceListTest, OkOnATesterInTheSubnetBindsItAndWritesTheSixKeys) {
    AddCard("192.168.1.5");
    AddTester({"192.168.1.101", kMacA, "Bay 1", 0, "255.255.255.0", "ZX-100", "SN-1"});
    // Set to 1 beforehand so that the check for 0 further down proves OK clears it; it marks a
    // choice made by typed address.
    m_pEngine->RunState().m_nManualSelect.store(1);
    ShowList();
    ClickRow(0);
    m_pDialog->OnOK();

    EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), kMacA);
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.101");
    EXPECT_EQ(FormatIp(m_pEngine->Tables().BoundTester().ip), "192.168.1.101");
    EXPECT_EQ(LastRequest().type, search::SEARCH_QUERY) << "no set-address for a reachable tester";
    EXPECT_EQ(Key("DeviceName"), "Bay 1");
    EXPECT_EQ(Key("DeviceIP"), "192.168.1.101");
    EXPECT_EQ(Key("DeviceModel"), "ZX-100");
    EXPECT_EQ(Key("DeviceSN"), "SN-1");
    EXPECT_EQ(Key("DeviceMAC"), kMacA);
    // The tester's status in the table is 0 here, so the "1" comes from the act of binding, not
    // from the row.
    EXPECT_EQ(Key("DeviceOnline"), "1");
    // Checked with ASSERT because calling back() on an empty vector is undefined behaviour.
    ASSERT_FALSE(m_View.WordCenter().empty());
    EXPECT_EQ(m_View.WordCenter().back(), 0);
    EXPECT_EQ(m_pEngine->RunState().m_nManualSelect.load(), 0);
    // Closing the list takes three things together: the window is hidden, the dialog's own refresh
    // flag drops and the engine's list-refresh flag returns to 0.
    EXPECT_FALSE(m_pDialog->isVisible());
    EXPECT_FALSE(m_pDialog->RefreshFlag());
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
    EXPECT_TRUE(m_View.Messages().empty());
}

// A tester is moved when this PC is the sole one searching and the test program is idle. Each case
// after the first changes one of these two conditions, so a failure points at the condition
// concerned.
struct MoveCase {
    const char* name;
    int programs;  // other PCs searching, this one included
    bool working;  // the test program works with the bound tester
    bool moved;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MoveCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

// TEST_P needs the parameter interface as well as the fixture, hence a class of its own;
// GetParam() supplies the case.
class DeviceListMove : public DeviceListTest, public testing::WithParamInterface<MoveCase> {};

TEST_P(DeviceListMove, OkOnATesterInAnotherSubnetMovesItUnlessSomeoneElseIsBusy) {
    const MoveCase& c = GetParam();
    AddCard("192.168.1.5", "255.255.255.0", "192.168.1.1");
    for (int host : {2, 3, 4})
        SeeHost(host);
    AddTester({"192.168.2.10", kMacA, "Far"});
    for (int i = 0; i < c.programs; ++i)
        m_pEngine->Tables().AddOtherPc(COtherPc{});
    m_View.m_bWorking = c.working;
    ShowList();
    ClickRow(0);
    m_pDialog->OnOK();

    const search::SearchRequest request = LastRequest();
    if (c.moved) {
        EXPECT_EQ(request.type, search::SEARCH_SET_ADDRESS);
        EXPECT_EQ(FormatMac(request.mac), kMacA);
        EXPECT_EQ(IpText(request.address), "192.168.1.6");
        EXPECT_EQ(IpText(request.mask), "255.255.255.0");
        EXPECT_EQ(IpText(request.gateway), "192.168.1.1");
        // The engine goes on with the new address at once, while the saved DeviceIP checked below
        // stays 192.168.2.10. Code that reads both must expect them to differ after a move.
        EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.6");
    } else {
        // Without a move the tester is still bound, at its old address in the other subnet, and no
        // set-address request has been sent.
        EXPECT_EQ(request.type, search::SEARCH_QUERY);
        EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.2.10");
    }
    // The choice is saved either way, with the address the tester had.
    EXPECT_EQ(Key("DeviceIP"), "192.168.2.10");
    EXPECT_EQ(Key("DeviceMAC"), kMacA);
    EXPECT_FALSE(m_pDialog->isVisible());
}

// The last argument turns each case's name into part of the test name, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DeviceListMove,
                         testing::Values(MoveCase{"Alone", 1, false, true},
                                         MoveCase{"AnotherPcSearches", 2, false, false},
                                         MoveCase{"TestProgramWorks", 1, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceListTest, OkOnATesterInUseIsRefusedAndLeavesEverythingAsItWas) {
    AddCard("192.168.1.5");
    AddTester({"192.168.1.101", kMacA, "Busy", 1});
    ShowList();
    ClickRow(0);
    m_pDialog->OnOK();
    EXPECT_EQ(m_View.Messages(),
              std::vector<std::string>{
                  "The relay tester selected is online, please choose other available relay "
                  "tester!"});
    EXPECT_TRUE(m_pDialog->isVisible());
    // The dialog stays open but its refresh flag is already down, so a refusal does not put the
    // flag back.
    EXPECT_FALSE(m_pDialog->RefreshFlag());
    // Key gives "" for a key that was not written, which is how these tests see that nothing was
    // saved.
    EXPECT_EQ(Key("DeviceMAC"), "");
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "");
    EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), "00:00:00:00:00:00");
    EXPECT_TRUE(m_View.WordCenter().empty());
}

TEST_F(DeviceListTest, OkWithoutASelectionAsksForOneWhileRowsExist) {
    AddTester({"192.168.1.101", kMacA});
    ShowList();
    m_pDialog->OnOK();
    EXPECT_EQ(m_View.Messages(),
              std::vector<std::string>{"Please select the object relay tester!"});
    EXPECT_TRUE(m_pDialog->isVisible());
    EXPECT_FALSE(m_pDialog->RefreshFlag());
    EXPECT_EQ(Key("DeviceMAC"), "");
}

TEST_F(DeviceListTest, OkOnAnEmptyListOnlyHidesIt) {
    // Whether the list counts as empty depends on its rows, not on the default table: both factory
    // addresses are loaded here, yet there is no row, so OK asks for no selection.
    m_pEngine->LoadDefaultAddressList();  // listed, but no default address answers
    ShowList();
    m_pDialog->OnOK();
    EXPECT_TRUE(m_View.Messages().empty());
    EXPECT_FALSE(m_pDialog->isVisible());
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
}

TEST_F(DeviceListTest, OkOnADefaultAddressBindsItWithThePlaceholder) {
    AddCard("192.168.100.5");
    FlagDefault("192.168.100.200");
    ShowList();
    ClickRow(0);
    m_pDialog->OnOK();
    EXPECT_EQ(Key("DeviceIP"), "192.168.100.200");
    EXPECT_EQ(Key("DeviceName"), "Not upgrade tester");
    // The row shows the text "Unknown MAC address", but what is saved and bound is this fixed
    // placeholder, so the key always holds something in MAC form after a bind.
    EXPECT_EQ(Key("DeviceMAC"), "11:11:11:11:11:85");
    EXPECT_EQ(Key("DeviceOnline"), "1");
    EXPECT_EQ(Key("DeviceModel"), "");
    EXPECT_EQ(Key("DeviceSN"), "");
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.100.200");
    EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), "11:11:11:11:11:85");
    EXPECT_EQ(LastRequest().type, search::SEARCH_QUERY);
    EXPECT_FALSE(m_pDialog->isVisible());
}

TEST_F(DeviceListTest, OkOnATesterThatLeftTheTableChangesNoBinding) {
    AddCard("192.168.1.5");
    AddTester({"192.168.1.101", kMacA});
    AddTester({"192.168.1.102", kMacB});
    ShowList();
    ClickRow(0);
    RemoveTester(kMacA);  // the row still shows it; the table's first record is another tester
    m_pDialog->OnOK();
    // OK looks the tester up by the MAC remembered at the click. Going by row index would have
    // bound kMacB's tester, which has moved into the first place.
    EXPECT_EQ(Key("DeviceMAC"), "");
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "");
    EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), "00:00:00:00:00:00");
    // The dialog still closes as after a successful OK, including the final 0 sent to the view;
    // what is skipped is the binding and the saving.
    ASSERT_FALSE(m_View.WordCenter().empty());
    EXPECT_EQ(m_View.WordCenter().back(), 0);
    EXPECT_FALSE(m_pDialog->isVisible());
}

// ---- Enter ----

// Enter with a tester highlighted and an address typed: only the list's own Enter (or a press on
// "Confirm") chooses the tester; in the address box Enter uses the typed address, on a button it
// presses that button.
struct EnterCase {
    const char* name;
    int focus;  // control id
    const char* typed;
    const char* deviceIp;  // "" when nothing was saved
    const char* message;   // "" for none
    bool visible;
    // The default lets most cases leave the key out; only the keypad cases name it.
    int key = Qt::Key_Return;  // Qt::Key_Enter: the keypad's
};

void PrintTo(const EnterCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceListEnter : public DeviceListTest, public testing::WithParamInterface<EnterCase> {};

TEST_P(DeviceListEnter, EnterActsForTheControlThatHasTheFocus) {
    const EnterCase& c = GetParam();
    AddCard("192.168.1.5");
    AddTester({"192.168.1.101", kMacA, "Bay 1"});
    // The engine's count is set by hand to match the one tester added. The tests that may type an
    // address already listed do this.
    m_pEngine->m_nDeviceCount.store(1);
    ShowList();
    ClickRow(0);
    m_pDialog->AddressBox()->setText(c.typed);
    QWidget* focus = m_pDialog->Control(c.focus);
    ASSERT_NE(focus, nullptr);
    // Focus is given last, after the row is clicked and the text set, so that neither of those
    // steps decides where Enter goes.
    focus->setFocus(Qt::TabFocusReason);
    // focusWidget() names the dialog's focus child even if the window is not active, as can happen
    // on a test display, where hasFocus() would be false.
    ASSERT_EQ(m_pDialog->focusWidget(), focus);
    // Qt reports the keypad's Enter with its own key code and the keypad modifier, so both are
    // reproduced. sendEvent delivers synchronously, and a key the control ignores goes on to its
    // parent, so the dialog's own handling is exercised too.
    QKeyEvent press(QEvent::KeyPress, c.key,
                    c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
    EXPECT_EQ(Key("DeviceIP"), c.deviceIp);
    // The saved MAC tells which choice was taken: the tester's own for the highlighted row, the
    // placeholder for the typed text. When nothing should be saved neither branch runs and the
    // empty DeviceIP above is the whole check.
    if (std::string(c.deviceIp) == "192.168.1.101") {
        EXPECT_EQ(Key("DeviceMAC"), kMacA);
    } else if (*c.deviceIp) {
        EXPECT_EQ(Key("DeviceMAC"), "11:11:11:11:11:85") << "the typed address, not the tester";
    }
    if (*c.message)
        EXPECT_EQ(m_View.Messages(), std::vector<std::string>{c.message});
    else
        EXPECT_TRUE(m_View.Messages().empty());
    EXPECT_EQ(m_pDialog->isVisible(), c.visible);
}

// With .101 highlighted and .150 typed the two choices give different results: Enter in the list
// must save .101 and in the address box .150. The refused and the empty address leave the dialog
// open with nothing saved.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListEnter,
    testing::Values(EnterCase{"InTheList", 1051, "192.168.1.150", "192.168.1.101", "", false},
                    EnterCase{"InTheAddressBox", 1065, "192.168.1.150", "192.168.1.150", "", false},
                    EnterCase{"KeypadEnterInTheAddressBox", 1065, "192.168.1.150", "192.168.1.150",
                              "", false, Qt::Key_Enter},
                    EnterCase{"KeypadEnterInTheList", 1051, "192.168.1.150", "192.168.1.101", "",
                              false, Qt::Key_Enter},
                    EnterCase{"InTheAddressBoxWithAListedAddress", 1065, "192.168.1.101", "",
                              CRelayListDlg::kListedAddressMessage, true},
                    EnterCase{"InAnEmptyAddressBox", 1065, "", "", "", true},
                    EnterCase{"OnUseTheIpAddress", 1062, "192.168.1.150", "192.168.1.150", "",
                              false},
                    EnterCase{"OnCancel", 2, "192.168.1.150", "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceListTest, ConfirmPressedWhileTheAddressBoxHasTheFocusChoosesTheTester) {
    AddCard("192.168.1.5");
    AddTester({"192.168.1.101", kMacA, "Bay 1"});
    ShowList();
    ClickRow(0);
    m_pDialog->AddressBox()->setText("192.168.1.150");
    m_pDialog->AddressBox()->setFocus(Qt::TabFocusReason);
    // click() fires the button without moving the focus, so the address box still has it. The
    // result must follow the button pressed, not the focused control.
    static_cast<QPushButton*>(m_pDialog->Control(1))->click();
    EXPECT_EQ(Key("DeviceIP"), "192.168.1.101");
    EXPECT_EQ(Key("DeviceMAC"), kMacA);
    EXPECT_FALSE(m_pDialog->isVisible());
}

// ---- "Use the IP address" ----

struct TypedCase {
    const char* name;
    const char* typed;
    bool refused;
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceListTyped : public DeviceListTest, public testing::WithParamInterface<TypedCase> {};

TEST_P(DeviceListTyped, AnAddressTheListShowsIsRefused) {
    const TypedCase& c = GetParam();
    AddCard("192.168.1.5");
    AddTester({"192.168.1.133", kMacA});
    m_pEngine->m_nDeviceCount.store(1);
    ShowList();
    m_pDialog->AddressBox()->setText(c.typed);
    m_pDialog->UseTypedAddress();
    if (c.refused) {
        EXPECT_EQ(
            m_View.Messages(),
            std::vector<std::string>{"The setting IP is the list, please choose from the list."});
        EXPECT_TRUE(m_pDialog->isVisible());
        // A refused address must leave the typed-choice mark at 0; a typed address that is
        // accepted sets it to 1.
        EXPECT_EQ(m_pEngine->RunState().m_nManualSelect.load(), 0);
        EXPECT_EQ(Key("DeviceIP"), "");
    } else {
        EXPECT_TRUE(m_View.Messages().empty());
        EXPECT_FALSE(m_pDialog->isVisible());
        EXPECT_EQ(Key("DeviceIP"), c.typed);
    }
    // Checked for both outcomes: the refresh flag drops even when the address is refused and the
    // dialog stays open.
    EXPECT_FALSE(m_pDialog->RefreshFlag());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceListTyped,
                         testing::Values(TypedCase{"SameAddress", "192.168.1.133", true},
                                         // The listed text contains the typed one.
                                         TypedCase{"PrefixOfAListedAddress", "192.168.1.1", true},
                                         TypedCase{"NewAddress", "192.168.1.150", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceListTest, UseTheIpAddressWithAnEmptyBoxDoesNothing) {
    AddCard("192.168.1.5");
    ShowList();
    m_pDialog->AddressBox()->setText("");
    m_pDialog->UseTypedAddress();
    EXPECT_TRUE(m_pDialog->isVisible());
    EXPECT_TRUE(m_View.Messages().empty());
    EXPECT_TRUE(m_View.WordCenter().empty());
    EXPECT_EQ(m_pEngine->RunState().m_nManualSelect.load(), 0);
    EXPECT_EQ(Key("DeviceIP"), "");
    // The two flags part here: the engine's stays 1 as long as the list is open, while the
    // dialog's own drops as soon as the button is used, even with nothing typed.
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 1);
    EXPECT_FALSE(m_pDialog->RefreshFlag());
}

TEST_F(DeviceListTest, UseTheIpAddressBindsTheTypedAddressAndKeepsItForTheProbe) {
    AddCard("192.168.1.5");
    m_pEngine->LoadDefaultAddressList();
    ShowList();
    // The second round types an address that the first has already put in the default list. It
    // must still be accepted, since being in that list without a flag gives it no row.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        m_pDialog->AddressBox()->setText("192.168.1.77");
        m_pDialog->UseTypedAddress();
        // A typed choice leaves this at 1 after the dialog closes, unlike OK on a tester, which
        // resets it to 0.
        EXPECT_EQ(m_pEngine->RunState().m_nManualSelect.load(), 1);
        EXPECT_EQ(m_pEngine->m_bBound.load(), 1);
        EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.77");
        EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), "11:11:11:11:11:85");
        EXPECT_EQ(FormatIp(m_pEngine->Tables().BoundTester().ip), "192.168.1.77");
        EXPECT_EQ(Key("DeviceName"), "Not upgrade tester");
        EXPECT_EQ(Key("DeviceIP"), "192.168.1.77");
        EXPECT_EQ(Key("DeviceMAC"), "11:11:11:11:11:85");
        EXPECT_EQ(Key("DeviceOnline"), "1");
        EXPECT_FALSE(m_pDialog->isVisible());
        EXPECT_EQ(m_View.WordCenter().back(), 0);
        ShowList();
    }
    // Added once, however often it is used.
    const std::vector<CDefaultEntry> defaults = m_pEngine->Tables().CopyDefaultList();
    EXPECT_EQ(std::count_if(defaults.begin(), defaults.end(),
                            [](const CDefaultEntry& e) { return e.strAddress == "192.168.1.77"; }),
              1);
    // Two factory addresses and the typed one make 3; adding an entry on each round would make 4.
    EXPECT_EQ(defaults.size(), 3u);
}

TEST_F(DeviceListTest, AddressBoxValueReadsPartsAsTheAddressControlDoes) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    for (const Case& c : {Case{"", 0}, Case{"0.0.0.0", 0}, Case{"192.168.1.7", 0xC0A80107},
                          Case{"10.1", 0x0A010000}, Case{"10..3.4", 0x0A000304},
                          Case{"255.255.255.255", 0xFFFFFFFF}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CRelayListDlg::AddressBoxValue(c.text), c.value);
    }
    // The box takes only what an address can hold.
    QLineEdit* box = m_pDialog->AddressBox();
    for (const char* bad : {"256.1.1.1", "1.2.3.4.5", "a.b.c.d", "-1"}) {
        // validate() takes the text and the position by non-const reference, so both need to be
        // variables.
        QString text = bad;
        int pos = 0;
        // Either Invalid or Intermediate passes: an unfinished text may be typed, but it must not
        // count as an acceptable address.
        EXPECT_NE(box->validator()->validate(text, pos), QValidator::Acceptable) << bad;
    }
}

// ---- Cancel ----

TEST_F(DeviceListTest, CancelHidesStopsTheRefreshAndEndsTheTypedChoice) {
    AddTester({"192.168.1.101", kMacA});
    m_pEngine->RunState().m_nManualSelect.store(1);
    ShowList();
    EditName(0, "New name");
    // Confirms that the edit brought up the button; without this the check for 0 after the cancel
    // would prove nothing.
    ASSERT_EQ(m_pDialog->RenameButtonAt(0)->ShowFlag(), 1);
    m_pDialog->reject();  // Escape and the close button come here too
    EXPECT_FALSE(m_pDialog->isVisible());
    EXPECT_EQ(m_pDialog->RenameButtonAt(0)->ShowFlag(), 0);
    EXPECT_EQ(m_pEngine->RunState().m_nManualSelect.load(), 0);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
    EXPECT_FALSE(m_pDialog->RefreshFlag());
    EXPECT_EQ(Key("DeviceMAC"), "");
}

}  // namespace

namespace {

// Renders the list as the operator sees it: the rename button of an edited row is drawn in the
// row's last cell and gone again after Cancel. With TOLVAR_SCREENSHOT_DIR set the pictures are
// kept (docs/screenshots is made this way under Xvfb).
TEST_F(DeviceListTest, RendersTheRowsAndTheRenameButtonOfAnEditedName) {
    AddTester({"192.168.1.101", kMacA, "Bay 1", 1, "255.255.255.0", "TVX-200", "SN-0001"});
    AddTester({"192.168.1.102", kMacB, "Bay 2", 0, "255.255.255.0", "TVX-200", "SN-0002"});
    AddTester(
        {"192.168.1.103", "02:00:00:00:00:0c", "Bay 3", 0, "255.255.255.0", "TVX-300", "SN-0003"});
    FlagDefault("192.168.1.133");
    ShowList();
    ClickRow(1);
    // Lets pending layout and painting finish, so that the two pictures differ by the edit and not
    // by a late layout.
    QApplication::processEvents();
    const QImage before = m_pDialog->grab().toImage();
    ASSERT_FALSE(before.isNull());

    EditName(2, "Bay 3 north");
    QApplication::processEvents();
    const QImage edited = m_pDialog->grab().toImage();
    QRect cell = List().CellRect(2, CEditListCtrl::kColumnButton);
    // CellRect is relative to the list's viewport while the grabbed picture is relative to the
    // dialog, so the corner is translated and the size kept.
    cell.moveTopLeft(List().viewport()->mapTo(m_pDialog.get(), cell.topLeft()));
    // On a scaled display the picture has more pixels than the widget has units: at ratio 2 the
    // point (10, 4) is pixel (20, 8).
    const qreal ratio = edited.devicePixelRatio();
    int changed = 0;
    // The loops step inside the cell's border so that grid lines do not count. Each comparison
    // adds 1 when the pixel differs between the two pictures.
    for (int y = cell.top() + 2; y < cell.bottom() - 1; ++y)
        for (int x = cell.left() + 2; x < cell.right() - 1; ++x)
            changed += edited.pixel(QPoint(x, y) * ratio) != before.pixel(QPoint(x, y) * ratio);
    EXPECT_GT(changed, 20) << "the button is drawn in its cell";

    // Unset gives an empty string, and then no file is written and the test depends on the
    // comparison above alone.
    const QString dir = qEnvironmentVariable("TOLVAR_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        EXPECT_TRUE(before.save(dir + "/device-list.png"));
        EXPECT_TRUE(edited.save(dir + "/device-list-rename.png"));
        if (QScreen* screen = QApplication::primaryScreen()) {
            // Window id 0 asks for the whole screen. Some platforms do not allow this and return a
            // null pixmap, so this picture is saved when available and is not a condition of the
            // test.
            const QPixmap desktop = screen->grabWindow(0);
            if (!desktop.isNull())
                desktop.save(dir + "/device-list-on-screen.png");
        }
    }

    m_pDialog->OnCancel();
    // The list is shown again before the check because a child of a hidden dialog is reported as
    // not visible anyway; only with the dialog open does the result say something about the
    // button.
    ShowList();
    QApplication::processEvents();
    EXPECT_FALSE(m_pDialog->RenameButtonAt(2)->isVisible());
}

}  // namespace
