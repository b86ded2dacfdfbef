/*
 * Classifies and describes network interfaces, mostly from their files under /sys/class/net.
 * GetInterfaceKind narrows the kind down by a fixed order of tests, and InterfaceDescription turns
 * its answer into text. The carrier state comes from a socket ioctl instead, and neighbour
 * resolution is set off by sending an empty datagram.
 */
#include "platform/NetInterfaces.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/FileSystem.h"

namespace platform {
namespace {

std::string SysNet(const std::string& ifname, const std::string& leaf) {
    return "/sys/class/net/" + ifname + "/" + leaf;
}

// A missing or unreadable file gives an empty line, which callers treat as no answer.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Driver name from the device link ("virtio_net", "e1000e"), "" when there is none.
std::string DriverName(const std::string& ifname) {
    char buf[512];
    // readlink adds no terminator, so the string is built from the returned length.
    ssize_t n = readlink(SysNet(ifname, "device/driver").c_str(), buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    std::string link(buf, static_cast<std::size_t>(n));
    // A target ending in "drivers/e1000e" gives "e1000e". Without a slash, npos + 1 wraps to 0 and
    // the whole text is kept.
    return link.substr(link.find_last_of('/') + 1);
}

// The "DEVTYPE=" of the interface's uevent ("bridge", "wlan", "vlan"...).
std::string DevType(const std::string& ifname) {
    std::ifstream in(SysNet(ifname, "uevent"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("DEVTYPE=", 0) == 0)
            return line.substr(8);
    return {};
}

// Linux names have at most 15 characters plus the terminator. A slash or a dot name would lead the
// sysfs path out of the interface's own folder.
bool IsValidName(const std::string& ifname) {
    return !ifname.empty() && ifname.size() < 16 && ifname.find('/') == std::string::npos &&
           ifname != "." && ifname != "..";
}

}  // namespace

InterfaceKind GetInterfaceKind(const std::string& ifname) {
    if (!IsValidName(ifname) || !PathExists(SysNet(ifname, "")))
        return InterfaceKind::NotAnInterface;
    // Wireless goes first because such cards commonly report type 1 as well and would pass the
    // Ethernet test below.
    if (PathExists(SysNet(ifname, "wireless")) || PathExists(SysNet(ifname, "phy80211")) ||
        DevType(ifname) == "wlan")
        return InterfaceKind::Wireless;
    // type 1 is Ethernet (ARPHRD_ETHER); loopback, tun (none) and the rest are not wired cards.
    if (ReadFirstLine(SysNet(ifname, "type")) != "1")
        return InterfaceKind::Virtual;
    // These software interfaces can report type 1 too, so the type alone doesn't make a card.
    std::string devtype = DevType(ifname);
    if (devtype == "bridge" || devtype == "bond" || devtype == "vlan" || devtype == "macvlan" ||
        devtype == "ipvlan" || devtype == "vxlan" || devtype == "team")
        return InterfaceKind::Virtual;
    if (PathExists(SysNet(ifname, "bridge")) || PathExists(SysNet(ifname, "tun_flags")))
        return InterfaceKind::Virtual;
    std::string driver = DriverName(ifname);
    if (driver.empty()) {
        // No device behind it: a software interface. A veth pair stands in for a cable.
        std::string link = ReadFirstLine(SysNet(ifname, "iflink"));
        // A veth with ifindex 8 and iflink 7 points at its peer and counts as wired; a dummy has
        // the same number in both.
        std::string index = ReadFirstLine(SysNet(ifname, "ifindex"));
        if (!link.empty() && link != index)
            return InterfaceKind::Wired;  // veth: its peer is another interface
        return InterfaceKind::Virtual;    // dummy and the like
    }
    if (driver == "vboxnet" || driver == "vmnet" || driver == "hv_netvsc_host")
        return InterfaceKind::Virtual;
    return InterfaceKind::Wired;
}

std::string InterfaceDescription(const std::string& ifname) {
    std::string driver = DriverName(ifname);
    std::string detail = driver.empty() ? std::string() : " (" + driver + ")";
    switch (GetInterfaceKind(ifname)) {
        case InterfaceKind::NotAnInterface:
            return ifname + " Virtual capture pseudo-device";
        case InterfaceKind::Wireless:
            return ifname + " Wireless network adapter" + detail;
        case InterfaceKind::Virtual:
            return ifname + " Virtual network adapter" + detail;
        case InterfaceKind::Wired:
            break;
    }
    // GetInterfaceKind answers Wired without a driver only in its veth branch, hence the fixed
    // suffix.
    return ifname + " Ethernet adapter" + (driver.empty() ? std::string(" (veth)") : detail);
}

// Parses into v first, so mac stays untouched unless all six parts were read. Two hex digits for
// each part keep the values within a byte.
bool InterfaceMac(const std::string& ifname, std::uint8_t mac[6]) {
    if (!IsValidName(ifname))
        return false;
    std::string text = ReadFirstLine(SysNet(ifname, "address"));
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4],
                    &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<std::uint8_t>(v[i]);
    return true;
}

bool InterfaceHasCarrier(const std::string& ifname) {
    if (!IsValidName(ifname))
        return false;
    // The flags of the socket layer: they need no sysfs of this network namespace.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    // The name check leaves room for the terminator, which the zeroed request supplies.
    std::memcpy(request.ifr_name, ifname.c_str(), ifname.size());
    const bool read = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    close(fd);
    // IFF_UP says the interface is switched on, IFF_RUNNING that its link works; both are needed.
    return read && (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING);
}

bool TriggerNeighbourResolution(const std::uint8_t ip[4]) {
    // 0.0.0.0/8 is this host's own network, never a neighbour (RFC 1122 3.2.1.3).
    if (ip[0] == 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard (RFC 863)
    std::memcpy(&to.sin_addr, ip, 4);
    bool sent = sendto(fd, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
    close(fd);
    return sent;
}

}  // namespace platform
