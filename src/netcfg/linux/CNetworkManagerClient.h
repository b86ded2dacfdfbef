#pragma once
// The two changes that belong to the network manager or the DHCP client rather than to the
// kernel: DNS servers and DHCP. NetworkManager is asked through nmcli when it manages the
// interface; otherwise DHCP is the installed DHCP client's job. Programs always run with an
// argument vector.
#include <functional>
#include <string>
#include <vector>

#include "netcfg/IAdapterConfig.h"
#include "platform/RunProgram.h"

namespace netcfg_linux {

using ProgramRunner =
    std::function<platform::CRunResult(const std::vector<std::string>& argv, unsigned timeoutMs)>;
using ProgramFinder = std::function<std::string(const std::string& name)>;

// NetworkManager and systemd-resolved serve the machine's own network namespace: asked from
// another one (a test lab) they would change the machine's cards of the same name.
enum class NamespaceVerdict { Same, Different, Unknown };
NamespaceVerdict CompareWithSystemNamespace();
using NamespaceCheck = std::function<NamespaceVerdict()>;

class CNetworkManagerClient {
public:
    static constexpr unsigned kTimeoutMs = 15000;

    CNetworkManagerClient(ProgramRunner run, ProgramFinder find,
                          NamespaceCheck check = CompareWithSystemNamespace)
        : m_Run(std::move(run)), m_Find(std::move(find)), m_Check(std::move(check)) {}

    // True when NetworkManager runs and manages ifname, the card with that MAC ("AA:BB:..");
    // uuid is then its active connection ("" for none).
    bool Manages(const std::string& ifname, const std::string& mac, std::string& uuid) const;
    // Sets the connection's DNS servers; an empty list hands DNS back to DHCP.
    CAdapterResult SetDnsServers(const std::string& ifname, const std::string& uuid,
                                 const std::vector<std::string>& servers) const;
    // Switches the connection to DHCP and activates it without waiting for the lease.
    CAdapterResult EnableDhcp(const std::string& ifname, const std::string& uuid) const;

private:
    ProgramRunner m_Run;
    ProgramFinder m_Find;
    NamespaceCheck m_Check;

    bool RunNmcli(const std::vector<std::string>& args, std::string* pOutput = nullptr) const;
};

// systemd-resolved's per-link DNS, for machines where no NetworkManager manages the card.
class CResolvedClient {
public:
    CResolvedClient(ProgramRunner run, ProgramFinder find, std::string runtimeMarker,
                    NamespaceCheck check = CompareWithSystemNamespace)
        : m_Run(std::move(run)),
          m_Find(std::move(find)),
          m_strMarker(std::move(runtimeMarker)),
          m_Check(std::move(check)) {}
    // Installed, running, and known to serve this namespace.
    bool Available() const;
    // An empty list reverts the link to what the network gave it.
    CAdapterResult SetDnsServers(const std::string& ifname,
                                 const std::vector<std::string>& servers) const;

private:
    ProgramRunner m_Run;
    ProgramFinder m_Find;
    std::string m_strMarker;
    NamespaceCheck m_Check;
};

// The DHCP client that serves an interface no network manager looks after (ISC dhclient, as
// Debian's ifupdown runs it). Its pid and lease files live in the program's own state folder.
class CDhcpClientControl {
public:
    static constexpr unsigned kStartTimeoutMs = 15000;

    CDhcpClientControl(ProgramRunner run, ProgramFinder find, std::string stateDir)
        : m_Run(std::move(run)), m_Find(std::move(find)), m_strStateDir(std::move(stateDir)) {}

    // $XDG_RUNTIME_DIR/tolvar-center, or /run/tolvar-center without one.
    static std::string DefaultStateDirectory();

    bool Installed() const { return !m_Find("dhclient").empty(); }
    std::string PidFile(const std::string& ifname) const;
    std::string LeaseFile(const std::string& ifname) const;
    // Pids of DHCP clients serving ifname in this network namespace: ours and ifupdown's.
    std::vector<int> RunningClients(const std::string& ifname) const;
    // Ends those clients (TERM, then KILL after a short wait).
    void StopClients(const std::string& ifname) const;
    // Starts the client in the background; it keeps asking until a server answers.
    CAdapterResult Start(const std::string& ifname) const;

private:
    ProgramRunner m_Run;
    ProgramFinder m_Find;
    std::string m_strStateDir;
};

}  // namespace netcfg_linux
