#pragma once
// The message dialog: the one window in which the program tells the operator what happened on any
// thread. Modeless and topmost, created once and hidden. It shows its controller's message and
// hands the operator's answer to it.
#include <functional>
#include <string>

#include "ui/CMessageController.h"
#include "ui/win32/CDialogWindow.h"

class CMessageDlg : public CDialogWindow {
public:
    static constexpr int kNoAnswer = CMessageController::kNoAnswer;
    static constexpr int kConfirm = CMessageController::kConfirm;
    static constexpr int kCancel = CMessageController::kCancel;

    explicit CMessageDlg(HWND parent = nullptr);
    ~CMessageDlg() override;

    CMessageController& Controller() { return m_Controller; }
    int Result() const { return m_Controller.Result(); }
    void SetResult(int result) { m_Controller.SetResult(result); }
    std::string Text() const { return m_Controller.Text(); }
    // Stores the text and shows it in control 1066.
    void SetText(const std::string& text);

    // A new message: the text, no answer yet, topmost at (300, 300) without resizing, shown and
    // brought to the front.
    void ShowMessage(const std::string& text);

    // "Confirm": result 1, hidden.
    void Accept();
    // "Cancel", Escape and the window's close button: result 2, hidden.
    void Reject();

protected:
    bool OnCommand(int controlId, int notifyCode, HWND control) override;

private:
    CMessageController m_Controller;
};
