// The two monitor threads: the tester monitor on a 2 s cycle and the process monitor on a 1 s
// cycle, each sleeping what is left of its period and polling its stop flag.
#include "capture/CWinpcapCapture.h"
#include "platform/Clock.h"

namespace {

constexpr std::uint64_t kTesterMonitorPeriodMs = 2000;
constexpr std::uint64_t kProcessMonitorPeriodMs = 1000;
// The rest of a period is slept in short steps so that a stop request is seen promptly.
constexpr std::uint64_t kStopPollMs = 50;

void SleepRestOfPeriod(std::uint64_t start, std::uint64_t period, const std::atomic<int>& stop) {
    for (;;) {
        std::uint64_t elapsed = platform::TickCount() - start;
        if (elapsed >= period || stop.load())
            return;
        platform::SleepMs(std::min(period - elapsed, kStopPollMs));
    }
}

}  // namespace

int CWinpcapCapture::TesterMonitorThreadProc(CWinpcapCapture* pEngine) {
    pEngine->m_nProbeRound = 0;
    while (!pEngine->m_bStopTesterMonitor.load()) {
        std::uint64_t start = platform::TickCount();
        if (pEngine->m_bMonitorEnabled.load())
            pEngine->TesterMonitorCycle();
        SleepRestOfPeriod(start, kTesterMonitorPeriodMs, pEngine->m_bStopTesterMonitor);
    }
    pEngine->m_pTesterMonitorThread.m_bRunning.store(0);
    pEngine->m_evTesterMonitorDone.Set();
    return 1;
}

int CWinpcapCapture::ProcessMonitorThreadProc(CWinpcapCapture* pEngine) {
    while (!pEngine->m_bStopMonitors.load()) {
        pEngine->m_nRoundStart = platform::TickCount();
        if (!pEngine->ProcessMonitorCycle())
            return 1;  // the program is closing; the stop already forgot this thread
        SleepRestOfPeriod(pEngine->m_nRoundStart, kProcessMonitorPeriodMs,
                          pEngine->m_bStopMonitors);
    }
    pEngine->m_pProcessMonitorThread.m_bRunning.store(0);
    pEngine->m_evProcessMonitorDone.Set();
    return 1;
}

void CWinpcapCapture::TesterMonitorCycle() {
    // Row 0 of the address-state table counts down, so that hosts not heard from become free.
    std::lock_guard<std::mutex> lock(m_NetAnalysis.Lock());
    for (std::size_t host = 2; host < 256; ++host)
        if (m_AddrState[0][host] != 0)
            --m_AddrState[0][host];
}

bool CWinpcapCapture::ProcessMonitorCycle() { return true; }
