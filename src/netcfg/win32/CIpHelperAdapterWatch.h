#pragma once
// The Windows adapter change watch: the IP Helper's notifications of interface changes, unicast
// address changes and IPv4 route changes (of which only default routes count). The system calls
// them on threads of its own; there is no thread of ours.
//
// Lifetime: CancelMibChangeNotify2 returns only when no callback of that registration runs any
// more, and the watch counts the calls that have passed its gate, so that Stop returns only when
// none of them is still inside onChange. The destructor stops, so the object outlives every call.
// onChange must not call Stop (it would wait for itself).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "netcfg/IAdapterChangeWatch.h"

namespace netcfg_win32 {

class CIpHelperAdapterWatch : public IAdapterChangeWatch {
public:
    CIpHelperAdapterWatch() = default;
    ~CIpHelperAdapterWatch() override;
    CIpHelperAdapterWatch(const CIpHelperAdapterWatch&) = delete;
    CIpHelperAdapterWatch& operator=(const CIpHelperAdapterWatch&) = delete;

    // False when the system refuses one of the notifications, or accepts it without a handle
    // (Wine's stand-ins do that and never report): readers must then read every time.
    bool Start(std::function<void(int index)> onChange) override;
    void Stop() override;
    bool IsWatching() const override { return m_bWatching.load(); }
    std::uint64_t Generation() const override { return m_nGeneration.load(); }

    // What the system's callbacks hand on: a change of the interface with that index (0 when
    // unknown). Ignored unless the watch is started.
    void Report(int index);

private:
    // Cancels every registration and waits until no report is inside onChange.
    void Close();

    std::mutex m_ControlLock;  // Start and Stop
    void* m_hInterface = nullptr;
    void* m_hAddress = nullptr;
    void* m_hRoute = nullptr;
    bool m_bStarted = false;

    std::mutex m_ReportLock;  // m_bOpen and m_nRunning
    std::condition_variable m_Idle;
    bool m_bOpen = false;
    int m_nRunning = 0;
    std::function<void(int)> m_OnChange;

    std::atomic<bool> m_bWatching{false};
    std::atomic<std::uint64_t> m_nGeneration{0};
};

}  // namespace netcfg_win32
