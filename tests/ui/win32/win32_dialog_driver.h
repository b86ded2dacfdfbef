#pragma once
// Driving the Win32 dialogs from a test on the UI thread: clicks and keys go to the real controls
// as their messages, texts are read back through the wide calls, and waits run the thread's
// messages so that results queued to the dialogs arrive.
#include <commctrl.h>

#include <functional>
#include <string>

#include "platform/win32/WideText.h"
#include "ui/win32/CDialogWindow.h"

namespace win32ui {

inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
    return CDialogWindow::PumpUntil(pred, timeoutMs);
}

// Runs the messages already queued (a posted key, a delivery).
inline void Settle() {
    CDialogWindow::PumpUntil([] { return false; }, 20);
}

inline std::string Text(HWND hWnd) {
    return CDialogWindow::TextOf(hWnd);
}

inline void Click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

// A key as the operator presses it: through the message loop and the dialog's navigation.
inline void PressKey(HWND target, WPARAM key) {
    SetFocus(target);
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    Settle();
}

// Types text into the control with the focus as characters, replacing its selection.
inline void Type(HWND edit, const std::string& text) {
    for (wchar_t c : platform::Utf8ToWide(text))
        SendMessageW(edit, WM_CHAR, c, 1);
}

inline int ListRows(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

inline std::string ListText(HWND list, int row, int column) {
    wchar_t text[512] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text;
    item.cchTextMax = 512;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return platform::WideToUtf8(text);
}

inline std::string Heading(HWND list, int column) {
    wchar_t text[128] = {};
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT;
    col.pszText = text;
    col.cchTextMax = 128;
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&col));
    return platform::WideToUtf8(text);
}

inline RECT CellRect(HWND list, int row, int column) {
    RECT cell{column == 0 ? LVIR_LABEL : LVIR_BOUNDS, column, 0, 0};  // the code, then the column
    SendMessageW(list, LVM_GETSUBITEMRECT, static_cast<WPARAM>(row),
                 reinterpret_cast<LPARAM>(&cell));
    return cell;
}

inline LPARAM CellPoint(HWND list, int row, int column) {
    const RECT cell = CellRect(list, row, column);
    return MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
}

// A left click on a cell, as the mouse gives it: the button's release waits in the queue, so
// that the list's check for a drag ends at once.
inline void ClickCell(HWND list, int row, int column) {
    const LPARAM at = CellPoint(list, row, column);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    Settle();
}

inline void DoubleClickCell(HWND list, int row, int column) {
    ClickCell(list, row, column);
    const LPARAM at = CellPoint(list, row, column);
    PostMessageW(list, WM_LBUTTONUP, 0, at);
    SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
    Settle();
}

inline bool IsShown(HWND hWnd) {
    return (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

inline bool IsTopmost(HWND hWnd) {
    return (GetWindowLongPtrW(hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
}

inline POINT TopLeft(HWND hWnd) {
    RECT r{};
    GetWindowRect(hWnd, &r);
    return {r.left, r.top};
}

}  // namespace win32ui
