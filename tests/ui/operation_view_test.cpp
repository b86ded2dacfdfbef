// The operation view: every control of its form carries its caption and id and calls its action,
// every view message runs its reaction on the UI thread with the reaction's result, and the
// reactions do what the operator and the test program rely on. No card is opened, no connection
// made and no real adapter changed: capture start, connection probe and message boxes are
// watched, and the adapter layer is the fake one.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <ostream>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "app/CTolvarControlApp.h"
#include "app/LocalMessageSocket.h"
#include "common/IniFile.h"
#include "dialog_wait.h"
#include "engine/CEngine.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "tester/ITesterAccess.h"
#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CMessageDlg.h"
#include "ui/qt/CNetCardListDlg.h"
#include "ui/qt/COperationView.h"
#include "ui/qt/CRWDeviceFlashDlg.h"
#include "ui/qt/CRelayListDlg.h"
#include "watched_controller.h"

namespace {

using Calls = std::vector<std::string>;

using uitest::WaitFor;

std::string UniqueLinkName() {
    // The process id keeps test programs running side by side apart, and the counter keeps apart
    // the fixtures of one program: the first call in process 4321 gives "/tolvar-ui-test-4321-1".
    // The leading slash is the portable form for a shared memory name.
    static std::atomic<int> counter{0};
    return "/tolvar-ui-test-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The view with its outward steps watched. With pass-through off the commands only record their
// call; with it on they run as in the program, except for the capture, the connection probe and
// the message boxes, which are always watched only.
class CWatchedView : public COperationView, public ITesterAccess, public CControllerWatch {
public:
    // The view itself is handed over three times, since it also plays the tester access and the
    // watch. The raw pointer has to be read before the move, because the unique_ptr is empty
    // afterwards.
    explicit CWatchedView(CTolvarControlApp& root) : COperationView(root) {
        auto controller = std::make_unique<CWatchedController>(*this, *this, root, *this);
        m_pWatchedController = controller.get();
        SetController(std::move(controller));
    }
    // An address change or a capture start in progress still calls into this class.
    ~CWatchedView() override {
        // This must happen in the destructor's body, while the overrides, the lock and the
        // condition still exist; once it ends, the members go and virtual calls reach
        // COperationView's own methods. The capture is released before the starts are stopped, so
        // that a held start is not waited out for its 5 s.
        m_pWatchedController->WaitForAddressWorker();
        ReleaseCapture();
        StopCaptureStarts();
    }

    // Names in the order of the calls. Tests compare the whole list, so an extra call fails them
    // just as a missing one does.
    Calls calls;
    int nCaptureResult = 1;
    // The engine's selected card at the time of each start; it stays empty when no capture was
    // started.
    std::vector<int> captureIndexes;
    int nTryConnectResult = 0;
    std::vector<std::string> tryConnectIps;
    // Stays -1 until a connection is tried, then holds 1 or 0 for whether the engine's probe was
    // enabled at that moment.
    int nProbeDuringTry = -1;
    std::vector<QString> messageBoxes;
    std::vector<QString> textWindows;
    // Falls to false at the first noted call from another thread and never returns to true.
    bool bOnUiThread = true;
    // With the hold on, a capture start waits until released (at most 5 s).
    std::atomic<bool> bHoldCapture{false};
    // True just while a start is waiting in the hold, so a test can tell that the worker is busy
    // at that moment.
    std::atomic<bool> bCaptureHeld{false};
    // Counted after the hold, so a start that is still waiting is not included.
    std::atomic<int> nCapturesDone{0};
    // Kept apart from bOnUiThread because a capture start is expected on another thread, where the
    // reactions are expected on this one.
    std::atomic<bool> bCaptureOnUiThread{false};
    void ReleaseCapture() {
        {
            // The flag changes under the lock so that a start about to wait cannot miss it. It is
            // never cleared again: later starts pass the hold at once, even with bHoldCapture
            // still on.
            std::lock_guard<std::mutex> lock(m_HoldLock);
            m_bReleased = true;
        }
        m_HoldCond.notify_all();
    }
    // Gives tests access to the controller's own hooks, such as addressChange.
    CWatchedController& WatchedController() { return *m_pWatchedController; }

// Makes an override that notes the method's name as text and then, with pass-through on, runs the
// real method. The noted text is the one the tables below compare with, so a renamed method needs
// its rows changed too; "override" makes the compiler refuse a name the base does not have.
#define WATCH(name)                 \
    void name() override {          \
        Note(#name);                \
        if (bPassThrough)           \
            COperationView::name(); \
    }
    WATCH(StartCaptureInBackground)
    WATCH(ShowCardList)
    WATCH(ShowCardDetails)
    WATCH(ShowMonitorState)
    WATCH(ShowTesterList)
    WATCH(ShowTesterInfo)
    WATCH(TestConnect)
    WATCH(RegisterRunAtLogon)
    WATCH(RestoreDhcp)
    WATCH(ShowAllAdapters)
    WATCH(SelectFirstAdapter)
    WATCH(ShowBindingInformation)
    WATCH(OnCardSelChange)
    WATCH(ShowPendingMessage)
    WATCH(RefreshDeviceList)
#undef WATCH
    // The capture start of the view's worker: the engine's selected card, held when asked.
    int OpenSelectedCard() override {
        // A start on the worker makes this note turn bOnUiThread false, so that flag says nothing
        // in a test that starts a capture.
        Note("OpenSelectedCard");
        captureIndexes.push_back(Root().Engine().m_nSelectedAdapter.load());
        if (QThread::currentThread() == qApp->thread())
            bCaptureOnUiThread.store(true);
        if (bHoldCapture.load()) {
            bCaptureHeld.store(true);
            std::unique_lock<std::mutex> lock(m_HoldLock);
            // The condition is checked before waiting, so a release that came earlier is not lost,
            // and waking without a release goes back to waiting. The lock is free during the wait,
            // which lets ReleaseCapture set the flag.
            m_HoldCond.wait_for(lock, std::chrono::seconds(5), [this] { return m_bReleased; });
            bCaptureHeld.store(false);
        }
        nCapturesDone.fetch_add(1);
        return nCaptureResult;
    }
    // The connection probe of button 1009.
    int TryConnect(const std::string& ip) override {
        tryConnectIps.push_back(ip);
        // Read during the call, because the probe may be switched again by the time the test
        // looks.
        nProbeDuringTry = Root().Engine().IsProbeEnabled() ? 1 : 0;
        return nTryConnectResult;
    }
    void Note(const std::string& call) override {
        calls.push_back(call);
        // The old value is part of the condition, so one call on the wrong thread is remembered
        // however many right ones follow.
        bOnUiThread = bOnUiThread && QThread::currentThread() == qApp->thread();
    }

protected:
    // Keeps the text and opens no window, so a test can check for silence by finding the list
    // empty.
    void ShowMessageBox(const QString& text) override {
        messageBoxes.push_back(text);
    }
    void ShowTextWindow(const QString&, const QString& text) override {
        textWindows.push_back(text);
    }

private:
    // Not owned: the view received the controller through SetController, and this pointer is good
    // as long as the view keeps it.
    CWatchedController* m_pWatchedController = nullptr;
    std::mutex m_HoldLock;
    std::condition_variable m_HoldCond;
    // Guarded by m_HoldLock; it is the condition the held start waits for.
    bool m_bReleased = false;
};

// Gives each test a fresh program of its own: a temporary home, an engine with the fake adapter
// layer, and the watched view on top. Tests work the view through its buttons or through Post,
// then read the view's records and the engine's state.
class OperationView : public testing::Test {
protected:
    // The order matters. The home is set before the configuration file is made, so that file lands
    // in the temporary folder, and the fake adapter layer is in the engine before a view exists
    // that could ask for an address change.
    void SetUp() override {
        m_pHome = std::make_unique<testsupport::ScopedAppHome>(m_Home.Str());
        EnsureConfigFile();
        m_pRoot = std::make_unique<CTolvarControlApp>(m_strLinkName);
        m_pRoot->BuildEngine();
        m_pRoot->Engine().m_AdapterInventory.SetAdapterConfig(m_pAdapters);
        m_pView = std::make_unique<CWatchedView>(*m_pRoot);
    }
    // Takes things down in the reverse order. The view goes first because its destructor waits for
    // work that still uses the root, and the home goes last. A test that has already reset the
    // view does no harm here, as resetting an empty pointer does nothing.
    void TearDown() override {
        m_pView.reset();
        m_pRoot.reset();
        shm_unlink(m_strLinkName.c_str());
        m_pHome.reset();
    }

    CEngine& Engine() { return m_pRoot->Engine(); }

    // Puts a tester marked alive straight into the engine's table, so no search on the network is
    // needed.
    void AddTester(const std::string& name, const std::string& ip, const std::string& mac,
                   int status) {
        auto tester = std::make_unique<CRelayDevice>();
        tester->m_strName = name;
        tester->m_strIP = ip;
        tester->m_strMac = mac;
        tester->m_nStatus = status;
        tester->m_bAlive = 1;
        Engine().Tables().AddTester(*tester);
    }
    // Gives one status per tester in the table's order, taken from a copy, so the engine's table
    // is not held while the test compares.
    std::vector<int> Statuses() {
        std::vector<int> statuses;
        for (const CRelayDevice& d : Engine().Tables().CopyTesterTable())
            statuses.push_back(d.m_nStatus);
        return statuses;
    }
    void SetCard(const char* description, std::array<std::uint8_t, 4> ip,
                 std::array<std::uint8_t, 6> mac) {
        // The inventory's lock is held over the three writes, so that a thread taking the same
        // lock never sees the text of one card with the address of another.
        std::lock_guard<std::mutex> lock(Engine().m_AdapterInventory.Lock());
        CopyCardText(Engine().m_CurrentAdapter.description, description);
        std::copy(ip.begin(), ip.end(), Engine().m_CurrentAdapter.addresses[0]);
        std::copy(mac.begin(), mac.end(), Engine().m_CurrentAdapter.mac);
    }
    // Posts a view message from a thread of its own, as the engine does, and waits for it.
    std::intptr_t Post(unsigned msg) {
        std::atomic<bool> handled{false};
        // A value no test expects, so a message that is never handled also fails the comparison of
        // the result.
        std::intptr_t result = -99;
        // Connected before the message is posted, or a quick reaction could be over unseen. The
        // result is stored before the flag is set, so whoever sees the flag finds the result in
        // place.
        auto c = QObject::connect(m_pView.get(), &COperationView::ViewMessageHandled,
                                  [&](unsigned m, qintptr r) {
                                      if (m == msg) {
                                          result = r;
                                          handled = true;
                                      }
                                  });
        // The join waits just for the posting. The reaction itself runs on the UI thread, while
        // the wait below lets its events through.
        std::thread([this, msg] { m_pView->PostViewMessage(msg, 0, 0); }).join();
        EXPECT_TRUE(WaitFor([&] { return handled.load(); }));
        // The lambda refers to this method's local variables, so the connection must not outlive
        // the call.
        QObject::disconnect(c);
        return result;
    }
    // Null when the id is unknown and also when the control is not a push button.
    QPushButton* Button(int id) { return qobject_cast<QPushButton*>(m_pView->FormControl(id)); }

    testsupport::TempDir m_Home;
    std::unique_ptr<testsupport::ScopedAppHome> m_pHome;
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    // Made anew for each test and kept, because TearDown needs the same name to remove the shared
    // memory.
    std::string m_strLinkName = UniqueLinkName();
    std::unique_ptr<CTolvarControlApp> m_pRoot;
    // Declared after m_pRoot, so it would be destroyed before it even without TearDown.
    std::unique_ptr<CWatchedView> m_pView;
};

// ---- the form ----

struct ControlRow {
    int id;
    const char* caption;
    const char* action;  // "" for a control without action
};
// Prints the id alone when a row fails, which is enough to find it in the table.
void PrintTo(const ControlRow& row, std::ostream* os) {
    *os << row.id;
}

// Several buttons may share an action: 1004, 1005 and 1048 each start the capture. A row with an
// empty action is still clicked, to show that nothing is called.
const ControlRow kButtons[] = {
    {1002, "查看网卡列表", "ShowCardList"},
    {1003, "查看网卡详细信息", "ShowCardDetails"},
    {1004, "开始抓包", "StartCaptureInBackground"},
    {1005, "重启抓包线程", "StartCaptureInBackground"},
    {1006, "获取监控程序当前状态", "ShowMonitorState"},
    {1007, "查看测试仪列表", "ShowTesterList"},
    {1008, "读写测试仪FLASH", "ShowTesterInfo"},
    {1009, "试联机", "TestConnect"},
    {1010, "设为开机启动", "RegisterRunAtLogon"},
    {1044, "设置联网IP", "RestoreDhcp"},
    {1045, "设置联机IP", "SetConnectAddress"},
    {1047, "发组播包", "SendSearchQuery"},
    {1048, "启动抓包线程", "StartCaptureInBackground"},
    {1056, "获取所有网卡信息", "ShowAllAdapters"},
    {1070, "DHCP相同网段", "SelectFirstAdapter"},
    {1071, "DHCP不同网段", ""},
    {1072, "绑定设备信息", "ShowBindingInformation"},
    {1073, "Button7", ""},
    {1074, "Button8", ""},
    {1075, "Button9", ""},
    {1076, "静态IP同网段", ""},
    {1077, "静态IP不同网段", ""},
    {1079, "Clear Arp", ""},
};

// Joins the fixture's set-up with a parameter, so each button is tested on a view of its own and
// finds the list of calls empty.
class OperationViewForm : public OperationView, public testing::WithParamInterface<ControlRow> {};

TEST_P(OperationViewForm, ButtonHasItsCaptionAndCallsItsAction) {
    const ControlRow& row = GetParam();
    QPushButton* button = Button(row.id);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), QStringLiteral("btn%1").arg(row.id));
    EXPECT_EQ(button->text(), QString::fromUtf8(row.caption));
    button->click();
    // An empty action begins with the terminating zero, which reads as false, and then no call at
    // all is expected; otherwise it is exactly the one named.
    EXPECT_EQ(m_pView->calls, row.action[0] ? Calls{row.action} : Calls{});
}

INSTANTIATE_TEST_SUITE_P(Buttons, OperationViewForm, testing::ValuesIn(kButtons),
                         [](const testing::TestParamInfo<ControlRow>& info) {
                             // Built from the id, as in "Id1002", because test names must be plain
                             // letters and digits and the captions are not.
                             return "Id" + std::to_string(info.param.id);
                         });

TEST_F(OperationView, CardBoxEditAndTreeCarryTheirIds) {
    auto* box = qobject_cast<QComboBox*>(m_pView->FormControl(1001));
    ASSERT_NE(box, nullptr);
    EXPECT_NE(qobject_cast<QLineEdit*>(m_pView->FormControl(1011)), nullptr);
    EXPECT_NE(qobject_cast<QTreeWidget*>(m_pView->FormControl(1012)), nullptr);
    // The engine fills the box from its thread; that is no selection by the operator.
    std::thread([this] { m_pView->SetCardItems({"0.eth0", "1.eth1"}); }).join();
    ASSERT_TRUE(WaitFor([&] { return box->count() == 2; }));
    EXPECT_EQ(m_pView->CardItems(), (QStringList{"0.eth0", "1.eth1"}));
    EXPECT_EQ(m_pView->calls, Calls{});
    // The engine's own choice of a card is no selection change either.
    m_pView->SelectCardItem(1);
    ASSERT_TRUE(WaitFor([&] { return box->currentIndex() == 1; }));
    EXPECT_EQ(m_pView->calls, Calls{});
    // The index goes from 1 to 0, a real change; setting the index the box already has would
    // signal nothing.
    box->setCurrentIndex(0);  // the operator
    EXPECT_EQ(m_pView->calls, Calls{"OnCardSelChange"});
}

// ---- view messages ----

struct MessageRow {
    const char* name;
    unsigned msg;
    Calls calls;
    // What the view reports for the message, and so what a client on the local socket would be
    // answered.
    std::intptr_t result;
};
void PrintTo(const MessageRow& row, std::ostream* os) {
    *os << row.name;
}

// Leaves pass-through off, so the rows check which reaction a message leads to and not what that
// reaction does.
class OperationViewMessages : public OperationView,
                              public testing::WithParamInterface<MessageRow> {};

TEST_P(OperationViewMessages, RunTheirReactionOnTheUiThread) {
    const MessageRow& row = GetParam();
    // Other rows expect 0, 1 or 55, so 42 can come just from the subnet check's own result being
    // handed on.
    m_pView->nSubnetResult = 42;
    EXPECT_EQ(Post(row.msg), row.result);
    EXPECT_EQ(m_pView->calls, row.calls);
    EXPECT_TRUE(m_pView->bOnUiThread);
}

// The order inside a row counts: message 207 sends the search query before it marks the tester.
// The unknown number, one above the highest listed here, must still be reported as handled, with
// result 0 and no call, or Post would wait in vain.
INSTANTIATE_TEST_SUITE_P(
    Rows, OperationViewMessages,
    testing::Values(
        MessageRow{"ShowTesterList201", WM_SHOW_DEVICE_LIST, {"ShowTesterList"}, 0},
        MessageRow{"ShowCardList202", WM_SHOW_CARD_LIST, {"ShowCardList"}, 0},
        MessageRow{"ShowTesterInfo203", WM_SHOW_TESTER_INFO, {"ShowTesterInfo"}, 0},
        MessageRow{"RefreshList204", WM_REFRESH_DEVICE_LIST, {"RefreshDeviceList"}, 0},
        MessageRow{"PendingMessage205", WM_SHOW_PENDING_MESSAGE, {"ShowPendingMessage"}, 0},
        MessageRow{"CheckSubnet206", WM_CHECK_TESTER_SUBNET, {"CheckBoundTesterSubnet"}, 42},
        MessageRow{"InUse207", WM_TESTER_IN_USE, {"SendSearchQuery", "MarkBoundTesterInUse(1)"}, 1},
        MessageRow{"Idle208", WM_TESTER_IDLE, {"MarkBoundTesterInUse(0)"}, 1},
        MessageRow{"ConnectAddress209", WM_SET_CONNECT_ADDRESS, {"SetConnectAddress"}, 55},
        MessageRow{"UnknownMessage", WM_SET_CONNECT_ADDRESS + 1, {}, 0}),
    [](const testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

// ---- the reactions themselves ----

TEST_F(OperationView, PendingMessageShowsTopmostAtItsPlace) {
    m_pView->bPassThrough = true;
    m_pRoot->Notice().Tell("first");
    // The dialog is made when first needed, so the pointer has to be tested before its visibility
    // is asked for.
    ASSERT_TRUE(
        WaitFor([&] { return m_pView->MessageDialog() && m_pView->MessageDialog()->isVisible(); }));
    CMessageDlg* dlg = m_pView->MessageDialog();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->pos(), QPoint(300, 300));
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg->Text(), QStringLiteral("first"));
    EXPECT_EQ(dlg->Result(), CMessageDlg::kNoAnswer);
}

TEST_F(OperationView, TwoPendingMessagesInARowShowTheSecond) {
    m_pView->bPassThrough = true;
    // The join keeps the UI thread busy until both texts are told, so neither reaction has run by
    // then. Both still run, and the dialog ends up with the later text.
    std::thread([this] {
        m_pRoot->Notice().Tell("first");
        m_pRoot->Notice().Tell("second");
    }).join();
    ASSERT_TRUE(WaitFor([&] {
        return std::count(m_pView->calls.begin(), m_pView->calls.end(), "ShowPendingMessage") == 2;
    }));
    EXPECT_EQ(m_pView->MessageDialog()->Text(), QStringLiteral("second"));
}

TEST_F(OperationView, CaptureStartRunsOffTheUiThreadWhoseEventsGoOn) {
    m_pView->bPassThrough = true;
    // Set before the click, or the start could be over before the test looks for it.
    m_pView->bHoldCapture.store(true);
    Button(1004)->click();
    // While the start is held, the UI thread's event loop handles what arrives.
    ASSERT_TRUE(WaitFor([&] { return m_pView->bCaptureHeld.load(); }, 8000));
    std::atomic<bool> ran{false};
    bool heldWhenRun = false;
    // A timer of 0 ms fires at the next turn of the UI thread's event loop. It reads the hold's
    // state itself, which proves that the loop turned during the start and not after it.
    QTimer::singleShot(0, m_pView.get(), [&] {
        heldWhenRun = m_pView->bCaptureHeld.load();
        ran.store(true);
    });
    ASSERT_TRUE(WaitFor([&] { return ran.load(); }, 8000));
    EXPECT_TRUE(heldWhenRun);
    // A click while the start runs queues one more; more clicks add nothing to that one.
    Button(1005)->click();
    // Traced: 1004 is running, 1005 queues a second start, and 1048 finds one already queued and
    // adds none. That makes 2 starts in the end, not 3.
    Button(1048)->click();
    m_pView->ReleaseCapture();
    ASSERT_TRUE(WaitFor([&] { return m_pView->nCapturesDone.load() == 2; }, 8000));
    QApplication::processEvents();
    // The wait above ends as soon as the count is 2, so a wrong third start gets a little time to
    // show itself before the count is checked again.
    QThread::msleep(100);
    EXPECT_EQ(m_pView->nCapturesDone.load(), 2);
    EXPECT_FALSE(m_pView->bCaptureOnUiThread.load());
}

TEST_F(OperationView, TesterInfoWithoutAnyTesterSaysSoAndResumesTheProbe) {
    m_pView->bPassThrough = true;
    // Nothing bound and a count of 0 lead to the message; with a count above 0 the tester list
    // opens instead, as the next test shows.
    Engine().m_bBound.store(0);
    Engine().m_nDeviceCount.store(0);
    Post(WM_SHOW_TESTER_INFO);
    ASSERT_TRUE(
        WaitFor([&] { return m_pView->MessageDialog() && m_pView->MessageDialog()->isVisible(); }));
    EXPECT_EQ(m_pView->MessageDialog()->Text(),
              QStringLiteral("No available relay tester for PC control in network!"));
    EXPECT_TRUE(Engine().IsProbeEnabled());
}

TEST_F(OperationView, TesterInfoWithTestersButNoneBoundOpensTheTesterList) {
    m_pView->bPassThrough = true;
    Engine().m_bBound.store(0);
    // The counter alone decides here: the tester table stays empty, and the list is opened all the
    // same.
    Engine().m_nDeviceCount.store(2);
    // Cleared first, so that the 1 found afterwards can come just from the reaction.
    Engine().m_bListRefresh.store(0);
    Post(WM_SHOW_TESTER_INFO);
    EXPECT_EQ(m_pView->calls, (Calls{"ShowTesterInfo", "ShowTesterList"}));
    EXPECT_EQ(Engine().m_bListRefresh.load(), 1);
    EXPECT_TRUE(Engine().IsProbeEnabled());
}

TEST_F(OperationView, TesterListAsksTheEngineForRefreshes) {
    m_pView->bPassThrough = true;
    Engine().m_bListRefresh.store(0);
    Post(WM_SHOW_DEVICE_LIST);
    EXPECT_EQ(Engine().m_bListRefresh.load(), 1);
}

// The network manager and a DHCP client can take many seconds: the windows stay responsive
// meanwhile, and the program that sent 209 gets the change's result once it is done.
TEST_F(OperationView, ConnectAddressRunsBesideTheUiAndAnswersTheClientWhenDone) {
    m_pView->bPassThrough = true;
    // The change waits on a shared future, since it runs twice in this test. Once the value is set
    // it stays set, so the second run does not wait at all.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> entered{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> onUiThread{false};
    m_pView->WatchedController().addressChange = [&] {
        onUiThread = QThread::currentThread() == qApp->thread();
        ++entered;
        // The limit keeps a failing test from hanging, and is shorter than the 10 s the client
        // waits for its answer.
        released.wait_for(std::chrono::seconds(5));
        returned = true;
        return 7;
    };
    const std::string folder = m_Home.Str() + "/run/tolvar-center";
    std::filesystem::create_directories(m_Home.Path() / "run");
    ASSERT_TRUE(m_pRoot->StartLocalMessageServer(folder));
    // The query blocks until the answer comes, so it needs a thread of its own; on the UI thread
    // it would stop the event loop that the answer depends on.
    auto ask = [&] {
        return std::async(std::launch::async, [&] {
            std::string text, error;
            QueryRunningInstance(folder + "/control.sock", "MSG 209", 10000, &text, &error);
            return text;
        });
    };
    auto first = ask();
    ASSERT_TRUE(WaitFor([&] { return entered.load() == 1; }));
    // The event loop goes on while the change runs.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    EXPECT_TRUE(WaitFor([&] { return ticked; }, 2000));
    // The tick is waited for at most 2 s and the change holds for 5 s unless released, so finding
    // it unfinished shows that the two ran side by side.
    EXPECT_FALSE(returned.load()) << "the change held the UI thread";
    EXPECT_FALSE(onUiThread.load());
    // The button asks for the same address meanwhile: it joins the change under way.
    Button(1045)->click();
    release.set_value();
    ASSERT_TRUE(WaitFor(
        [&] { return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        8000));
    // The 7 is what addressChange returned, carried through the view to the client's answer.
    EXPECT_EQ(first.get(), "OK 7\n");
    // Still 1 after the button's click, so the click did not start a second change.
    EXPECT_EQ(entered.load(), 1);
    // A later request makes a change of its own.
    auto second = ask();
    ASSERT_TRUE(WaitFor(
        [&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
        8000));
    EXPECT_EQ(second.get(), "OK 7\n");
    EXPECT_EQ(entered.load(), 2);
}

TEST_F(OperationView, RunAtLogonWritesOneEntryWithTheQuotedProgram) {
    m_pView->bPassThrough = true;
    const std::string entry = m_Home.Str() + "/autostart/tolvar-center.desktop";
    // Sends the entry into the temporary home, so the test leaves the user's own autostart folder
    // alone.
    m_pView->SetAutostartEntryPath(entry);
    Button(1010)->click();
    // The second click must replace the entry and not add to it. The test sees this by counting
    // '[': a single one means a single section heading.
    Button(1010)->click();
    const std::string text = m_Home.ReadFile("autostart/tolvar-center.desktop");
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the text begins with the heading.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("Exec=\"/"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '['), 1);
    std::size_t files = 0;
    for (auto& f : std::filesystem::directory_iterator(m_Home.Path() / "autostart"))
        files += f.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary file left beside it
}

TEST_F(OperationView, RunAtLogonWithoutTheRightsSaysNothing) {
    m_pView->bPassThrough = true;
    // No folder can be made under /proc, not even by root, so the write fails whoever runs the
    // test.
    m_pView->SetAutostartEntryPath("/proc/no-such-place/tolvar-center.desktop");
    Button(1010)->click();
    EXPECT_TRUE(m_pView->messageBoxes.empty());
    // Both are fine: no dialog was ever made, or there is one and it is hidden.
    EXPECT_TRUE(!m_pView->MessageDialog() || !m_pView->MessageDialog()->isVisible());
}

TEST_F(OperationView, CardSelectionChangesTheChosenCardButNotTheCapture) {
    m_pView->bPassThrough = true;
    {
        // The braces end the lock before the box is touched, so the selection's reaction does not
        // run with it held.
        std::lock_guard<std::mutex> lock(Engine().m_AdapterInventory.Lock());
        Engine().m_AdapterInventory.m_nCount = 2;
        CopyCardText(Engine().m_AdapterInventory.m_Cards[0].description, "eth0 card");
        CopyCardText(Engine().m_AdapterInventory.m_Cards[1].description, "eth1 card");
        CopyCardText(Engine().m_AdapterInventory.m_Cards[1].settingId, "eth1");
    }
    m_pView->SetCardItems({"0.eth0 card", "1.eth1 card"});
    auto* box = qobject_cast<QComboBox*>(m_pView->FormControl(1001));
    ASSERT_TRUE(WaitFor([&] { return box->count() == 2; }));
    // The reaction runs inside this call, so the results can be read right after it without a
    // wait.
    box->setCurrentIndex(1);
    EXPECT_EQ(Engine().m_nSelectedAdapter.load(), 1);
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardSelect"), "1");
    // The stored name is the card's description, not its setting id "eth1" and not the box's entry
    // with the number in front.
    EXPECT_EQ(ReadConfigValue(kSectionNetCard, "NetCardName"), "eth1 card");
    EXPECT_TRUE(m_pView->captureIndexes.empty());
}

TEST_F(OperationView, RefusedConfigurationWriteDoesNotEndTheProgram) {
    m_pView->bPassThrough = true;
    std::filesystem::remove_all(m_Home.Path() / "cfg");
    // With a plain file in the folder's place, nothing can be created below it. Unlike missing
    // rights, this also stops root.
    m_Home.WriteFile("cfg", "a file where the folder should be");
    {
        std::lock_guard<std::mutex> lock(Engine().m_AdapterInventory.Lock());
        Engine().m_AdapterInventory.m_nCount = 2;
    }
    m_pView->SetCardItems({"0.a", "1.b"});
    auto* box = qobject_cast<QComboBox*>(m_pView->FormControl(1001));
    ASSERT_TRUE(WaitFor([&] { return box->count() == 2; }));
    box->setCurrentIndex(1);
    // The choice in memory holds even though it could not be written to the file.
    EXPECT_EQ(Engine().m_nSelectedAdapter.load(), 1);
    // No check follows because none is needed: an exception leaving this reaction would fail the
    // test.
    Button(1070)->click();
}

TEST_F(OperationView, OtherProgramsReachTheReactionsThroughTheLocalSocket) {
    m_pView->bPassThrough = true;
    AddTester("TV1", "192.168.1.101", "02:00:00:00:01:01", 0);
    // The same address as the tester's text form 02:00:00:00:01:01, so message 207 finds a tester
    // to mark.
    Engine().Tables().SetBoundMac({2, 0, 0, 0, 1, 1});
    const std::string folder = m_Home.Str() + "/run/tolvar-center";
    std::filesystem::create_directories(m_Home.Path() / "run");
    ASSERT_TRUE(m_pRoot->StartLocalMessageServer(folder));
    auto ask = [&](const std::string& request) {
        // The request is copied into the thread's function. The client gives up after 5 s and the
        // wait below lasts 6 s, so even a query without an answer ends within the wait.
        auto answer = std::async(std::launch::async, [&, request] {
            std::string text, error;
            QueryRunningInstance(folder + "/control.sock", request, 5000, &text, &error);
            return text;
        });
        // The reaction needs this (the UI) thread's event loop while the client waits.
        EXPECT_TRUE(WaitFor(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            6000));
        return answer.get();
    };
    EXPECT_EQ(ask("MSG 207"), "OK 1\n");
    // The status went from the 0 given above to 1; message 208 takes it back to 0 further down.
    EXPECT_EQ(Statuses(), std::vector<int>{1});
    EXPECT_TRUE(m_pView->bOnUiThread);
    const std::string json = ask("STATUS JSON");
    EXPECT_EQ(json.rfind("OK\n{", 0), 0u) << json;
    EXPECT_NE(json.find("\"name\":\"TV1\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"status\":1"), std::string::npos) << json;
    EXPECT_EQ(ask("MSG 208"), "OK 1\n");
    EXPECT_EQ(Statuses(), std::vector<int>{0});
}

// ---- the dialogs the view owns ----

TEST_F(OperationView, StartUpMakesItsFourDialogsHidden) {
    EXPECT_FALSE(m_pView->DeviceListExists());
    m_pView->CreateDialogs();
    ASSERT_NE(m_pView->MessageDialog(), nullptr);
    ASSERT_NE(m_pView->DeviceListDialog(), nullptr);
    ASSERT_NE(m_pView->CardListDialog(), nullptr);
    ASSERT_NE(m_pView->TesterInfoDialog(), nullptr);
    for (QWidget* dlg :
         std::initializer_list<QWidget*>{m_pView->MessageDialog(), m_pView->DeviceListDialog(),
                                         m_pView->CardListDialog(), m_pView->TesterInfoDialog()})
        EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(m_pView->DeviceListExists());
    // The binding's mark reaches the device list, from any thread.
    EXPECT_FALSE(m_pView->DeviceListDialog()->DeviceChanged());
    // The flag is read right after the join with no turn of the event loop, so the mark has to
    // take effect directly and not through a posted message.
    std::thread([this] { m_pView->MarkDeviceChanged(); }).join();
    EXPECT_TRUE(m_pView->DeviceListDialog()->DeviceChanged());
    // Made once: a second start-up keeps them.
    CRelayListDlg* list = m_pView->DeviceListDialog();
    m_pView->CreateDialogs();
    // The same pointer shows that the second call did not replace the dialog, which would leave
    // earlier pointers to it invalid.
    EXPECT_EQ(m_pView->DeviceListDialog(), list);
}

TEST_F(OperationView, TesterListShowsTheDeviceListAndKeepsItFresh) {
    m_pView->bPassThrough = true;
    m_pView->CreateDialogs();
    Engine().m_bListRefresh.store(0);
    AddTester("TV1", "192.168.1.101", "02:00:00:00:01:01", 0);
    Post(WM_SHOW_DEVICE_LIST);
    CRelayListDlg* list = m_pView->DeviceListDialog();
    EXPECT_TRUE(list->isVisible());
    EXPECT_EQ(list->pos(), QPoint(300, 300));
    EXPECT_EQ(Engine().m_bListRefresh.load(), 1);
    EXPECT_TRUE(list->RefreshFlag());
    EXPECT_TRUE(m_pView->DeviceListRefreshWanted());
    EXPECT_EQ(list->TesterRows(), 1);

    // 204 rebuilds the list only while the engine asks for refreshes.
    AddTester("TV2", "192.168.1.102", "02:00:00:00:01:02", 0);
    // With the flag off, message 204 leaves the list at 1 row although the table already holds 2
    // testers; with it on, the same message brings the second row.
    Engine().m_bListRefresh.store(0);
    Post(WM_REFRESH_DEVICE_LIST);
    EXPECT_EQ(list->TesterRows(), 1);
    Engine().m_bListRefresh.store(1);
    Post(WM_REFRESH_DEVICE_LIST);
    EXPECT_EQ(list->TesterRows(), 2);
}

TEST_F(OperationView, RefreshWithoutDeviceListChangesNothing) {
    m_pView->bPassThrough = true;
    // Refreshes are wanted, so the missing list is the sole reason for nothing to happen. The
    // reaction must not make the dialog itself.
    Engine().m_bListRefresh.store(1);
    EXPECT_EQ(Post(WM_REFRESH_DEVICE_LIST), 0);
    EXPECT_EQ(m_pView->DeviceListDialog(), nullptr);
    EXPECT_FALSE(m_pView->DeviceListRefreshWanted());
}

TEST_F(OperationView, CardListShowsWhereItIs) {
    m_pView->bPassThrough = true;
    m_pView->CreateDialogs();
    // A place other than (300, 300), so a reaction that moved this dialog as the device list is
    // moved would be noticed.
    m_pView->CardListDialog()->move(40, 50);
    Post(WM_SHOW_CARD_LIST);
    EXPECT_TRUE(m_pView->CardListDialog()->isVisible());
    EXPECT_EQ(m_pView->CardListDialog()->pos(), QPoint(40, 50));
    EXPECT_TRUE(m_pView->CardListDialog()->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(OperationView, TesterInfoOfTheBoundTesterOpensTheInformationDialog) {
    m_pView->bPassThrough = true;
    m_pView->CreateDialogs();
    // With a tester bound, message 203 goes to the information dialog instead of the message or
    // the tester list.
    Engine().m_bBound.store(1);
    // Nothing listens there: the read fails at once, the dialog is shown all the same.
    Engine().RunState().SetConnectIP("127.0.0.1");
    Post(WM_SHOW_TESTER_INFO);
    EXPECT_TRUE(m_pView->TesterInfoDialog()->isVisible());
    EXPECT_EQ(m_pView->TesterInfoDialog()->pos(), QPoint(300, 300));
    // The probe must be running again after a failed read as well as after a good one.
    EXPECT_TRUE(Engine().IsProbeEnabled());
}

TEST_F(OperationView, SubnetCheckAsksForThePcChangeInTheMessageDialog) {
    m_pView->bPassThrough = true;
    m_pAdapters->AddAdapter({"eth0 Ethernet adapter (e1000e)",
                             "eth0",
                             "52:54:00:12:34:56",
                             {"192.168.1.7"},
                             {"255.255.255.0"},
                             {"192.168.1.1"},
                             false});
    Engine().m_AdapterInventory.EnumerateAdapters();
    Engine().m_AdapterInventory.SelectAdapter(false, 0);
    Engine().SetViewBridge(m_pView.get());
    m_pView->CreateDialogs();
    // A tester known only by its typed address, in another subnet.
    Engine().Tables().SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
    // Carries the same six bytes as the bound address above, so the record belongs to the bound
    // tester.
    Engine().Tables().SetPublishedRecord(
        {10, 1, 1, 7, 255, 255, 255, 0, 10, 1, 1, 1, 0x11, 0x11, 0x11, 0x11, 0x11, 0x85, 0});
    Engine().RunState().m_nManualSelect.store(1);
    m_pView->MarkDeviceChanged();
    EXPECT_EQ(Post(WM_CHECK_TESTER_SUBNET), 0);
    CMessageDlg* dlg = m_pView->MessageDialog();
    ASSERT_TRUE(WaitFor([&] { return dlg->isVisible(); }));
    EXPECT_EQ(dlg->Text(), QString::fromUtf8(CRelayListDlg::kPcChangeQuestion));
    // Asking alone changes nothing: no adapter call may come before the operator confirms.
    EXPECT_TRUE(m_pAdapters->Calls().empty());
    dlg->findChild<QPushButton*>("btn1")->click();
    // The calls may arrive after the click has returned, so the test waits until at least three
    // are there before it reads the first.
    ASSERT_TRUE(WaitFor([&] { return m_pAdapters->Calls().size() >= 3; }));
    EXPECT_EQ(m_pAdapters->Calls()[0].values, std::vector<std::string>{"10.1.1.8/255.255.255.0"});
}

TEST_F(OperationView, SubnetCheckWithoutBoundAddressDoesNotRepair) {
    m_pView->bPassThrough = true;
    m_pView->CreateDialogs();
    // The PC's side has a valid address, so the -1 comes from the tester's side alone.
    SetCard("eth0", {192, 168, 1, 10}, {2, 0, 0, 0, 0, 10});
    EXPECT_EQ(Post(WM_CHECK_TESTER_SUBNET), -1);  // the published record has no address yet
}

TEST_F(OperationView, GoingAwayDeletesItsDialogsAndItsSocket) {
    m_pView->bPassThrough = true;
    m_pRoot->Notice().Tell("bye");
    ASSERT_TRUE(WaitFor([&] { return m_pView->MessageDialog() != nullptr; }));
    // A QPointer turns null when its object is deleted, so it can be asked after the view is gone,
    // where a plain pointer would be left dangling.
    QPointer<CMessageDlg> dlg = m_pView->MessageDialog();
    ASSERT_TRUE(dlg);
    const std::string folder = m_Home.Str() + "/tolvar-center";
    ASSERT_TRUE(m_pRoot->StartLocalMessageServer(folder));
    // Only the view goes here while the root lives on, so the socket's file has to disappear with
    // the view and not wait for the program's end.
    m_pView.reset();
    EXPECT_TRUE(dlg.isNull());
    EXPECT_FALSE(std::filesystem::exists(folder + "/control.sock"));
}

}  // namespace
