#pragma once
// The event behind InstallTerminationNotifier's value on Windows, for a wait on it.
#include <windows.h>

#include <cstdint>

namespace platform {

// The console control handler that InstallTerminationNotifier installs: signals the event on
// Ctrl+C, Ctrl+Break, close, logoff and shutdown. Declared for its test.
BOOL WINAPI ConsoleControlHandler(DWORD event);

// Sign-extended back, as a handle truncated to 32 bits is restored.
inline HANDLE TerminationEvent(int notifier) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(notifier));
}

}  // namespace platform
