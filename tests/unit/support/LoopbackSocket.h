#pragma once
// The few socket calls of the tests' own peers on the loopback (the fake tester): BSD sockets on
// Linux, Winsock on Windows, so that those peers are written once for both.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/WakeUp.h"

namespace testsupport::loopback {

// A descriptor on Linux, a SOCKET on Windows; kNoSocket when there is none.
using Socket = platform::NativeSocket;
inline constexpr Socket kNoSocket = -1;

// A TCP socket listening on address:port (port 0: a free one); kNoSocket when it could not be
// made. receiveBuffer > 0 sets its receive buffer, which the sockets it accepts inherit.
Socket Listen(const char* address, std::uint16_t port, int receiveBuffer = 0);
// The port the socket is bound to, 0 when unknown.
std::uint16_t LocalPort(Socket s);
// The next connection of a listening socket (blocks), kNoSocket when there is none.
Socket Accept(Socket listener);
// Waits up to timeoutMs until one of the sockets is readable, closed or failed. One flag per
// socket, all false after the time-out.
std::vector<bool> WaitReadable(const std::vector<Socket>& sockets, int timeoutMs);
// What recv returns: the bytes read, 0 at the peer's orderly close, negative on an error.
long Receive(Socket s, std::uint8_t* buffer, std::size_t size);
// What send returns; a connection that is gone is an error, not a signal.
long Send(Socket s, const std::uint8_t* data, std::size_t size);
void Close(Socket s);
// Closes with a zero linger time, so that the peer sees a reset instead of an orderly close.
void Reset(Socket s);
// A port on 127.0.0.1 on which nothing listens (bound, then released).
std::uint16_t UnusedPort();

}  // namespace testsupport::loopback
