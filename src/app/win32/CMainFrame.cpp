/*
 * Creates the main window, runs the UI thread's message loop and carries out the one-time
 * shutdown. The shell makes the frame first, then the operation view, and the window procedure
 * passes a session's end back to the shell. Whether that shutdown can run at once depends on a
 * flag that the loop raises while it peeks or waits and lowers before it handles a message. A
 * close only posts a quit, so the loop returns and its caller shuts down.
 */
#include "app/win32/CMainFrame.h"

#include <commctrl.h>

#include <cstdio>
#include <iterator>

#include "platform/win32/WideText.h"
#include "ui/OperationViewTexts.h"
#include "ui/win32/CDialogWindow.h"
#include "ui/win32/COperationView.h"
#include "ui/win32/ProgramWindowNames.h"

namespace {

bool RegisterFrameClass(WNDPROC proc) {
    // The static runs the registration once and keeps its result for later calls. A class that
    // already exists counts as success, since windows can be created from it.
    static const bool registered = [proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = programwindow::kMainFrameClass;
        return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

}  // namespace

CMainFrame::CMainFrame(CWin32Shell& shell) : m_Shell(shell) {
    if (!RegisterFrameClass(&CMainFrame::WindowProc))
        return;
    m_hWnd = CreateWindowExW(0, programwindow::kMainFrameClass, programwindow::kMainFrameTitle,
                             WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 900, 600, nullptr,
                             nullptr, GetModuleHandleW(nullptr), this);
    if (m_hWnd)
        CreateCaptureList();
}

CMainFrame::~CMainFrame() {
    if (m_hWnd) {
        // DestroyWindow sends messages to WindowProc synchronously. With the pointer cleared they
        // go to the default handling instead of a frame that is being destroyed.
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
    }
}

void CMainFrame::CreateCaptureList() {
    // Captured-frame list: its columns only; the engine decodes frames without listing them.
    RECT client{};
    // The list gets two thirds of the client width, remainder dropped: 884 pixels give 589. The
    // size is set once and not adjusted later.
    GetClientRect(m_hWnd, &client);
    m_hCaptureList = CreateWindowExW(
        0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS, 0,
        0, (client.right - client.left) * 2 / 3, client.bottom - client.top, m_hWnd, nullptr,
        GetModuleHandleW(nullptr), nullptr);
    if (!m_hCaptureList)
        return;
    ListView_SetExtendedListViewStyle(m_hCaptureList, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
    for (int i = 0; i < static_cast<int>(std::size(kCaptureListColumns)); ++i) {
        std::wstring heading = platform::Utf8ToWide(kCaptureListColumns[i].heading);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = LVCFMT_LEFT;
        column.cx = kCaptureListColumns[i].width;
        column.pszText = heading.data();
        SendMessageW(m_hCaptureList, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

LRESULT CALLBACK CMainFrame::WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        // The last argument of CreateWindowExW, the frame itself, arrives here. Messages sent
        // before this one find no pointer and take the default handling.
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* frame = reinterpret_cast<CMainFrame*>(GetWindowLongPtrW(hWnd, GWLP_USERDATA));
    if (frame) {
        switch (msg) {
            case WM_CLOSE:
                // The end of the program: the message loop ends, then the views and the shutdown.
                PostQuitMessage(0);
                // Returning without DefWindowProcW keeps the window alive, because the default
                // handling of WM_CLOSE would destroy it.
                return 0;
            case WM_QUERYENDSESSION:
                // Only agrees to the session's end; another program may still refuse it, so
                // nothing is shut down until WM_ENDSESSION confirms it with a nonzero wParam.
                return TRUE;
            case WM_ENDSESSION:
                if (wParam)
                    frame->m_Shell.OnSessionEnd();
                return 0;
            default:
                break;
        }
    }
    return DefWindowProcW(hWnd, msg, wParam, lParam);
}

// ---- the shell ----

CWin32Shell::CWin32Shell(CTolvarControlApp& root)
    : m_Root(root), m_nUiThread(GetCurrentThreadId()) {}

CWin32Shell::~CWin32Shell() {
    Shutdown();
}

bool CWin32Shell::CreateMainFrame() {
    m_pMainFrame = std::make_unique<CMainFrame>(*this);
    if (m_pMainFrame->IsCreated())
        return true;
    m_pMainFrame.reset();
    return false;
}

bool CWin32Shell::ProcessShellCommand() {
    if (!m_pMainFrame)
        return false;
    m_pOperationView = std::make_unique<COperationView>(m_Root);
    return m_pOperationView->Hwnd() != nullptr;
}

void CWin32Shell::HideMainFrame() {
    if (m_pMainFrame)
        ShowWindow(m_pMainFrame->Hwnd(), SW_HIDE);
}

void CWin32Shell::StartControlCenter() {
    if (m_pOperationView)
        m_pOperationView->StartControlCenter();
}

void CWin32Shell::PostCloseRequest() {
    // If there is no frame or the post fails, the quit goes to the thread recorded in the
    // constructor, so the shell must be constructed on the UI thread.
    if (m_pMainFrame && PostMessageW(m_pMainFrame->Hwnd(), WM_CLOSE, 0, 0))
        return;
    PostThreadMessageW(m_nUiThread, WM_QUIT, 0, 0);
}

void CWin32Shell::Shutdown() {
    if (m_bShutDown)
        return;
    // Set before the work, so that a nested call, or the destructor's later one, returns at once.
    // The view goes first, while the root it refers to is still running.
    m_bShutDown = true;
    m_pOperationView.reset();
    m_Root.ExitInstance();
}

int CWin32Shell::RunMessageLoop(HANDLE hTermination) {
    for (;;) {
        MSG msg;
        // Messages sent to our windows are delivered inside PeekMessageW: at the top level.
        m_bAtTopLevel = true;
        while (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // OnSessionEnd may have run the shutdown inside the peek, and then no WM_QUIT follows.
            // Without this test the loop would wait on with its views gone.
            if (m_bShutDown) {
                m_bAtTopLevel = false;
                return 0;
            }
            const DWORD count = hTermination ? 1 : 0;
            // MWMO_INPUTAVAILABLE makes the wait return also for input that an earlier peek saw
            // but left in the queue; without it such input could sit there until something new
            // arrives.
            const DWORD woke = MsgWaitForMultipleObjectsEx(count, &hTermination, INFINITE,
                                                           QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            // With no handle, count is 0 and WAIT_OBJECT_0 means that a message has arrived, so
            // the result alone does not tell termination from input.
            if (count == 1 && woke == WAIT_OBJECT_0) {
                m_bAtTopLevel = false;
                return 0;
            }
        }
        m_bAtTopLevel = false;
        if (msg.message == WM_QUIT)
            return static_cast<int>(msg.wParam);
        // A message that a dialog has used as keyboard input must not be translated and dispatched
        // a second time.
        if (CDialogWindow::PreTranslate(msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

void CWin32Shell::OnSessionEnd() {
    if (m_bAtTopLevel) {
        Shutdown();
        return;
    }
    // A dialog or a message box has its own loop on the stack, with the views beneath it: the
    // shutdown cannot run from here. The outer loop ends as soon as that returns.
    std::fprintf(stderr, "tolvar-center: the session ends while a window waits\n");
    PostQuitMessage(0);
}
