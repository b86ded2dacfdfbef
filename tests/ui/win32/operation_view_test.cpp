// The Win32 operation view: another program finds its hidden window by class and title, the view
// messages 206..209 sent to it return their reactions' results (209 once the address change is
// done, the window serving meanwhile), messages and work from other threads run on the UI thread,
// work still queued when the view goes is dropped, the form's commands are WM_COMMAND ids with
// their actions, and "设为开机启动" writes the quoted program into each Run key. No card is opened
// and no connection made: capture start, connection probe and message boxes are watched, and the
// adapter layer is the fake one.
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "../watched_controller.h"
#include "app/LocalMessageSocket.h"
#include "platform/AppDirectory.h"
#include "platform/RunProgram.h"
#include "platform/win32/WideText.h"
#include "ui/win32/COperationView.h"
#include "ui/win32/ProgramWindowNames.h"
#include "view_root.h"

namespace {

using Calls = std::vector<std::string>;
using uitest::WaitFor;

// The view with its outward steps watched. With pass-through off the commands only note their
// call; with it on they run as in the program, except for the capture, the connection probe and
// the message boxes, which are always watched only.
class CWatchedView : public COperationView, public ITesterAccess, public CControllerWatch {
public:
    explicit CWatchedView(CTolvarControlApp& root) : COperationView(root) {
        auto controller = std::make_unique<CWatchedController>(*this, *this, root, *this);
        m_pWatchedController = controller.get();
        SetController(std::move(controller));
        SetViewMessageListener(
            [this](unsigned msg, std::intptr_t result) { handled.emplace_back(msg, result); });
    }
    ~CWatchedView() override {
        m_pWatchedController->WaitForAddressWorker();
        StopCaptureStarts();
    }

    Calls calls;
    bool bOnUiThread = true;
    std::vector<std::pair<unsigned, std::intptr_t>> handled;
    std::vector<std::string> messageBoxes;
    CWatchedController& WatchedController() { return *m_pWatchedController; }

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
    int OpenSelectedCard() override {
        Note("OpenSelectedCard");
        return 1;
    }
    int TryConnect(const std::string&) override {
        return 0;
    }
    void Note(const std::string& call) override {
        calls.push_back(call);
        bOnUiThread = bOnUiThread && IsUiThread();
    }

protected:
    void ShowMessageBox(const std::string& text) override {
        messageBoxes.push_back(text);
    }
    void ShowTextWindow(const std::string&, const std::string& text) override {
        messageBoxes.push_back(text);
    }

private:
    CWatchedController* m_pWatchedController = nullptr;
};

// A window message sent from a thread of its own (as from another program: the view's thread
// gets it inside its message loop) while the UI thread serves its messages.
struct CSent {
    bool bDelivered = false;
    LRESULT nResult = 0;
};
std::future<CSent> SendFromAnotherThread(HWND hWnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0,
                                         UINT timeoutMs = 8000) {
    return std::async(std::launch::async, [=] {
        CSent sent;
        DWORD_PTR result = 0;
        sent.bDelivered =
            SendMessageTimeoutW(hWnd, msg, wParam, lParam, SMTO_NORMAL, timeoutMs, &result) != 0;
        sent.nResult = static_cast<LRESULT>(result);
        return sent;
    });
}

bool Ready(const std::future<CSent>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

class Win32OperationView : public testing::Test {
protected:
    void SetUp() override { m_pView = std::make_unique<CWatchedView>(Root()); }
    void TearDown() override { m_pView.reset(); }

    CTolvarControlApp& Root() { return m_Core.Root(); }
    HWND Hwnd() { return m_pView->Hwnd(); }
    // Sent from another thread; the UI thread serves until it returns.
    CSent Send(UINT msg) {
        auto sent = SendFromAnotherThread(Hwnd(), msg);
        EXPECT_TRUE(WaitFor([&] { return Ready(sent); }, 10000));
        return sent.get();
    }
    void Command(int id, int code = BN_CLICKED, HWND control = nullptr) {
        SendMessageW(Hwnd(), WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
    }

    uitest::CViewRoot m_Core;
    std::unique_ptr<CWatchedView> m_pView;
};

TEST_F(Win32OperationView, OtherProgramsFindItsWindowByClassAndTitle) {
    EXPECT_EQ(FindWindowW(programwindow::kOperationViewClass, programwindow::kOperationViewTitle),
              Hwnd());
    EXPECT_FALSE(IsWindowVisible(Hwnd()));
}

// ---- view messages ----

struct MessageRow {
    const char* name;
    unsigned msg;
    Calls calls;
    std::intptr_t result;
};
void PrintTo(const MessageRow& row, std::ostream* os) {
    *os << row.name;
}

class Win32ViewMessages : public Win32OperationView,
                          public testing::WithParamInterface<MessageRow> {};

// 206..209 are what other programs send; 201..205 come from the program's own threads, which
// post them.
TEST_P(Win32ViewMessages, SentFromAnotherThreadReturnTheReactionsResult) {
    const MessageRow& row = GetParam();
    m_pView->nSubnetResult = 42;
    const CSent sent = Send(row.msg);
    ASSERT_TRUE(sent.bDelivered);
    EXPECT_EQ(sent.nResult, row.result);
    EXPECT_EQ(m_pView->calls, row.calls);
    EXPECT_TRUE(m_pView->bOnUiThread);
}

TEST_P(Win32ViewMessages, PostedFromAThreadRunOnTheUiThread) {
    const MessageRow& row = GetParam();
    m_pView->nSubnetResult = 42;
    std::thread([this, &row] { m_pView->PostViewMessage(row.msg, 0, 0); }).join();
    const auto expected = std::make_pair(row.msg, row.result);
    if (row.msg > WM_SET_CONNECT_ADDRESS) {
        // Not a view message: the window's default handling, no reaction.
        WaitFor([] { return false; }, 100);
        EXPECT_TRUE(m_pView->handled.empty());
    } else {
        ASSERT_TRUE(WaitFor([&] { return !m_pView->handled.empty(); }));
        EXPECT_EQ(m_pView->handled.front(), expected);
    }
    EXPECT_EQ(m_pView->calls, row.calls);
    EXPECT_TRUE(m_pView->bOnUiThread);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Win32ViewMessages,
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
        MessageRow{"NotAViewMessage", WM_SET_CONNECT_ADDRESS + 1, {}, 0}),
    [](const testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

// The address change can take many seconds: the sender of 209 gets its result when it is done,
// and the window answers other messages meanwhile.
TEST_F(Win32OperationView, SentConnectAddressAnswersWhenTheChangeIsDone) {
    m_pView->bPassThrough = true;
    // A plain gate: a future's timed wait returns at once with this runtime.
    std::mutex gateLock;
    std::condition_variable gate;
    bool released = false;
    auto release = [&] {
        {
            std::lock_guard<std::mutex> lock(gateLock);
            released = true;
        }
        gate.notify_all();
    };
    std::atomic<int> entered{0};
    m_pView->WatchedController().addressChange = [&] {
        ++entered;
        std::unique_lock<std::mutex> lock(gateLock);
        gate.wait_for(lock, std::chrono::seconds(5), [&] { return released; });
        return 7;
    };
    auto change = SendFromAnotherThread(Hwnd(), WM_SET_CONNECT_ADDRESS);
    // The UI thread serves the 209 in a loop of its own; what happens meanwhile comes from another
    // thread: a second program's 208, then the change's end.
    std::atomic<bool> idleAnswered{false};
    std::atomic<LRESULT> idleResult{0};
    std::atomic<bool> changePendingAtIdle{false};
    std::thread other([&] {
        for (int i = 0; i < 500 && entered.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        DWORD_PTR result = 0;
        idleAnswered =
            SendMessageTimeoutW(Hwnd(), WM_TESTER_IDLE, 0, 0, SMTO_NORMAL, 4000, &result) != 0;
        idleResult = static_cast<LRESULT>(result);
        changePendingAtIdle = !Ready(change);
        release();
    });
    const bool changeAnswered = WaitFor([&] { return Ready(change); }, 10000);
    other.join();
    ASSERT_TRUE(changeAnswered);
    EXPECT_TRUE(idleAnswered.load());
    EXPECT_EQ(idleResult.load(), 1);
    EXPECT_TRUE(changePendingAtIdle.load()) << "209 answered before its change was done";
    const CSent sent = change.get();
    EXPECT_TRUE(sent.bDelivered);
    EXPECT_EQ(sent.nResult, 7);
    EXPECT_EQ(entered.load(), 1);
}

// The Linux way in ("MSG 206" on the local channel) works on Windows too, through the pipe.
TEST_F(Win32OperationView, LocalChannelMessagesReachTheSameReactions) {
    m_pView->nSubnetResult = -1;
    const std::string folder = testsupport::LocalSocketFolder(m_Core.Dir(), "view");
    ASSERT_TRUE(Root().StartLocalMessageServer(folder));
    auto ask = [&](const std::string& request) {
        return std::async(std::launch::async, [this, request] {
            std::string text, error;
            QueryRunningInstance(Root().LocalMessageServer()->Path(), request, 8000, &text, &error);
            return text.empty() ? error : text;
        });
    };
    for (const auto& [request, answer] : std::vector<std::pair<std::string, std::string>>{
             {"MSG 206", "OK -1\n"}, {"MSG 1232", "OK 1\n"}}) {
        auto asked = ask(request);
        ASSERT_TRUE(WaitFor(
            [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            10000));
        EXPECT_EQ(asked.get(), answer) << request;
    }
    EXPECT_EQ(m_pView->calls, (Calls{"CheckBoundTesterSubnet", "MarkBoundTesterInUse(0)"}));
    Root().StopLocalMessageServer();
}

// The test program's stand-in sends a real window message from a process of its own.
TEST_F(Win32OperationView, StandInProgramSendsTheMessageAndPrintsTheResult) {
    auto sent = std::async(std::launch::async, [] {
        return platform::RunProgram({uitest::SiblingSimPath(), "send-view-message", "208"}, 20000);
    });
    ASSERT_TRUE(
        WaitFor([&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                20000));
    const platform::CRunResult result = sent.get();
    ASSERT_TRUE(result.bStarted) << uitest::SiblingSimPath();
    EXPECT_EQ(result.nExitCode, 0) << result.strOutput;
    // A console program's text output ends its lines with "\r\n".
    std::string output = result.strOutput;
    std::erase(output, '\r');
    EXPECT_EQ(output, "OK 1\n");
    EXPECT_EQ(m_pView->calls, Calls{"MarkBoundTesterInUse(0)"});
}

// ---- the UI thread's queue ----

TEST_F(Win32OperationView, WorkQueuedFromAThreadRunsOnTheUiThread) {
    std::atomic<int> ran{0};
    bool onUiThread = false;
    std::thread([&] {
        for (int i = 0; i < 3; ++i)
            m_pView->QueueOnUiThread([&] {
                onUiThread = m_pView->IsUiThread();
                ++ran;
            });
    }).join();
    ASSERT_TRUE(WaitFor([&] { return ran.load() == 3; }));
    EXPECT_TRUE(onUiThread);
}

TEST_F(Win32OperationView, WorkStillQueuedWhenTheViewGoesIsDropped) {
    m_pView->bPassThrough = true;
    std::atomic<bool> ran{false};
    std::thread([&] { m_pView->QueueOnUiThread([&] { ran = true; }); }).join();
    // An address change under way: the view waits for it, and its answer goes with the view.
    m_pView->WatchedController().addressChange = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 7;
    };
    bool answered = false;
    m_pView->OnViewMessage(WM_SET_CONNECT_ADDRESS, [&](std::intptr_t) { answered = true; });
    m_pView.reset();
    WaitFor([] { return false; }, 200);
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(answered);
}

// ---- the form ----

struct CommandRow {
    int id;
    const char* action;  // "" for a command without action
};
void PrintTo(const CommandRow& row, std::ostream* os) {
    *os << row.id;
}

class Win32ViewCommands : public Win32OperationView,
                          public testing::WithParamInterface<CommandRow> {};

TEST_P(Win32ViewCommands, CommandIdRunsItsAction) {
    const CommandRow& row = GetParam();
    Command(row.id);
    EXPECT_EQ(m_pView->calls, row.action[0] ? Calls{row.action} : Calls{});
}

const CommandRow kCommands[] = {
    {1002, "ShowCardList"},
    {1003, "ShowCardDetails"},
    {1004, "StartCaptureInBackground"},
    {1005, "StartCaptureInBackground"},
    {1006, "ShowMonitorState"},
    {1007, "ShowTesterList"},
    {1008, "ShowTesterInfo"},
    {1009, "TestConnect"},
    {1010, "RegisterRunAtLogon"},
    {1044, "RestoreDhcp"},
    {1045, "SetConnectAddress"},
    {1047, "SendSearchQuery"},
    {1048, "StartCaptureInBackground"},
    {1056, "ShowAllAdapters"},
    {1070, "SelectFirstAdapter"},
    {1071, ""},
    {1072, "ShowBindingInformation"},
    {1073, ""},
    {1076, ""},
    {1077, ""},
    {1079, ""},
};

INSTANTIATE_TEST_SUITE_P(Commands, Win32ViewCommands, testing::ValuesIn(kCommands),
                         [](const testing::TestParamInfo<CommandRow>& info) {
                             return "Id" + std::to_string(info.param.id);
                         });

TEST_F(Win32OperationView, CardBoxFilledByTheEngineChangesOnlyByTheOperator) {
    std::thread([this] { m_pView->SetCardItems({"0.以太网 2", "1.eth1"}); }).join();
    ASSERT_TRUE(WaitFor([&] { return m_pView->CardItems().size() == 2; }));
    EXPECT_EQ(m_pView->CardItems(), (std::vector<std::string>{"0.以太网 2", "1.eth1"}));
    m_pView->SelectCardItem(1);
    ASSERT_TRUE(WaitFor([&] { return m_pView->CardSelection() == 1; }));
    EXPECT_EQ(m_pView->calls, Calls{});
    // The operator's choice: the box tells its window.
    HWND box = GetDlgItem(Hwnd(), COperationView::kCardBoxId);
    ASSERT_NE(box, nullptr);
    SendMessageW(box, CB_SETCURSEL, 0, 0);
    Command(COperationView::kCardBoxId, CBN_SELCHANGE, box);
    EXPECT_EQ(m_pView->calls, Calls{"OnCardSelChange"});
}

TEST_F(Win32OperationView, CardSelectionChangesTheChosenCard) {
    m_pView->bPassThrough = true;
    std::thread([this] { m_pView->SetCardItems({"0.a", "1.b"}); }).join();
    ASSERT_TRUE(WaitFor([&] { return m_pView->CardItems().size() == 2; }));
    HWND box = GetDlgItem(Hwnd(), COperationView::kCardBoxId);
    SendMessageW(box, CB_SETCURSEL, 1, 0);
    Command(COperationView::kCardBoxId, CBN_SELCHANGE, box);
    EXPECT_EQ(Root().Engine().m_nSelectedAdapter.load(), 1);
}

// ---- run at logon ----

class Win32RunAtLogon : public Win32OperationView {
protected:
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_strBase.c_str());
        Win32OperationView::TearDown();
    }
    std::wstring ReadValue(const std::wstring& subKey) {
        wchar_t buffer[1024] = {};
        DWORD bytes = sizeof(buffer);
        if (RegGetValueW(HKEY_CURRENT_USER, subKey.c_str(), kRunValueName, RRF_RT_REG_SZ, nullptr,
                         buffer, &bytes) != ERROR_SUCCESS)
            return L"<missing>";
        return buffer;
    }
    DWORD ValueCount(const std::wstring& subKey) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, KEY_READ, &hKey) != ERROR_SUCCESS)
            return 0;
        DWORD values = 0;
        RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(hKey);
        return values;
    }
    const std::wstring m_strBase =
        L"Software\\TolvarCenterTest-" + std::to_wstring(GetCurrentProcessId());
};

TEST_F(Win32RunAtLogon, PressedTwiceLeavesOneQuotedValueInEachKey) {
    m_pView->bPassThrough = true;
    const std::vector<std::wstring> keys{m_strBase + L"\\Run", m_strBase + L"\\WOW6432Node\\Run"};
    m_pView->SetRunAtLogonKeys({HKEY_CURRENT_USER, keys});
    Command(1010);
    Command(1010);
    const std::wstring expected =
        L"\"" + platform::Utf8ToWide(platform::GetExecutablePath()) + L"\"";
    for (const std::wstring& key : keys) {
        EXPECT_EQ(ReadValue(key), expected);
        EXPECT_EQ(ValueCount(key), 1u);
    }
}

TEST(Win32RunValue, MachineWideRunKeys) {
    const CRunKeys keys = MachineRunKeys();
    EXPECT_EQ(keys.hRoot, HKEY_LOCAL_MACHINE);
    EXPECT_EQ(keys.subKeys,
              (std::vector<std::wstring>{
                  L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                  L"Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"}));
}

struct RunValueRow {
    const char* name;
    const char* path;
    const wchar_t* text;  // L"" when refused
};
void PrintTo(const RunValueRow& row, std::ostream* os) {
    *os << row.name;
}

class Win32RunValueText : public testing::TestWithParam<RunValueRow> {};

TEST_P(Win32RunValueText, QuotesAProgramPathAndRefusesWhatNoCommandLineCarries) {
    EXPECT_EQ(RunValueText(GetParam().path), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Win32RunValueText,
    testing::Values(
        RunValueRow{"ProgramFiles", "C:\\Program Files\\Tolvar Center\\Tolvar Center.exe",
                    L"\"C:\\Program Files\\Tolvar Center\\Tolvar Center.exe\""},
        RunValueRow{"Chinese", "D:\\继保\\Tolvar Center.exe", L"\"D:\\继保\\Tolvar Center.exe\""},
        RunValueRow{"Unc", "\\\\server\\share\\Tolvar Center.exe",
                    L"\"\\\\server\\share\\Tolvar Center.exe\""},
        RunValueRow{"Empty", "", L""}, RunValueRow{"Relative", "Tolvar Center.exe", L""},
        RunValueRow{"DriveRelative", "C:Tolvar Center.exe", L""},
        RunValueRow{"Quote", "C:\\a\"b\\x.exe", L""},
        RunValueRow{"LineBreak", "C:\\a\nb\\x.exe", L""}),
    [](const testing::TestParamInfo<RunValueRow>& info) { return std::string(info.param.name); });

}  // namespace
