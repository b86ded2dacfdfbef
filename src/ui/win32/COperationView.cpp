/*
 * Runs the operation view's window and connects the operator, the controller and other threads.
 * Window commands lead to controller calls or to dialogs, which are created when missing. Work
 * from other threads passes through QueueOnUiThread, a queue under m_QueueLock with one posted
 * wake message, to RunQueue. View messages go to the controller, and a sender gets its answer
 * while the UI thread keeps serving windows. Teardown depends on order: outside callers and
 * threads are stopped first, then the queue closes, then the dialogs go and the window last.
 */
#include "ui/win32/COperationView.h"

#include <cstdio>
#include <utility>

#include "app/CTolvarControlApp.h"
#include "engine/CEngine.h"
#include "netcfg/HostIpConfig.h"
#include "platform/AppDirectory.h"
#include "platform/win32/WideText.h"
#include "ui/win32/CMessageDlg.h"
#include "ui/win32/CNetCardListDlg.h"
#include "ui/win32/CNetCardParaDlg.h"
#include "ui/win32/CRWDeviceFlashDlg.h"
#include "ui/win32/CRelayListDlg.h"
#include "ui/win32/ProgramWindowNames.h"

namespace {

// The hook library's entry point: an integer and the view's window.
using SetHookProc = int (*)(int, void*);

bool RegisterViewClass(WNDPROC proc) {
    // Only the first call registers; later calls return the stored result, whatever procedure they
    // pass. A class that already exists counts as success.
    static const bool registered = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = programwindow::kOperationViewClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

// Must run on the thread with the message loop: that thread's id is recorded here, and a window
// receives its messages on the thread that created it.
COperationView::COperationView(CTolvarControlApp& root, HWND owner)
    : m_Root(root),
      m_nUiThread(GetCurrentThreadId()),
      m_pController(std::make_unique<COperationController>(*this, root.Engine(), root.Control(),
                                                           root.Link())) {
    if (RegisterViewClass(&COperationView::WindowProc))
        m_hWnd = CreateWindowExW(0, programwindow::kOperationViewClass,
                                 programwindow::kOperationViewTitle, WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 344, 527, owner, nullptr,
                                 GetModuleHandleW(nullptr), this);
    // The view attaches even without a window; PostViewMessage, QueueOnUiThread and
    // QueueViewMessage test m_hWnd and then do nothing.
    if (!m_hWnd)
        std::fprintf(stderr, "tolvar-center: no operation view window (error %lu)\n",
                     GetLastError());
    else
        m_hCardBox = CreateWindowExW(0, L"COMBOBOX", L"", WS_CHILD | WS_VSCROLL | CBS_DROPDOWNLIST,
                                     10, 10, 300, 200, m_hWnd, reinterpret_cast<HMENU>(kCardBoxId),
                                     GetModuleHandleW(nullptr), nullptr);
    // The initial update: the link area, then the view is known to the threads.
    m_Root.AttachView(*this);
}

COperationView::~COperationView() {
    // Nobody from outside may start a reaction on a view that is going.
    m_Root.StopLocalMessageServer();
    // An address change under way is let finish: a card left half-configured is worse than the
    // wait. Its result is dropped with the view.
    m_pController->WaitForAddressWorker();
    StopCaptureStarts();
    // The engine's threads and the link thread end before the dialogs they reach go.
    m_Root.DetachView(*this);
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // Set under the lock, so work from another thread is either already queued and cleared
        // here, or finds the flag and is dropped.
        m_bClosed = true;
        m_Queue.clear();
    }
    CAdapterInventory::SetAdapterTextDisplay(nullptr);
    // Cleared before the dialog it points to is destroyed, so that bridge calls such as
    // MarkDeviceChanged find null from here on.
    m_pRelayListShared.store(nullptr);
    m_pDeviceFlashDlg.reset();
    m_pNetCardListDlg.reset();
    m_pRelayListDlg.reset();
    // Goes after the device list, which was given a plain pointer to this dialog in
    // CreateDeviceList.
    m_pMessageDlg.reset();
    if (m_hWnd) {
        for (const auto& timer : m_SettleTimers)
            KillTimer(m_hWnd, timer.first);
        // The messages sent during DestroyWindow now take the default path in WindowProc instead
        // of reaching a view that is being destroyed. The card box, a child window, goes with its
        // parent.
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
    }
    // Dropping the entries also releases this map's hold on the probe pauses of unfinished
    // repairs.
    m_SettleTimers.clear();
}

CEngine& COperationView::Engine() const {
    return m_Root.Engine();
}

void COperationView::SetController(std::unique_ptr<COperationController> controller) {
    m_pController = std::move(controller);
}

// ---- the window ----

LRESULT CALLBACK COperationView::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        // lpCreateParams is the view that the constructor passed as the last argument of
        // CreateWindowExW. It is stored at WM_NCCREATE so that later messages can find it.
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* view = reinterpret_cast<COperationView*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    // m_hWnd is assigned only when CreateWindowExW returns, so messages during creation, WM_CREATE
    // among them, get the default handling.
    if (!view || view->m_hWnd != hWnd)
        return DefWindowProcW(hWnd, msg, wParam, lParam);
    return view->OnMessage(msg, wParam, lParam);
}

LRESULT COperationView::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    // Each number from the first to the last constant is taken as a view message, so no other
    // message of this window may lie in that range.
    if (msg >= WM_SHOW_DEVICE_LIST && msg <= WM_SET_CONNECT_ADDRESS)
        return OnWindowViewMessage(msg);
    switch (msg) {
        case kRunQueueMessage:
            RunQueue();
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kCardBoxId) {
                // Windows sends this notification for the operator's choice but not for
                // CB_SETCURSEL, so SelectCardItem does not come back here as a new selection.
                if (HIWORD(wParam) == CBN_SELCHANGE)
                    OnCardSelChange();
                return 0;
            }
            if (RunCommand(LOWORD(wParam)))
                return 0;
            break;
        case WM_TIMER: {
            auto it = m_SettleTimers.find(wParam);
            if (it == m_SettleTimers.end())
                break;
            // A timer repeats until it is killed; this makes the settling time a single interval.
            KillTimer(m_hWnd, wParam);
            // The probe stays paused until the last step.
            std::shared_ptr<CProbePause> pause = std::move(it->second);
            // The entry goes before the last step runs. The local pointer keeps the pause until
            // this case ends, and a WM_TIMER still queued under the same id finds nothing.
            m_SettleTimers.erase(it);
            ShowTesterInfoAfterRepair();
            return 0;
        }
        case WM_CLOSE:
            // The view goes with the program, never on its own.
            return 0;
        default:
            break;
    }
    return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

// Returns the controller's result to the sender, or -1 when GetMessageW fails before an answer
// came. The other view messages enter the waiting loop even when they were posted; it is skipped
// if the controller answers during the call.
LRESULT COperationView::OnWindowViewMessage(unsigned msg) {
    if (msg == WM_SET_CONNECT_ADDRESS && !InSendMessage()) {
        // Posted (or sent by the UI thread itself): nobody waits for the result.
        OnViewMessage(msg);
        return 0;
    }
    // A sender waits for the result; for 209 that is the address change's, which runs on the
    // controller's worker. The windows are served meanwhile, so the operator's dialogs stay
    // responsive and further messages (a second 209 too) are answered.
    struct CAnswer {
        bool bAnswered = false;
        std::intptr_t nResult = 0;
    };
    // Shared with the callback because the loop can end on an error before the answer arrives; a
    // late callback then still writes to living memory.
    auto answer = std::make_shared<CAnswer>();
    OnViewMessage(msg, [answer](std::intptr_t result) {
        answer->nResult = result;
        answer->bAnswered = true;
    });
    bool bQuit = false;
    WPARAM quitCode = 0;
    // The flag is a plain bool and GetMessageW wakes only for messages, so the callback has to run
    // on this thread, within the handling of a message.
    while (!answer->bAnswered) {
        MSG m;
        const BOOL got = GetMessageW(&m, nullptr, 0, 0);
        if (got == -1)
            break;
        if (got == 0) {
            // The program is ending: the change is let finish (the view's end waits for it
            // anyway), then the outer loop gets its quit.
            bQuit = true;
            quitCode = m.wParam;
            continue;
        }
        if (CDialogWindow::PreTranslate(m))
            continue;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // Posted again only after the loop. Inside it, the next GetMessageW would fetch the same quit
    // at once, over and over, until the answer came.
    if (bQuit)
        PostQuitMessage(static_cast<int>(quitCode));
    return answer->bAnswered ? static_cast<LRESULT>(answer->nResult) : -1;
}

// True ends the WM_COMMAND in OnMessage; false sends it on to the default window procedure.
bool COperationView::RunCommand(int controlId) {
    switch (controlId) {
        case 1002:
            ShowCardList();
            return true;
        case 1003:
            ShowCardDetails();
            return true;
        case 1004:
        case 1005:
        case 1048:
            StartCaptureInBackground();
            return true;
        case 1006:
            ShowMonitorState();
            return true;
        case 1007:
            ShowTesterList();
            return true;
        case 1008:
            ShowTesterInfo();
            return true;
        case 1009:
            TestConnect();
            return true;
        case 1010:
            RegisterRunAtLogon();
            return true;
        case 1044:
            RestoreDhcp();
            return true;
        case 1045:
            SetConnectAddress({});
            return true;
        case 1047:
            SendSearchQuery();
            return true;
        case 1056:
            ShowAllAdapters();
            return true;
        case 1070:
            SelectFirstAdapter();
            return true;
        case 1072:
            ShowBindingInformation();
            return true;
        default:
            // 1071, 1073 to 1077 and 1079 have no action.
            return false;
    }
}

void COperationView::QueueOnUiThread(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        if (m_bClosed || !m_hWnd)
            return;
        m_Queue.push_back(std::move(work));
        // Only the call that finds no wake under way posts one: of three calls made before
        // RunQueue, the first posts and its message serves all three.
        wake = !m_bWakePosted;
        m_bWakePosted = true;
    }
    // Posted outside the lock, which is taken again only to reset the flag after a failure. The
    // work stays queued in that case.
    if (wake && !PostMessageW(m_hWnd, kRunQueueMessage, 0, 0)) {
        // A full message queue: the next call tries again.
        std::lock_guard<std::mutex> lock(m_QueueLock);
        m_bWakePosted = false;
    }
}

void COperationView::RunQueue() {
    // One batch per wake: what the work queues meanwhile comes with the next wake.
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        batch.swap(m_Queue);
        // Reset in the same locked step as the swap, so work added from now on posts its own wake
        // and cannot be stranded in the queue.
        m_bWakePosted = false;
    }
    for (auto& work : batch) {
        if (m_bClosed)
            return;
        work();
    }
}

// ---- start-up ----

void COperationView::CreateDialogs() {
    if (!m_pMessageDlg)
        m_pMessageDlg = std::make_unique<CMessageDlg>();
    CreateDeviceList();
    if (!m_pNetCardListDlg)
        m_pNetCardListDlg = std::make_unique<CNetCardListDlg>(Engine(), *this);
    if (!m_pDeviceFlashDlg)
        m_pDeviceFlashDlg =
            std::make_unique<CRWDeviceFlashDlg>(Engine(), m_Root.RunState(), m_Root.Notice());
}

CRelayListDlg* COperationView::CreateDeviceList() {
    if (!m_pRelayListDlg) {
        m_pRelayListDlg =
            std::make_unique<CRelayListDlg>(Engine(), m_Root.RunState(), m_Root.Notice());
        // Its PC-change question is answered in the message dialog.
        if (!m_pMessageDlg)
            m_pMessageDlg = std::make_unique<CMessageDlg>();
        m_pRelayListDlg->SetMessageDialog(m_pMessageDlg.get());
        // Published last, once the message dialog is set, so that another thread loading this
        // pointer finds a dialog ready to ask its question.
        m_pRelayListShared.store(m_pRelayListDlg.get());
    }
    return m_pRelayListDlg.get();
}

void COperationView::StartControlCenter() {
    CreateDialogs();
    // On the UI thread the caller waits until the text window is closed. From another thread the
    // text is copied into the queue and the caller goes on at once. The function holds this view,
    // so the destructor takes it back.
    CAdapterInventory::SetAdapterTextDisplay([this](const std::string& text) {
        if (IsUiThread())
            ShowTextWindow(kApplicationTitle, text);
        else
            QueueOnUiThread([this, text] { ShowTextWindow(kApplicationTitle, text); });
    });
    // A null entry point skips the hook, and start-up continues without it.
    if (auto setHook = reinterpret_cast<SetHookProc>(m_Root.m_pfnSetHook))
        setHook(1, static_cast<void*>(m_hWnd));
    // Started last, when the dialogs and the text display are in place.
    m_Root.StartControlCenter();
}

// ---- view messages ----

void COperationView::PostViewMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    if (m_hWnd)
        PostMessageW(m_hWnd, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
}

bool COperationView::QueueViewMessage(unsigned msg, std::function<void(std::intptr_t)> done) {
    {
        std::lock_guard<std::mutex> lock(m_QueueLock);
        // False means that nothing was queued and done will not be called.
        if (m_bClosed || !m_hWnd)
            return false;
    }
    QueueOnUiThread([this, msg, done = std::move(done)] { OnViewMessage(msg, done); });
    return true;
}

void COperationView::OnViewMessage(unsigned msg, std::function<void(std::intptr_t)> done) {
    m_pController->OnViewMessage(msg, [this, msg, done = std::move(done)](std::intptr_t result) {
        // The listener hears each result before the one who asked does. done may be empty, as for
        // posted messages.
        if (m_ViewMessageListener)
            m_ViewMessageListener(msg, result);
        if (done)
            done(result);
    });
}

void COperationView::ShowPendingMessage() {
    if (!m_pMessageDlg)
        m_pMessageDlg = std::make_unique<CMessageDlg>();
    m_pMessageDlg->ShowMessage(m_Root.PendingMessage());
}

void COperationView::RefreshDeviceList() {
    // Does nothing while the flag is 0; ShowTesterList sets it to 1 when the operator asks for the
    // list.
    if (m_pRelayListDlg && Engine().m_bListRefresh.load() != 0)
        m_pRelayListDlg->RefreshList(false);
}

// ---- commands ----

int COperationView::OpenSelectedCard() {
    return Engine().OpenSelectedCard();
}

void COperationView::StartCaptureInBackground() {
    // exchange returns the old value: a first request reads 0 and goes on, a second one before the
    // worker has begun reads 1 and returns.
    if (m_bCaptureStartQueued.exchange(1))
        return;
    // Its failure reaches the operator as a posted message, as from the process monitor.
    if (!m_CaptureStarter.Post([this] {
            // Reset before the card is opened, so that a request made during the opening queues
            // one more start instead of being swallowed.
            m_bCaptureStartQueued.store(0);
            OpenSelectedCard();
        }))
        m_bCaptureStartQueued.store(0);
}

void COperationView::ShowCardList() {
    if (!m_pNetCardListDlg)
        m_pNetCardListDlg = std::make_unique<CNetCardListDlg>(Engine(), *this);
    // Topmost where it is, without moving or sizing it.
    m_pNetCardListDlg->Show();
}

void COperationView::ShowTesterList() {
    CRelayListDlg* list = CreateDeviceList();
    Engine().m_bListRefresh.store(1);
    list->RefreshList(true);
}

void COperationView::ShowTesterInfo() {
    // The probe stays paused until the last step, also across the settling time.
    auto pause = std::make_shared<CProbePause>(&Engine());
    // Only the result 1 leads to the settling time; with any other, or without a device list, the
    // last step follows at once.
    if (m_pRelayListDlg && m_pRelayListDlg->RepairSubnet(true) == 1) {
        // The tester takes its new address; the windows stay responsive meanwhile.
        const UINT_PTR id = m_nNextTimer++;
        // Without a window or a timer the code falls through to the last step, with the pause
        // still held by the local pointer.
        if (m_hWnd && SetTimer(m_hWnd, id, CRelayListDlg::kReaddressSettleMs, nullptr)) {
            m_SettleTimers.emplace(id, std::move(pause));
            return;
        }
    }
    ShowTesterInfoAfterRepair();
}

void COperationView::ShowTesterInfoAfterRepair() {
    CEngine& engine = Engine();
    // A bound tester is read directly. Unbound, the device count decides: 0 gives the notice,
    // while 2, for instance, opens the list for a choice.
    if (engine.m_bBound.load() != 0) {
        if (!m_pDeviceFlashDlg)
            m_pDeviceFlashDlg =
                std::make_unique<CRWDeviceFlashDlg>(engine, m_Root.RunState(), m_Root.Notice());
        m_pDeviceFlashDlg->ShowAndRead();
    } else if (engine.m_nDeviceCount.load() == 0) {
        m_Root.Notice().Tell(kNoTesterMessage);
    } else {
        ShowTesterList();
    }
}

void COperationView::TestConnect() {
    ShowMessageBox(m_pController->TestConnect());
}

void COperationView::RegisterRunAtLogon() {
    // Without the rights to write the machine-wide values nothing is written and nothing said.
    WriteRunAtLogon(m_RunKeys, platform::GetExecutablePath());
}

void COperationView::RestoreDhcp() {
    // The call below needs its leading :: because the plain name would find this member function,
    // which takes no arguments. It gets a copy of the current adapter.
    CEngine& engine = Engine();
    ::RestoreDhcp(*engine.m_AdapterInventory.AdapterConfig(), engine.CurrentAdapterCopy());
}

void COperationView::SetConnectAddress(std::function<void(std::intptr_t)> done) {
    m_pController->SetConnectAddress(std::move(done));
}

void COperationView::SendSearchQuery() {
    m_pController->SendSearchQuery();
}

void COperationView::ShowAllAdapters() {
    Engine().m_AdapterInventory.ShowAllAdapters();
}

void COperationView::SelectFirstAdapter() {
    m_pController->SelectFirstCard();
}

void COperationView::OnCardSelChange() {
    // With nothing selected the controller is given -1.
    m_pController->SelectCard(CardSelection());
}

void COperationView::ShowMonitorState() {
    ShowMessageBox(m_pController->MonitorStateText());
}

void COperationView::ShowCardDetails() {
    ShowTextWindow(std::string(), m_pController->CardDetailsText());
}

void COperationView::ShowBindingInformation() {
    ShowMessageBox(m_pController->BindingInformationLine());
}

void COperationView::ShowMessageBox(const std::string& text) {
    // Modal, yet its own loop keeps dispatching messages, so queued work and timers of this view
    // can run before the call returns. The same holds for ShowTextWindow.
    MessageBoxW(m_hWnd, platform::Utf8ToWide(text).c_str(),
                platform::Utf8ToWide(kApplicationTitle).c_str(), MB_OK | MB_TOPMOST);
}

void COperationView::ShowTextWindow(const std::string& title, const std::string& text) {
    CNetCardParaDlg::ShowReport(m_hWnd, title, text);
}

// ---- IViewBridge ----

void COperationView::SetCardItems(const std::vector<std::string>& items) {
    // The items are captured by value, since the caller's vector may be gone when the queue runs.
    QueueOnUiThread([this, items] {
        // Filling the box sends no selection change: that is the operator's alone.
        SendMessageW(m_hCardBox, CB_RESETCONTENT, 0, 0);
        for (const std::string& item : items)
            SendMessageW(m_hCardBox, CB_ADDSTRING, 0,
                         reinterpret_cast<LPARAM>(platform::Utf8ToWide(item).c_str()));
    });
}

// Asks the box itself, so a SetCardItems still waiting in the queue does not show here yet.
std::vector<std::string> COperationView::CardItems() const {
    std::vector<std::string> items;
    const LRESULT count = SendMessageW(m_hCardBox, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(m_hCardBox, CB_GETLBTEXTLEN, i, 0);
        if (length < 0)
            continue;
        // The length excludes the terminator that CB_GETLBTEXT writes: an item of 5 characters
        // needs a buffer of 6, cut back to 5 afterwards.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        SendMessageW(m_hCardBox, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        items.push_back(platform::WideToUtf8(text));
    }
    return items;
}

int COperationView::CardSelection() const {
    const LRESULT selection = SendMessageW(m_hCardBox, CB_GETCURSEL, 0, 0);
    return selection == CB_ERR ? -1 : static_cast<int>(selection);
}

void COperationView::SelectCardItem(int index) {
    // The queue keeps its order, so a selection made after SetCardItems is applied to the newly
    // filled box. An index of -1 clears the selection.
    QueueOnUiThread([this, index] { SendMessageW(m_hCardBox, CB_SETCURSEL, index, 0); });
}

bool COperationView::DeviceListExists() const {
    // Reads the atomic copy and not the owning pointer, which the UI thread may be changing while
    // another thread asks.
    return m_pRelayListShared.load() != nullptr;
}

void COperationView::MarkDeviceChanged() {
    if (CRelayListDlg* list = m_pRelayListShared.load())
        list->MarkDeviceChanged();
}

bool COperationView::DeviceListRefreshWanted() const {
    // Loaded once into a local, so the null test and the call use the same pointer.
    CRelayListDlg* list = m_pRelayListShared.load();
    return list && list->RefreshFlag();
}

void COperationView::OfferPcChange(const CPcChange& change) {
    // Also called on the link thread: the device list's question may be put from any thread.
    if (CRelayListDlg* list = m_pRelayListShared.load())
        list->OfferPcChange(change);
}

void COperationView::PostCloseRequest() {
    // Without a shell the request has no effect.
    if (IAppShell* shell = m_Root.Shell())
        shell->PostCloseRequest();
}
