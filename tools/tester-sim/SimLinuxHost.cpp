#include "SimLinuxHost.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace tsim {

namespace {

Ipv4 ToIpv4(const in_addr& addr) {
    Ipv4 ip{};
    std::memcpy(ip.data(), &addr.s_addr, 4);  // s_addr is in network order: first octet first
    return ip;
}

struct SAddress {
    Ipv4 ip{};
    int nPrefix = 0;
};

std::vector<SAddress> InterfaceAddresses(const std::string& strName) {
    std::vector<SAddress> out;
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        return out;
    }
    for (ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != AF_INET || strName != p->ifa_name) {
            continue;
        }
        SAddress address;
        address.ip = ToIpv4(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
        if (p->ifa_netmask != nullptr) {
            address.nPrefix =
                MaskPrefix(ToIpv4(reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr))
                    .value_or(0);
        }
        out.push_back(address);
    }
    freeifaddrs(pList);
    return out;
}

// /proc/net/route prints each address as the hex of its raw 32-bit value.
std::optional<Ipv4> DefaultGateway(const std::string& strName) {
    std::ifstream in("/proc/net/route");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string strIf, strDest, strGateway;
        if (!(fields >> strIf >> strDest >> strGateway) || strIf != strName ||
            strDest != "00000000") {
            continue;
        }
        std::uint32_t nRaw = static_cast<std::uint32_t>(std::stoul(strGateway, nullptr, 16));
        in_addr addr{};
        addr.s_addr = nRaw;
        return ToIpv4(addr);
    }
    return std::nullopt;
}

std::string FindProgram(const std::string& strName) {
    for (const char* szDir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
        std::string strPath = szDir + strName;
        if (access(strPath.c_str(), X_OK) == 0) {
            return strPath;
        }
    }
    return {};
}

}  // namespace

std::optional<SInterfaceInfo> QueryInterface(const std::string& strName) {
    SInterfaceInfo info;
    info.nIndex = if_nametoindex(strName.c_str());
    if (info.nIndex == 0 || strName.size() >= IFNAMSIZ) {
        return std::nullopt;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    ifreq req{};
    std::memcpy(req.ifr_name, strName.c_str(), strName.size());
    bool bOk = ioctl(fd, SIOCGIFHWADDR, &req) == 0;
    close(fd);
    if (!bOk) {
        return std::nullopt;
    }
    std::memcpy(info.mac.data(), req.ifr_hwaddr.sa_data, 6);
    auto addresses = InterfaceAddresses(strName);
    if (!addresses.empty()) {
        info.ip = addresses.front().ip;
        info.nPrefix = addresses.front().nPrefix;
    }
    info.gateway = DefaultGateway(strName);
    return info;
}

std::optional<std::string> LabNamespaceName(std::string& strDetail) {
    struct stat own {};
    if (stat("/proc/self/ns/net", &own) != 0) {
        strDetail =
            std::string("cannot read this process's network namespace: ") + std::strerror(errno);
        return std::nullopt;
    }
    // `ip netns add` keeps each named namespace as a bind mount under /run/netns.
    DIR* pDir = opendir("/run/netns");
    if (pDir == nullptr) {
        strDetail = "no named network namespaces (/run/netns)";
        return std::nullopt;
    }
    std::optional<std::string> name;
    while (dirent* pEntry = readdir(pDir)) {
        std::string strName = pEntry->d_name;
        struct stat ns {};
        if (strName.rfind(kLabNamespacePrefix, 0) == 0 &&
            stat(("/run/netns/" + strName).c_str(), &ns) == 0 && ns.st_dev == own.st_dev &&
            ns.st_ino == own.st_ino) {
            name = strName;
            break;
        }
    }
    closedir(pDir);
    if (!name) {
        strDetail = "this network namespace is not one of the lab's (/run/netns/" +
                    std::string(kLabNamespacePrefix) + "*)";
    }
    return name;
}

SProgramResult RunProgram(const std::vector<std::string>& argv, int nTimeoutMs) {
    SProgramResult result;
    if (argv.empty()) {
        return result;
    }
    std::string strPath = FindProgram(argv[0]);
    if (strPath.empty()) {
        result.strOutput = argv[0] + ": not found";
        return result;
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.strOutput = std::string("pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // The server blocks SIGTERM/SIGINT for its signalfd and ignores SIGPIPE; the child must not
    // inherit either.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigmask(&attr, &noSignals);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    char szPathEnv[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char szLocale[] = "LC_ALL=C";
    char* env[] = {szPathEnv, szLocale, nullptr};

    pid_t pid = -1;
    int nSpawn = posix_spawn(&pid, strPath.c_str(), &actions, &attr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pipeFds[1]);
    if (nSpawn != 0) {
        close(pipeFds[0]);
        result.strOutput = strPath + ": " + std::strerror(nSpawn);
        return result;
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nTimeoutMs);
    bool bOpen = true;
    int nStatus = 0;
    bool bExited = false;
    while (!bExited) {
        if (bOpen) {
            pollfd pfd{pipeFds[0], POLLIN, 0};
            if (poll(&pfd, 1, 10) > 0) {
                char buffer[512];
                ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
                if (n > 0 && result.strOutput.size() < 4096) {
                    result.strOutput.append(buffer, static_cast<std::size_t>(n));
                }
                bOpen = n > 0;
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_t done = waitpid(pid, &nStatus, WNOHANG);
        bExited = done == pid;
        if (!bExited && std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &nStatus, 0);
            result.strOutput += " (killed at the deadline)";
            close(pipeFds[0]);
            return result;
        }
    }
    close(pipeFds[0]);
    while (!result.strOutput.empty() &&
           (result.strOutput.back() == '\n' || result.strOutput.back() == ' ')) {
        result.strOutput.pop_back();
    }
    result.nExitCode = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return result;
}

std::optional<InfoRecord> LoadRecordFile(const std::string& strPath, std::string& strDetail) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        strDetail = "cannot open";
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    auto rec = RecordFromBytes(bytes);
    if (!rec) {
        strDetail = "holds " + std::to_string(bytes.size()) + " bytes, not 256";
    }
    return rec;
}

CSimLinuxHost::CSimLinuxHost(std::string strInterface, std::string strRecordFile)
    : m_strInterface(std::move(strInterface)), m_strRecordFile(std::move(strRecordFile)) {}

std::optional<Ipv4> CSimLinuxHost::LiveAddress() {
    auto addresses = InterfaceAddresses(m_strInterface);
    if (addresses.empty()) {
        return std::nullopt;
    }
    return addresses.front().ip;
}

bool CSimLinuxHost::ChangeAddress(const Ipv4& ip, int nPrefix, const Ipv4& gateway,
                                  std::string& strDetail) {
    // The new address goes on before the old one comes off, so the interface never stands
    // without an address (its routes, the multicast route among them, would go with it).
    // Secondaries must then be promoted, or removing the old primary removes the new one too.
    {
        std::ofstream sysctl("/proc/sys/net/ipv4/conf/" + m_strInterface + "/promote_secondaries");
        sysctl << "1\n";
    }
    auto before = InterfaceAddresses(m_strInterface);
    std::string strNew = FormatIpv4(ip) + "/" + std::to_string(nPrefix);
    auto add =
        RunProgram({"ip", "-4", "addr", "replace", strNew, "brd", "+", "dev", m_strInterface});
    if (add.nExitCode != 0) {
        strDetail = "ip addr replace " + strNew + ": " + add.strOutput;
        return false;
    }
    std::vector<std::string> notes;
    for (const auto& old : before) {
        if (old.ip == ip && old.nPrefix == nPrefix) {
            continue;
        }
        std::string strOld = FormatIpv4(old.ip) + "/" + std::to_string(old.nPrefix);
        auto del = RunProgram({"ip", "-4", "addr", "del", strOld, "dev", m_strInterface});
        if (del.nExitCode != 0) {
            notes.push_back("ip addr del " + strOld + ": " + del.strOutput);
        }
    }
    if (gateway != Ipv4{}) {
        std::vector<std::string> route = {
            "ip",  "-4",          "route", "replace", "default", "via", FormatIpv4(gateway),
            "dev", m_strInterface};
        auto result = RunProgram(route);
        if (result.nExitCode != 0) {
            // A gateway outside the new subnet: like a tester's own stack, use it anyway and
            // let ARP find it, rather than keep a stale route to the old gateway.
            route.push_back("onlink");
            auto onlink = RunProgram(route);
            notes.push_back("gateway " + FormatIpv4(gateway) + " is not in the subnet" +
                            (onlink.nExitCode == 0 ? ", set on-link" : ": " + onlink.strOutput));
        }
    } else {
        // No gateway: no default route. Its absence already is fine.
        RunProgram({"ip", "-4", "route", "del", "default", "dev", m_strInterface});
    }
    for (const auto& note : notes) {
        strDetail += (strDetail.empty() ? "" : "; ") + note;
    }
    return true;
}

bool CSimLinuxHost::SaveRecord(const InfoRecord& rec, std::string& strDetail) {
    if (m_strRecordFile.empty()) {
        return true;
    }
    // Written beside and renamed over, so a reader never sees half a record.
    std::string strTemp = m_strRecordFile + ".tmp";
    int fd = open(strTemp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        strDetail = strTemp + ": " + std::strerror(errno);
        return false;
    }
    bool bOk = write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
    bOk = close(fd) == 0 && bOk;
    if (!bOk || rename(strTemp.c_str(), m_strRecordFile.c_str()) != 0) {
        strDetail = m_strRecordFile + ": " + std::strerror(errno);
        unlink(strTemp.c_str());
        return false;
    }
    return true;
}

std::int64_t CSimLinuxHost::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_Start)
        .count();
}

}  // namespace tsim
