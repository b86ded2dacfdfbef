/*
 * Ties the simulated tester to a real Linux interface: it reads addresses and the default route
 * from the kernel, changes them by running the ip tool, and keeps the info record in a file.
 * QueryInterface, LiveAddress and ChangeAddress share InterfaceAddresses, which asks the kernel
 * anew at each call. Failure comes back as an empty optional or false. ChangeAddress can also
 * return true and still leave notes in strDetail about later steps that did not work.
 */
#include "SimLinuxHost.h"

#include "platform/RunProgram.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tsim {

namespace {

Ipv4 ToIpv4(const in_addr& addr) {
    Ipv4 ip{};
    std::memcpy(ip.data(), &addr.s_addr, 4);  // s_addr is in network order: first octet first
    return ip;
}

// nPrefix stays 0 when the entry has no netmask or MaskPrefix finds no prefix in it.
struct SAddress {
    Ipv4 ip{};
    int nPrefix = 0;
};

// An empty list means either that getifaddrs failed or that the interface has no IPv4 address;
// callers cannot tell the two apart.
std::vector<SAddress> InterfaceAddresses(const std::string& strName) {
    std::vector<SAddress> out;
    ifaddrs* pList = nullptr;
    if (getifaddrs(&pList) != 0) {
        return out;
    }
    for (ifaddrs* p = pList; p != nullptr; p = p->ifa_next) {
        // ifa_addr may be null for an interface without an address, so that test has to come
        // before the family is read.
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
        // The digits are the 32-bit number as the machine holds it, so storing it back into s_addr
        // restores network order and no byte swap may be added. On a little-endian machine the
        // octets 1, 2, 3, 4 are printed as 04030201, and that number lies in memory as 01 02 03
        // 04.
        std::uint32_t nRaw = static_cast<std::uint32_t>(std::stoul(strGateway, nullptr, 16));
        in_addr addr{};
        addr.s_addr = nRaw;
        return ToIpv4(addr);
    }
    return std::nullopt;
}

// ip's output for a log line: one line, no trailing newline.
std::string RunIp(const std::vector<std::string>& argv, int& nExitCode) {
    platform::CRunResult result = platform::RunProgram(argv, 5000);
    nExitCode = result.nExitCode;
    std::string text = result.bStarted ? result.strOutput : "ip not found";
    if (result.bTimedOut) {
        text += " (killed at the deadline)";
    }
    // Newlines become blanks first, so the loop below strips both kinds of ending: "a\nb\n" turns
    // into "a b " and then "a b".
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::optional<SInterfaceInfo> QueryInterface(const std::string& strName) {
    SInterfaceInfo info;
    info.nIndex = if_nametoindex(strName.c_str());
    // An index of 0 means that there is no such interface. The name must be shorter than IFNAMSIZ
    // because it is copied into ifr_name below, where the zeroed request supplies the closing
    // null.
    if (info.nIndex == 0 || strName.size() >= IFNAMSIZ) {
        return std::nullopt;
    }
    // The socket only serves as a handle for the ioctl; nothing is sent through it.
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
    // An interface without an IPv4 address is still a valid result: ip stays empty and nPrefix 0.
    // With several addresses the first counts, as in LiveAddress.
    if (!addresses.empty()) {
        info.ip = addresses.front().ip;
        info.nPrefix = addresses.front().nPrefix;
    }
    info.gateway = DefaultGateway(strName);
    return info;
}

std::optional<std::string> LabNamespaceName(std::string& strDetail) {
    // A namespace is identified by device and inode together, so this pair is what the loop below
    // looks for among the named ones.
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
        // The prefix is tested first, so a namespace with another name is not accepted even if
        // this process runs in it. The order also matters for ns, which is filled by stat before
        // its fields are compared.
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

std::optional<InfoRecord> LoadRecordFile(const std::string& strPath, std::string& strDetail) {
    std::ifstream in(strPath, std::ios::binary);
    if (!in) {
        // Neither detail text names the file, so a caller that prints one has to add the path.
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
        // The inner block closes the stream, which pushes the 1 out to the kernel before any ip
        // command runs.
        std::ofstream sysctl("/proc/sys/net/ipv4/conf/" + m_strInterface + "/promote_secondaries");
        sysctl << "1\n";
    }
    // Has to be read before the new address goes on, so that it lists what was there earlier and
    // may need removing.
    auto before = InterfaceAddresses(m_strInterface);
    std::string strNew = FormatIpv4(ip) + "/" + std::to_string(nPrefix);
    int nExit = -1;
    // "replace" also accepts an address that is already set, and "brd +" has ip work out the
    // broadcast address from the prefix. If this step fails, nothing has been removed yet and the
    // old address stays in use.
    std::string strOutput =
        RunIp({"ip", "-4", "addr", "replace", strNew, "brd", "+", "dev", m_strInterface}, nExit);
    if (nExit != 0) {
        strDetail = "ip addr replace " + strNew + ": " + strOutput;
        return false;
    }
    std::vector<std::string> notes;
    for (const auto& old : before) {
        // This entry is the one just set, so deleting it would undo the change. The same address
        // with another prefix is a separate entry and does get removed.
        if (old.ip == ip && old.nPrefix == nPrefix) {
            continue;
        }
        std::string strOld = FormatIpv4(old.ip) + "/" + std::to_string(old.nPrefix);
        strOutput = RunIp({"ip", "-4", "addr", "del", strOld, "dev", m_strInterface}, nExit);
        if (nExit != 0) {
            // Noted but not fatal, since the new address is already in place.
            notes.push_back("ip addr del " + strOld + ": " + strOutput);
        }
    }
    // An all-zero gateway stands for none.
    if (gateway != Ipv4{}) {
        std::vector<std::string> route = {
            "ip",  "-4",          "route", "replace", "default", "via", FormatIpv4(gateway),
            "dev", m_strInterface};
        RunIp(route, nExit);
        if (nExit != 0) {
            // A gateway outside the new subnet: like a tester's own stack, use it anyway and
            // let ARP find it, rather than keep a stale route to the old gateway.
            route.push_back("onlink");
            strOutput = RunIp(route, nExit);
            notes.push_back("gateway " + FormatIpv4(gateway) + " is not in the subnet" +
                            (nExit == 0 ? ", set on-link" : ": " + strOutput));
        }
    } else {
        // No gateway: no default route. Its absence already is fine.
        RunIp({"ip", "-4", "route", "del", "default", "dev", m_strInterface}, nExit);
    }
    for (const auto& note : notes) {
        // Two notes A and B are joined as "A; B".
        strDetail += (strDetail.empty() ? "" : "; ") + note;
    }
    return true;
}

bool CSimLinuxHost::SaveRecord(const InfoRecord& rec, std::string& strDetail) {
    // Without a record file there is nothing to save, and that counts as success.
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
    // A short write counts as a failure, so a cut-off record does not replace the old one.
    bool bOk = write(fd, rec.data(), rec.size()) == static_cast<ssize_t>(rec.size());
    // close stands first in the expression, so the descriptor is released even after a failed
    // write.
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
