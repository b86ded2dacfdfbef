#include "app/qt/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QSplitter>
#include <QStatusBar>

#include "ui/OperationViewTexts.h"
#include "ui/qt/COperationView.h"

CCaptureDataListView::CCaptureDataListView(QWidget* parent) : QTreeWidget(parent) {
    QStringList headings;
    for (const CCaptureListColumn& c : kCaptureListColumns)
        headings << QString::fromUtf8(c.heading);
    setColumnCount(static_cast<int>(std::size(kCaptureListColumns)));
    setHeaderLabels(headings);
    for (int i = 0; i < static_cast<int>(std::size(kCaptureListColumns)); ++i)
        setColumnWidth(i, kCaptureListColumns[i].width);
    setRootIsDecorated(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSortingEnabled(true);
}

CMainFrame::CMainFrame(CTolvarControlApp& root) : m_Root(root) {
    setWindowTitle(QStringLiteral("Tolvar Control"));
    statusBar()->showMessage(QString::fromUtf8("就绪"));
}

bool CMainFrame::CreateViews() {
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    m_pCaptureListView = new CCaptureDataListView(splitter);
    m_pOperationView = new COperationView(m_Root, splitter);
    setCentralWidget(splitter);
    // Two thirds for the frame list, one third for the operation view (remainders dropped).
    const int width = splitter->width();
    splitter->setSizes({width * 2 / 3, width / 3});
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // A close of the main window is the end of the program: the views go, then the shutdown.
    event->accept();
    QApplication::quit();
}

bool CQtShell::CreateMainFrame() {
    m_pMainFrame = std::make_unique<CMainFrame>(m_Root);
    return true;
}

bool CQtShell::ProcessShellCommand() {
    return m_pMainFrame && m_pMainFrame->CreateViews();
}

void CQtShell::HideMainFrame() {
    if (m_pMainFrame)
        m_pMainFrame->hide();
}

void CQtShell::StartControlCenter() {
    if (m_pMainFrame && m_pMainFrame->OperationView())
        m_pMainFrame->OperationView()->StartControlCenter();
}

void CQtShell::PostCloseRequest() {
    // A queued close of the main window, as the window's own close would come; closing it ends
    // the program (closeEvent). Without a window the event loop is ended directly.
    CMainFrame* pFrame = m_pMainFrame.get();
    if (!pFrame) {
        QMetaObject::invokeMethod(
            qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        pFrame, [pFrame] { pFrame->close(); }, Qt::QueuedConnection);
}
