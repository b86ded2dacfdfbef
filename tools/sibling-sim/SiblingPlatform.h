#pragma once
// What sibling-sim does differently on each platform: how it waits to be ended and how it reaches
// the running program with a view message.

// Stays until asked to end (Linux: SIGTERM, SIGINT or SIGHUP; Windows: Ctrl+C, Ctrl+Break or the
// console's close). The exit status.
int HoldUntilTerminated();

// Sends view message 206..209 (or 1230..1233, the whole number) to the running program and prints
// its answer as "OK <result>" (Linux: the local socket's answer line; Windows: the result of a
// window message sent to the operation view). The exit status: 0 answered, 1 not.
int SendViewMessage(unsigned message, long timeoutMs);
