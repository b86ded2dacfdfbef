#pragma once
// The inventory's fallback source: the capture devices, when the configuration service listed no
// usable adapter. Split from the engine operation so that the rules run on given device lists.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "netcfg/NetCardInfo.h"

struct CCaptureDeviceEntry {
    std::string strName;
    std::string strDescription;
    bool bHasIpv4 = false;  // the first IPv4 address entry of the device
    std::uint8_t address[4] = {};
    std::uint8_t netmask[4] = {};
};

// Asks the card's current MAC address; false when there is no answer.
using CurrentMacQuery = std::function<bool(const std::string& device, std::uint8_t mac[6])>;

// Walks the devices into records from position 0 and sets count; returns the last MAC obtained as
// "%02x:%02x:%02x:%02x:%02x:%02x" (empty when a device without description ended the walk).
std::string FillRecordsFromDevices(const std::vector<CCaptureDeviceEntry>& devices,
                                   NetCardInfo (&records)[10], int& count,
                                   const CurrentMacQuery& queryMac);
