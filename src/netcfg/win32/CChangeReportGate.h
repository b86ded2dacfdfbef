#pragma once
// Hands the system's change reports on to the watch's owner while the watch is open. The reports
// come on threads the system owns; closing waits for those inside the owner's call, so that none
// reaches the owner, or the watch, after Close has returned.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace netcfg_win32 {

class CChangeReportGate {
public:
    // From now on reports reach onChange; the generation grows, as whatever happened before is
    // not known to be in a copy read earlier.
    void Open(std::function<void(int index)> onChange);
    // A change of the interface with that index (0 when unknown): the generation grows before
    // onChange runs, so a reader woken by it sees its copy is old. Nothing while closed.
    void Report(int index);
    // No report reaches onChange once this returns. Must not be called from onChange.
    void Close();
    std::uint64_t Generation() const { return m_nGeneration.load(); }

private:
    std::mutex m_Lock;  // m_bOpen, m_nRunning, m_OnChange
    std::condition_variable m_Idle;
    bool m_bOpen = false;
    int m_nRunning = 0;
    std::function<void(int)> m_OnChange;
    std::atomic<std::uint64_t> m_nGeneration{0};
};

}  // namespace netcfg_win32
