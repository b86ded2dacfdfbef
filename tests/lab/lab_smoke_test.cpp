// lab: testers=2
// The lab is what lab tests rely on: each host has its card and address, the hosts reach each
// other, multicast is flooded to every host, the machine's own namespace holds none of it, and
// the helpers run, time out and clean up programs in the lab's namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LabNet.h"

namespace {

using labnet::CIfState;
using labnet::CUniqueFd;
using labnet::IpJsonAddr;
using labnet::NsPath;
using labnet::RunCommand;
using labnet::RunInNs;
using labnet::WaitUntil;

// Six bytes become 17 characters plus the terminating null, hence 18. The digits are lower case,
// as `ip` prints them, because the texts are compared with its output.
std::string MacText(const unsigned char* mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

struct CInterfaceView {
    std::set<std::string> Names;
    std::set<std::string> Macs;
    std::set<std::string> Ipv4;
};

// Interfaces as the calling thread's namespace shows them.
CInterfaceView ListInterfaces() {
    CInterfaceView view;
    ifaddrs* list = nullptr;
    // On failure the view stays empty, so a caller that checks for the absence of something must
    // first make sure that Names is not empty.
    if (getifaddrs(&list) != 0)
        return view;
    // getifaddrs returns an entry per address, so a card with a link-layer and an IPv4 address
    // turns up at least twice.
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        view.Names.insert(it->ifa_name);
        // An entry may have no address at all; its name is already recorded by then.
        if (!it->ifa_addr)
            continue;
        // The AF_PACKET entry carries the hardware address. The length check keeps out kinds of
        // link whose address is not a six-byte MAC.
        if (it->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            if (ll->sll_halen == 6)
                view.Macs.insert(MacText(ll->sll_addr));
        } else if (it->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr, text,
                      sizeof text);
            view.Ipv4.insert(std::string(it->ifa_name) + " " + text);
        }
    }
    freeifaddrs(list);
    return view;
}

TEST(LabSmoke, RunsInThePcNamespaceOfItsOwnLab) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    EXPECT_EQ(labnet::LabTesters(), 2);

    // Exactly the namespaces of a two-tester lab, found by name alone.
    auto list = RunCommand({"ip", "netns", "list"});
    ASSERT_EQ(list.nExitCode, 0) << list.strOutput;
    std::set<std::string> ours;
    std::istringstream lines(list.strOutput);
    for (std::string line; std::getline(lines, line);) {
        // `ip netns list` may add an id after the name, as in "name (id: 0)", so the line is cut
        // at the first blank. Without a blank, find gives npos and substr keeps the whole line.
        std::string name = line.substr(0, line.find(' '));
        // The name of an empty host is just the prefix shared by this lab's namespaces. Stripping
        // it leaves short names such as "t1", and namespaces of other labs are skipped.
        std::string prefix = labnet::NsName("");
        if (name.rfind(prefix, 0) == 0)
            ours.insert(name.substr(prefix.size()));
    }
    EXPECT_EQ(ours, (std::set<std::string>{"br", "pc", "t1", "t2"}));

    // A namespace is identified by the device and inode numbers of its file together, so the two
    // are the same only if both numbers match.
    struct stat own {};
    struct stat host {};
    ASSERT_EQ(stat("/proc/self/ns/net", &own), 0);
    ASSERT_EQ(stat(labnet::HostNsPath().c_str(), &host), 0) << labnet::HostNsPath();
    EXPECT_FALSE(own.st_dev == host.st_dev && own.st_ino == host.st_ino)
        << "the test runs in the machine's own namespace";
}

TEST(LabSmoke, PcSeesOnlyItsOwnCardAndSysfs) {
    CInterfaceView view = ListInterfaces();
    // Comparing the whole set also catches a card too many, such as a bridge port that ended up in
    // the wrong namespace.
    EXPECT_EQ(view.Names, (std::set<std::string>{"lo", "eth0"}));
    EXPECT_TRUE(view.Ipv4.count("eth0 192.168.1.10")) << "eth0 lacks 192.168.1.10";
    // ip netns exec mounts the namespace's own sysfs; the program reads MACs and kinds there.
    EXPECT_TRUE(std::filesystem::exists("/sys/class/net/eth0/address"));
    EXPECT_FALSE(std::filesystem::exists("/sys/class/net/br0"));
}

// One host of the lab and the address it must have. szName becomes the suffix of the test name, so
// it has to be unique and made of letters, digits or underscores.
struct HostRow {
    const char* szName;
    const char* szNs;
    const char* szIfName;
    const char* szAddress;
};

class LabHostTest : public ::testing::TestWithParam<HostRow> {};

TEST_P(LabHostTest, InterfaceIsUpWithItsAddress) {
    const HostRow& row = GetParam();
    CIfState state = IpJsonAddr(row.szNs, row.szIfName);
    ASSERT_TRUE(state.bFound);
    EXPECT_TRUE(state.bUp);
    // Six pairs of hex digits and five colons make 17 characters.
    EXPECT_EQ(state.strMac.size(), 17u) << state.strMac;
    EXPECT_TRUE(state.HasAddress(row.szAddress, 24)) << row.szAddress << "/24 missing";
    // The list holds IPv4 addresses only, so the link-local IPv6 address that a card usually has
    // does not count here.
    EXPECT_EQ(state.Addresses.size(), 1u);
}

// The gateway has no card of its own: its address sits on the bridge br0 itself, inside the
// bridge's namespace.
INSTANTIATE_TEST_SUITE_P(Hosts, LabHostTest,
                         ::testing::Values(HostRow{"Pc", "pc", "eth0", "192.168.1.10"},
                                           HostRow{"Gateway", "br", "br0", "192.168.1.1"},
                                           HostRow{"Tester1", "t1", "eth0", "192.168.1.101"},
                                           HostRow{"Tester2", "t2", "eth0", "192.168.1.102"}),
                         [](const auto& info) { return std::string(info.param.szName); });

struct PingRow {
    const char* szName;
    const char* szFromNs;
    const char* szTo;
};

class LabPingTest : public ::testing::TestWithParam<PingRow> {};

TEST_P(LabPingTest, HostAnswers) {
    const PingRow& row = GetParam();
    // Kept outside the lambda so that a failure can show what the last ping printed.
    labnet::CRunResult last;
    // One echo per try, tries bounded by the deadline.
    bool bAnswered = WaitUntil(
        [&] {
            // Each ping sends one echo, waits up to a second for the reply and skips name lookups.
            // The 5000 ms limit only stops a ping that hangs. Tries repeat for up to 10 seconds,
            // 200 ms apart.
            last = RunInNs(row.szFromNs, {"ping", "-n", "-c", "1", "-W", "1", row.szTo}, 5000);
            return last.nExitCode == 0;
        },
        10000, 200);
    EXPECT_TRUE(bAnswered) << last.strOutput;
}

// The pairs cover the PC to every other host, a tester back to the PC, and one tester to another,
// which does not involve the PC.
INSTANTIATE_TEST_SUITE_P(Reachability, LabPingTest,
                         ::testing::Values(PingRow{"PcToGateway", "pc", "192.168.1.1"},
                                           PingRow{"PcToTester1", "pc", "192.168.1.101"},
                                           PingRow{"PcToTester2", "pc", "192.168.1.102"},
                                           PingRow{"Tester1ToPc", "t1", "192.168.1.10"},
                                           PingRow{"Tester2ToTester1", "t2", "192.168.1.101"}),
                         [](const auto& info) { return std::string(info.param.szName); });

// One sender, one group and the namespaces in which the datagram must arrive. szSenderAddress is
// the source address that receivers must see.
struct MulticastRow {
    const char* szName;
    const char* szGroup;
    const char* szSenderNs;
    const char* szSenderAddress;
    std::vector<const char*> ReceiverNs;
};

class LabMulticastTest : public ::testing::TestWithParam<MulticastRow> {};

// The sender names no interface: the lab's 224.0.0.0/4 route has to carry the datagram out.
TEST_P(LabMulticastTest, DatagramReachesEveryReceiver) {
    const MulticastRow& row = GetParam();
    constexpr int kPort = 47123;
    // The row's name is part of the payload, so a stray datagram or one from another row is not
    // taken for this one.
    const std::string token = std::string("lab-smoke ") + row.szName;

    // The receivers join the group before the first send, since a datagram sent earlier would be
    // lost to them.
    std::vector<CUniqueFd> receivers;
    for (const char* ns : row.ReceiverNs) {
        // A socket stays in the namespace where it was created, so this one test process can hold
        // the ends of several hosts at once.
        receivers.push_back(labnet::OpenMulticastReceiver(NsPath(ns), row.szGroup, kPort));
        ASSERT_TRUE(receivers.back().Valid()) << "receiver in " << ns;
    }
    CUniqueFd sender = labnet::OpenSocketInNs(NsPath(row.szSenderNs), AF_INET, SOCK_DGRAM);
    ASSERT_TRUE(sender.Valid());
    // One hop is enough, as all hosts are on the same bridged network.
    int ttl = 1;
    ASSERT_EQ(setsockopt(sender.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPort);
    ASSERT_EQ(inet_pton(AF_INET, row.szGroup, &to.sin_addr), 1);

    std::vector<bool> got(receivers.size(), false);
    // Send until every receiver has it: a membership may take a moment to settle.
    for (int attempt = 0; attempt < 25; ++attempt) {
        ASSERT_EQ(sendto(sender.Get(), token.data(), token.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(token.size()))
            << "send failed: " << std::strerror(errno);
        for (size_t i = 0; i < receivers.size(); ++i) {
            std::string data;
            std::string from;
            // Reads on past foreign datagrams until the token arrives or 200 ms pass without one.
            // A receiver that already has the token is not waited for, so later rounds cost time
            // only for those still missing it.
            while (!got[i] && labnet::ReceiveDatagram(receivers[i].Get(), 200, data, from)) {
                if (data == token) {
                    // The sender is not bound to an address, so the right source shows that the
                    // kernel picked the card's own address from the route.
                    EXPECT_EQ(from, row.szSenderAddress);
                    got[i] = true;
                }
            }
        }
        if (std::find(got.begin(), got.end(), false) == got.end())
            break;
    }
    for (size_t i = 0; i < receivers.size(); ++i)
        EXPECT_TRUE(got[i]) << "nothing reached " << row.ReceiverNs[i];
}

// The first two rows send from a tester to the PC, each on a different group. The last needs one
// datagram to reach both testers, which is the flooding itself.
INSTANTIATE_TEST_SUITE_P(
    Flooding, LabMulticastTest,
    ::testing::Values(
        MulticastRow{"Tester1ToPcOnDiscoveryGroup", "224.0.0.252", "t1", "192.168.1.101", {"pc"}},
        MulticastRow{"Tester2ToPcOnSiteGroup", "239.255.42.1", "t2", "192.168.1.102", {"pc"}},
        MulticastRow{"PcToEveryTester", "224.0.0.252", "pc", "192.168.1.10", {"t1", "t2"}}),
    [](const auto& info) { return std::string(info.param.szName); });

// Snooping off, full checksums in captures, and a multicast route that does not depend on a
// default route (a tester may be left without an address or gateway).
TEST(LabSmoke, HostsAreSetUpForCaptureAndMulticast) {
    auto snooping = RunInNs("br", {"cat", "/sys/class/net/br0/bridge/multicast_snooping"});
    EXPECT_EQ(snooping.strOutput, "0\n");
    for (const char* ns : {"pc", "t1", "t2"}) {
        SCOPED_TRACE(ns);
        auto features = RunInNs(ns, {"ethtool", "-k", "eth0"});
        ASSERT_EQ(features.nExitCode, 0) << features.strOutput;
        // With transmit offload on, the kernel leaves the checksum for the card to fill in, and a
        // virtual card never does, so captures would show wrong checksums.
        EXPECT_NE(features.strOutput.find("tx-checksumming: off"), std::string::npos);
        auto route = RunInNs(ns, {"ip", "-o", "route", "show", "224.0.0.0/4"});
        // "dev" directly after the network means a route without a gateway; otherwise "via" and an
        // address would stand between them.
        EXPECT_NE(route.strOutput.find("224.0.0.0/4 dev eth0"), std::string::npos)
            << route.strOutput;
    }
}

TEST(LabSmoke, MachineNamespaceHoldsNoneOfTheLab) {
    // Every link of the lab, both ends of each veth and the bridge, by MAC.
    std::set<std::string> labMacs;
    // Seven links for two testers: the three hosts' cards, the bridge, and the three bridge ports,
    // which are named after the hosts they lead to.
    const std::vector<std::pair<const char*, const char*>> links = {
        {"pc", "eth0"}, {"t1", "eth0"}, {"t2", "eth0"}, {"br", "br0"},
        {"br", "pc"},   {"br", "t1"},   {"br", "t2"}};
    for (const auto& [ns, ifname] : links) {
        CIfState state = IpJsonAddr(ns, ifname);
        ASSERT_TRUE(state.bFound) << ns << " " << ifname;
        // A Linux bridge by default takes over the MAC of one of its ports, so the set may hold
        // fewer than seven entries.
        labMacs.insert(state.strMac);
    }

    CInterfaceView host;
    // ListInterfaces shows the namespace of the calling thread, so it has to run inside
    // CallInNetns to see the machine's cards.
    ASSERT_TRUE(labnet::CallInNetns(labnet::HostNsPath(), [&] { host = ListInterfaces(); }));
    // An empty view would let the loop below pass without having checked anything.
    ASSERT_FALSE(host.Names.empty());
    for (const auto& mac : labMacs)
        EXPECT_EQ(host.Macs.count(mac), 0u) << mac << " is visible in the machine's namespace";
}

// Processes still living in a namespace of the lab.
std::string PidsIn(const std::string& ns) {
    // The command prints one process id per line, so empty text means that nobody is left. Tests
    // poll it, because a killed process can take a moment to disappear.
    return RunCommand({"ip", "netns", "pids", labnet::NsName(ns)}).strOutput;
}

// One script for `sh -c` in a namespace, with the exit code and the piece of output expected from
// it.
struct ExitRow {
    const char* szName;
    const char* szNs;
    const char* szScript;
    int nExitCode;
    const char* szOutput;  // found in the output
};

class LabRunTest : public ::testing::TestWithParam<ExitRow> {};

TEST_P(LabRunTest, ReportsExitCodeAndOutput) {
    const ExitRow& row = GetParam();
    auto run = RunInNs(row.szNs, {"sh", "-c", row.szScript}, 10000);
    EXPECT_FALSE(run.bTimedOut);
    EXPECT_EQ(run.nExitCode, row.nExitCode);
    EXPECT_NE(run.strOutput.find(row.szOutput), std::string::npos) << run.strOutput;
}

// The rows fix how results are reported: both output streams arrive in one text, a script's own
// code is passed through, and death by a signal gives 128 plus its number, so SIGTERM (15) yields
// 143.
INSTANTIATE_TEST_SUITE_P(
    Helpers, LabRunTest,
    ::testing::Values(ExitRow{"Success", "t1", "echo out; echo err >&2", 0, "out\nerr\n"},
                      ExitRow{"ExitCode", "t2", "exit 3", 3, ""},
                      ExitRow{"KilledBySignal", "t1", "kill -TERM $$", 128 + SIGTERM, ""},
                      // The lab script itself refuses an unknown namespace, with its own status.
                      ExitRow{"UnknownNamespace", "t9", "true", 2,
                              "lab: exec: no namespace 't9' in lab"}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(LabSupport, RunStopsAProgramAtItsTimeLimit) {
    auto started = std::chrono::steady_clock::now();
    // The program would run for 30 seconds but gets 300 ms. Returning within 5 seconds shows that
    // it was stopped rather than waited for, and SIGKILL (9) gives exit code 137.
    auto run = RunInNs("t1", {"sleep", "30"}, 300);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(run.bTimedOut);
    EXPECT_EQ(run.nExitCode, 128 + SIGKILL);
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(WaitUntil([] { return PidsIn("t1").empty(); }, 3000)) << PidsIn("t1");
}

TEST(LabSupport, BackgroundProcessLogsAndLeavesNothingBehind) {
    {
        // A child of its own in the background, as daemons and shells do.
        labnet::CBackgroundProcess proc("t2", {"sh", "-c", "sleep 60 & echo ready; sleep 60"});
        ASSERT_TRUE(proc.Started());
        // The shell prints "ready" after it has started its background child, so from here on both
        // exist and the cleanup has something to prove.
        EXPECT_TRUE(proc.WaitForLog("ready", 5000)) << proc.Log();
        EXPECT_TRUE(proc.IsRunning());
        EXPECT_NE(PidsIn("t2"), "");
    }
    // The process object went out of scope at the brace above. Its destructor must end the child
    // in the background too, not only the shell it started itself.
    EXPECT_TRUE(WaitUntil([] { return PidsIn("t2").empty(); }, 3000)) << PidsIn("t2");
}

TEST(LabSupport, BackgroundProcessReportsHowItEnded) {
    labnet::CBackgroundProcess done("t1", {"sh", "-c", "exit 4"});
    EXPECT_EQ(done.WaitExit(5000), 4);
    EXPECT_FALSE(done.IsRunning());

    labnet::CBackgroundProcess stopped("t1", {"sleep", "60"});
    // Running out of time gives -1 and leaves the program running, so the Stop that follows still
    // finds it and reports 143, its death by SIGTERM.
    EXPECT_EQ(stopped.WaitExit(200), -1);
    EXPECT_EQ(stopped.Stop(SIGTERM, 3000), 128 + SIGTERM);

    // A program that shrugs off SIGTERM is killed after the wait.
    labnet::CBackgroundProcess stubborn("t1", {"sh", "-c", "trap '' TERM; echo armed; sleep 60"});
    // The signal may be sent only once the trap is set, or it would end the shell at once; "armed"
    // marks that moment. An ignored signal stays ignored in programs the shell starts, so the
    // sleep resists SIGTERM too.
    ASSERT_TRUE(stubborn.WaitForLog("armed", 5000));
    // Here -1 means that the program did not end by itself within 300 ms; it is gone all the same
    // when Stop returns.
    EXPECT_EQ(stubborn.Stop(SIGTERM, 300), -1);
    EXPECT_FALSE(stubborn.IsRunning());
}

TEST(LabSupport, TempHomeIsPrivateAndRemoved) {
    // Copied out of the inner block, because the object that knows the path is gone when its
    // removal is checked.
    std::filesystem::path root;
    {
        labnet::CTempHome home;
        root = home.Root();
        auto env = home.Env();
        EXPECT_EQ(env.at("HOME"), home.HomeDir().string());
        EXPECT_EQ(env.at("XDG_CONFIG_HOME"), home.ConfigDir().string());
        EXPECT_EQ(env.at("XDG_RUNTIME_DIR"), home.RuntimeDir().string());
        EXPECT_TRUE(std::filesystem::is_directory(home.AppDir()));
        EXPECT_TRUE(std::filesystem::is_directory(home.ConfigDir()));
        // The runtime directory must be open to its owner alone, mode 0700. The mask leaves only
        // the permission bits for the comparison.
        EXPECT_EQ(
            std::filesystem::status(home.RuntimeDir()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
        // The overrides reach a program in another namespace.
        auto run = RunInNs("t1", {"sh", "-c", "echo $XDG_RUNTIME_DIR"}, 5000, env);
        EXPECT_EQ(run.strOutput, home.RuntimeDir().string() + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

// One output of `ip -j addr` and what must be read from it. Addresses are compared in order, so
// they are listed as they appear in the JSON.
struct ParseRow {
    const char* szName;
    const char* szJson;
    bool bFound;
    bool bUp;
    const char* szMac;
    std::vector<std::string> Addresses;  // "A.B.C.D/LEN"
};

class IpJsonParseTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(IpJsonParseTest, ReadsLinkAndIpv4Addresses) {
    const ParseRow& row = GetParam();
    CIfState state = labnet::ParseIpJsonAddr(row.szJson);
    EXPECT_EQ(state.bFound, row.bFound);
    EXPECT_EQ(state.bUp, row.bUp);
    EXPECT_EQ(state.strMac, row.szMac);
    std::vector<std::string> addresses;
    for (const auto& a : state.Addresses)
        addresses.push_back(a.strAddress + "/" + std::to_string(a.nPrefixLen));
    EXPECT_EQ(addresses, row.Addresses);
}

// The first row keeps both IPv4 addresses, the secondary one included, and leaves out the IPv6
// one. In the second, a card without the UP flag is found but not up. The last row breaks off
// after a valid name and flag, yet nothing of it may show in the result: text that does not parse
// as a whole counts as no interface.
INSTANTIATE_TEST_SUITE_P(
    Outputs, IpJsonParseTest,
    ::testing::Values(
        ParseRow{
            "TwoIpv4AndOneIpv6",
            R"([{"ifindex":2,"ifname":"eth0","flags":["BROADCAST","MULTICAST","UP","LOWER_UP"],)"
            R"("address":"c6:33:04:a9:56:ac","addr_info":[)"
            R"({"family":"inet","local":"192.168.1.10","prefixlen":24,"label":"eth0"},)"
            R"({"family":"inet6","local":"fe80::1","prefixlen":64},)"
            R"({"family":"inet","local":"10.0.0.5","prefixlen":8,"secondary":true}]}])",
            true,
            true,
            "c6:33:04:a9:56:ac",
            {"192.168.1.10/24", "10.0.0.5/8"}},
        ParseRow{
            "DownWithoutAddress",
            R"([ { "ifname" : "eth0", "flags" : [ "BROADCAST" ], "address" : "02:00:00:00:00:01",)"
            R"( "addr_info" : [ ] } ])",
            true,
            false,
            "02:00:00:00:00:01",
            {}},
        ParseRow{"NoSuchInterface", "[]", false, false, "", {}},
        ParseRow{"ErrorText", "Device \"eth9\" does not exist.", false, false, "", {}},
        ParseRow{"CutShort",
                 R"([{"ifname":"eth0","flags":["UP"],"address":"02:00)",
                 false,
                 false,
                 "",
                 {}}),
    [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
