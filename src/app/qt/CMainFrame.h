#pragma once
// The hidden main window. It exists because the views live in it: the captured-frame list and the
// operation view, side by side in a splitter. Menus, tool bars and the document of a desktop shell
// are left out: nobody ever sees this window, and nothing in the program reads them.
#include <QMainWindow>
#include <QTreeWidget>

#include "app/CTolvarControlApp.h"

class COperationView;

// Captured-frame list: its columns only; the engine decodes frames without listing them.
class CCaptureDataListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit CCaptureDataListView(QWidget* parent = nullptr);
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(CTolvarControlApp& root);
    // Builds the two views (the shell's new-document step).
    bool CreateViews();
    COperationView* OperationView() const { return m_pOperationView; }
    CCaptureDataListView* CaptureListView() const { return m_pCaptureListView; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CTolvarControlApp& m_Root;
    COperationView* m_pOperationView = nullptr;
    CCaptureDataListView* m_pCaptureListView = nullptr;
};

// The shell as the application's start-up sees it.
class CQtShell : public IAppShell {
public:
    // The views it makes work on the root's core.
    explicit CQtShell(CTolvarControlApp& root) : m_Root(root) {}
    bool CreateMainFrame() override;
    bool ProcessShellCommand() override;
    void HideMainFrame() override;
    void StartControlCenter() override;
    void PostCloseRequest() override;
    CMainFrame* MainFrame() const { return m_pMainFrame.get(); }
    // Destroys the frame and its views (the views stop the engine's threads).
    void DestroyMainFrame() { m_pMainFrame.reset(); }

private:
    CTolvarControlApp& m_Root;
    std::unique_ptr<CMainFrame> m_pMainFrame;
};
