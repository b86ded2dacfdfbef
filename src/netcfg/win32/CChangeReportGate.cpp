/*
 * Counts the reports that are inside the owner's callback, so that Close can turn new ones away
 * and then sleep until the count is back at zero.
 */
#include "netcfg/win32/CChangeReportGate.h"

#include "platform/ThreadTopLevel.h"

namespace netcfg_win32 {

void CChangeReportGate::Open(std::function<void(int)> onChange) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OnChange = std::move(onChange);
    m_bOpen = true;
    m_nGeneration.fetch_add(1);
}

void CChangeReportGate::Report(int index) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_bOpen)
            return;
        ++m_nRunning;
    }
    m_nGeneration.fetch_add(1);
    // Set before the gate opened and cleared only when no report runs: read without the lock.
    if (m_OnChange)
        platform::RunCaught("adapter watch", [&] { m_OnChange(index); });
    std::lock_guard<std::mutex> lock(m_Lock);
    // Notified with the lock still held, so the waiting Close cannot return, and the gate be
    // destroyed, before notify_all is done.
    if (--m_nRunning == 0)
        m_Idle.notify_all();
}

void CChangeReportGate::Close() {
    std::unique_lock<std::mutex> lock(m_Lock);
    m_bOpen = false;
    m_Idle.wait(lock, [this] { return m_nRunning == 0; });
    m_OnChange = nullptr;
}

}  // namespace netcfg_win32
