#pragma once
// Termination requests (SIGTERM, SIGINT, SIGHUP) turned into a readable descriptor, so that the
// event loop can close the program the normal way and nothing is lost.
namespace platform {

// Returns a descriptor that becomes readable when a termination signal arrives; -1 on failure.
int InstallTerminationNotifier();
// Empties the descriptor after it became readable.
void DrainTerminationNotifier(int fd);

// Whether this process may capture frames (CAP_NET_RAW or root).
bool HasCaptureRight();

}  // namespace platform
