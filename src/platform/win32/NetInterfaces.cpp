#include "platform/NetInterfaces.h"

// Winsock before windows.h, and the IP Helper after both.
#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <cstring>
#include <optional>
#include <vector>

#include "platform/win32/WideText.h"
#include "platform/win32/Winsock.h"

// An interface is named by its adapter's GUID text "{...}", the AdapterName of the IP Helper and
// the tail of the capture device's name (\Device\NPF_{...}), which is taken as well.
namespace platform {
namespace {

constexpr char kCaptureDevicePrefix[] = "\\Device\\NPF_";

struct CAdapterFacts {
    IFTYPE nIfType = 0;
    std::string strDescription;
    std::vector<std::uint8_t> mac;
    bool bUp = false;
};

std::string AdapterGuid(const std::string& name) {
    constexpr std::size_t prefixLength = sizeof(kCaptureDevicePrefix) - 1;
    if (name.compare(0, prefixLength, kCaptureDevicePrefix) == 0)
        return name.substr(prefixLength);
    return name;
}

bool SameGuid(const std::string& a, const char* b) {
    return b && a.size() == std::strlen(b) && _stricmp(a.c_str(), b) == 0;
}

// The facts of the adapter named so; nothing when no adapter has that name.
std::optional<CAdapterFacts> FindAdapter(const std::string& ifname) {
    const std::string guid = AdapterGuid(ifname);
    if (guid.size() < 3 || guid.front() != '{' || guid.back() != '}')
        return std::nullopt;
    const ULONG flags = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                        GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_INCLUDE_ALL_INTERFACES;
    ULONG size = 16 * 1024;
    std::vector<std::uint8_t> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list can grow between the size query and the read: a few tries.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR)
        return std::nullopt;
    for (auto* p = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); p; p = p->Next) {
        if (!SameGuid(guid, p->AdapterName))
            continue;
        CAdapterFacts facts;
        facts.nIfType = p->IfType;
        facts.strDescription = WideToUtf8(p->Description);
        facts.mac.assign(p->PhysicalAddress, p->PhysicalAddress + p->PhysicalAddressLength);
        facts.bUp = p->OperStatus == IfOperStatusUp;
        return facts;
    }
    return std::nullopt;
}

InterfaceKind KindOf(IFTYPE type) {
    switch (type) {
        case IF_TYPE_ETHERNET_CSMACD:
            return InterfaceKind::Wired;
        case IF_TYPE_IEEE80211:
            return InterfaceKind::Wireless;
        default:
            // Loopback, tunnels, PPP and the other software adapters.
            return InterfaceKind::Virtual;
    }
}

}  // namespace

InterfaceKind GetInterfaceKind(const std::string& ifname) {
    const std::optional<CAdapterFacts> facts = FindAdapter(ifname);
    return facts ? KindOf(facts->nIfType) : InterfaceKind::NotAnInterface;
}

std::string InterfaceDescription(const std::string& ifname) {
    const std::optional<CAdapterFacts> facts = FindAdapter(ifname);
    if (!facts)
        return ifname + " Virtual capture pseudo-device";
    // The adapter's own text; the kind's word is added where the maker left it out ("Wi-Fi"), so
    // that the inventory's description rules see what kind it is.
    std::string text = facts->strDescription.empty() ? ifname : facts->strDescription;
    switch (KindOf(facts->nIfType)) {
        case InterfaceKind::Wireless:
            if (text.find("Wireless") == std::string::npos)
                text += " (Wireless)";
            break;
        case InterfaceKind::Virtual:
            if (text.find("Virtual") == std::string::npos)
                text += " (Virtual)";
            break;
        case InterfaceKind::Wired:
        case InterfaceKind::NotAnInterface:
            break;
    }
    return text;
}

bool InterfaceMac(const std::string& ifname, std::uint8_t mac[6]) {
    const std::optional<CAdapterFacts> facts = FindAdapter(ifname);
    if (!facts || facts->mac.size() != 6)
        return false;
    std::memcpy(mac, facts->mac.data(), 6);
    return true;
}

bool InterfaceHasCarrier(const std::string& ifname) {
    const std::optional<CAdapterFacts> facts = FindAdapter(ifname);
    return facts && facts->bUp;
}

// An empty datagram to the discard port makes the stack resolve the next hop, as on Linux; it
// neither blocks nor leaves a thread behind (SendARP would block for seconds).
bool TriggerNeighbourResolution(const std::uint8_t ip[4]) {
    // 0.0.0.0/8 is this host's own network, never a neighbour (RFC 1122 3.2.1.3).
    if (ip[0] == 0 || !StartWinsock())
        return false;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return false;
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard (RFC 863)
    std::memcpy(&to.sin_addr, ip, 4);
    const bool sent = sendto(s, "", 0, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0;
    closesocket(s);
    return sent;
}

}  // namespace platform
