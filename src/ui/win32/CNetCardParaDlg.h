#pragma once
// The card details dialog: a ready-made text about the network cards in a large, scrollable edit
// box, run modally by its creator. It serves any long report the same way (the adapter
// diagnostics, for one), under its own title.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

class CNetCardParaDlg {
public:
    CNetCardParaDlg() = default;

    // The text to show; it reaches the edit box when the dialog opens.
    void SetText(const std::string& text) { m_strText = text; }
    const std::string& Text() const { return m_strText; }
    // The title; empty keeps the template's.
    void SetTitle(const std::string& title) { m_strTitle = title; }
    // The edit box's text while the dialog is open (line ends as "\r\n"), else empty.
    std::string EditText() const;
    // The open dialog's window, else null.
    HWND Hwnd() const { return m_hWnd; }

    // Runs the dialog modally; returns when the operator closed it.
    void DoModal(HWND parent);

    // Runs a dialog of this kind modally with title and text (an empty title keeps its own).
    static void ShowReport(HWND parent, const std::string& title, const std::string& text);

private:
    static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

    std::string m_strText;
    std::string m_strTitle;
    HWND m_hWnd = nullptr;
};
