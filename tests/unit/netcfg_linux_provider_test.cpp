// Property: the Linux provider maps the kernel's view of an interface onto the adapter
// properties, checks method parameters strictly, and drives NetworkManager and the DHCP client
// with argument vectors whose every element is a checked value.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <sys/socket.h>

#include "netcfg/linux/CLinuxAdapterProvider.h"

using ArdoLib::WbemValue;
using namespace netcfg_linux;

namespace {

// The provider relies on the same parser contract: an empty optional for text that is not exactly
// four decimal parts.
TEST(LinuxProviderTexts, Ipv4TextIsStrict) {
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
    // Checks the value and not just the acceptance. Dereferencing is valid because this text must
    // parse.
    EXPECT_EQ(*ParseIpv4Text("10.20.30.40"), (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
}

// Covers the conversions between mask, prefix and text, then the MAC text and the check of
// interface names.
TEST(LinuxProviderTexts, MasksMustBeContiguous) {
    struct Case {
        std::array<std::uint8_t, 4> mask;
        // Separates a refused mask (empty) from the valid prefix 0 of the all-zero mask.
        std::optional<int> prefix;
    };
    for (Case c :
         {Case{{255, 255, 255, 0}, 24}, Case{{255, 255, 255, 255}, 32}, Case{{0, 0, 0, 0}, 0},
          Case{{255, 255, 254, 0}, 23}, Case{{255, 0, 255, 0}, std::nullopt},
          Case{{0, 255, 255, 255}, std::nullopt}, Case{{255, 255, 255, 1}, std::nullopt}}) {
        // Streamed as int so that the trace shows digits and not a raw character.
        SCOPED_TRACE(int(c.mask[2]));
        EXPECT_EQ(MaskPrefixLength(c.mask), c.prefix);
        if (c.prefix) {
            EXPECT_EQ(ParseIpv4Text(MaskText(*c.prefix)), c.mask);
        }
    }
    EXPECT_EQ(MacPropertyText({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "00:1A:2B:3C:4D:5E");
    // An address that does not have six bytes gives an empty text and not a shortened one such as
    // "01:02:03".
    EXPECT_EQ(MacPropertyText({1, 2, 3}), "");
    // The name becomes an argument of its own for nmcli, resolvectl or dhclient, where a leading
    // dash would turn it into an option.
    EXPECT_FALSE(IsSafeInterfaceArgument("-x"));
    EXPECT_FALSE(IsSafeInterfaceArgument(""));
    EXPECT_TRUE(IsSafeInterfaceArgument("eth0"));
}

// Makes one row of the kernel's address table. By default the address is permanent, as a manually
// set one is. Passing false makes it look leased.
CAddrEntry Addr(int index, const char* text, int prefix, bool permanent = true) {
    CAddrEntry entry;
    entry.nIndex = index;
    entry.nPrefix = prefix;
    entry.nFamily = std::string(text).find(':') == std::string::npos ? AF_INET : AF_INET6;
    // Writes 4 bytes for IPv4 and 16 for IPv6, so an IPv4 address fills only the front of the
    // buffer.
    inet_pton(entry.nFamily, text, entry.Address.data());
    entry.nFlags = permanent ? IFA_F_PERMANENT : 0;
    return entry;
}

// Makes one row of the routing table. The tests choose the priority to control the order in which
// gateways should appear.
CRouteEntry Route(int oif, const char* gateway, std::uint32_t priority) {
    CRouteEntry route;
    route.nOif = oif;
    route.nFamily = std::string(gateway).find(':') == std::string::npos ? AF_INET : AF_INET6;
    // The gateway counts as present only if the conversion succeeded, since inet_pton returns 0
    // for malformed text.
    route.bHasGateway = inet_pton(route.nFamily, gateway, route.Gateway.data()) == 1;
    route.nPriority = priority;
    return route;
}

// Reads a property and reports a failed read under its name. It uses EXPECT because an ASSERT
// cannot be used in a function that returns a value. After a failure the test goes on with a
// default-built value.
WbemValue Get(const ArdoLib::CWbemObject& object, const char* name) {
    WbemValue value;
    EXPECT_EQ(object.Get(name, value), ArdoLib::kOk) << name;
    return value;
}

using Strings = std::vector<std::string>;

// Checks the same selection and ordering through the property names of the object that
// MakeAdapterObject returns.
TEST(LinuxAdapterObject, MapsAddressesGatewaysAndIdentity) {
    CLinkEntry link{3, "eth0", IFF_UP, 1, {0x00, 0x16, 0x3e, 0x01, 0x02, 0x03}, "veth"};
    // Three rows belong to interface 3 and one to interface 4. The IPv6 row leads, so the expected
    // order needs the families to be separated.
    std::vector<CAddrEntry> addresses = {Addr(3, "fe80::1", 64), Addr(3, "192.168.1.10", 24),
                                         Addr(4, "10.0.0.1", 8), Addr(3, "10.9.0.10", 16)};
    // For interface 3 the IPv4 priorities are 200 and then 100, so table order and preference
    // differ.
    std::vector<CRouteEntry> routes = {Route(3, "fe80::9", 1024), Route(3, "192.168.1.254", 200),
                                       Route(3, "192.168.1.1", 100), Route(4, "10.0.0.254", 0)};
    auto object = MakeAdapterObject(link, "eth0 Ethernet adapter (veth)", addresses, routes, false);
    EXPECT_EQ(Get(*object, "SettingID"), WbemValue(std::string("eth0")));
    EXPECT_EQ(Get(*object, "Description"), WbemValue(std::string("eth0 Ethernet adapter (veth)")));
    EXPECT_EQ(Get(*object, "MACAddress"), WbemValue(std::string("00:16:3E:01:02:03")));
    EXPECT_EQ(Get(*object, "IPAddress"),
              WbemValue(Strings{"192.168.1.10", "10.9.0.10", "fe80::1"}));
    EXPECT_EQ(Get(*object, "IPSubnet"), WbemValue(Strings{"255.255.255.0", "255.255.0.0", "64"}));
    EXPECT_EQ(Get(*object, "DefaultIPGateway"),
              WbemValue(Strings{"192.168.1.1", "192.168.1.254", "fe80::9"}));
    EXPECT_EQ(Get(*object, "DHCPEnabled"), WbemValue(false));
    // The path is built from the interface index, 3 here, and not from the name. ExecMethod takes
    // the same kind of path to find its adapter.
    EXPECT_EQ(Get(*object, "__PATH"), WbemValue(ArdoLib::AdapterObjectPath(3)));
}

// Covers a card with an IPv6 address only, no route and no hardware address.
TEST(LinuxAdapterObject, CardWithoutIpv4ShowsZeroAddressAndNoGateway) {
    CLinkEntry link{5, "tun0", IFF_UP, 65534, {}, "tun"};
    auto object = MakeAdapterObject(link, "tun0 Virtual", {Addr(5, "fe80::2", 64)}, {}, true);
    EXPECT_EQ(Get(*object, "IPAddress"), WbemValue(Strings{"0.0.0.0", "fe80::2"}));
    EXPECT_EQ(Get(*object, "IPSubnet"), WbemValue(Strings{"0.0.0.0", "64"}));
    // A property without data is still found, because Get expects kOk, but it holds the empty
    // value. A reader must therefore look at the value and not only at the status.
    EXPECT_EQ(Get(*object, "DefaultIPGateway"), WbemValue(std::monostate{}));
    EXPECT_EQ(Get(*object, "MACAddress"), WbemValue(std::monostate{}));
    // The IPv6 address is permanent, so the last argument alone turns this on.
    EXPECT_EQ(Get(*object, "DHCPEnabled"), WbemValue(true)) << "a DHCP client serves it";
}

// Here the last argument is false. The limited lifetime of the address must be enough to set
// DHCPEnabled.
TEST(LinuxAdapterObject, LeasedAddressMeansDhcp) {
    CLinkEntry link{3, "eth0", IFF_UP, 1, {1, 2, 3, 4, 5, 6}, ""};
    auto object = MakeAdapterObject(link, "eth0", {Addr(3, "192.168.1.50", 24, false)}, {}, false);
    EXPECT_EQ(Get(*object, "DHCPEnabled"), WbemValue(true));
}

// Answers nmcli's questions from a script and records every command line.
struct ScriptedRunner {
    // Keeps the element boundaries, so a value that was split or joined wrongly shows up. The
    // lookup key, a joined string, could not reveal that.
    std::vector<std::vector<std::string>> calls;
    std::map<std::string, platform::CRunResult> answers;  // by the command's arguments joined

    // Captures this, so the object must be neither moved nor destroyed while a client can still
    // call the function.
    ProgramRunner Runner() {
        return [this](const std::vector<std::string>& argv, unsigned) {
            calls.push_back(argv);
            std::string key;
            // The key leaves out element 0, so scripts do not depend on where the program was
            // found.
            for (std::size_t i = 1; i < argv.size(); ++i)
                key += (i > 1 ? " " : "") + argv[i];
            auto it = answers.find(key);
            if (it != answers.end())
                return it->second;
            // The default answer is success. A client that sends an unexpected command is
            // therefore caught by comparing calls and not by an error.
            platform::CRunResult ok;
            ok.bStarted = true;
            ok.nExitCode = 0;
            return ok;
        };
    }
    // Overwrites an earlier answer for the same key. The exit code defaults to 0, so only refusals
    // need to name one.
    void Answer(const std::string& key, const std::string& output, int code = 0) {
        platform::CRunResult result;
        result.bStarted = true;
        result.nExitCode = code;
        result.strOutput = output;
        answers[key] = result;
    }
};

// An empty string is the sign for "not installed". An empty list therefore simulates a machine
// without the tool.
ProgramFinder Installed(std::vector<std::string> names) {
    return [names](const std::string& name) {
        for (const std::string& n : names)
            if (n == name)
                return "/usr/bin/" + name;
        return std::string();
    };
}

constexpr char kUuid[] = "0d3c7c2a-8a51-4c7e-9f60-2c4b1b6c2d11";

// Runs each row with a fresh runner and client, so neither answers nor state carry over from one
// row to the next.
TEST(NetworkManagerClient, DecidesWhetherItManagesTheCard) {
    constexpr char kMac[] = "00:16:3E:01:02:03";
    // The C++ literal "\\:" is one backslash and a colon. This is the same card as kMac in the
    // form nmcli prints, with escaped colons, partly lower-case digits and a final newline.
    constexpr char kNmMac[] = "00\\:16\\:3e\\:01\\:02\\:03\n";
    struct Case {
        const char* name;
        std::vector<std::string> installed;
        NamespaceVerdict ns;
        const char* running;
        const char* hwaddr;
        const char* state;
        // Lets the state query fail by its exit code, separately from its text.
        int stateCode;
        const char* uuid;
        bool manages;
        std::string expectedUuid;
    };
    // Adds the newline that nmcli prints. The expected UUID has none, so the client must trim it.
    const std::string uuidLine = std::string(kUuid) + "\n";
    // "disconnected" is managed because NetworkManager can still bring the card up, but it has no
    // active connection and so no UUID. "unmanaged" differs from "connected" in its state text, 10
    // against 100, and flips the answer.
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
        // The four questions are scripted for each row, including those the client need not ask
        // once an earlier answer has settled the matter.
        runner.Answer("-g RUNNING general", c.running);
        runner.Answer("-g GENERAL.HWADDR device show eth0", c.hwaddr);
        runner.Answer("-g GENERAL.STATE device show eth0", c.state, c.stateCode);
        runner.Answer("-g GENERAL.CON-UUID device show eth0", c.uuid);
        NamespaceVerdict verdict = c.ns;
        CNetworkManagerClient client(runner.Runner(), Installed(c.installed),
                                     [verdict] { return verdict; });
        // Starts with a wrong value, so a row that expects an empty UUID fails if Manages leaves
        // the output untouched.
        std::string uuid = "stale";
        EXPECT_EQ(client.Manages("eth0", kMac, uuid), c.manages);
        EXPECT_EQ(uuid, c.expectedUuid);
    }
}

// resolvectl talks to the system's resolver, so it is of use only when the process is known to
// share that network namespace. An unknown verdict is not enough.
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
    EXPECT_EQ(resolved.SetDnsServers("eth0", {"9.9.9.9", "1.1.1.1"}), ArdoLib::kOk);
    // No servers means going back to the link's defaults, which resolvectl does with "revert".
    EXPECT_EQ(resolved.SetDnsServers("eth0", {}), ArdoLib::kOk);
    // Each server is an argument of its own, whereas nmcli takes one list joined by commas.
    EXPECT_EQ(runner.calls, (std::vector<std::vector<std::string>>{
                                {"/usr/bin/resolvectl", "dns", "eth0", "9.9.9.9", "1.1.1.1"},
                                {"/usr/bin/resolvectl", "revert", "eth0"}}));
}

// Issues four requests and compares the seven resulting commands in order. The first three take
// two commands each and the last takes one.
TEST(NetworkManagerClient, DnsAndDhcpCommands) {
    ScriptedRunner runner;
    CNetworkManagerClient client(runner.Runner(), Installed({"nmcli"}));
    using Argv = std::vector<std::string>;
    EXPECT_EQ(client.SetDnsServers("eth0", kUuid, {"8.8.8.8", "1.1.1.1"}), ArdoLib::kOk);
    EXPECT_EQ(client.SetDnsServers("eth0", kUuid, {}), ArdoLib::kOk);
    EXPECT_EQ(client.EnableDhcp("eth0", kUuid), ArdoLib::kOk);
    EXPECT_EQ(client.EnableDhcp("eth0", ""), ArdoLib::kOk);
    // Storing the change must come before "reapply" or "connection up", since these act on the
    // stored profile. Switching to DHCP also clears ipv4.addresses and ipv4.gateway, because
    // static values left in the profile would stay in use beside the lease. Dropping the empty
    // strings would shift the name and value pairs that nmcli reads.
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

// A refusal of a later command must reach the caller even though the modify before it succeeded.
TEST(NetworkManagerClient, RefusalsAreFailures) {
    ScriptedRunner runner;
    runner.Answer(std::string("device reapply eth0"), "Error", 1);
    runner.Answer(std::string("--wait 0 connection up ") + kUuid, "Error", 4);
    CNetworkManagerClient client(runner.Runner(), Installed({"nmcli"}));
    EXPECT_EQ(client.SetDnsServers("eth0", kUuid, {"8.8.8.8"}), ArdoLib::kWbemFailed);
    // Without a UUID there is no profile to hold the servers, so the result is the "not supported"
    // code and not a failure.
    EXPECT_EQ(client.SetDnsServers("eth0", "", {"8.8.8.8"}), ArdoLib::kWbemNotSupported);
    EXPECT_EQ(client.EnableDhcp("eth0", kUuid), ArdoLib::kWbemFailed);
}

// Follows one client from a successful start to a refused one, then a client whose program is not
// installed.
TEST(DhcpClientControl, StartsDhclientInTheBackgroundWithItsOwnFiles) {
    ScriptedRunner runner;
    CDhcpClientControl dhcp(runner.Runner(), Installed({"dhclient"}), "/tmp");
    EXPECT_EQ(dhcp.Start("eth0"), ArdoLib::kOk);
    // An ASSERT, because the next line reads calls[0].
    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0], (std::vector<std::string>{"/usr/bin/dhclient", "-4", "-nw", "-pf",
                                                         "/tmp/dhclient.eth0.pid", "-lf",
                                                         "/tmp/dhclient.eth0.leases", "eth0"}));
    // Scripted only now, so the first start got the default success and the second gets exit code
    // 1. The key is the argument list checked above, joined by blanks.
    runner.Answer("-4 -nw -pf /tmp/dhclient.eth0.pid -lf /tmp/dhclient.eth0.leases eth0", "", 1);
    EXPECT_EQ(dhcp.Start("eth0"), ArdoLib::kWbemFailed);
    CDhcpClientControl missing(runner.Runner(), Installed({}), "/tmp");
    EXPECT_FALSE(missing.Installed());
    // Nothing can be started without dhclient, and the caller learns this from a code other than
    // kWbemFailed.
    EXPECT_EQ(missing.Start("eth0"), ArdoLib::kWbemNotSupported);
}

TEST(DhcpClientControl, StateFolderFollowsTheRuntimeDirectory) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Takes a copy before the environment changes, since the pointer from getenv need not stay
    // valid after that.
    std::string saved = old ? old : "";
    // The last argument allows overwriting. Without it a value set by the login session would
    // remain and the expected folder would be wrong.
    setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(CDhcpClientControl::DefaultStateDirectory(), "/run/user/1000/tolvar-center");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(CDhcpClientControl::DefaultStateDirectory(), "/run/tolvar-center");
    // Puts the caller's value back for later tests in the same process. If there was none, the
    // variable stays unset.
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(LinuxAdapterProvider, ListsTheLoopbackAsVirtual) {
    // Read-only: the query only dumps the kernel's tables of this namespace.
    CLinuxAdapterProvider provider;
    // The namespace is matched without regard to case: upper case is accepted here and lower case
    // in the next test.
    ASSERT_EQ(provider.ConnectServer("ROOT\\CIMV2"), ArdoLib::kOk);
    // A refused namespace must not undo the connection made above, because the queries below still
    // rely on it.
    EXPECT_EQ(provider.ConnectServer("root\\default"), ArdoLib::kWbemInvalidNamespace);
    std::unique_ptr<ArdoLib::IWbemObjectEnum> walk;
    // A query for another class is refused as invalid and does not come back as an empty result.
    EXPECT_EQ(provider.ExecQuery("WQL", "SELECT * from Win32_NetworkAdapter", 0x30, walk),
              ArdoLib::kWbemInvalidQuery);
    ASSERT_EQ(provider.ExecQuery("WQL", ArdoLib::kAdapterQuery, 0x30, walk), ArdoLib::kOk);
    bool sawLoopback = false;
    std::shared_ptr<ArdoLib::IWbemObject> object;
    std::uint32_t returned = 0;
    // Fetches one object per call. The walk ends as soon as the status is not kOk or no object was
    // returned, so object is used only after a successful fetch.
    while (walk->Next(ArdoLib::kWbemInfinite, 1, object, returned) == ArdoLib::kOk &&
           returned == 1) {
        WbemValue id, description, addresses;
        object->Get("SettingID", id);
        // std::get throws if SettingID does not hold a string, which also makes the test fail.
        if (std::get<std::string>(id) != "lo")
            continue;
        sawLoopback = true;
        object->Get("Description", description);
        object->Get("IPAddress", addresses);
        EXPECT_NE(std::get<std::string>(description).find("Virtual"), std::string::npos);
        EXPECT_EQ(std::get<Strings>(addresses).front(), "127.0.0.1");
    }
    // Without this check an empty listing would skip the loop body and pass.
    EXPECT_TRUE(sawLoopback);
}

TEST(LinuxAdapterProvider, RefusesMethodsOnUnknownAdaptersAndMethods) {
    // Only paths that name no interface: nothing here may change the machine.
    CLinuxAdapterProvider provider;
    ASSERT_EQ(provider.ConnectServer("root\\cimv2"), ArdoLib::kOk);
    // The path is well formed and only its index is unknown, so this is "not found" and not a bad
    // parameter.
    EXPECT_EQ(
        provider.ExecMethod(ArdoLib::AdapterObjectPath(999999), "EnableDHCP", 0, nullptr, nullptr),
        ArdoLib::kWbemNotFound);
    // A path of another class is rejected as a parameter, whatever its index is.
    EXPECT_EQ(provider.ExecMethod("Win32_Other.Index=1", "EnableDHCP", 0, nullptr, nullptr),
              ArdoLib::kWbemInvalidParameter);
    // ConnectServer must come first. Index 1 can name a real interface, usually the loopback, so
    // the refusal has to come before the method does anything.
    CLinuxAdapterProvider unconnected;
    EXPECT_EQ(
        unconnected.ExecMethod(ArdoLib::AdapterObjectPath(1), "EnableDHCP", 0, nullptr, nullptr),
        ArdoLib::kWbemTransportFailure);
}

}  // namespace
