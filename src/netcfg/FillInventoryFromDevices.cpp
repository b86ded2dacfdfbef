#include "netcfg/FillInventoryFromDevices.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>

#include "common/AddressText.h"
#include "common/ExcludedAdapterWords.h"

namespace {

constexpr int kMaxRecords = 10;
constexpr std::size_t kGuidLength = 38;  // "{" + 36 characters + "}"

// A capture device's description also rules it out when it names the system's own software
// adapters ("Microsoft"), which the capture driver lists beside the cards.
bool IsExcludedDeviceDescription(const std::string& description) {
    return HasExcludedAdapterWord(description) ||
           description.find("Microsoft") != std::string::npos;
}

// The braced GUID in a device name, "" when it holds none.
std::string GuidOf(const std::string& name) {
    std::size_t open = name.find('{');
    if (open == std::string::npos || open + kGuidLength > name.size() ||
        name[open + kGuidLength - 1] != '}')
        return {};
    return name.substr(open, kGuidLength);
}

}  // namespace

std::string CardIdOfDevice(const std::string& deviceName) {
    std::string guid = GuidOf(deviceName);
    return guid.empty() ? deviceName : guid;
}

bool IsDeviceOfCard(const std::string& deviceName, const std::string& settingId) {
    const std::string id = CardIdOfDevice(deviceName);
    if (settingId.empty() || id.size() != settingId.size())
        return false;
    if (GuidOf(id).empty())
        return id == settingId;
    return std::equal(id.begin(), id.end(), settingId.begin(), [](char a, char b) {
        return std::toupper(static_cast<unsigned char>(a)) ==
               std::toupper(static_cast<unsigned char>(b));
    });
}

std::string FillRecordsFromDevices(const std::vector<CCaptureDeviceEntry>& devices,
                                   NetCardInfo (&records)[10], int& count,
                                   const CurrentMacQuery& queryMac) {
    count = 0;
    std::uint8_t lastMac[6] = {};
    int k = 0;
    for (const CCaptureDeviceEntry& device : devices) {
        if (device.strDescription.empty())
            return {};  // the records kept so far stay
        NetCardInfo& record = records[k];
        record.deviceIndex = k;
        CopyCardText(record.description, device.strDescription);
        if (IsExcludedDeviceDescription(device.strDescription)) {
            record.deviceIndex = -1;
            continue;
        }
        // The card's identity: its GUID where the device name carries one, else (Linux) the
        // interface name, which is what the capture matches on.
        CopyCardText(record.settingId, CardIdOfDevice(device.strName));
        count = k + 1;
        if (device.bHasIpv4) {
            std::memcpy(record.addresses[0], device.address, 4);
            std::memcpy(record.gateways[0], device.address, 3);
            record.gateways[0][3] = 1;
            std::memcpy(record.masks[0], device.netmask, 3);  // the fourth byte stays
        } else {
            std::memset(record.addresses[0], 0, 4);
            std::memset(record.gateways[0], 0, 4);
            std::memset(record.masks[0], 0, 4);
        }
        std::uint8_t mac[6];
        if (!device.strName.empty() && queryMac && queryMac(device.strName, mac))
            std::memcpy(lastMac, mac, 6);
        // The last answer obtained in this walk, as the driver query leaves it.
        std::memcpy(record.mac, lastMac, 6);
        if (++k == kMaxRecords)
            break;
    }
    return FormatMac(std::span<const std::uint8_t, 6>(lastMac, 6));
}
