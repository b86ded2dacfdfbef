#pragma once
// Winsock's start-up, which every process needs once before its first socket.

namespace platform {

// Starts Winsock 2.2 on the first call (safe from any thread); false when it could not start.
// It stays started until the process ends.
bool StartWinsock();

}  // namespace platform
