#pragma once
// What the core may ask of the operation view. The view queues everything onto the UI thread, so
// every call here is safe from any thread and returns at once.
#include <cstdint>
#include <string>
#include <vector>

#include "wire/ViewMessages.h"

class IViewBridge {
public:
    virtual ~IViewBridge() = default;
    // Queued to the UI thread; never blocks.
    virtual void PostViewMessage(unsigned msg, std::intptr_t wParam = 0,
                                 std::intptr_t lParam = 0) = 0;
    // The card box of the view: replaced as a whole.
    virtual void SetCardItems(const std::vector<std::string>& items) = 0;
    // The test-program link thread belongs to the view: the engine's stop asks it to end and waits.
    virtual void RequestLinkThreadStop() = 0;
    virtual bool WaitLinkThreadStop(unsigned timeoutMs) = 0;
    // The engine's threads are stopping for good: the view's tester channel ends the waits of an
    // exchange under way (a probe of a silent tester lasts seconds) and opens no other.
    virtual void CancelTesterExchanges() {}
    // The three flags the view shares with the engine and the link thread.
    // Test-software-working: the test program reports that it works with the bound tester.
    virtual bool IsTestSoftwareWorking() const { return false; }
    virtual void SetTestSoftwareWorking(bool /*working*/) {}
    // Card-search: set while the start-up binding looks for the configured card.
    virtual bool IsCardSearch() const { return false; }
    virtual void SetCardSearch(bool /*searching*/) {}
    // Bound-tester-silent: the last binding pass did not find the bound tester.
    virtual bool IsBoundTesterSilent() const { return false; }
    virtual void SetBoundTesterSilent(bool /*silent*/) {}

    // The link area: WordCenter (byte 22), the alive mark (byte 23) and WordZentrimax (byte 21),
    // each written back alone so that the test program's own bytes are never overwritten.
    virtual void WriteWordCenter(std::uint8_t /*value*/) {}
    virtual void WriteAliveMark() {}
    virtual void WriteWordZentrimax(std::uint8_t /*value*/) {}
    // The link thread: whether it runs, and starting it (process monitor, every cycle).
    virtual bool IsLinkThreadRunning() const { return true; }
    virtual void StartLinkThread() {}

    // Opens the chosen card (StartCapture) and turns a failure into the operator's message;
    // called from the process monitor's thread, touches no window.
    virtual int OpenSelectedCard() { return 0; }
    // Selects an item of the card box (queued).
    virtual void SelectCardItem(int /*index*/) {}

    // The device list: whether it exists, and marking that the bound device changed.
    virtual bool DeviceListExists() const { return false; }
    virtual void MarkDeviceChanged() {}
    // Connection probe through the test-software controller: 0 unreachable, 1 answers, 2 loaded.
    virtual int TryConnect(const std::string& /*ip*/) { return 0; }
    // Sets the status of the bound tester's records (1 in use, 0 idle).
    virtual void MarkBoundTesterInUse(int /*state*/) {}
    // Publishes the bound tester's address to the test program (never 0.0.0.0).
    virtual void WriteDeviceIP(const std::string& /*ip*/) {}
    // Reads the test program's configuration; sets Com_Mode in the application, returns Com_Sub.
    virtual int ReadQvaConfig() { return 0; }
    // The main window's close request: the program ends through the normal shutdown.
    virtual void PostCloseRequest() {}
};
