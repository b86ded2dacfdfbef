#pragma once
// What the engine uses of the tester controller: the connection probe (with the program-image
// download for a silent tester), the "DeviceIP" publication and the test program's configuration.
// CTesterController is the one implementation; tests give their own.
#include <string>

class ITesterAccess {
public:
    virtual ~ITesterAccess() = default;
    // 0: not reachable; 1: the tester's application answers; 2: it was silent, the program image
    // was loaded and now runs.
    virtual int TryConnect(const std::string& /*ip*/) { return 0; }
    // The engine's threads are stopping for good: an exchange under way ends its waits (a probe
    // of a silent tester lasts seconds) and no other one opens.
    virtual void CancelExchanges() {}
    // Publishes the bound tester's address to the test program (never 0.0.0.0).
    virtual bool WriteDeviceIP(const std::string& /*ip*/) { return false; }
    // Reads Com_Sub and Com_Mode of the test program's configuration into the run state;
    // returns Com_Sub.
    virtual int ReadQvaConfig() { return 0; }
};
