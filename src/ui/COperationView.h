#pragma once
// The operation view: never shown, it owns the operator's dialogs and reacts to the messages of
// the threads and of the test program, always on the UI thread.
#include <QWidget>
#include <atomic>

#include "app/IViewBridge.h"

class CWinpcapCapture;

class COperationView : public QWidget, public IViewBridge {
    Q_OBJECT
public:
    explicit COperationView(QWidget* parent = nullptr);
    ~COperationView() override;

    // Start-up step: creates the dialogs, calls the hook and starts the engine.
    void StartControlCenter();

    // IViewBridge: every call is queued onto the UI thread.
    void PostViewMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) override;
    void SetCardItems(const std::vector<std::string>& items) override;
    void RequestLinkThreadStop() override;
    bool WaitLinkThreadStop(unsigned timeoutMs) override;

    // Items of the card box, as the engine set them last.
    QStringList CardItems() const { return m_CardItems; }

signals:
    // Emitted on the UI thread for every view message, after the view's own reaction.
    void ViewMessageHandled(unsigned msg, qintptr wParam, qintptr lParam);

private:
    void OnViewMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam);
    CWinpcapCapture* Engine() const;

    QStringList m_CardItems;
};
