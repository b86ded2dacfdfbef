// Property: the Linux adapter configuration maps the kernel's view of an interface onto an
// adapter entry, checks addresses strictly, and drives NetworkManager and the DHCP client with
// argument vectors whose every element is a checked value.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "netcfg/AdapterAddressRules.h"
#include "netcfg/linux/CLinuxAdapterConfig.h"

using namespace netcfg_linux;

namespace {

// Checks that ParseIpv4Text gives a value for a well-formed dotted quad and an empty optional for
// the malformed rows. The trace names the failing text.
TEST(AdapterAddressRules, Ipv4TextIsStrict) {
    struct Case {
        const char* text;
        bool ok;
    };
    for (Case c : {Case{"192.168.1.5", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
                   Case{"256.1.1.1", false}, Case{"1.2.3", false}, Case{"1.2.3.4.5", false},
                   Case{"1.2.3.4 ", false}, Case{"-1.2.3.4", false}, Case{"1..3.4", false},
                   Case{"0001.2.3.4", false}, Case{"", false}, Case{"a.b.c.d", false}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIpv4Text(c.text).has_value(), c.ok);
    }
    EXPECT_EQ(*ParseIpv4Text("10.20.30.40"), (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
}

// A mask has a prefix length only when its one bits form a single run from the top bit. Masks with
// a gap must give an empty optional.
TEST(AdapterAddressRules, MasksMustBeContiguous) {
    struct Case {
        std::array<std::uint8_t, 4> mask;
        std::optional<int> prefix;
    };
    for (Case c :
         {Case{{255, 255, 255, 0}, 24}, Case{{255, 255, 255, 255}, 32}, Case{{0, 0, 0, 0}, 0},
          Case{{255, 255, 254, 0}, 23}, Case{{255, 0, 255, 0}, std::nullopt},
          Case{{0, 255, 255, 255}, std::nullopt}, Case{{255, 255, 255, 1}, std::nullopt}}) {
        // The cast makes the trace print a number, since a uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(int(c.mask[2]));
        EXPECT_EQ(MaskPrefixLength(c.mask), c.prefix);
        // Tests whether the optional holds a value, so the prefix 0 row takes the round trip too.
        if (c.prefix) {
            EXPECT_EQ(ParseIpv4Text(MaskText(*c.prefix)), c.mask);
        }
    }
    // The text uses upper-case digits and keeps leading zeros, so 0x00 becomes "00" and 0x1a
    // becomes "1A".
    EXPECT_EQ(AdapterMacText({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "00:1A:2B:3C:4D:5E");
    // A name starting with a dash would be read as an option by the command line tools it is
    // passed to.
    EXPECT_FALSE(IsSafeInterfaceArgument("-x"));
    EXPECT_FALSE(IsSafeInterfaceArgument(""));
    EXPECT_TRUE(IsSafeInterfaceArgument("eth0"));
}

// Builds an address entry as the kernel would report it for one interface index. The text must be
// a valid address, because the result of inet_pton is not checked here.
CAddrEntry Addr(int index, const char* text, int prefix, bool permanent = true) {
    CAddrEntry entry;
    entry.nIndex = index;
    entry.nPrefix = prefix;
    entry.nFamily = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
    inet_pton(entry.nFamily, text, entry.Address.data());
    // Linux leaves IFA_F_PERMANENT off an address with a limited lifetime, which is how a leased
    // address looks. Passing false therefore imitates a DHCP lease.
    entry.nFlags = permanent ? IFA_F_PERMANENT : 0;
    return entry;
}

// Builds a route entry that leaves through interface oif. A lower priority number means a more
// preferred route, as in the kernel's metric.
CRouteEntry Route(int oif, const char* gateway, std::uint32_t priority) {
    CRouteEntry route;
    route.nOif = oif;
    route.nFamily = std::string(gateway).find(':') == std::string::npos ? AF_INET : AF_INET6;
    // inet_pton returns 1 only when it converted the text, so a malformed gateway yields a route
    // without one.
    route.bHasGateway = inet_pton(route.nFamily, gateway, route.Gateway.data()) == 1;
    route.nPriority = priority;
    return route;
}

using Strings = std::vector<std::string>;

// Feeds unsorted tables of two interfaces through MakeAdapterEntry and expects only the rows of
// interface 3, with IPv4 first.
TEST(LinuxAdapterEntry, MapsAddressesGatewaysAndIdentity) {
    CLinkEntry link{3,     "eth0", IFF_UP | IFF_RUNNING, 1, {0x00, 0x16, 0x3e, 0x01, 0x02, 0x03},
                    "veth"};
    // The IPv6 address comes first and an address of interface 4 sits in the middle, so a plain
    // copy of this list would not give the expected result.
    std::vector<CAddrEntry> addresses = {Addr(3, "fe80::1", 64), Addr(3, "192.168.1.10", 24),
                                         Addr(4, "10.0.0.1", 8), Addr(3, "10.9.0.10", 16)};
    // The preferred gateway is listed after the worse one. The route of interface 4 has priority 0
    // and would come out first if the index were ignored.
    std::vector<CRouteEntry> routes = {Route(3, "fe80::9", 1024), Route(3, "192.168.1.254", 200),
                                       Route(3, "192.168.1.1", 100), Route(4, "10.0.0.254", 0)};
    CAdapterEntry entry = MakeAdapterEntry(link, "eth0 Ethernet adapter (veth)",
                                           EAdapterKind::Wired, addresses, routes, false);
    EXPECT_EQ(entry.nIndex, 3);
    EXPECT_EQ(entry.strSettingId, "eth0");
    EXPECT_EQ(entry.strDescription, "eth0 Ethernet adapter (veth)");
    EXPECT_EQ(entry.kind, EAdapterKind::Wired);
    EXPECT_EQ(entry.mac, (std::array<std::uint8_t, 6>{0x00, 0x16, 0x3e, 0x01, 0x02, 0x03}));
    // The two IPv4 addresses keep their order from the table, and fe80::1 moves behind them.
    EXPECT_EQ(entry.addresses, (Strings{"192.168.1.10", "10.9.0.10", "fe80::1"}));
    EXPECT_EQ(entry.masks, (Strings{"255.255.255.0", "255.255.0.0", "64"}));
    // Priority 100 comes before 200, although the table lists them the other way round.
    EXPECT_EQ(entry.gateways, (Strings{"192.168.1.1", "192.168.1.254", "fe80::9"}));
    // The addresses of interface 3 are permanent and the last argument says that no DHCP client
    // runs, so neither sign of DHCP is present.
    EXPECT_FALSE(entry.bDhcpEnabled);
    EXPECT_TRUE(entry.bCarrier);
}

// Without an IPv4 address the entry still starts with an IPv4 row, filled with zeros, so the first
// address and the first mask can be read as a pair.
TEST(LinuxAdapterEntry, CardWithoutIpv4ShowsZeroAddressAndNoGateway) {
    CLinkEntry link{5, "tun0", IFF_UP, 65534, {}, "tun"};
    CAdapterEntry entry = MakeAdapterEntry(link, "tun0 Virtual", EAdapterKind::Virtual,
                                           {Addr(5, "fe80::2", 64)}, {}, true);
    EXPECT_EQ(entry.addresses, (Strings{"0.0.0.0", "fe80::2"}));
    EXPECT_EQ(entry.masks, (Strings{"0.0.0.0", "64"}));
    EXPECT_TRUE(entry.gateways.empty());
    // The link was built with an empty hardware address, which gives no value and not a MAC of
    // zeros.
    EXPECT_FALSE(entry.mac.has_value());
    EXPECT_FALSE(entry.bCarrier) << "up but not running";
    // The only address is permanent, so this result comes from the last argument alone.
    EXPECT_TRUE(entry.bDhcpEnabled) << "a DHCP client serves it";
}

// The counterpart of the case above: the last argument is false, and the address without
// IFA_F_PERMANENT is enough to report DHCP.
TEST(LinuxAdapterEntry, LeasedAddressMeansDhcp) {
    CLinkEntry link{3, "eth0", IFF_UP, 1, {1, 2, 3, 4, 5, 6}, ""};
    CAdapterEntry entry = MakeAdapterEntry(link, "eth0", EAdapterKind::Wired,
                                           {Addr(3, "192.168.1.50", 24, false)}, {}, false);
    EXPECT_TRUE(entry.bDhcpEnabled);
}

// The codes are negative errno values, the form in which netlink reports errors, and 0 is success.
// ENETUNREACH counts as a bad argument of the caller, such as a gateway outside the card's
// networks. EBUSY stands for a code that ends up as plain Failed.
TEST(LinuxAdapterConfig, ErrnoBecomesATypedError) {
    struct Case {
        int error;
        EAdapterError expected;
    };
    for (Case c : {Case{0, EAdapterError::None}, Case{-EPERM, EAdapterError::AccessDenied},
                   Case{-ENETUNREACH, EAdapterError::InvalidArgument},
                   Case{-ENODEV, EAdapterError::NotFound}, Case{-EBUSY, EAdapterError::Failed}}) {
        SCOPED_TRACE(c.error);
        CAdapterResult result = ResultFromErrno(c.error, "adding a route");
        EXPECT_EQ(result.error, c.expected);
        // The text must be empty on success and filled on failure, so it can be shown whenever it
        // is not empty.
        EXPECT_EQ(result.strText.empty(), c.error == 0);
    }
}

// Answers nmcli's questions from a script and records every command line.
struct ScriptedRunner {
    // Whole argument vectors in the order they were run, with the program path as element 0.
    std::vector<std::vector<std::string>> calls;
    std::map<std::string, platform::CRunResult> answers;  // by the command's arguments joined

    // The returned function holds a pointer to this object, so the runner must outlive the client
    // that got it and must stay in place.
    ProgramRunner Runner() {
        return [this](const std::vector<std::string>& argv, unsigned) {
            // Recorded before the lookup, so commands that are scripted to fail are listed too.
            calls.push_back(argv);
            std::string key;
            // Starts at 1 to leave out the program path: {"/usr/bin/nmcli", "device", "reapply",
            // "eth0"} has the key "device reapply eth0".
            for (std::size_t i = 1; i < argv.size(); ++i)
                key += (i > 1 ? " " : "") + argv[i];
            auto it = answers.find(key);
            if (it != answers.end())
                return it->second;
            // A command without a scripted answer counts as started with exit code 0, so a test
            // scripts only the answers that matter to it.
            platform::CRunResult ok;
            ok.bStarted = true;
            ok.nExitCode = 0;
            return ok;
        };
    }
    // Sets or replaces the answer for a key, also between two calls. The program always counts as
    // started, so a nonzero code means it ran and refused.
    void Answer(const std::string& key, const std::string& output, int code = 0) {
        platform::CRunResult result;
        result.bStarted = true;
        result.nExitCode = code;
        result.strOutput = output;
        answers[key] = result;
    }
};

// Stands in for the search of installed programs: a listed name gives a path under /usr/bin,
// another name gives an empty string. The lambda keeps its own copy of the list.
ProgramFinder Installed(std::vector<std::string> names) {
    return [names](const std::string& name) {
        for (const std::string& n : names)
            if (n == name)
                return "/usr/bin/" + name;
        return std::string();
    };
}

constexpr char kUuid[] = "0d3c7c2a-8a51-4c7e-9f60-2c4b1b6c2d11";

// Manages must say yes only if nmcli is installed, NetworkManager runs, its card of that name has
// the same MAC, and the card's state is a managed one.
TEST(NetworkManagerClient, DecidesWhetherItManagesTheCard) {
    constexpr char kMac[] = "00:16:3E:01:02:03";
    // nmcli's -g output puts a backslash before each colon and ends with a newline. With the
    // lower-case 3e as well, the two texts match only after unescaping, trimming and ignoring
    // case.
    constexpr char kNmMac[] = "00\\:16\\:3e\\:01\\:02\\:03\n";
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        NamespaceVerdict ns;
        const char* running;
        const char* hwaddr;
        const char* state;
        // Exit code of the state query alone. The "unknown device" row uses 10 with no output.
        int stateCode;
        const char* uuid;
        bool manages;
        // Independent of manages: the "disconnected" and "odd uuid" rows are managed and still
        // yield an empty text.
        std::string expectedUuid;
    };
    // Must live as long as the table, because the "connected" row points into it through c_str().
    const std::string uuidLine = std::string(kUuid) + "\n";
    // The first six rows expect a no, each for the reason in its name. With an Unknown namespace
    // the MAC settles it: a different one gives no, the same one in "connected" gives yes.
    const Case cases[] = {
        {"not installed",
         {},
         NamespaceVerdict::Same,
         "running\n",
         kNmMac,
         "100 (connected)\n",
         0,
         "",
         false,
         ""},
        {"other namespace",
         {"nmcli"},
         NamespaceVerdict::Different,
         "running\n",
         kNmMac,
         "100 (connected)\n",
         0,
         "",
         false,
         ""},
        {"not running",
         {"nmcli"},
         NamespaceVerdict::Same,
         "stopped\n",
         kNmMac,
         "100 (connected)\n",
         0,
         "",
         false,
         ""},
        {"another card of that name",
         {"nmcli"},
         NamespaceVerdict::Unknown,
         "running\n",
         "00\\:16\\:3E\\:99\\:99\\:99\n",
         "100 (connected)\n",
         0,
         "",
         false,
         ""},
        {"unmanaged",
         {"nmcli"},
         NamespaceVerdict::Same,
         "running\n",
         kNmMac,
         "10 (unmanaged)\n",
         0,
         "",
         false,
         ""},
        {"unknown device",
         {"nmcli"},
         NamespaceVerdict::Same,
         "running\n",
         kNmMac,
         "",
         10,
         "",
         false,
         ""},
        {"connected",
         {"nmcli"},
         NamespaceVerdict::Unknown,
         "running\n",
         kNmMac,
         "100 (connected)\n",
         0,
         uuidLine.c_str(),
         true,
         kUuid},
        {"disconnected",
         {"nmcli"},
         NamespaceVerdict::Same,
         "running\n",
         kNmMac,
         "30 (disconnected)\n",
         0,
         "\n",
         true,
         ""},
        {"odd uuid",
         {"nmcli"},
         NamespaceVerdict::Same,
         "running\n",
         kNmMac,
         "100 (connected)\n",
         0,
         "--help\n",
         true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRunner runner;
        // The keys must match the client's arguments exactly. A query in another order would miss
        // the script and get the default answer.
        runner.Answer("-g RUNNING general", c.running);
        runner.Answer("-g GENERAL.HWADDR device show eth0", c.hwaddr);
        runner.Answer("-g GENERAL.STATE device show eth0", c.state, c.stateCode);
        runner.Answer("-g GENERAL.CON-UUID device show eth0", c.uuid);
        NamespaceVerdict verdict = c.ns;
        CNetworkManagerClient client(runner.Runner(), Installed(c.installed),
                                     [verdict] { return verdict; });
        // A leftover value shows that Manages overwrites the output in the refused cases too, and
        // that "--help" is dropped instead of being kept for a later command line.
        std::string uuid = "stale";
        EXPECT_EQ(client.Manages("eth0", kMac, uuid), c.manages);
        EXPECT_EQ(uuid, c.expectedUuid);
    }
}

// Unknown counts as a no here, unlike for the NetworkManager client, which can still compare the
// MAC.
TEST(ResolvedClient, OnlyServesTheSystemNamespace) {
    ScriptedRunner runner;
    for (NamespaceVerdict verdict :
         {NamespaceVerdict::Same, NamespaceVerdict::Different, NamespaceVerdict::Unknown}) {
        CResolvedClient resolved(runner.Runner(), Installed({"resolvectl"}), "/",
                                 [verdict] { return verdict; });
        EXPECT_EQ(resolved.Available(), verdict == NamespaceVerdict::Same);
    }
    CResolvedClient resolved(runner.Runner(), Installed({"resolvectl"}), "/",
                             [] { return NamespaceVerdict::Same; });
    EXPECT_TRUE((resolved.SetDnsServers("eth0", {"9.9.9.9", "1.1.1.1"})).Ok());
    // An empty list goes out as "revert", which drops the link's own settings, and not as "dns"
    // without servers.
    EXPECT_TRUE((resolved.SetDnsServers("eth0", {})).Ok());
    // The loop above used the same runner, so exactly two calls also show that Available started
    // no program.
    EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{
                                {"/usr/bin/resolvectl", "dns", "eth0", "9.9.9.9", "1.1.1.1"},
                                {"/usr/bin/resolvectl", "revert", "eth0"}}));
}

// Compares the complete sequence of seven commands, so an extra, absent or reordered one fails the
// test.
TEST(NetworkManagerClient, DnsAndDhcpCommands) {
    ScriptedRunner runner;
    CNetworkManagerClient client(runner.Runner(), Installed({"nmcli"}));
    using Argv = std::vector<std::string>;
    EXPECT_TRUE((client.SetDnsServers("eth0", kUuid, {"8.8.8.8", "1.1.1.1"})).Ok());
    EXPECT_TRUE((client.SetDnsServers("eth0", kUuid, {})).Ok());
    EXPECT_TRUE((client.EnableDhcp("eth0", kUuid)).Ok());
    // Without a connection UUID there is no profile to modify, so the client asks NetworkManager
    // to connect the device.
    EXPECT_TRUE((client.EnableDhcp("eth0", "")).Ok());
    // "connection modify" changes the stored profile and "device reapply" brings it onto the card,
    // hence the pairs. Several servers travel as one argument joined by commas. Turning on
    // ipv4.ignore-auto-dns keeps DHCP from adding its own servers, and clearing the list turns it
    // off again. The empty strings are real arguments that clear a property. "--wait 0" returns
    // without waiting for the activation.
    const std::vector<Argv> expected = {
        {"/usr/bin/nmcli", "connection", "modify", kUuid, "ipv4.dns", "8.8.8.8,1.1.1.1",
         "ipv4.ignore-auto-dns", "yes"},
        {"/usr/bin/nmcli", "device", "reapply", "eth0"},
        {"/usr/bin/nmcli", "connection", "modify", kUuid, "ipv4.dns", "", "ipv4.ignore-auto-dns",
         "no"},
        {"/usr/bin/nmcli", "device", "reapply", "eth0"},
        {"/usr/bin/nmcli", "connection", "modify", kUuid, "ipv4.method", "auto", "ipv4.addresses",
         "", "ipv4.gateway", ""},
        {"/usr/bin/nmcli", "--wait", "0", "connection", "up", kUuid},
        {"/usr/bin/nmcli", "--wait", "0", "device", "connect", "eth0"},
    };
    EXPECT_EQ(runner.calls, expected);
}

// Only the second command of each sequence is scripted to fail. The modify before it succeeds by
// default, so the error must come from the later step.
TEST(NetworkManagerClient, RefusalsAreFailures) {
    ScriptedRunner runner;
    runner.Answer(std::string("device reapply eth0"), "Error", 1);
    runner.Answer(std::string("--wait 0 connection up ") + kUuid, "Error", 4);
    CNetworkManagerClient client(runner.Runner(), Installed({"nmcli"}));
    EXPECT_EQ((client.SetDnsServers("eth0", kUuid, {"8.8.8.8"})).error, EAdapterError::Failed);
    // DNS servers are stored in a profile, so an empty UUID is NotSupported here, whereas
    // EnableDhcp accepts it.
    EXPECT_EQ((client.SetDnsServers("eth0", "", {"8.8.8.8"})).error, EAdapterError::NotSupported);
    EXPECT_EQ((client.EnableDhcp("eth0", kUuid)).error, EAdapterError::Failed);
}

TEST(DhcpClientControl, StartsDhclientInTheBackgroundWithItsOwnFiles) {
    ScriptedRunner runner;
    CDhcpClientControl dhcp(runner.Runner(), Installed({"dhclient"}), "/tmp");
    EXPECT_TRUE((dhcp.Start("eth0")).Ok());
    ASSERT_EQ(runner.calls.size(), 1u);
    // "-nw" sends dhclient to the background at once instead of waiting for a lease. The pid and
    // lease files carry the interface name, so clients of two cards do not share them.
    EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"/usr/bin/dhclient", "-4", "-nw", "-pf",
                                                         "/tmp/dhclient.eth0.pid", "-lf",
                                                         "/tmp/dhclient.eth0.leases", "eth0"}));
    // The runner looks answers up at each call, so the same command that just succeeded now exits
    // with 1.
    runner.Answer("-4 -nw -pf /tmp/dhclient.eth0.pid -lf /tmp/dhclient.eth0.leases eth0", "", 1);
    EXPECT_EQ((dhcp.Start("eth0")).error, EAdapterError::Failed);
    CDhcpClientControl missing(runner.Runner(), Installed({}), "/tmp");
    EXPECT_FALSE(missing.Installed());
    // An absent program is NotSupported, kept apart from Failed, which means that it ran and
    // refused.
    EXPECT_EQ((missing.Start("eth0")).error, EAdapterError::NotSupported);
}

TEST(DhcpClientControl, StateFolderFollowsTheRuntimeDirectory) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv and unsetenv may invalidate the pointer from getenv. Afterwards old
    // serves only to tell whether the variable was set.
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(CDhcpClientControl::DefaultStateDirectory(), "/run/user/1000/tolvar-center");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(CDhcpClientControl::DefaultStateDirectory(), "/run/tolvar-center");
    // If the variable was not set before, the unsetenv above has already restored that state. The
    // checks are EXPECT, so a failed one still reaches this line.
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(LinuxAdapterConfig, ListsTheLoopbackAsVirtual) {
    // Read-only: the listing only dumps the kernel's tables of this namespace.
    CLinuxAdapterConfig config;
    std::vector<CAdapterEntry> adapters;
    ASSERT_TRUE(config.ListAdapters(adapters).Ok());
    auto loopback = std::find_if(adapters.begin(), adapters.end(),
                                 [](const CAdapterEntry& a) { return a.strSettingId == "lo"; });
    // Must be an ASSERT: the lines below dereference the iterator.
    ASSERT_NE(loopback, adapters.end());
    EXPECT_EQ(loopback->kind, EAdapterKind::Virtual);
    EXPECT_NE(loopback->strDescription.find("Virtual"), std::string::npos);
    EXPECT_EQ(loopback->addresses.front(), "127.0.0.1");
    EXPECT_EQ(loopback->masks.front(), "255.0.0.0");
}

TEST(LinuxAdapterConfig, RefusesChangesOnUnknownAdapters) {
    // Only an index that names no interface: nothing here may change the machine.
    CLinuxAdapterConfig config;
    EXPECT_EQ(config.EnableDhcp(999999).error, EAdapterError::NotFound);
    // The pair is well formed, so NotFound can come only from the index and not from the address
    // check.
    EXPECT_EQ(config.SetStaticAddresses(999999, {{"10.0.0.5", "255.0.0.0"}}).error,
              EAdapterError::NotFound);
    EXPECT_EQ(config.SetGateways(999999, {}).error, EAdapterError::NotFound);
    EXPECT_EQ(config.SetDnsServers(999999, {}).error, EAdapterError::NotFound);
}

}  // namespace
