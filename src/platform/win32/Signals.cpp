#include "platform/Signals.h"

#include <windows.h>

#include <mutex>

#include "platform/win32/PcapLibrary.h"
#include "platform/win32/TerminationEvent.h"

namespace platform {
namespace {

// The process's termination event, signalled by the console handler; null until installed.
HANDLE g_hTermination = nullptr;

// How long a console close, logoff or shutdown waits for the program to end the normal way: the
// system ends the process once the handler returns (and after its own time-out at the latest).
constexpr DWORD kCloseGraceMs = 5000;

}  // namespace

BOOL WINAPI ConsoleControlHandler(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(g_hTermination);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The program's exit ends this thread with the process.
            SetEvent(g_hTermination);
            Sleep(kCloseGraceMs);
            return TRUE;
        default:
            return FALSE;
    }
}

int InstallTerminationNotifier() {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    if (!g_hTermination) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (!event)
            return -1;
        g_hTermination = event;
        if (!SetConsoleCtrlHandler(ConsoleControlHandler, TRUE)) {
            g_hTermination = nullptr;
            CloseHandle(event);
            return -1;
        }
    }
    // Kernel handles carry 32 significant bits (shared with 32-bit processes), so the int holds
    // it; TerminationEvent turns it back.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(g_hTermination));
}

void DrainTerminationNotifier(int fd) {
    ResetEvent(TerminationEvent(fd));
}

bool HasCaptureRight() {
    std::string error;
    return PcapLibrary(error) != nullptr;
}

std::string CaptureRightRemedy(const std::string& /*exePath*/) {
    // On Windows the right comes with the capture driver, not with the program file.
    return "This program cannot capture network traffic because Npcap is not installed (wpcap.dll "
           "could not be loaded), so it cannot see the testers. Install Npcap from "
           "https://npcap.com and start the program again.";
}

}  // namespace platform
