#pragma once
// Waiting in a dialog test: the event loop keeps running, so that results queued to the UI thread
// arrive, until a condition holds or a deadline passes.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace uitest {

inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!pred()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace uitest
