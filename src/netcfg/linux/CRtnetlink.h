#pragma once
// The few rtnetlink requests the Linux adapter provider makes: dumps of links, addresses and
// routes, and adding or removing an IPv4 address or default route.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct mnl_socket;

namespace netcfg_linux {

struct CLinkEntry {
    int nIndex = 0;
    std::string strName;
    unsigned nFlags = 0;       // IFF_*
    unsigned short nType = 0;  // ARPHRD_*
    std::vector<std::uint8_t> Mac;
    std::string strKind;  // IFLA_INFO_KIND: "veth", "bridge", "dummy"...
};

struct CAddrEntry {
    int nIndex = 0;
    int nFamily = 0;  // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> Address{};
    int nPrefix = 0;
    std::uint32_t nFlags = 0;  // IFA_F_*
};

struct CRouteEntry {
    int nFamily = 0;
    int nOif = 0;
    bool bHasGateway = false;
    std::array<std::uint8_t, 16> Gateway{};
    std::uint32_t nPriority = 0;
    std::uint32_t nTable = 0;
    std::uint8_t nProtocol = 0;
    std::uint8_t nScope = 0;
};

// One rtnetlink socket. Requests return 0 or a negative errno.
class CRtnetlink {
public:
    CRtnetlink() = default;
    ~CRtnetlink();
    CRtnetlink(const CRtnetlink&) = delete;
    CRtnetlink& operator=(const CRtnetlink&) = delete;

    int Open();
    int DumpLinks(std::vector<CLinkEntry>& links);
    // Addresses of both families, in the kernel's order (primary first).
    int DumpAddresses(std::vector<CAddrEntry>& addresses);
    // Default routes (destination length 0) of the main table, both families.
    int DumpDefaultRoutes(std::vector<CRouteEntry>& routes);

    int AddIpv4Address(int index, const std::array<std::uint8_t, 4>& address, int prefix);
    int DeleteAddress(const CAddrEntry& address);
    int AddIpv4DefaultRoute(int index, const std::array<std::uint8_t, 4>& gateway,
                            std::uint32_t metric);
    int DeleteRoute(const CRouteEntry& route);

private:
    mnl_socket* m_pSocket = nullptr;
    unsigned m_nPortId = 0;
    unsigned m_nSeq = 0;

    template <typename Callback>
    int Dump(std::uint16_t type, std::uint8_t family, std::size_t headerSize, Callback callback);
    int Request(void* message);
};

}  // namespace netcfg_linux
