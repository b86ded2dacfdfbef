#pragma once
// The adapter-configuration provider on Linux: adapters are the interfaces that are up, read
// through rtnetlink and sysfs; address and default-route changes go to the kernel through
// rtnetlink, DNS and DHCP to NetworkManager or the DHCP client.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "netcfg/AdapterConfigProvider.h"
#include "netcfg/linux/CNetworkManagerClient.h"
#include "netcfg/linux/CRtnetlink.h"

namespace netcfg_linux {

// Where the provider runs programs and keeps its DHCP client's files; tests replace the runner.
struct CProviderOptions {
    ProgramRunner run = platform::RunProgram;
    ProgramFinder find = platform::FindProgram;
    std::string strStateDir = CDhcpClientControl::DefaultStateDirectory();
    std::string strResolvedMarker = "/run/systemd/resolve/io.systemd.Resolve";
};

// Strict dotted IPv4 text ("192.168.1.5"), four decimal parts of 0..255.
std::optional<std::array<std::uint8_t, 4>> ParseIpv4Text(const std::string& text);
// Prefix length of a contiguous mask; nullopt for a mask with holes.
std::optional<int> MaskPrefixLength(const std::array<std::uint8_t, 4>& mask);
std::string MaskText(int prefix);
// "AA:BB:CC:DD:EE:FF", as the adapter property shows a MAC.
std::string MacPropertyText(const std::vector<std::uint8_t>& mac);
// An interface name that may stand as a program argument (no leading '-').
bool IsSafeInterfaceArgument(const std::string& ifname);

// The properties of one adapter from the kernel's view of it.
std::shared_ptr<ArdoLib::CWbemObject> MakeAdapterObject(const CLinkEntry& link,
                                                        const std::string& description,
                                                        const std::vector<CAddrEntry>& addresses,
                                                        const std::vector<CRouteEntry>& routes,
                                                        bool bDhcpClientRunning);

class CLinuxAdapterProvider : public ArdoLib::IAdapterConfigProvider {
public:
    explicit CLinuxAdapterProvider(CProviderOptions options = {});

    ArdoLib::HRESULT InitializeSecurity() override;
    ArdoLib::HRESULT ConnectServer(const std::string& strNamespace) override;
    ArdoLib::HRESULT ExecQuery(const std::string& language, const std::string& query,
                               std::int32_t flags,
                               std::unique_ptr<ArdoLib::IWbemObjectEnum>& result) override;
    ArdoLib::HRESULT GetObject(const std::string& path,
                               std::shared_ptr<ArdoLib::IWbemObject>& object) override;
    ArdoLib::HRESULT ExecMethod(const std::string& path, const std::string& method,
                                std::int32_t flags, const ArdoLib::IWbemObject* pIn,
                                std::shared_ptr<ArdoLib::IWbemObject>* pOut) override;

private:
    CProviderOptions m_Options;
    CRtnetlink m_Netlink;
    bool m_bConnected = false;
    CNetworkManagerClient m_NetworkManager;
    CResolvedClient m_Resolved;
    CDhcpClientControl m_Dhcp;

    ArdoLib::HRESULT EnableStatic(const CLinkEntry& link, const ArdoLib::IWbemObject& in);
    ArdoLib::HRESULT SetGateways(const CLinkEntry& link, const ArdoLib::IWbemObject& in);
    ArdoLib::HRESULT SetDnsServers(const CLinkEntry& link, const ArdoLib::IWbemObject* pIn);
    ArdoLib::HRESULT EnableDhcp(const CLinkEntry& link);
    // Removes the link's IPv4 addresses, or its IPv4 default routes.
    ArdoLib::HRESULT FlushIpv4Addresses(int index);
    ArdoLib::HRESULT FlushIpv4DefaultRoutes(int index);
};

// errno of a refused request as a status.
ArdoLib::HRESULT StatusFromErrno(int negativeErrno);

}  // namespace netcfg_linux
