#pragma once
// What the adapter inventory asks of the component that owns it.
#include <cstdint>

class IAdapterInventoryHost {
public:
    // No usable adapter was listed: the owner may fill the records from the capture devices.
    virtual void FillInventoryFallback() = 0;
    // The address and mask of the tester the program works with (zeros without one).
    virtual void CurrentTesterSubnet(std::uint8_t address[4], std::uint8_t mask[4]) const = 0;

protected:
    ~IAdapterInventoryHost() = default;
};
