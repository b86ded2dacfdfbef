#pragma once
// Facts about the machine's network interfaces that the adapter inventory and the capture share.
#include <cstdint>
#include <string>

namespace platform {

enum class InterfaceKind {
    NotAnInterface,  // a capture pseudo-device ("any", "nflog", bus monitors)
    Wired,           // Ethernet, veth included
    Wireless,
    Virtual,  // loopback, bridge, bond, tun/tap, dummy, macvlan, hypervisor host adapters
};

InterfaceKind GetInterfaceKind(const std::string& ifname);
// The adapter's description: the name and its driver, with "Wireless" or "Virtual" in it for
// those kinds, so that the inventory's description rules leave them out.
std::string InterfaceDescription(const std::string& ifname);
// The current MAC address (sysfs "address"); false when the interface has none.
bool InterfaceMac(const std::string& ifname, std::uint8_t mac[6]);

// Whether the interface is up and has carrier (IFF_RUNNING: its operational state is up, or
// unknown for a driver that reports none). false for an unknown name.
bool InterfaceHasCarrier(const std::string& ifname);

// Makes the kernel resolve an IPv4 neighbour (ARP) by sending an empty datagram to the discard
// port; the answer is not used. false when nothing could be sent.
bool TriggerNeighbourResolution(const std::uint8_t ip[4]);

}  // namespace platform
