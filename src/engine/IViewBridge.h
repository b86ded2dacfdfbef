#pragma once
// What the core may ask of the operation view: view messages, the card box, the device list's
// presence and its device-changed mark, the program's close. The view queues everything onto
// the UI thread, so every call here is safe from any thread and returns at once.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/SubnetRepair.h"
#include "wire/ViewMessages.h"

class IViewBridge {
public:
    virtual ~IViewBridge() = default;
    // Queued to the UI thread; never blocks.
    virtual void PostViewMessage(unsigned msg, std::intptr_t wParam = 0,
                                 std::intptr_t lParam = 0) = 0;
    // The same for another program's request: done gets the reaction's result on the UI thread.
    // false when it could not be queued (done is then never called).
    virtual bool QueueViewMessage(unsigned /*msg*/, std::function<void(std::intptr_t)> /*done*/) {
        return false;
    }
    // The card box of the view: replaced as a whole, and an item selected (queued).
    virtual void SetCardItems(const std::vector<std::string>& items) = 0;
    virtual void SelectCardItem(int /*index*/) {}

    // The device list: whether it exists, marking that the bound device changed, whether it
    // wants the once-a-second refresh, and its question to the operator whether the PC should
    // move into the bound tester's subnet (asked after a repair that could not move the tester).
    virtual bool DeviceListExists() const { return false; }
    virtual void MarkDeviceChanged() {}
    virtual bool DeviceListRefreshWanted() const { return false; }
    virtual void OfferPcChange(const CPcChange& /*change*/) {}
    // The main window's close request: the program ends through the normal shutdown.
    virtual void PostCloseRequest() {}
};
