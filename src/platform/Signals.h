#pragma once
// Termination requests turned into something the event loop waits on, so that it can close the
// program the normal way and nothing is lost.
#include <string>

namespace platform {

// Linux: a descriptor that becomes readable on SIGTERM, SIGINT or SIGHUP.
// Windows: a manual-reset event, signalled on the console's Ctrl+C, Ctrl+Break, close, logoff
// and shutdown; platform::TerminationEvent (platform/win32/TerminationEvent.h) gives its HANDLE
// for WaitForSingleObject or MsgWaitForMultipleObjects. A window's WM_CLOSE and WM_ENDSESSION
// reach its own window procedure instead. Every call returns the same event.
// -1 on failure.
int InstallTerminationNotifier();
// Clears the notifier after it fired (reads the descriptor empty, resets the event).
void DrainTerminationNotifier(int notifier);

// Whether this process may capture frames: Linux, CAP_NET_RAW or root; Windows, Npcap's
// wpcap.dll loads.
bool HasCaptureRight();
// What the operator is told when HasCaptureRight is false: why no frame can be captured and what
// gives the program at exePath the right (Linux: the capability; Windows: installing Npcap).
std::string CaptureRightRemedy(const std::string& exePath);

}  // namespace platform
