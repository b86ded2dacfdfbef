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

// The card identity of a capture device: the braced GUID of a Windows device name
// ("\\Device\\NPF_{...}", the adapter's setting id there), else the whole name (on Linux the
// interface name, which is the setting id).
std::string CardIdOfDevice(const std::string& deviceName);
// Whether the capture device is the card with this setting id: the identities match whole, a
// GUID in any letter case.
bool IsDeviceOfCard(const std::string& deviceName, const std::string& settingId);
