/*
 * Connects a message window to its controller: new text goes to the controller and then to the
 * text control, and an answer hides the window before the controller hears of it.
 */
#include "ui/win32/CMessageDlg.h"

#include "resource.h"

CMessageDlg::CMessageDlg(HWND parent) {
    Create(IDD_MESSAGE, parent);
}

CMessageDlg::~CMessageDlg() {
    // Done here so that the window goes while m_Controller still exists.
    DestroyDialog();
}

void CMessageDlg::SetText(const std::string& text) {
    m_Controller.SetText(text);
    SetItemText(IDC_MESSAGE_TEXT, text);
}

void CMessageDlg::ShowMessage(const std::string& text) {
    m_Controller.Show(text);
    SetItemText(IDC_MESSAGE_TEXT, text);
    ShowAtPosition();
}

void CMessageDlg::Accept() {
    Hide();
    m_Controller.Confirm();
}

void CMessageDlg::Reject() {
    Hide();
    m_Controller.Cancel();
}

bool CMessageDlg::OnCommand(int controlId, int, HWND) {
    switch (controlId) {
        case IDOK:
            Accept();
            return true;
        case IDCANCEL:
            Reject();
            return true;
        default:
            return false;
    }
}
