// Names are edited in place only on tester rows, the edit suspends the list refresh until every
// changed name is written, and the rename button writes exactly the typed name (at most 32 bytes)
// into the tester's record without touching the rest of it, off the UI thread. The tester is a
// fake command channel on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <thread>

#include "../unit/tester_fake_tester.h"
#include "device_list_fixture.h"
#include "platform/Clock.h"
#include "tester/TesterInfoRecord.h"

namespace {

using devicelist::DeviceListTest;
using devicelist::TesterEntry;
using devicelist::WaitFor;
using faketester::Bytes;
using faketester::CFakeTester;

constexpr char kMacA[] = "02:00:00:00:00:0a";
constexpr char kMacB[] = "02:00:00:00:00:0b";
// Offset of the name inside a bare record. It also fits what WrittenRecords returns, because the
// frame's type byte is stripped there.
constexpr std::size_t kName = inforecord::kOffName;

// A record with every byte telling its own position, the IP-change flag set and a name present:
// whatever the rename must keep shows up if it changes.
Bytes TesterRecordBytes() {
    Bytes record(256);
    // Since 7 has no common factor with 256, the 256 bytes are all different: byte 0 is 3, byte 36
    // is 255 and byte 37 wraps to 6. A field copied from the wrong offset therefore cannot match
    // by chance.
    for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // Starts at 1 so that a write which clears the flag can be told from one that copies it
    // through.
    record[inforecord::kOffIpChange] = 1;
    return record;
}

// The records written to the fake tester (frames 0x34).
std::vector<Bytes> WrittenRecords(const CFakeTester& tester) {
    std::vector<Bytes> records;
    // The first byte of a frame is its type and is dropped, so index 0 of each result is index 0
    // of the record. The empty check has to come before frame[0] is read.
    for (const Bytes& frame : tester.Frames())
        if (!frame.empty() && frame[0] == 0x34)
            records.emplace_back(frame.begin() + 1, frame.end());
    return records;
}

// Adds a card, a fake tester and a count of finished writes to the list fixture. The base TearDown
// destroys the dialog before the members here go, so the signal handler that captures this cannot
// run on a dead counter.
class DeviceListRename : public DeviceListTest {
protected:
    // The base SetUp has to run first: it creates the engine that AddCard fills and the dialog
    // that gets the port and the signal handler.
    void SetUp() override {
        DeviceListTest::SetUp();
        // The card shares the tester's subnet: no re-addressing before the write.
        AddCard("127.0.0.5", "255.255.255.0", "127.0.0.254");
        m_Tester.SetRecord(TesterRecordBytes());
        // The fake listens on a port of its own, so the dialog must be pointed at it before the
        // first press.
        m_pDialog->SetTesterPort(m_Tester.Port());
        // The handler ignores the success flag, so m_nFinished counts failed writes as well. Tests
        // read the outcome from the button flag, the pending count and the list message.
        QObject::connect(m_pDialog.get(), &CRelayListDlg::RenameFinished, m_pDialog.get(),
                         [this](int, bool) { ++m_nFinished; });
    }

    // Presses the row's rename button and waits for the write's end. A move first settles for
    // two seconds before its read and write, so the bound leaves room for a loaded machine.
    bool PressRename(int row) {
        // True means that the write ended, not that it succeeded: a tester that refuses the
        // connection also gives true. False means no button on that row or no end within 15
        // seconds. A press turned down without starting a write may emit no signal, so such tests
        // call click() directly.
        CDGButton* button = m_pDialog->RenameButtonAt(row);
        if (!button)
            return false;
        // Read before the click and compared afterwards, so the helper can be used several times
        // in one test without resetting the counter.
        const int before = m_nFinished;
        button->click();
        return WaitFor([&] { return m_nFinished > before; }, 15000);
    }

    // Reads the label inside the list dialog, which is separate from the notices collected in
    // m_View.Messages(). The cast is unchecked and relies on control 1078 being a QLabel.
    QString ListMessage() { return static_cast<QLabel*>(m_pDialog->Control(1078))->text(); }
    // Fills the dialog's own template with the address, so a change of wording there does not
    // break the tests.
    static QString FailureText(const char* address) {
        return QString::fromUtf8(CRelayListDlg::kRenameFailedMessage).arg(address);
    }

    CFakeTester m_Tester;
    int m_nFinished = 0;
};

// ---- editing ----

TEST_F(DeviceListRename, DoubleClickOnANameOpensTheEditBoxOverTheCell) {
    // The name has 37 characters and the box is expected to hold the first 30, which end in
    // "char". This limit counts characters; the one applied when the record is written counts 32
    // bytes.
    AddTester({"127.0.0.1", kMacA, "A name longer than thirty characters!"});
    ShowList();
    DoubleClick(0, CEditListCtrl::kColumnName);
    QLineEdit* edit = m_pDialog->NameEdit();
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->text(), "A name longer than thirty char");
    EXPECT_EQ(edit->cursorPosition(), edit->text().size());
    // CellRect is relative to the list's viewport while the edit box is placed relative to the
    // dialog, so the corner has to be mapped before the two rectangles can be compared.
    QRect cell = List().CellRect(0, CEditListCtrl::kColumnName);
    cell.moveTopLeft(List().viewport()->mapTo(m_pDialog.get(), cell.topLeft()));
    EXPECT_EQ(edit->geometry(), cell);
    EXPECT_EQ(m_pDialog->EditedRow(), 0);
    EXPECT_EQ(m_pDialog->EditedColumn(), 1);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0) << "a refresh would take the cell away";
}

// Opening the box depends on both the column and the kind of row: the first case uses a tester row
// with the wrong column, the second the right column on a row that is no tester. The click must
// still select the cell in both.
TEST_F(DeviceListRename, DoubleClickElsewhereOpensNoEditBox) {
    struct Case {
        const char* name;
        int row;
        int column;
    };
    AddTester({"127.0.0.1", kMacA});
    FlagDefault("192.168.1.133");
    for (const Case& c : {Case{"address of a tester", 0, CEditListCtrl::kColumnIp},
                          Case{"name of a default address", 1, CEditListCtrl::kColumnName}}) {
        SCOPED_TRACE(c.name);
        // Sets the refresh flag to 1 again for each case, so the check at the end of the loop
        // proves that this double click left it alone.
        ShowList();
        DoubleClick(c.row, c.column);
        EXPECT_FALSE(m_pDialog->NameEdit()->isVisible());
        EXPECT_EQ(m_pDialog->SelectedRow(), c.row);
        EXPECT_EQ(m_pDialog->SelectedColumn(), c.column);
        EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 1);
    }
}

// Opening the box sets the refresh flag to 0 even if nothing is changed later. Ending the edit has
// to compare the text with the cell and, with no name pending, set the flag back to 1; otherwise
// looking at a name would freeze the list.
TEST_F(DeviceListRename, TheSameTextLeavesNothingPendingAndTheRefreshResumes) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    ShowList();
    EditName(0, "Bay 1");
    EXPECT_FALSE(m_pDialog->NameEdit()->isVisible());
    EXPECT_EQ(m_pDialog->PendingNames(), 0);
    EXPECT_EQ(m_pDialog->RenameButtonAt(0)->ShowFlag(), 0);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 1);
}

TEST_F(DeviceListRename, TheBoxEndsTheEditWhenItLosesTheFocusOrOnEnterAndDropsItOnEscape) {
    struct Case {
        const char* name;
        std::function<void(QLineEdit*)> act;
        // Whether the action closes the box. The cell text below is compared only when it does,
        // because an open box has not handed its text over yet.
        bool ended;
        const char* cell;
    };
    // The event is sent straight to the box with the wanted reason, so the test does not depend on
    // the window system granting or moving the real focus.
    auto focusOut = [](Qt::FocusReason reason) {
        return [reason](QLineEdit* edit) {
            QFocusEvent event(QEvent::FocusOut, reason);
            QApplication::sendEvent(edit, &event);
        };
    };
    auto key = [](int code) {
        return [code](QLineEdit* edit) {
            QKeyEvent event(QEvent::KeyPress, code, Qt::NoModifier);
            QApplication::sendEvent(edit, &event);
        };
    };
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    for (const Case& c :
         {Case{"focus to another control", focusOut(Qt::TabFocusReason), true, "Bay 9"},
          Case{"window deactivated", focusOut(Qt::ActiveWindowFocusReason), true, "Bay 9"},
          Case{"context menu", focusOut(Qt::PopupFocusReason), false, "Bay 1"},
          Case{"Enter", key(Qt::Key_Return), true, "Bay 9"},
          Case{"Escape", key(Qt::Key_Escape), true, "Bay 1"}}) {
        SCOPED_TRACE(c.name);
        // Rebuilds the row from the tester table, which drops "Bay 9" from the previous case and
        // lets all five cases start from "Bay 1".
        ShowList();
        DoubleClick(0, CEditListCtrl::kColumnName);
        QLineEdit* edit = m_pDialog->NameEdit();
        ASSERT_TRUE(edit->isVisible());
        edit->setText("Bay 9");
        c.act(edit);
        EXPECT_EQ(edit->isVisible(), !c.ended);
        // The context menu case leaves the box open, so it is closed here before the next case
        // shows the list again.
        if (!c.ended)
            m_pDialog->EndNameEdit();
        else
            EXPECT_EQ(Cell(0, 1), c.cell);
        EXPECT_TRUE(m_pDialog->isVisible()) << "the list itself stays open";
    }
}

// The second row is edited so that a button shown on the wrong row, or on every row, is noticed.
// Editing the row twice guards the count: counting edits instead of rows would give 2, and one
// write could then never bring it back to 0.
TEST_F(DeviceListRename, AChangedNameShowsItsButtonOnceAndStopsTheRefresh) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    AddTester({"127.0.0.1", kMacB, "Bay 2"});
    ShowList();
    EditName(1, "Bay 22");
    EXPECT_EQ(Cell(1, 1), "Bay 22");
    CDGButton* button = m_pDialog->RenameButtonAt(1);
    EXPECT_EQ(button->ShowFlag(), 1);
    EXPECT_TRUE(button->isVisible());
    EXPECT_FALSE(m_pDialog->RenameButtonAt(0)->isVisible());
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
    // The same row edited again is still one name to write.
    EditName(1, "Bay 23");
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
}

// Pending names belong to the rows on screen, so a rebuild must clear the count together with the
// buttons. A count left at 1 would keep the refresh off after the last edit, which is what the
// closing edit without change checks.
TEST_F(DeviceListRename, ShowingTheListAgainDropsTheNamesNotWritten) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    ShowList();
    EditName(0, "Edited");
    ASSERT_EQ(m_pDialog->PendingNames(), 1);
    ShowList();
    EXPECT_EQ(Cell(0, 1), "Bay 1");
    EXPECT_EQ(m_pDialog->PendingNames(), 0);
    EXPECT_FALSE(m_pDialog->RenameButtonAt(0)->isVisible());
    EditName(0, "Bay 1");  // an edit without change lets the refresh go on
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 1);
}

TEST_F(DeviceListRename, ShowingTheListWhileANameIsTypedDropsTheEdit) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    AddTester({"127.0.0.1", kMacB, "Bay 2"});
    ShowList();
    DoubleClick(0, CEditListCtrl::kColumnName);
    m_pDialog->NameEdit()->setText("Typed for Bay 1");
    RemoveTester(kMacA);  // row 0 shows Bay 2 after the rebuild
    ShowList();
    EXPECT_FALSE(m_pDialog->NameEdit()->isVisible());
    // The edit was already dropped by the rebuild, so this call must do nothing. If the box still
    // remembered row 0, "Typed for Bay 1" would land on Bay 2, which now stands there.
    m_pDialog->EndNameEdit();
    EXPECT_EQ(Cell(0, 1), "Bay 2");
    EXPECT_EQ(m_pDialog->PendingNames(), 0);
    EXPECT_FALSE(m_pDialog->RenameButtonAt(0)->isVisible());
}

TEST_F(DeviceListRename, AButtonWhoseFlagIsClearedHidesAtItsNextPaint) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    ShowList();
    CDGButton* button = m_pDialog->RenameButtonAt(0);
    button->SetShowFlag(1);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->font().pixelSize(), 11);
    // Clearing the flag does not hide the button by itself; the paint that follows does. The
    // repaint forces that paint, and WaitFor allows the hiding to arrive through the event loop.
    button->SetShowFlag(0);
    button->repaint();
    EXPECT_TRUE(WaitFor([&] { return !button->isVisible(); }));
}

TEST_F(DeviceListRename, APressTakesTheRowUnderTheButton) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    AddTester({"127.0.0.1", kMacB, "Bay 2"});
    ShowList();
    CDGButton* button = m_pDialog->RenameButtonAt(1);
    // Shows the button without an edit, so that the row it reports can come from nowhere but the
    // press.
    button->SetShowFlag(1);
    const QPoint inside = button->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(inside),
                      QPointF(button->mapToGlobal(inside)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Sent without the release, because the row has to be known at the press, before the click
    // that starts the write is complete.
    QApplication::sendEvent(button, &press);
    EXPECT_EQ(button->Row(), 1);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(inside),
                        QPointF(button->mapToGlobal(inside)), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(button, &release);  // a click: the write goes ahead for row 1
    EXPECT_TRUE(WaitFor([&] { return WrittenRecords(m_Tester).size() == 1; }));
}

// ---- writing ----

struct NameCase {
    const char* name;
    // UTF-8 text put into the edit box. It may be longer than the 32 bytes of the field, and the
    // written value then says where it has to be cut.
    std::string typed;
    std::string written;  // the bytes in the field before the zero fill
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceListRenameName : public DeviceListRename,
                             public testing::WithParamInterface<NameCase> {};

// Compares the whole record rather than the name alone, so damage to any other field shows up. It
// also checks that success is what clears the pending name, hides the button and lets the refresh
// go on.
TEST_P(DeviceListRenameName, TheNameIsWrittenIntoTheRecordReadFromTheTester) {
    const NameCase& c = GetParam();
    AddTester({"127.0.0.1", kMacA, "Old"});
    ShowList();
    EditName(0, QString::fromStdString(c.typed));
    ASSERT_TRUE(PressRename(0));

    const std::vector<Bytes> frames = m_Tester.Frames();
    // One read and one write. The card is in the tester's subnet, so nothing else comes before
    // them.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0x35, 0xCC, 0xCC})) << "the record is read first";
    const std::vector<Bytes> written = WrittenRecords(m_Tester);
    ASSERT_EQ(written.size(), 1u);
    // Built from the same pattern the fake hands out, with the two permitted changes: the
    // IP-change flag cleared and the 32 name bytes replaced. For "Bay 5" that is five letters and
    // 27 zeros, so no byte of the old name is left behind a shorter one.
    Bytes expected = TesterRecordBytes();
    expected[inforecord::kOffIpChange] = 0;
    std::fill_n(expected.begin() + kName, 32, std::uint8_t{0});
    std::copy(c.written.begin(), c.written.end(), expected.begin() + kName);
    EXPECT_EQ(written[0], expected);

    EXPECT_EQ(m_pDialog->PendingNames(), 0);
    EXPECT_EQ(m_pDialog->RenameButtonAt(0)->ShowFlag(), 0);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 1);
}

// The limit is in bytes, not characters: forty letters are cut to 32, while twelve three-byte
// characters, 36 bytes, are cut to ten, which is 30 bytes and two zeros. Case names become part of
// the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListRenameName,
    testing::Values(NameCase{"FiveBytesThenZeros", "Bay 5", "Bay 5"},
                    NameCase{"InnerSpacesKept", "Line 2  east", "Line 2  east"},
                    NameCase{"CutToThirtyTwoBytes", std::string(40, 'N'), std::string(32, 'N')},
                    // 10 three-byte characters and 2 bytes of room: the 11th is left out whole.
                    NameCase{"NeverHalfACharacter", "测试测试测试测试测试测试",
                             "测试测试测试测试测试"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceListRename, ThePressReturnsAtOnceAndTheWriteEndsLater) {
    AddTester({"127.0.0.1", kMacA, "Old"});
    ShowList();
    EditName(0, "New");
    CDGButton* button = m_pDialog->RenameButtonAt(0);
    button->click();
    // The answer is handed back through the event loop, so nothing has ended yet.
    EXPECT_TRUE(button->IsWriting());
    // Disabling the button is what blocks the second press below, since Qt's click() does nothing
    // on a disabled button. The pending count stays at 1 because a name is settled by the end of
    // its write, not by the press.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    button->click();  // a second press while writing starts no second write
    EXPECT_TRUE(WaitFor([&] { return !button->IsWriting(); }));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(WrittenRecords(m_Tester).size(), 1u);
}

// The refresh flag follows the number of pending names, not the end of a single write. If the
// first write turned the refresh on, the next rebuild would drop "South" before it was sent.
TEST_F(DeviceListRename, TwoPendingNamesKeepTheRefreshOffUntilBothAreWritten) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    AddTester({"127.0.0.1", kMacB, "Bay 2"});
    ShowList();
    EditName(0, "North");
    EditName(1, "South");
    ASSERT_EQ(m_pDialog->PendingNames(), 2);
    ASSERT_TRUE(PressRename(0));
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
    ASSERT_TRUE(PressRename(1));
    EXPECT_EQ(m_pDialog->PendingNames(), 0);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 1);
    // Both rows write to the same fake, so the frames stand in the order of the presses.
    const std::vector<Bytes> written = WrittenRecords(m_Tester);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(std::string(written[0].begin() + kName, written[0].begin() + kName + 5), "North");
    EXPECT_EQ(std::string(written[1].begin() + kName, written[1].begin() + kName + 5), "South");
}

TEST_F(DeviceListRename, ATesterInUseIsNotRenamed) {
    // The last value is the entry's status; 1 marks the tester as in use, where the default 0 lets
    // a rename go ahead.
    AddTester({"127.0.0.1", kMacA, "Busy", 1});
    ShowList();
    EditName(0, "Other");
    CDGButton* button = m_pDialog->RenameButtonAt(0);
    // The refusal happens inside the click, before any connection is made, so the notice and the
    // counts can be checked without waiting. Unlike a failed write, it drops the pending name, and
    // the refresh resumes.
    button->click();
    EXPECT_EQ(m_View.Messages(), std::vector<std::string>{
                                     "The relay tester is online, please modify the name later."});
    EXPECT_EQ(button->ShowFlag(), 0);
    EXPECT_TRUE(WaitFor([&] { return !button->isVisible(); }));
    EXPECT_EQ(m_pDialog->PendingNames(), 0);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 1);
    EXPECT_EQ(Cell(0, 1), "Other") << "the typed name stays until the next refresh";
    EXPECT_EQ(m_Tester.Connections(), 0);
}

TEST_F(DeviceListRename, ANameTypedAgainDuringTheWriteStaysPending) {
    AddTester({"127.0.0.1", kMacA, "Old"});
    ShowList();
    EditName(0, "First");
    CDGButton* button = m_pDialog->RenameButtonAt(0);
    button->click();
    // EditName sends its events directly and does not run the event loop, so the end of the first
    // write cannot be handled before this edit is complete.
    EditName(0, "Second");  // while the first write is under way
    ASSERT_TRUE(WaitFor([&] { return !button->IsWriting(); }));
    // The finished write carried "First", so it must not settle "Second". The button has to stay
    // for another press, and the refresh has to stay off to keep the typed text.
    EXPECT_EQ(button->ShowFlag(), 1);
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
}

TEST_F(DeviceListRename, ATesterThatLeftTheTableKeepsItsNamePending) {
    AddTester({"127.0.0.1", kMacA, "Old"});
    ShowList();
    EditName(0, "New");
    // Changes the table alone; the row stays on screen until the next rebuild. The press therefore
    // has to look the tester up again, and it fails at once without opening a connection.
    RemoveTester(kMacA);
    m_pDialog->RenameButtonAt(0)->click();
    EXPECT_EQ(m_pDialog->RenameButtonAt(0)->ShowFlag(), 1);
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    EXPECT_EQ(m_Tester.Connections(), 0);
    EXPECT_EQ(ListMessage(), FailureText("127.0.0.1"));
}

TEST_F(DeviceListRename, ATesterThatDoesNotAnswerKeepsItsNamePendingAndTheListSaysSo) {
    // Nothing listens on this port, so the connection fails, and the press still ends with a
    // signal that PressRename can wait for.
    m_pDialog->SetTesterPort(faketester::UnusedLoopbackPort());
    AddTester({"127.0.0.1", kMacA, "Old"});
    ShowList();
    EditName(0, "New");
    ASSERT_TRUE(PressRename(0));
    CDGButton* button = m_pDialog->RenameButtonAt(0);
    EXPECT_EQ(button->ShowFlag(), 1);
    EXPECT_TRUE(button->isVisible());
    EXPECT_TRUE(button->isEnabled()) << "the operator may press again";
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
    EXPECT_EQ(ListMessage(), FailureText("127.0.0.1"));
    EXPECT_TRUE(m_pDialog->Control(1078)->isVisible());

    // Pressed again once the tester answers: the name is written and the message goes.
    m_pDialog->SetTesterPort(m_Tester.Port());
    ASSERT_TRUE(PressRename(0));
    EXPECT_EQ(WrittenRecords(m_Tester).size(), 1u);
    // A successful write has to clear the earlier failure text, or the list would go on reporting
    // a problem that is over.
    EXPECT_EQ(ListMessage(), "");
}

// Another name's write ends while the operator types a name: the typed name must survive the
// refresh that the end of the write would otherwise turn back on.
TEST_F(DeviceListRename, ANameBeingTypedKeepsTheRefreshOffWhenAnotherWriteEnds) {
    AddTester({"127.0.0.1", kMacA, "Bay 1"});
    AddTester({"127.0.0.1", kMacB, "Bay 2"});
    ShowList();
    EditName(0, "North");
    m_pDialog->RenameButtonAt(0)->click();
    DoubleClick(1, CEditListCtrl::kColumnName);  // while the write is under way
    ASSERT_TRUE(m_pDialog->NameEdit()->isVisible());
    m_pDialog->NameEdit()->setText("Sou");
    ASSERT_TRUE(WaitFor([&] { return m_nFinished == 1; }));
    // "North" is written and "Sou" does not count until its edit ends, so the pending count alone
    // would allow the refresh. The open box has to hold it off as well.
    EXPECT_EQ(m_pDialog->PendingNames(), 0);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
    // What the view does once a second while the refresh is on.
    if (m_pEngine->m_bListRefresh.load() != 0)
        m_pDialog->RefreshList(false);
    ASSERT_TRUE(m_pDialog->NameEdit()->isVisible());
    m_pDialog->NameEdit()->setText("South");
    m_pDialog->EndNameEdit();
    EXPECT_EQ(Cell(1, 1), "South");
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
}

// A tester that sends only part of its record and closes: nothing may be written back.
TEST_F(DeviceListRename, AShortRecordIsNeverWrittenBack) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one, and getsockname reads it back for
    // SetTesterPort.
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof sa;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
    std::atomic<int> frames34{0};
    std::atomic<bool> stop{false};
    // Serves one connection at a time. The 20 ms poll lets the thread notice the stop flag soon,
    // and the ten-second limit ends it even if the flag is never set.
    std::thread server([&] {
        const std::uint64_t end = platform::TickCount() + 10000;
        while (!stop && platform::TickCount() < end) {
            pollfd pfd{listener, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0)
                continue;
            const int c = accept(listener, nullptr, nullptr);
            std::uint8_t first = 0;
            if (c >= 0 && recv(c, &first, 1, 0) == 1) {
                if (first == 0x35) {
                    std::uint8_t rest[2];
                    recv(c, rest, 2, 0);
                    // 100 bytes of a 256-byte record, after which the connection is closed below.
                    // MSG_NOSIGNAL turns a peer that has already gone into an error instead of a
                    // SIGPIPE that would kill the test program.
                    std::vector<std::uint8_t> half(100, 0x41);
                    send(c, half.data(), half.size(), MSG_NOSIGNAL);
                } else if (first == 0x34) {
                    ++frames34;
                }
            }
            if (c >= 0)
                close(c);
        }
    });
    m_pDialog->SetTesterPort(ntohs(sa.sin_port));
    AddTester({"127.0.0.1", kMacA, "Old"});
    ShowList();
    EditName(0, "New");
    // Kept in a variable and asserted after the join: a failing ASSERT returns from the test, and
    // destroying a thread that is still joinable ends the whole program. The join also comes
    // before the listener is closed, because the thread uses that descriptor.
    const bool finished = PressRename(0);
    stop = true;
    server.join();
    close(listener);
    ASSERT_TRUE(finished);
    EXPECT_EQ(frames34.load(), 0);
    EXPECT_EQ(m_pDialog->RenameButtonAt(0)->ShowFlag(), 1);
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    EXPECT_EQ(ListMessage(), FailureText("127.0.0.1"));
}

TEST_F(DeviceListRename, ATesterOutsideTheCardSubnetIsMovedFirstAndTheBindingStays) {
    // The card's mask differs from the tester's: the tester is told to keep its address with the
    // card's mask and gateway, then given time to take it before its record is read.
    m_pAdapters->AddAdapter({"eth1 Ethernet adapter (e1000e)",
                             "eth1",
                             "52:54:00:12:34:57",
                             {"127.0.0.5"},
                             {"255.255.0.0"},
                             {"127.0.0.254"},
                             false});
    // The fixture already added one card, so the new one has index 1. It must be enumerated before
    // it can be selected.
    m_pEngine->m_AdapterInventory.EnumerateAdapters();
    m_pEngine->m_nSelectedAdapter.store(1);
    m_pEngine->m_AdapterInventory.SelectAdapter(false, 1);
    m_pEngine->Tables().SetBoundMac({0x02, 0x00, 0x00, 0x00, 0x00, 0x99});
    CTesterState bound{};
    bound[testerstate::kIp] = 127;
    bound[testerstate::kIp + 3] = 99;
    m_pEngine->Tables().SetPublishedRecord(bound);
    m_pEngine->RunState().SetConnectIP("127.0.0.99");
    // Taken after the binding is complete and before the rename, so any difference later comes
    // from the rename.
    const auto stateBefore = m_pEngine->TesterStateCopy();
    AddTester({"127.0.0.1", kMacA, "Old"});
    ShowList();
    EditName(0, "Moved");
    const std::uint64_t start = platform::TickCount();
    ASSERT_TRUE(PressRename(0));
    const search::SearchRequest request = LastRequest();
    EXPECT_EQ(request.type, search::SEARCH_SET_ADDRESS);
    EXPECT_EQ(FormatMac(request.mac), kMacA);
    EXPECT_EQ(FormatIp(request.address), "127.0.0.1");
    EXPECT_EQ(FormatIp(request.mask), "255.255.0.0");
    EXPECT_EQ(FormatIp(request.gateway), "127.0.0.254");
    // A lower bound only: the press has to last at least the settling time, which shows that the
    // record was not read straight after the move.
    EXPECT_GE(platform::TickCount() - start, CRelayListDlg::kReaddressSettleMs);
    ASSERT_EQ(WrittenRecords(m_Tester).size(), 1u);
    // The repair works on the renamed tester alone: the bound tester and the connect address
    // stay as they were.
    EXPECT_EQ(m_pEngine->TesterStateCopy(), stateBefore);
    EXPECT_EQ(FormatMac(m_pEngine->Tables().BoundMac()), "02:00:00:00:00:99");
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "127.0.0.99");
}

}  // namespace
