/*
 * Turns a dialog template into a window owned by a C++ object and routes its messages to virtual
 * handlers. Create passes the object through WM_INITDIALOG into the window's DWLP_USER slot;
 * DialogProc reads it there for later messages, and DestroyDialog clears it. Results of workers go
 * from Deliver through a queue under m_DeliveryLock and one posted message to RunDeliveries on the
 * UI thread. A list of live windows tells PreTranslate which dialog a keyboard message belongs to,
 * and PumpUntil runs the same message steps while it waits for a condition.
 */
#include "ui/win32/CDialogWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/Clock.h"
#include "platform/win32/WideText.h"

namespace {

// Results of the workers waiting for the UI thread.
constexpr UINT kDeliveryMessage = WM_APP + 0x40;

// The modeless dialogs alive on the UI thread, for the message loop's keyboard navigation.
std::vector<HWND>& LiveDialogs() {
    // No lock guards this list, so it belongs to the UI thread alone: DialogProc adds to it,
    // DestroyDialog removes, PreTranslate searches.
    static std::vector<HWND> dialogs;
    return dialogs;
}

void InitControlsOnce() {
    static const bool done = [] {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                 ICC_INTERNET_CLASSES | ICC_DATE_CLASSES};
        return InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)done;
}

}  // namespace

void CDialogWindow::Create(int templateId, HWND parent) {
    InitControlsOnce();
    // WM_INITDIALOG is handled inside this call, so m_hWnd is set and OnInitDialog has run when it
    // returns. If no window comes into being, m_hWnd stays null.
    CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), parent,
                       &CDialogWindow::DialogProc, reinterpret_cast<LPARAM>(this));
}

CDialogWindow::~CDialogWindow() {
    DestroyDialog();
}

// A second call finds m_hWnd null and returns early, so a derived destructor and the base
// destructor can both call this.
void CDialogWindow::DestroyDialog() {
    HWND hWnd = nullptr;
    {
        // A worker may still try to deliver; from now on nothing is queued.
        std::lock_guard<std::mutex> lock(m_DeliveryLock);
        m_Deliveries.clear();
        // Expires the pointers handed out by Liveness(), which stops a RunDeliveries still on the
        // stack before its next result.
        m_pAlive.reset();
        hWnd = m_hWnd;
        m_hWnd = nullptr;
    }
    if (!hWnd)
        return;
    // No handler of a dialog being taken apart may run.
    SetWindowLongPtrW(hWnd, DWLP_USER, 0);
    auto& dialogs = LiveDialogs();
    dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), hWnd), dialogs.end());
    // WM_DESTROY and WM_NCDESTROY are sent during this call; DialogProc finds the cleared slot and
    // leaves them to the default handling.
    DestroyWindow(hWnd);
}

INT_PTR CALLBACK CDialogWindow::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDialogWindow*>(lParam);
        SetWindowLongPtrW(hWnd, DWLP_USER, lParam);
        {
            std::lock_guard<std::mutex> lock(self->m_DeliveryLock);
            self->m_hWnd = hWnd;
        }
        LiveDialogs().push_back(hWnd);
        self->OnInitDialog();
        return TRUE;
    }
    // Null before WM_INITDIALOG, since WM_SETFONT comes earlier, and again once DestroyDialog has
    // cleared the slot.
    auto* self = reinterpret_cast<CDialogWindow*>(GetWindowLongPtrW(hWnd, DWLP_USER));
    if (!self)
        return FALSE;
    switch (msg) {
        case kDeliveryMessage:
            self->RunDeliveries();
            return TRUE;
        case WM_COMMAND:
            return self->OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam))
                       ? TRUE
                       : FALSE;
        case WM_NOTIFY: {
            LRESULT result = 0;
            if (!self->OnNotify(*reinterpret_cast<NMHDR*>(lParam), result))
                return FALSE;
            // A dialog procedure's return value only says whether the message was handled; the
            // result itself travels in DWLP_MSGRESULT, set just before returning TRUE.
            SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        default: {
            LRESULT result = 0;
            if (!self->OnMessage(msg, wParam, lParam, result))
                return FALSE;
            SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
    }
}

void CDialogWindow::Show() {
    ShowWindow(m_hWnd, SW_SHOW);
    const bool topmost = (GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    SetWindowPos(m_hWnd, topmost ? HWND_TOPMOST : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    SetForegroundWindow(m_hWnd);
    SetActiveWindow(m_hWnd);
}

void CDialogWindow::ShowAtPosition() {
    SetWindowPos(m_hWnd, nullptr, kPositionX, kPositionY, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Show();
}

void CDialogWindow::Hide() {
    ShowWindow(m_hWnd, SW_HIDE);
}

std::string CDialogWindow::TextOf(HWND hWnd) {
    if (!hWnd)
        return {};
    // One more character for the terminator: "abc" gives length 3, a buffer of 4, a copied count
    // of 3 and a final size of 3.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hWnd)) + 1, L'\0');
    const int length = GetWindowTextW(hWnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(length, 0)));
    return platform::WideToUtf8(text);
}

void CDialogWindow::SetTextOf(HWND hWnd, const std::string& text) {
    if (hWnd)
        SetWindowTextW(hWnd, platform::Utf8ToWide(text).c_str());
}

std::string CDialogWindow::ItemText(int controlId) const {
    return TextOf(Control(controlId));
}

void CDialogWindow::SetItemText(int controlId, const std::string& text) {
    HWND control = Control(controlId);
    // An unchanged text is left alone: no flicker, no change notification.
    if (control && TextOf(control) != text)
        SetTextOf(control, text);
}

bool CDialogWindow::PreTranslate(MSG& msg) {
    if (!msg.hwnd)
        return false;
    // For a control this yields its dialog. The slot is read only for a listed window, because
    // DWLP_USER has its meaning only in dialogs.
    const HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    const auto& dialogs = LiveDialogs();
    if (std::find(dialogs.begin(), dialogs.end(), root) == dialogs.end())
        return false;
    if (const auto* self = reinterpret_cast<CDialogWindow*>(GetWindowLongPtrW(root, DWLP_USER)))
        if (self->DropsKey(msg))
            return true;
    // When this returns nonzero the message has already been processed, so the caller must not
    // translate or dispatch it again.
    return IsDialogMessageW(root, &msg) != FALSE;
}

bool CDialogWindow::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (done())
            return true;
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const int left = platform::MsUntil(deadline);
            if (left == 0)
                return false;
            wait = static_cast<DWORD>(left);
        }
        // Only messages or the timeout end this wait. A condition that another thread makes true
        // is noticed promptly only if a message comes with it.
        MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // The outer loop ends the program.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return done();
            }
            if (!PreTranslate(msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Tested after each message, so the remaining ones stay queued for the outer loop.
            if (done())
                return true;
        }
    }
}

void CDialogWindow::Deliver(std::function<void()> result) {
    std::lock_guard<std::mutex> lock(m_DeliveryLock);
    if (!m_hWnd || !m_pAlive)
        return;
    m_Deliveries.push_back(std::move(result));
    // One message stands for the whole queue: three results delivered before the UI thread runs
    // cause one post and one batch of three. After a failed post the flag stays false, so the next
    // call tries again.
    if (!m_bDeliveryPosted)
        m_bDeliveryPosted = PostMessageW(m_hWnd, kDeliveryMessage, 0, 0) != FALSE;
}

void CDialogWindow::RunDeliveries() {
    std::deque<std::function<void()>> results;
    {
        std::lock_guard<std::mutex> lock(m_DeliveryLock);
        // The results run outside the lock, so one of them may call Deliver itself; with the flag
        // reset in the same step, that call posts a new message.
        results.swap(m_Deliveries);
        m_bDeliveryPosted = false;
    }
    // A result may open a nested loop (a question to the operator) or destroy the dialog.
    const std::weak_ptr<void> alive = Liveness();
    for (auto& result : results) {
        if (alive.expired())
            return;
        result();
    }
}
