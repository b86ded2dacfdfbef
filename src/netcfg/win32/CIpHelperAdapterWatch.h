#pragma once
// The Windows adapter change watch: the IP Helper's notifications of interface changes, unicast
// address changes and IPv4 route changes (of which only default routes count). The system calls
// them on threads of its own; there is no thread of ours.
//
// Lifetime: Stop first closes the gate (it waits for the reports inside onChange; later ones
// stop at the gate), then cancels each registration: CancelMibChangeNotify2 returns only when no
// callback of it runs any more, so nothing of the watch is used once Stop has returned. The
// destructor stops. onChange must not call Stop (it would wait for itself), and the thread that
// stops must hold nothing onChange waits for.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "netcfg/IAdapterChangeWatch.h"
#include "netcfg/win32/CChangeReportGate.h"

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
    std::uint64_t Generation() const override { return m_Gate.Generation(); }

private:
    // Closes the gate and cancels every registration.
    void Close();

    std::mutex m_ControlLock;  // Start and Stop
    void* m_hInterface = nullptr;
    void* m_hAddress = nullptr;
    void* m_hRoute = nullptr;
    bool m_bStarted = false;
    CChangeReportGate m_Gate;  // the callbacks' context
    std::atomic<bool> m_bWatching{false};
};

}  // namespace netcfg_win32
