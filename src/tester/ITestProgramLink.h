#pragma once
// What the engine and the dialogs use of the test-program link: the flag the test program sets
// while it works with the bound tester, the bytes this program writes into the link area, and the
// link thread's start and stop. CZentrimaxLink is the one implementation; tests give their own.
// Every call is safe from any thread.
#include <cstdint>

class ITestProgramLink {
public:
    virtual ~ITestProgramLink() = default;
    // Set while the test program says it works with the bound tester.
    virtual bool IsZentrimaxWorking() const { return false; }
    virtual void SetZentrimaxWorking(bool /*working*/) {}
    // WordCenter (byte 22), the alive mark (byte 23) and WordZentrimax (byte 21), each written
    // back alone so that the test program's own bytes are never overwritten.
    virtual bool SetWordCenter(std::uint8_t /*value*/) { return false; }
    virtual bool SetAliveMark() { return false; }
    virtual bool SetWordZentrimax(std::uint8_t /*value*/) { return false; }
    // The link thread: whether it runs, its start (process monitor, every cycle), and the stop of
    // the engine: ask, then wait for its end.
    virtual bool IsLinkThreadRunning() const { return true; }
    virtual bool StartLinkThread() { return false; }
    virtual void RequestLinkThreadStop() {}
    virtual bool WaitLinkThreadStop(unsigned /*timeoutMs*/) { return true; }
};
