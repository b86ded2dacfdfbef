#pragma once
// Two connected stream sockets on this machine, for waits on a socket that the test makes
// readable: a socket pair on Linux, two loopback TCP sockets on Windows.
#include "platform/WakeUp.h"

namespace testsupport {

class CSocketPair {
public:
    CSocketPair();
    ~CSocketPair();
    CSocketPair(const CSocketPair&) = delete;
    CSocketPair& operator=(const CSocketPair&) = delete;

    bool IsOpen() const { return m_nRead >= 0 && m_nWrite >= 0; }
    platform::NativeSocket ReadEnd() const { return m_nRead; }
    platform::NativeSocket WriteEnd() const { return m_nWrite; }
    // One byte into the other end; true once it is sent.
    bool MakeReadable();
    // Sends into the other end, which nobody reads, until it takes no more (bounded): true when
    // it is full. The other end is left non-blocking.
    bool FillWriteEnd();

private:
    platform::NativeSocket m_nRead = -1;
    platform::NativeSocket m_nWrite = -1;
};

}  // namespace testsupport
