#pragma once
// A modeless dialog made from a DIALOGEX template of the program's resources, on the UI thread.
// The Win32 dialogs derive from it: it creates the window, routes its messages to virtual
// handlers, shows it topmost where the program shows its dialogs, moves text across the wide
// calls, and runs results of the controllers' workers on the UI thread (its deliverer posts to
// the dialog's own window; results still queued when the dialog goes are dropped with it).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CDialogWindow {
public:
    // Where the program shows its dialogs.
    static constexpr int kPositionX = 300;
    static constexpr int kPositionY = 300;

    CDialogWindow(const CDialogWindow&) = delete;
    CDialogWindow& operator=(const CDialogWindow&) = delete;
    virtual ~CDialogWindow();

    HWND Hwnd() const { return m_hWnd; }
    // The control with the given id, or null.
    HWND Control(int controlId) const { return ::GetDlgItem(m_hWnd, controlId); }
    bool IsVisible() const { return ::IsWindowVisible(m_hWnd) != FALSE; }
    // Shown, brought to the front and activated where it is, topmost when the template says so.
    void Show();
    void Hide();

    // A control's text as UTF-8, and set from UTF-8.
    std::string ItemText(int controlId) const;
    void SetItemText(int controlId, const std::string& text);
    static std::string TextOf(HWND hWnd);
    static void SetTextOf(HWND hWnd, const std::string& text);

    // For the program's message loop: keyboard navigation (Tab, Enter, Escape) of whichever
    // modeless dialog the message is for. True when the message was taken.
    static bool PreTranslate(MSG& msg);
    // Runs the UI thread's messages until done() holds, WM_QUIT arrives (it is posted again for
    // the outer loop) or timeoutMs passes (negative: no limit). False unless done() held.
    static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = -1);

protected:
    CDialogWindow() = default;
    // Creates the dialog from template templateId, hidden; derived dialogs call it at the end of
    // their constructor, so that its handlers find them whole.
    void Create(int templateId, HWND parent);
    // Destroys the window; its handlers are not called any more. Derived destructors call it
    // after their controller's worker has stopped.
    void DestroyDialog();
    // Expires when the dialog goes: a wait that runs the messages checks it before it returns.
    std::weak_ptr<void> Liveness() const { return m_pAlive; }

    // Handlers; true when the message was handled.
    virtual void OnInitDialog() {}
    virtual bool OnCommand(int controlId, int notifyCode, HWND control) = 0;
    virtual bool OnNotify(NMHDR&, LRESULT&) { return false; }
    // Other messages; true when handled (result in result).
    virtual bool OnMessage(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

    // Shows the dialog topmost at (kPositionX, kPositionY) without resizing it, in front.
    void ShowAtPosition();
    // Runs result on the UI thread later; from any thread. Results not yet run when the dialog
    // is destroyed are dropped.
    void Deliver(std::function<void()> result);

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void RunDeliveries();

    HWND m_hWnd = nullptr;
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
    std::mutex m_DeliveryLock;
    std::deque<std::function<void()>> m_Deliveries;
    bool m_bDeliveryPosted = false;  // under m_DeliveryLock
};
