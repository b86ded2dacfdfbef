/*
 * Turns DNS and DHCP changes into runs of nmcli, resolvectl or dhclient, and their outcome into a
 * CAdapterResult. For NetworkManager, Manages comes first: the UUID it fills in decides what
 * SetDnsServers and EnableDhcp can do. The resolvectl path relies on Available having said yes,
 * and the dhclient path finds its earlier clients again through pid files. All three compare
 * network namespaces, since interface names and indexes repeat from one namespace to the next.
 */
#include "netcfg/linux/CNetworkManagerClient.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/FileSystem.h"

namespace netcfg_linux {

namespace {

CAdapterResult NmcliFailed() {
    return CAdapterResult::Fail(EAdapterError::Failed, "nmcli refused");
}

// The wait applies to each client in turn, so two stubborn ones can hold StopClients for about
// four seconds.
constexpr int kStopWaitMs = 2000;
constexpr int kStopPollMs = 20;

// "a\nb\n" gives {"a", "b"}: a final newline adds no empty line. Empty text gives an empty list,
// so callers test for that before they read element 0.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t cut = text.find('\n', start);
        if (cut == std::string::npos)
            cut = text.size();
        lines.push_back(text.substr(start, cut - start));
        start = cut + 1;
    }
    return lines;
}

// A connection UUID as nmcli prints it: hex digits and dashes, nothing an option could hide in.
bool IsUuid(const std::string& text) {
    // Also turns away the empty uuid that Manages leaves for a device without an active
    // connection; SetDnsServers and EnableDhcp branch on that.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The groups are 8-4-4-4-12 digits long, which puts the dashes at 8, 13, 18 and 23.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// {"a", "b"} becomes "a,b"; an empty list becomes "", which clears the property when nmcli is
// given it.
std::string JoinServers(const std::vector<std::string>& servers) {
    std::string joined;
    for (const std::string& server : servers)
        joined += (joined.empty() ? "" : ",") + server;
    return joined;
}

// An unreadable file and an empty first line both give "", which fails the comparisons made by the
// callers.
std::string ReadFirstLine(const std::string& path) {
    std::string text;
    if (!platform::ReadFileText(path, &text, 4096))
        return {};
    return text.substr(0, text.find('\n'));
}

// The process's network namespace, to tell our clients from those of other namespaces that
// share the pid-file folder.
std::string NetNamespaceOf(const std::string& pid) {
    // The link's text names the namespace by its inode, so two processes share a namespace exactly
    // when the texts match. readlink adds no terminator, hence the string is built from the
    // returned length. Empty when the process is gone or may not be inspected.
    char link[128];
    ssize_t n = readlink(("/proc/" + pid + "/ns/net").c_str(), link, sizeof(link) - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
}

// A process that has ended but was not yet reaped by its parent still has its folder and counts as
// alive.
bool ProcessAlive(int pid) {
    return platform::PathExists("/proc/" + std::to_string(pid));
}

// nmcli's terse output escapes the colons of a MAC ("00\\:16\\:3E...").
std::string Unescape(const std::string& text) {
    // Drops every backslash, which suits a MAC because it has none of its own.
    std::string plain;
    for (char c : text)
        if (c != '\\')
            plain += c;
    return plain;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

// Process 1 stands for the system. An ordinary user often may not read its link, which gives
// Unknown. Manages goes on with Unknown because it compares the MAC as well;
// CResolvedClient::Available refuses it.
NamespaceVerdict CompareWithSystemNamespace() {
    std::string own = NetNamespaceOf("self");
    std::string system = NetNamespaceOf("1");
    if (own.empty() || system.empty())
        return NamespaceVerdict::Unknown;
    return own == system ? NamespaceVerdict::Same : NamespaceVerdict::Different;
}

bool CNetworkManagerClient::RunNmcli(const std::vector<std::string>& args,
                                     std::string* pOutput) const {
    std::string nmcli = m_Find("nmcli");
    if (nmcli.empty())
        return false;
    std::vector<std::string> argv{nmcli};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::CRunResult result = m_Run(argv, kTimeoutMs);
    // Stored before the result is judged, so output may be filled although the call returns false;
    // only a missing nmcli leaves it untouched.
    if (pOutput)
        *pOutput = result.strOutput;
    return result.bStarted && !result.bTimedOut && result.nExitCode == 0;
}

bool CNetworkManagerClient::Manages(const std::string& ifname, const std::string& mac,
                                    std::string& uuid) const {
    // Cleared first, so no early return leaves a UUID from an earlier call.
    uuid.clear();
    if (m_Find("nmcli").empty() || m_Check() == NamespaceVerdict::Different)
        return false;
    std::string output;
    if (!RunNmcli({"-g", "RUNNING", "general"}, &output) || Lines(output).empty() ||
        Lines(output)[0] != "running")
        return false;
    // The card NetworkManager knows by this name must be ours, whatever namespace we are in.
    if (!RunNmcli({"-g", "GENERAL.HWADDR", "device", "show", ifname}, &output) ||
        Lines(output).empty() || !EqualNoCase(Unescape(Lines(output)[0]), mac))
        return false;
    if (!RunNmcli({"-g", "GENERAL.STATE", "device", "show", ifname}, &output) ||
        Lines(output).empty())
        return false;
    // "10 (unmanaged)"; 20 and above are devices NetworkManager looks after.
    if (std::atoi(Lines(output)[0].c_str()) < 20)
        return false;
    // Failure here is no reason to return false: a managed device may have no active connection,
    // and uuid then stays empty.
    if (RunNmcli({"-g", "GENERAL.CON-UUID", "device", "show", ifname}, &output) &&
        !Lines(output).empty() && IsUuid(Lines(output)[0]))
        uuid = Lines(output)[0];
    return true;
}

CAdapterResult CNetworkManagerClient::SetDnsServers(const std::string& ifname,
                                                    const std::string& uuid,
                                                    const std::vector<std::string>& servers) const {
    if (!IsUuid(uuid))
        return CAdapterResult::Fail(EAdapterError::NotSupported, "no connection holds the servers");
    bool automatic = servers.empty();
    // Servers given by hand also switch off those from DHCP; an empty list clears the property and
    // lets the DHCP ones back in.
    if (!RunNmcli({"connection", "modify", uuid, "ipv4.dns", JoinServers(servers),
                   "ipv4.ignore-auto-dns", automatic ? "no" : "yes"}))
        return NmcliFailed();
    // The modify only changes the stored connection; reapply brings it to the running device. If
    // this step fails, the stored change remains.
    if (!RunNmcli({"device", "reapply", ifname}))
        return NmcliFailed();
    return CAdapterResult::Done();
}

CAdapterResult CNetworkManagerClient::EnableDhcp(const std::string& ifname,
                                                 const std::string& uuid) const {
    if (!IsUuid(uuid)) {
        // No connection yet: let NetworkManager bring up one of its own (DHCP by default).
        return RunNmcli({"--wait", "0", "device", "connect", ifname}) ? CAdapterResult::Done()
                                                                      : NmcliFailed();
    }
    // Method auto keeps static addresses beside the leased one, so they and the gateway are
    // cleared in the same command.
    if (!RunNmcli({"connection", "modify", uuid, "ipv4.method", "auto", "ipv4.addresses", "",
                   "ipv4.gateway", ""}))
        return NmcliFailed();
    if (!RunNmcli({"--wait", "0", "connection", "up", uuid}))
        return NmcliFailed();
    return CAdapterResult::Done();
}

bool CResolvedClient::Available() const {
    // resolvectl names the link by its index in our namespace, which the service would take for
    // one of its own: only where both are known to be the same.
    return !m_Find("resolvectl").empty() && platform::PathExists(m_strMarker) &&
           m_Check() == NamespaceVerdict::Same;
}

CAdapterResult CResolvedClient::SetDnsServers(const std::string& ifname,
                                              const std::vector<std::string>& servers) const {
    std::vector<std::string> argv{m_Find("resolvectl")};
    // "resolvectl dns" with a link and no servers only prints the current setting, so an empty
    // list needs revert.
    if (servers.empty()) {
        argv.insert(argv.end(), {"revert", ifname});
    } else {
        argv.insert(argv.end(), {"dns", ifname});
        argv.insert(argv.end(), servers.begin(), servers.end());
    }
    platform::CRunResult result = m_Run(argv, CNetworkManagerClient::kTimeoutMs);
    if (result.bStarted && !result.bTimedOut && result.nExitCode == 0)
        return CAdapterResult::Done();
    return CAdapterResult::Fail(EAdapterError::Failed, "resolvectl refused");
}

std::string CDhcpClientControl::DefaultStateDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Anything but an absolute path is ignored, as a relative one would move with the working
    // directory.
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/tolvar-center";
    return "/run/tolvar-center";
}

// Start hands this path to dhclient and RunningClients reads it back; both must agree or a running
// client is no longer found.
std::string CDhcpClientControl::PidFile(const std::string& ifname) const {
    return m_strStateDir + "/dhclient." + ifname + ".pid";
}

std::string CDhcpClientControl::LeaseFile(const std::string& ifname) const {
    return m_strStateDir + "/dhclient." + ifname + ".leases";
}

std::vector<int> CDhcpClientControl::RunningClients(const std::string& ifname) const {
    std::vector<int> pids;
    std::string ownNamespace = NetNamespaceOf("self");
    for (const std::string& file : {PidFile(ifname), "/run/dhclient." + ifname + ".pid"}) {
        std::string pid = ReadFirstLine(file);
        int value = std::atoi(pid.c_str());
        // "12x" parses as 12 but prints back as "12", so it is rejected. Values up to 1 must never
        // reach kill: 0 and negative numbers address process groups or everything, and 1 is init.
        if (value <= 1 || std::to_string(value) != pid)
            continue;
        // A pid file can outlive its client and the number pass to another program, so the process
        // name has to match too.
        if (ReadFirstLine("/proc/" + pid + "/comm") != "dhclient")
            continue;
        // The same interface name may serve a client in another namespace; that one is not ours.
        if (ownNamespace.empty() || NetNamespaceOf(pid) != ownNamespace)
            continue;
        pids.push_back(value);
    }
    return pids;
}

void CDhcpClientControl::StopClients(const std::string& ifname) const {
    for (int pid : RunningClients(ifname)) {
        kill(pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
        while (ProcessAlive(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
        // Reached with the process still there when TERM was ignored or could not be sent in the
        // first place.
        if (ProcessAlive(pid))
            kill(pid, SIGKILL);
    }
}

// Does not look for a client already running; to replace one, StopClients has to come first. Done
// means that dhclient went into the background, not that a lease exists.
CAdapterResult CDhcpClientControl::Start(const std::string& ifname) const {
    std::string dhclient = m_Find("dhclient");
    if (dhclient.empty())
        return CAdapterResult::Fail(EAdapterError::NotSupported, "no DHCP client installed");
    // dhclient writes its pid and lease files here, so the folder has to exist before it runs.
    if (!platform::MakeDirectory(m_strStateDir, 0700))
        return CAdapterResult::Fail(EAdapterError::AccessDenied, "cannot make " + m_strStateDir);
    // -nw: into the background at once; the lease comes when a server answers, as it would for
    // a card switched to DHCP while no server is reachable.
    platform::CRunResult result =
        m_Run({dhclient, "-4", "-nw", "-pf", PidFile(ifname), "-lf", LeaseFile(ifname), ifname},
              kStartTimeoutMs);
    if (!result.bStarted)
        return CAdapterResult::Fail(EAdapterError::NotSupported, "dhclient did not start");
    if (result.bTimedOut || result.nExitCode != 0)
        return CAdapterResult::Fail(EAdapterError::Failed, "dhclient failed");
    return CAdapterResult::Done();
}

}  // namespace netcfg_linux
