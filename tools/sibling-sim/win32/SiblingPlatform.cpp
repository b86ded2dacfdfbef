/*
 * Waits on the termination event, and sends a view message straight to a window of the running
 * program. Both functions return a process exit status and put reasons for failure on stderr.
 */
#include "SiblingPlatform.h"

#include <windows.h>

#include <cstdio>

#include "platform/Signals.h"
#include "platform/win32/TerminationEvent.h"
#include "ui/win32/ProgramWindowNames.h"
#include "wire/ViewMessages.h"

int HoldUntilTerminated() {
    const int notifier = platform::InstallTerminationNotifier();
    if (notifier == -1) {
        std::fprintf(stderr, "cannot watch for termination requests\n");
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    WaitForSingleObject(platform::TerminationEvent(notifier), INFINITE);
    platform::DrainTerminationNotifier(notifier);
    return 0;
}

// A real window message, as the test program sends it: to the operation view's hidden window,
// found by its class and title; the result is the message's.
int SendViewMessage(unsigned message, long timeoutMs) {
    // A short number is raised by kWmUser and a whole one goes out as it is: with 1024, the value
    // of WM_USER, 206 and 1230 both send 1230.
    const unsigned msg = message < kWmUser ? kWmUser + message : message;
    HWND view = FindWindowW(programwindow::kOperationViewClass, programwindow::kOperationViewTitle);
    if (!view) {
        std::fprintf(stderr, "no running instance answers\n");
        return 1;
    }
    DWORD_PTR result = 0;
    // The return value only tells whether the message was answered; the answer itself arrives in
    // result, so an answer of 0 still counts as success.
    if (!SendMessageTimeoutW(view, msg, 0, 0, SMTO_NORMAL, static_cast<UINT>(timeoutMs), &result)) {
        const DWORD error = GetLastError();
        if (error == ERROR_TIMEOUT || error == 0)
            std::fprintf(stderr, "the program did not answer in time\n");
        else
            std::fprintf(stderr, "the message was not delivered (error %lu)\n", error);
        return 1;
    }
    // Going through the signed LRESULT keeps the sign: an answer of -1 prints as "OK -1".
    std::printf("OK %lld\n", static_cast<long long>(static_cast<LRESULT>(result)));
    return 0;
}
