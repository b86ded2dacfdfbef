#pragma once
// The adapter configuration on Linux: adapters are the interfaces that are up, read through
// rtnetlink and sysfs; address and default-route changes go to the kernel through rtnetlink, DNS
// and DHCP to NetworkManager or the DHCP client. Every operation opens its own netlink socket.
#include <string>
#include <vector>

#include "netcfg/IAdapterConfig.h"
#include "netcfg/linux/CNetworkManagerClient.h"
#include "netcfg/linux/CRtnetlink.h"

namespace netcfg_linux {

// Where the implementation runs programs and keeps its DHCP client's files; tests replace the
// runner.
struct CAdapterConfigOptions {
    ProgramRunner run = platform::RunProgram;
    ProgramFinder find = platform::FindProgram;
    // Empty: CDhcpClientControl::DefaultStateDirectory() as it is at the time of each operation.
    std::string strStateDir;
    std::string strResolvedMarker = "/run/systemd/resolve/io.systemd.Resolve";
};

// An interface name that may stand as a program argument (no leading '-').
bool IsSafeInterfaceArgument(const std::string& ifname);

// One adapter from the kernel's view of it.
CAdapterEntry MakeAdapterEntry(const CLinkEntry& link, const std::string& description,
                               EAdapterKind kind, const std::vector<CAddrEntry>& addresses,
                               const std::vector<CRouteEntry>& routes, bool bDhcpClientRunning);

// errno of a refused request as a result.
CAdapterResult ResultFromErrno(int negativeErrno, const std::string& what);

class CLinuxAdapterConfig : public IAdapterConfig {
public:
    explicit CLinuxAdapterConfig(CAdapterConfigOptions options = {});

    CAdapterResult ListAdapters(std::vector<CAdapterEntry>& adapters) override;
    CAdapterResult SetStaticAddresses(std::int32_t index,
                                      const std::vector<CStaticAddress>& addresses) override;
    CAdapterResult SetGateways(std::int32_t index,
                               const std::vector<CGatewayEntry>& gateways) override;
    CAdapterResult SetDnsServers(std::int32_t index,
                                 const std::vector<std::string>& servers) override;
    CAdapterResult EnableDhcp(std::int32_t index) override;

private:
    CAdapterConfigOptions m_Options;
    CNetworkManagerClient m_NetworkManager;
    CResolvedClient m_Resolved;

    CDhcpClientControl DhcpClient() const;

    // Opens netlink and finds the link with that index.
    CAdapterResult FindLink(CRtnetlink& netlink, std::int32_t index, CLinkEntry& link);
    // Removes the link's IPv4 addresses, or its IPv4 default routes.
    CAdapterResult FlushIpv4Addresses(CRtnetlink& netlink, int index);
    CAdapterResult FlushIpv4DefaultRoutes(CRtnetlink& netlink, int index);
};

}  // namespace netcfg_linux
