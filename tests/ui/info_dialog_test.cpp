// The tester information dialog shows a tester's record in its controls and writes what the
// controls hold back in one 0x34 frame: only after a whole record of the tester online now was
// read, only when it differs from the last write, with the IP-change flag for a new address,
// after the operator's consent where the bound tester is only a placeholder, updating the default
// address list after a confirmed change; a failed read or write is said in the dialog. Its
// channel work never holds the UI thread, its operations keep their order, and the
// application's quit ends its waits. The tester is a fake on 127.0.0.1; the engine has no
// capture.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <thread>

#include "../unit/tester_fake_tester.h"
#include "TestSupport.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "dialog_wait.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "ui/qt/CRWDeviceFlashDlg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using faketester::CFakeTester;

using uitest::WaitFor;

// The view and the operator notice as the dialog reaches them.
class CFakeView : public IViewBridge, public IOperatorNotice {
public:
    void PostViewMessage(unsigned, std::intptr_t, std::intptr_t) override {}
    void Tell(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Messages.push_back(text);
    }
    void SetCardItems(const std::vector<std::string>&) override {}
    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Messages;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Messages;
};

// A record as a tester sends it, laid out by hand.
Bytes TesterRecord() {
    Bytes r(256, 0);
    const std::uint8_t head[] = {192, 168, 1,    50,   255,  255,  255,  0,    192,
                                 168, 1,   1,    0x00, 0x0c, 0x29, 0xab, 0xcd, 0xef,
                                 1,   5,   0x38, 68,   2,    51,   0,    0,    0};
    std::memcpy(r.data(), head, sizeof head);
    r[56] = 0x50;
    std::memcpy(&r[57], "TV 660", 6);                   // model, one inner space
    std::memset(&r[67], ' ', 40);                       // serial number of spaces
    const std::uint8_t factory[] = {20, 23, 6, 15, 4};  // 2023-06-15, Thursday
    std::memcpy(&r[107], factory, 5);
    const std::uint8_t maintenance[] = {20, 24, 2, 29, 4};
    std::memcpy(&r[115], maintenance, 5);
    r[136] = 0x18;
    std::memcpy(&r[137], "FULL", 4);
    std::memcpy(&r[161], "Bench 7", 7);
    return r;
}

// Ends the test process when a scenario outlives its bound: a wait that nothing ends would hold
// the test until the suite's own timeout.
class CWatchdog {
public:
    CWatchdog(int timeoutMs, const char* what)
        : m_Thread([this, timeoutMs, what] {
              std::unique_lock<std::mutex> lock(m_Lock);
              if (!m_Disarmed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [this] { return m_bDisarmed; })) {
                  std::fprintf(stderr, "FAILED: %s did not end within %d ms\n", what, timeoutMs);
                  std::_Exit(1);
              }
          }) {}
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_bDisarmed = true;
        }
        m_Disarmed.notify_one();
        m_Thread.join();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Disarmed;
    bool m_bDisarmed = false;
    std::thread m_Thread;  // last: starts once the rest is built
};

std::vector<Bytes> WriteFrames(const CFakeTester& tester) {
    std::vector<Bytes> out;
    for (const Bytes& f : tester.Frames())
        if (!f.empty() && f[0] == 0x34)
            out.push_back(f);
    return out;
}

class InfoDialog : public testing::Test {
protected:
    void SetUp() override {
        m_Engine.RunState().SetConnectIP("127.0.0.1");
        EnsureConfigFile();
        m_Engine.SetViewBridge(&m_View);
        m_Engine.SetOperatorNotice(&m_View);
        m_Tester.SetRecord(TesterRecord());
        m_pDlg = std::make_unique<CRWDeviceFlashDlg>(m_Engine, m_Engine.RunState(), m_View,
                                                     m_Tester.Port());
    }
    void TearDown() override {
        m_pDlg.reset();
        m_Engine.SetViewBridge(nullptr);
        m_Engine.SetOperatorNotice(nullptr);
    }

    template <typename T>
    T* Control(int id) {
        for (T* w : m_pDlg->findChildren<T*>())
            if (w->property("controlId").toInt() == id)
                return w;
        ADD_FAILURE() << "no control " << id;
        return nullptr;
    }
    QString Text(int id) { return Control<QLineEdit>(id)->text(); }
    void SetText(int id, const char* text) { Control<QLineEdit>(id)->setText(text); }
    void SetBoundMac(std::array<std::uint8_t, 6> mac) { m_Engine.Tables().SetBoundMac(mac); }
    // The write frames the tester has taken once the expected number arrived. A read of our own on
    // another connection is answered only after what was sent before it was taken, so no further
    // write is still on its way when it returns.
    std::vector<Bytes> Writes(std::size_t expected) {
        WaitFor([&] { return WriteFrames(m_Tester).size() >= expected; }, 2000);
        CTesterChannel probe(m_Tester.Port());
        inforecord::Record record{};
        EXPECT_TRUE(inforecord::ReadRecord(probe, "127.0.0.1", &record));
        return WriteFrames(m_Tester);
    }
    std::vector<std::string> DefaultList() {
        std::vector<std::string> list;
        for (const CDefaultEntry& e : m_Engine.Tables().CopyDefaultList())
            list.push_back(e.strAddress);
        return list;
    }
    // Starts a write from the controls and, when the consent question comes, answers it.
    int WriteAnswering(QMessageBox::StandardButton answer, bool* pAsked = nullptr) {
        std::optional<int> result;
        m_pDlg->StartWriteFromControls([&](int r) { result = r; });
        bool asked = false;
        EXPECT_TRUE(WaitFor([&] { return result.has_value() || m_pDlg->ConsentQuestion(); }));
        if (QMessageBox* box = m_pDlg->ConsentQuestion()) {
            asked = true;
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Select Message"));
            EXPECT_EQ(box->text(), QStringLiteral("This tester is not upgrade, modify the IP may "
                                                  "cause online failure, continue or not ?"));
            EXPECT_EQ(box->standardButtons(),
                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box->button(answer)->click();
        }
        if (pAsked)
            *pAsked = asked;
        EXPECT_TRUE(WaitFor([&] { return result.has_value(); }));
        return result.value_or(-99);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    CEngine m_Engine;
    CFakeView m_View;
    CFakeTester m_Tester;
    std::unique_ptr<CRWDeviceFlashDlg> m_pDlg;
};

TEST_F(InfoDialog, OpensWithFactorySettingsAndShowsWhatIsNotEditableReadOnly) {
    EXPECT_EQ(m_pDlg->windowTitle(), QStringLiteral("Tester information"));
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(Text(1019), QStringLiteral("192.168.1.133"));
    EXPECT_EQ(Text(1020), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(Text(1021), QStringLiteral("192.168.1.1"));
    for (int id = 1022; id <= 1027; ++id)
        EXPECT_EQ(Text(id), QStringLiteral("00")) << id;
    for (int id : {1028, 1029, 1031, 1032, 1033, 1036, 1037})
        EXPECT_EQ(Text(id), QString()) << id;
    EXPECT_EQ(Control<QDateEdit>(1034)->date(), QDate::currentDate());
    EXPECT_EQ(Control<QDateEdit>(1035)->date(), QDate::currentDate());
    EXPECT_EQ(Control<QComboBox>(1030)->currentIndex(), 0);
    EXPECT_EQ(Control<QComboBox>(1030)->itemText(0), QStringLiteral("TCP/IP"));
    EXPECT_EQ(Control<QComboBox>(1030)->itemText(1), QStringLiteral("Multi Socket"));
    EXPECT_EQ(Control<QLabel>(1038)->text(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(Control<QPushButton>(1055)->text(), QStringLiteral("Type tester information"));
    EXPECT_EQ(Control<QPushButton>(1080)->text(), QStringLiteral("Get Mac address"));

    // Only the address settings and the name are editable; the rest is shown read-only, not
    // disabled, so that it is drawn legibly.
    const std::set<int> editable = {1019, 1020, 1021, 1036};
    for (int id : {1019, 1020, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1028, 1029, 1031, 1032,
                   1033, 1036, 1037}) {
        EXPECT_TRUE(Control<QLineEdit>(id)->isEnabled()) << id;
        EXPECT_EQ(Control<QLineEdit>(id)->isReadOnly(), editable.count(id) == 0) << id;
    }
    for (int id : {1034, 1035}) {
        EXPECT_TRUE(Control<QDateEdit>(id)->isEnabled()) << id;
        EXPECT_TRUE(Control<QDateEdit>(id)->isReadOnly()) << id;
    }
    // The connection way takes neither keys nor the wheel nor a click.
    QComboBox* way = Control<QComboBox>(1030);
    EXPECT_TRUE(way->isEnabled());
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(way, &down);
    QWheelEvent wheel(QPointF(5, 5), way->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(way, &wheel);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), way->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(way, &press);
    EXPECT_EQ(way->currentIndex(), 0);
    EXPECT_FALSE(way->view()->isVisible());
    // Nothing to write before a record was read; "Get Mac address" has no action.
    EXPECT_FALSE(Control<QWidget>(1055)->isEnabled());
    EXPECT_FALSE(Control<QWidget>(1080)->isEnabled());
    EXPECT_TRUE(Control<QWidget>(1)->isEnabled());
    EXPECT_TRUE(Control<QWidget>(2)->isEnabled());
}

TEST_F(InfoDialog, ReadShowsEveryFieldOfTheRecord) {
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    EXPECT_EQ(Text(1019), QStringLiteral("192.168.1.50"));
    EXPECT_EQ(Text(1020), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(Text(1021), QStringLiteral("192.168.1.1"));
    const char* mac[] = {"00", "0c", "29", "ab", "cd", "ef"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Text(1022 + i), QString::fromLatin1(mac[i]));
    EXPECT_EQ(Text(1028), QStringLiteral("01.05"));
    EXPECT_EQ(Text(1029), QStringLiteral("6802"));
    EXPECT_EQ(Text(1031), QStringLiteral("5100"));
    EXPECT_EQ(Control<QComboBox>(1030)->currentIndex(), 0);
    EXPECT_EQ(Text(1032), QStringLiteral("TV660"));
    EXPECT_EQ(Text(1033), QStringLiteral(" "));
    EXPECT_EQ(Text(1036), QStringLiteral("Bench7"));
    EXPECT_EQ(Text(1037), QStringLiteral("FULL"));
    EXPECT_EQ(Control<QDateEdit>(1034)->date(), QDate(2023, 6, 15));
    EXPECT_EQ(Control<QDateEdit>(1035)->date(), QDate(2024, 2, 29));
    EXPECT_EQ(Bytes(m_pDlg->LastReadRecord().begin(), m_pDlg->LastReadRecord().end()),
              TesterRecord());
    ASSERT_EQ(m_Tester.Frames().size(), 1u);
    EXPECT_EQ(m_Tester.Frames()[0], (Bytes{0x35, 0xCC, 0xCC}));
}

TEST_F(InfoDialog, AFailedReadLeavesTheControlsAsTheyWere) {
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    SetText(1036, "Typed");
    m_Tester.SetRecord(Bytes(256, 0x77));
    EXPECT_FALSE(m_pDlg->ReadTesterInfo("127.0.0.2"));  // nobody listens there
    EXPECT_EQ(Text(1036), QStringLiteral("Typed"));
    EXPECT_EQ(Text(1019), QStringLiteral("192.168.1.50"));
    EXPECT_EQ(Bytes(m_pDlg->LastReadRecord().begin(), m_pDlg->LastReadRecord().end()),
              TesterRecord());

    // A tester that takes the request and never answers.
    CFakeTester silent(faketester::Mode::NeverAnswer);
    CRWDeviceFlashDlg other(m_Engine, m_Engine.RunState(), m_View, silent.Port());
    EXPECT_FALSE(other.ReadTesterInfo("127.0.0.1"));
    EXPECT_EQ(other.findChild<QLineEdit*>("ip1019")->text(), QStringLiteral("192.168.1.133"));
    EXPECT_EQ(other.LastReadRecord()[20], 0x38);  // still a new record
}

// The edge cases of the record's rules as they go through the controls and onto the wire.
TEST_F(InfoDialog, WritesBackWhatTheControlsShow) {
    Bytes record = TesterRecord();
    record[21] = 100;  // online port bytes 100, 5 -> "10005"
    record[22] = 5;
    record[25] = 0xFF;  // no connection way
    const std::uint8_t badDate[] = {0, 0, 13, 40, 9};
    std::memcpy(&record[107], badDate, 5);
    m_Tester.SetRecord(record);
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    EXPECT_EQ(Text(1029), QStringLiteral("10005"));
    EXPECT_EQ(Control<QComboBox>(1030)->currentIndex(), -1);
    EXPECT_EQ(Control<QDateEdit>(1034)->date(), QDate::currentDate());  // the picker's own date

    ASSERT_EQ(m_pDlg->WriteFromControls(), 1);
    const auto writes = Writes(1);
    ASSERT_EQ(writes.size(), 1u);
    const Bytes& w = writes[0];
    ASSERT_EQ(w.size(), 257u);
    const Bytes sent(w.begin() + 1, w.end());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 20), Bytes(record.begin(), record.begin() + 20));
    EXPECT_EQ(sent[20], 0x38);
    EXPECT_EQ(sent[21], 10);
    EXPECT_EQ(sent[22], 0);
    EXPECT_EQ(sent[25], 0xFF);
    EXPECT_EQ(sent[26], 0);  // same address: no change asked
    EXPECT_EQ(Bytes(sent.begin() + 57, sent.begin() + 67),
              Bytes({'T', 'V', '6', '6', '0', 0, 0, 0, 0, 0}));
    Bytes sn(40, 0);
    sn[0] = ' ';
    EXPECT_EQ(Bytes(sent.begin() + 67, sent.begin() + 107), sn);
    const QDate today = QDate::currentDate();
    EXPECT_EQ(
        Bytes(sent.begin() + 107, sent.begin() + 112),
        (Bytes{static_cast<std::uint8_t>(today.year() / 100),
               static_cast<std::uint8_t>(today.year() % 100),
               static_cast<std::uint8_t>(today.month()), static_cast<std::uint8_t>(today.day()),
               static_cast<std::uint8_t>(today.dayOfWeek() % 7)}));
    EXPECT_EQ(Bytes(sent.begin() + 115, sent.begin() + 120), Bytes({20, 24, 2, 29, 4}));
    EXPECT_EQ(Bytes(sent.begin() + 161, sent.begin() + 168),
              Bytes({'B', 'e', 'n', 'c', 'h', '7', 0}));
    EXPECT_EQ(Bytes(sent.begin() + 137, sent.begin() + 145),
              Bytes({'F', 'U', 'L', 'L', 0, 0, 0, 0}));
}

TEST_F(InfoDialog, TheFirstWriteSendsAndAnUnchangedSecondOneDoesNot) {
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    EXPECT_EQ(m_pDlg->WriteFromControls(), 1);
    EXPECT_EQ(m_pDlg->WriteFromControls(), 1);
    EXPECT_EQ(Writes(1).size(), 1u);
    SetText(1036, "Bench 8");
    EXPECT_EQ(m_pDlg->WriteFromControls(), 1);
    const auto writes = Writes(2);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(Bytes(writes[1].begin() + 162, writes[1].begin() + 169),
              Bytes({'B', 'e', 'n', 'c', 'h', '8', 0}));
    EXPECT_EQ(Bytes(m_pDlg->LastWrittenRecord().begin(), m_pDlg->LastWrittenRecord().end()),
              Bytes(writes[1].begin() + 1, writes[1].end()));
}

TEST_F(InfoDialog, TextsThatAreNoUtf8GoBackByteForByte) {
    Bytes record = TesterRecord();
    const std::uint8_t gbk[] = {0xB2, 0xE2, 0xCA, 0xD4};  // not UTF-8
    std::memset(&record[67], 0, 40);
    std::memcpy(&record[67], gbk, sizeof gbk);
    std::memset(&record[161], 0, 32);
    std::memcpy(&record[161], "\xE6\xB5\x8B-1", 5);  // UTF-8 name
    m_Tester.SetRecord(record);
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    EXPECT_EQ(Text(1036), QString::fromUtf8("\xE6\xB5\x8B-1"));
    ASSERT_EQ(m_pDlg->WriteFromControls(), 1);
    const Bytes sent = Writes(1).at(0);
    EXPECT_EQ(Bytes(sent.begin() + 1 + 67, sent.begin() + 1 + 72),
              Bytes({0xB2, 0xE2, 0xCA, 0xD4, 0}));
    EXPECT_EQ(Bytes(sent.begin() + 1 + 161, sent.begin() + 1 + 167),
              Bytes({0xE6, 0xB5, 0x8B, '-', '1', 0}));
}

TEST_F(InfoDialog, NewAddressSetsTheFlagWithoutQuestionForARealTester) {
    SetBoundMac({0x00, 0x0c, 0x29, 0xab, 0xcd, 0xef});
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    SetText(1019, "192.168.1.60");
    bool asked = true;
    EXPECT_EQ(WriteAnswering(QMessageBox::No, &asked), 1);
    EXPECT_FALSE(asked);
    const auto writes = Writes(1);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(Bytes(writes[0].begin() + 1, writes[0].begin() + 5), Bytes({192, 168, 1, 60}));
    EXPECT_EQ(writes[0][1 + 26], 1);
    // Not confirmed by the operator, so the default list stays.
    EXPECT_EQ(DefaultList(), (std::vector<std::string>{"192.168.1.133", "192.168.1.153"}));
}

struct ConsentCase {
    const char* name;
    const char* newIp;
    QMessageBox::StandardButton answer;
    bool bAsked;
    int nResult;
    bool bSent;
};

// The row's name, in the test's listing.
void PrintTo(const ConsentCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoDialogConsent : public InfoDialog, public testing::WithParamInterface<ConsentCase> {};

TEST_P(InfoDialogConsent, PlaceholderTesterAddressChange) {
    const ConsentCase& c = GetParam();
    SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    SetText(1019, c.newIp);
    bool asked = false;
    EXPECT_EQ(WriteAnswering(c.answer, &asked), c.nResult);
    EXPECT_EQ(asked, c.bAsked);
    const auto writes = Writes(c.bSent ? 1 : 0);
    ASSERT_EQ(writes.size(), c.bSent ? 1u : 0u);
    if (c.bSent)
        EXPECT_EQ(writes[0][1 + 26], 1);
    else  // abandoned: the last-written record is still a new one
        EXPECT_EQ(m_pDlg->LastWrittenRecord()[0], 0);
    // The channel is closed again whatever the answer.
    EXPECT_TRUE(WaitFor([&] { return !m_pDlg->IsBusy(); }));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoDialogConsent,
    testing::Values(
        ConsentCase{"yes_sends", "10.0.0.7", QMessageBox::Yes, true, 1, true},
        ConsentCase{"no_abandons", "10.0.0.7", QMessageBox::No, true, 0, false},
        ConsentCase{"cancel_abandons", "10.0.0.7", QMessageBox::Cancel, true, 0, false},
        ConsentCase{"to_153_not_asked", "192.168.1.153", QMessageBox::No, false, 1, true},
        ConsentCase{"to_133_not_asked", "192.168.1.133", QMessageBox::No, false, 1, true}),
    [](const testing::TestParamInfo<ConsentCase>& info) { return info.param.name; });

TEST_F(InfoDialog, AConfirmedChangeUpdatesTheDefaultList) {
    SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    // First change: the last-written record is a new one (0.0.0.0), which is not listed.
    SetText(1019, "10.0.0.7");
    ASSERT_EQ(WriteAnswering(QMessageBox::Yes), 1);
    EXPECT_EQ(DefaultList(),
              (std::vector<std::string>{"192.168.1.133", "192.168.1.153", "10.0.0.7"}));
    // Second change: the address written last is replaced.
    SetText(1019, "10.0.0.8");
    ASSERT_EQ(WriteAnswering(QMessageBox::Yes), 1);
    EXPECT_EQ(DefaultList(),
              (std::vector<std::string>{"192.168.1.133", "192.168.1.153", "10.0.0.8"}));
    // Declined: nothing changes.
    SetText(1019, "10.0.0.9");
    ASSERT_EQ(WriteAnswering(QMessageBox::No), 0);
    EXPECT_EQ(DefaultList(),
              (std::vector<std::string>{"192.168.1.133", "192.168.1.153", "10.0.0.8"}));
}

TEST_F(InfoDialog, AnUnreachableTesterFailsTheWriteKeepsTheLastWrittenRecordAndSaysSo) {
    auto gone = std::make_unique<CFakeTester>();
    gone->SetRecord(TesterRecord());
    CRWDeviceFlashDlg dlg(m_Engine, m_Engine.RunState(), m_View, gone->Port());
    ASSERT_TRUE(dlg.ReadTesterInfo("127.0.0.1"));
    gone.reset();  // nobody listens on its port any more
    EXPECT_EQ(dlg.WriteFromControls(), -1);
    EXPECT_EQ(dlg.LastWrittenRecord()[20], 0x38);
    EXPECT_EQ(dlg.LastWrittenRecord()[0], 0);
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8(CRWDeviceFlashDlg::kWriteFailed));
}

// Controls that show no whole record of the tester online now never reach it: not the factory
// values, not the zeros of a short answer, not the values of the tester read before.
struct StaleCase {
    const char* name;
    faketester::Mode onlineMode;  // the tester online now, at 127.0.0.2
    bool bReadAnotherFirst;       // a good read of the tester at 127.0.0.1 before
};

// The row's name, in the test's listing.
void PrintTo(const StaleCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoDialogStale : public InfoDialog, public testing::WithParamInterface<StaleCase> {};

TEST_P(InfoDialogStale, AFailedReadIsSaidAndNothingIsWrittenUntilAReadSucceeds) {
    const StaleCase& c = GetParam();
    CFakeTester online(c.onlineMode, "127.0.0.2", m_Tester.Port());
    online.SetRecord(TesterRecord());
    if (c.bReadAnotherFirst) {
        ASSERT_TRUE(m_pDlg->ShowAndRead());
        ASSERT_EQ(Text(1036), QStringLiteral("Bench7"));
        EXPECT_TRUE(Control<QPushButton>(1055)->isEnabled());
    }
    m_Engine.RunState().SetConnectIP("127.0.0.2");
    EXPECT_TRUE(m_pDlg->ShowAndRead());
    EXPECT_EQ(m_pDlg->StatusText(), QString::fromUtf8(CRWDeviceFlashDlg::kReadFailed));
    EXPECT_FALSE(Control<QPushButton>(1055)->isEnabled());
    EXPECT_EQ(m_pDlg->WriteFromControls(), -1);
    EXPECT_EQ(m_pDlg->StatusText(), QString::fromUtf8(CRWDeviceFlashDlg::kNotReadYet));
    // A read of our own on another connection is answered (or not) only after what was sent
    // before it was taken.
    CTesterChannel probe(m_Tester.Port());
    inforecord::Record ignored{};
    inforecord::ReadRecord(probe, "127.0.0.2", &ignored);
    EXPECT_TRUE(WriteFrames(online).empty());
    EXPECT_EQ(m_pDlg->LastWrittenRecord()[20], 0x38);  // still a new record
    EXPECT_EQ(m_pDlg->LastWrittenRecord()[0], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoDialogStale,
    testing::Values(StaleCase{"factory_values", faketester::Mode::NeverAnswer, false},
                    StaleCase{"short_answer", faketester::Mode::AnswerShort, false},
                    StaleCase{"previous_testers_values", faketester::Mode::NeverAnswer, true},
                    StaleCase{"previous_testers_values_short_answer", faketester::Mode::AnswerShort,
                              true}),
    [](const testing::TestParamInfo<StaleCase>& info) { return info.param.name; });

TEST_F(InfoDialog, ARecordReadFromAnotherAddressIsNotWrittenToTheTesterOnlineNow) {
    CFakeTester online(faketester::Mode::Normal, "127.0.0.2", m_Tester.Port());
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    m_Engine.RunState().SetConnectIP("127.0.0.2");  // bound elsewhere since, without a new read
    EXPECT_EQ(m_pDlg->WriteFromControls(), -1);
    EXPECT_EQ(m_pDlg->StatusText(), QString::fromUtf8(CRWDeviceFlashDlg::kNotReadYet));
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.2"));
    EXPECT_EQ(m_pDlg->StatusText(), QString());
    EXPECT_EQ(m_pDlg->WriteFromControls(), 1);
    EXPECT_TRUE(online.WaitFrames(2));
    ASSERT_EQ(WriteFrames(online).size(), 1u);
    EXPECT_TRUE(WriteFrames(m_Tester).empty());
}

// A record that did not reach the tester is not taken as written: no success, the last-written
// record and the default list stay, the dialog says so, and the next press sends it again.
TEST_F(InfoDialog, AFailedWriteIsSaidAndTheNextPressSendsTheRecordAgain) {
    SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
    ASSERT_TRUE(m_pDlg->ShowAndRead());
    SetText(1019, "10.0.0.7");
    QPushButton* button = Control<QPushButton>(1055);
    button->click();
    ASSERT_TRUE(WaitFor([&] { return m_pDlg->ConsentQuestion() != nullptr; }));
    // While the question is on screen nothing is written, and the progress line does not say so.
    EXPECT_FALSE(m_pDlg->StatusText().contains(QStringLiteral("Writing")))
        << m_pDlg->StatusText().toStdString();
    ASSERT_TRUE(m_Tester.ResetConnections());  // the connection waiting for the answer breaks
    m_pDlg->ConsentQuestion()->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(WaitFor([&] { return !m_pDlg->IsBusy(); }));
    EXPECT_EQ(m_pDlg->StatusText(), QString::fromUtf8(CRWDeviceFlashDlg::kWriteFailed));
    EXPECT_TRUE(m_View.Messages().empty());
    EXPECT_EQ(m_pDlg->LastWrittenRecord()[0], 0);
    EXPECT_EQ(DefaultList(), (std::vector<std::string>{"192.168.1.133", "192.168.1.153"}));
    EXPECT_TRUE(button->isEnabled());

    button->click();
    ASSERT_TRUE(WaitFor([&] { return m_pDlg->ConsentQuestion() != nullptr; }));
    m_pDlg->ConsentQuestion()->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(WaitFor([&] { return !m_pDlg->IsBusy(); }));
    EXPECT_EQ(m_pDlg->StatusText(), QString());
    EXPECT_EQ(m_View.Messages(), std::vector<std::string>{"Write data to relay tester succeed!"});
    const auto writes = Writes(1);
    ASSERT_EQ(writes.size(), 1u);
    ASSERT_EQ(writes[0].size(), 257u);
    EXPECT_EQ(Bytes(writes[0].begin() + 1, writes[0].begin() + 5), Bytes({10, 0, 0, 7}));
    EXPECT_EQ(DefaultList(),
              (std::vector<std::string>{"192.168.1.133", "192.168.1.153", "10.0.0.7"}));
}

TEST_F(InfoDialog, TheWriteButtonReportsSuccessOnlyAndComesBack) {
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    QPushButton* button = Control<QPushButton>(1055);
    button->click();
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return button->isEnabled(); }));
    EXPECT_EQ(m_View.Messages(), std::vector<std::string>{"Write data to relay tester succeed!"});
    EXPECT_EQ(Writes(1).size(), 1u);

    // A declined change: no message.
    SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
    SetText(1019, "10.0.0.7");
    button->click();
    ASSERT_TRUE(WaitFor([&] { return m_pDlg->ConsentQuestion() != nullptr; }));
    m_pDlg->ConsentQuestion()->button(QMessageBox::Cancel)->click();
    ASSERT_TRUE(WaitFor([&] { return button->isEnabled(); }));
    EXPECT_EQ(m_View.Messages().size(), 1u);
    EXPECT_EQ(Writes(1).size(), 1u);
}

TEST_F(InfoDialog, WaitingForTheTesterKeepsTheUiThreadServing) {
    faketester::CFakeTester silent(faketester::Mode::NeverAnswer);
    CRWDeviceFlashDlg dlg(m_Engine, m_Engine.RunState(), m_View, silent.Port());
    bool returned = false;
    bool servedWhileWaiting = false;
    QTimer::singleShot(0, [&] { servedWhileWaiting = !returned; });
    EXPECT_FALSE(dlg.ReadTesterInfo("127.0.0.1"));
    returned = true;
    EXPECT_TRUE(servedWhileWaiting);
}

TEST_F(InfoDialog, OperationsRunOneAfterAnotherInTheOrderAsked) {
    std::vector<std::string> ends;
    m_pDlg->StartRead("127.0.0.1", [&](bool ok) { ends.push_back(ok ? "read" : "read failed"); });
    m_pDlg->StartWriteFromControls([&](int r) { ends.push_back("write " + std::to_string(r)); });
    m_pDlg->StartWriteFromControls([&](int r) { ends.push_back("write " + std::to_string(r)); });
    EXPECT_TRUE(m_pDlg->IsBusy());
    ASSERT_TRUE(WaitFor([&] { return ends.size() == 3 && !m_pDlg->IsBusy(); }));
    EXPECT_EQ(ends, (std::vector<std::string>{"read", "write 1", "write 1"}));
    ASSERT_TRUE(m_Tester.WaitFrames(2));
    const auto frames = m_Tester.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 0x35);
    EXPECT_EQ(frames[1][0], 0x34);
    // The write was built from what the read showed.
    EXPECT_EQ(Bytes(frames[1].begin() + 1, frames[1].begin() + 5), Bytes({192, 168, 1, 50}));
}

TEST_F(InfoDialog, ShowAndReadShowsTopmostAtItsPlaceWhetherOrNotTheTesterAnswers) {
    EXPECT_TRUE(m_pDlg->ShowAndRead());
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_EQ(m_pDlg->pos(), QPoint(300, 300));
    EXPECT_TRUE(m_pDlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Text(1036), QStringLiteral("Bench7"));
    EXPECT_TRUE(Control<QPushButton>(1055)->isEnabled());
    // "Confirm" hides without writing.
    Control<QPushButton>(1)->click();
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_TRUE(Writes(0).empty());

    // A name typed and not written goes back to the member text on the next showing, even
    // when the read fails.
    SetText(1036, "Typed");
    m_Engine.RunState().SetConnectIP("127.0.0.2");  // nobody listens there
    EXPECT_TRUE(m_pDlg->ShowAndRead());
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_EQ(Control<QLabel>(1038)->text(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(Text(1036), QStringLiteral("Bench7"));
}

TEST_F(InfoDialog, GoingAwayWhileTheTesterIsSilentEndsCleanlyAndLeavesOthersProbePause) {
    faketester::CFakeTester silent(faketester::Mode::NeverAnswer);
    auto pause = std::make_unique<CProbePause>(&m_Engine);
    auto dlg =
        std::make_unique<CRWDeviceFlashDlg>(m_Engine, m_Engine.RunState(), m_View, silent.Port());
    bool called = false;
    dlg->StartRead("127.0.0.1", [&](bool) { called = true; });
    dlg->StartRead("127.0.0.1", [&](bool) { called = true; });
    dlg.reset();
    QApplication::processEvents();
    EXPECT_FALSE(called);
    // The pause is not the dialog's to end.
    EXPECT_FALSE(m_Engine.IsProbeEnabled());
    pause.reset();
    EXPECT_TRUE(m_Engine.IsProbeEnabled());
}

// The application quits (the main window closed, a termination signal) while the dialog waits in
// its own loop: the wait ends, the application's loop returns, and nothing is written.
struct QuitCase {
    const char* name;
    bool bQuestion;  // waiting for the operator's answer, else for a tester that never answers
};

// The row's name, in the test's listing.
void PrintTo(const QuitCase& c, std::ostream* os) {
    *os << c.name;
}

class InfoDialogQuit : public InfoDialog, public testing::WithParamInterface<QuitCase> {};

TEST_P(InfoDialogQuit, TheApplicationsQuitEndsTheWait) {
    const QuitCase& c = GetParam();
    CFakeTester silent(faketester::Mode::NeverAnswer);
    CRWDeviceFlashDlg silentDlg(m_Engine, m_Engine.RunState(), m_View, silent.Port());
    if (c.bQuestion) {
        SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
        ASSERT_TRUE(m_pDlg->ShowAndRead());
        SetText(1019, "10.0.0.7");
    }
    std::optional<int> result;
    bool bWaiting = false;
    QTimer::singleShot(0, qApp, [&] {
        bWaiting = true;
        result = c.bQuestion ? m_pDlg->WriteFromControls() : int(silentDlg.ShowAndRead());
    });
    QTimer quit;
    QObject::connect(&quit, &QTimer::timeout, qApp, [&] {
        if (bWaiting && (!c.bQuestion || m_pDlg->ConsentQuestion()))
            QApplication::quit();
    });
    quit.start(5);
    QElapsedTimer elapsed;
    elapsed.start();
    {
        CWatchdog watchdog(10000, "the application's loop");
        QApplication::exec();
    }
    quit.stop();
    EXPECT_LT(elapsed.elapsed(), 5000);
    ASSERT_TRUE(result.has_value());
    if (c.bQuestion) {
        EXPECT_NE(*result, 1);
    }
    EXPECT_TRUE(Writes(0).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, InfoDialogQuit,
                         testing::Values(QuitCase{"consent_question", true},
                                         QuitCase{"silent_tester", false}),
                         [](const testing::TestParamInfo<QuitCase>& info) {
                             return info.param.name;
                         });

// Renders the dialog with a tester's record; with TOLVAR_SCREENSHOT_DIR set the picture is kept
// (docs/screenshots is made this way under Xvfb).
TEST_F(InfoDialog, RendersTheRecord) {
    ASSERT_TRUE(m_pDlg->ShowAndRead());
    QApplication::processEvents();
    const QImage image = m_pDlg->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString dir = qEnvironmentVariable("TOLVAR_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    ASSERT_TRUE(image.save(dir + "/tester-information.png"));
    SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
    SetText(1019, "10.0.0.7");
    std::optional<int> result;
    m_pDlg->StartWriteFromControls([&](int r) { result = r; });
    ASSERT_TRUE(WaitFor([&] { return m_pDlg->ConsentQuestion() != nullptr; }));
    QApplication::processEvents();
    ASSERT_TRUE(m_pDlg->ConsentQuestion()->grab().save(dir + "/tester-information-question.png"));
    if (QScreen* screen = QApplication::primaryScreen()) {
        const QPixmap desktop = screen->grabWindow(0);
        if (!desktop.isNull())
            desktop.save(dir + "/tester-information-on-screen.png");
    }
    m_pDlg->ConsentQuestion()->button(QMessageBox::No)->click();
    ASSERT_TRUE(WaitFor([&] { return result.has_value(); }));
}

}  // namespace
