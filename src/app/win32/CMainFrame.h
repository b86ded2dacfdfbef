#pragma once
// The hidden main window. It exists because the views live with it: the captured-frame list (a
// child list with its columns) and the operation view (a hidden top-level window of its own, so
// that other programs find it). It is never shown. WM_CLOSE ends the program through the normal
// shutdown; WM_ENDSESSION runs that shutdown before the session takes the process.
#include <windows.h>

#include <memory>

#include "app/CTolvarControlApp.h"

class COperationView;
class CWin32Shell;

class CMainFrame {
public:
    explicit CMainFrame(CWin32Shell& shell);
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    bool IsCreated() const { return m_hWnd != nullptr; }
    HWND Hwnd() const { return m_hWnd; }
    HWND CaptureListView() const { return m_hCaptureList; }

private:
    static LRESULT CALLBACK WindowProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateCaptureList();

    CWin32Shell& m_Shell;
    HWND m_hWnd = nullptr;
    HWND m_hCaptureList = nullptr;
};

// The shell as the application's start-up sees it, and the program's shutdown.
class CWin32Shell : public IAppShell {
public:
    explicit CWin32Shell(CTolvarControlApp& root);
    ~CWin32Shell() override;

    bool CreateMainFrame() override;
    bool ProcessShellCommand() override;
    void HideMainFrame() override;
    void StartControlCenter() override;
    // A WM_CLOSE posted to the main window (from any thread); without the window, a quit of the
    // UI thread's message loop.
    void PostCloseRequest() override;

    // The normal end: the views go (the operation view stops the engine's threads), then the
    // root's ExitInstance (which saves the address list). Once; on the UI thread.
    void Shutdown();
    bool HasShutDown() const { return m_bShutDown; }
    // The UI thread's message loop, with the dialogs' keyboard handling: until WM_QUIT (its
    // code), hTermination signalled (0; may be null) or a session's end that ran the shutdown.
    int RunMessageLoop(HANDLE hTermination);
    // WM_ENDSESSION: the process is taken once the message returns. Waiting at the loop's top
    // level nothing of the views is on the stack, so the shutdown runs at once; under a dialog's
    // or a message box's own loop the outer loop is ended instead.
    void OnSessionEnd();

    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    COperationView* OperationView() const { return m_pOperationView.get(); }
    CTolvarControlApp& Root() const { return m_Root; }

private:
    CTolvarControlApp& m_Root;
    const DWORD m_nUiThread;
    std::unique_ptr<CMainFrame> m_pMainFrame;
    std::unique_ptr<COperationView> m_pOperationView;
    bool m_bShutDown = false;
    bool m_bAtTopLevel = false;
};
