// Interface facts from the IP Helper, read only: the loopback adapter is a virtual one under its
// GUID and under its capture device name, and a name that no adapter has is no interface.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/NetInterfaces.h"

namespace {

using platform::InterfaceKind;

// The GUID text of the first software loopback adapter; "" when there is none.
std::string LoopbackGuid() {
    ULONG size = 64 * 1024;
    std::vector<std::uint8_t> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr, first, &size) !=
        NO_ERROR)
        return {};
    for (auto* p = first; p; p = p->Next)
        if (p->IfType == IF_TYPE_SOFTWARE_LOOPBACK && p->AdapterName)
            return p->AdapterName;
    return {};
}

TEST(NetInterfaces, LoopbackIsAVirtualAdapterUnderBothNames) {
    const std::string guid = LoopbackGuid();
    ASSERT_FALSE(guid.empty()) << "no loopback adapter listed";
    for (const std::string& name : {guid, "\\Device\\NPF_" + guid}) {
        EXPECT_EQ(platform::GetInterfaceKind(name), InterfaceKind::Virtual) << name;
        EXPECT_NE(platform::InterfaceDescription(name).find("Virtual"), std::string::npos) << name;
        EXPECT_TRUE(platform::InterfaceHasCarrier(name)) << name;
    }
}

TEST(NetInterfaces, NameThatNoAdapterHasIsNoInterface) {
    for (const char* name :
         {"{00000000-0000-0000-0000-000000000000}", "\\Device\\NPF_Loopback", "eth0", "{}", ""}) {
        EXPECT_EQ(platform::GetInterfaceKind(name), InterfaceKind::NotAnInterface) << name;
        std::uint8_t mac[6] = {};
        EXPECT_FALSE(platform::InterfaceMac(name, mac)) << name;
        EXPECT_FALSE(platform::InterfaceHasCarrier(name)) << name;
        EXPECT_NE(platform::InterfaceDescription(name).find("pseudo-device"), std::string::npos)
            << name;
    }
}

TEST(NetInterfaces, NeighbourResolutionIsTriggeredButNeverForThisHostsNetwork) {
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_TRUE(platform::TriggerNeighbourResolution(loopback));
    const std::uint8_t thisNetwork[4] = {0, 1, 2, 3};
    EXPECT_FALSE(platform::TriggerNeighbourResolution(thisNetwork));
}

}  // namespace
