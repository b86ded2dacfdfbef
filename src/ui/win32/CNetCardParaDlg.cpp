/*
 * Shows a prepared text in a modal window. DoModal passes the object to DialogProc through
 * WM_INITDIALOG, where the handle is stored and title and text are filled in, so both have to be
 * set beforehand; OK or Cancel ends the dialog.
 */
#include "ui/win32/CNetCardParaDlg.h"

#include "resource.h"
#include "ui/win32/CDialogWindow.h"

namespace {

// A multi-line edit box breaks lines at "\r\n" only.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is because its '\n' already follows
        // a '\r'. A '\n' at index 0 has no predecessor and gets one.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

}  // namespace

std::string CNetCardParaDlg::EditText() const {
    return m_hWnd ? CDialogWindow::TextOf(GetDlgItem(m_hWnd, IDC_CARD_DETAILS)) : std::string();
}

void CNetCardParaDlg::DoModal(HWND parent) {
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_NET_CARD_PARA), parent,
                    &CNetCardParaDlg::DialogProc, reinterpret_cast<LPARAM>(this));
    // The window is gone by now; the null handle makes EditText return an empty string.
    m_hWnd = nullptr;
}

void CNetCardParaDlg::ShowReport(HWND parent, const std::string& title, const std::string& text) {
    CNetCardParaDlg dlg;
    dlg.SetTitle(title);
    dlg.SetText(text);
    dlg.DoModal(parent);
}

INT_PTR CALLBACK CNetCardParaDlg::DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* self = reinterpret_cast<CNetCardParaDlg*>(lParam);
            self->m_hWnd = hWnd;
            if (!self->m_strTitle.empty())
                CDialogWindow::SetTextOf(hWnd, self->m_strTitle);
            CDialogWindow::SetTextOf(GetDlgItem(hWnd, IDC_CARD_DETAILS), WithCrLf(self->m_strText));
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                EndDialog(hWnd, LOWORD(wParam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}
