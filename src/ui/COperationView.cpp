/*
 * Connects the engine's threads with the Qt event loop: while the view is the engine's bridge,
 * posted messages and card items are queued to the view's own thread and handled there.
 */
#include "ui/COperationView.h"

#include <QMetaObject>

#include "app/CTolvarControlApp.h"
#include "capture/CWinpcapCapture.h"

COperationView::COperationView(QWidget* parent) : QWidget(parent) {}

COperationView::~COperationView() {
    if (CWinpcapCapture* engine = Engine()) {
        // The bridge is taken away before the threads are stopped, so the engine no longer holds a
        // view that is being destroyed.
        engine->SetViewBridge(nullptr);
        engine->StopThreads(true);
    }
}

CWinpcapCapture* COperationView::Engine() const { return TheApp().m_pWinpcapCapture.get(); }

void COperationView::StartControlCenter() {
    CWinpcapCapture* engine = Engine();
    if (!engine)
        return;
    // Set before the start, so the engine has its bridge from its first message on.
    engine->SetViewBridge(this);
    engine->StartEngine();
}

void COperationView::PostViewMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    // The values are captured by copy because the caller has moved on when the call runs. With
    // this as context object, Qt drops calls still queued when the view is destroyed.
    QMetaObject::invokeMethod(
        this, [this, msg, wParam, lParam] { OnViewMessage(msg, wParam, lParam); },
        Qt::QueuedConnection);
}

void COperationView::SetCardItems(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    QMetaObject::invokeMethod(
        this, [this, list] { m_CardItems = list; }, Qt::QueuedConnection);
}

void COperationView::RequestLinkThreadStop() {}

// Reports success without waiting, whatever the timeout, since the request above starts nothing.
bool COperationView::WaitLinkThreadStop(unsigned) { return true; }

void COperationView::OnViewMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    emit ViewMessageHandled(msg, wParam, lParam);
}
