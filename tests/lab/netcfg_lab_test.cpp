// lab: testers=1
// The adapter layer on a real card: the adapter configuration's contract holds for the Linux
// implementation on the lab's card; the inventory lists the card with the kernel's addresses,
// masks and gateway and leaves out a bridge and a dummy; a static address really changes
// address, mask and default route; DHCP really hands the card to a DHCP server.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "AdapterConfigContract.h"
#include "LabNet.h"
#include "TestSupport.h"
#include "engine/CEngine.h"
#include "netcfg/CAdapterInventory.h"
#include "netcfg/HostIpConfig.h"
#include "netcfg/linux/CLinuxAdapterConfig.h"
#include "platform/NetInterfaces.h"
#include "platform/RunProgram.h"

namespace {

using labnet::IpJsonAddr;
using labnet::RunCommand;
using labnet::WaitUntil;

constexpr char kPcAddress[] = "192.168.1.10";
constexpr char kLabGateway[] = "192.168.1.1";
constexpr char kLeaseFirst[] = "192.168.1.200";
constexpr char kLeaseLast[] = "192.168.1.210";

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs ip in this (the lab's pc) namespace; the test fails when ip refuses.
void Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    labnet::CRunResult run = RunCommand(args, 10000);
    ASSERT_EQ(run.nExitCode, 0) << run.strOutput;
}

// The default routes of eth0 as `ip -j route` prints them.
std::string DefaultRoutes() {
    return RunCommand({"ip", "-j", "route", "show", "default", "dev", "eth0"}, 10000).strOutput;
}

int LeasedHost(const labnet::CIfState& state) {
    for (const labnet::CIfAddress& a : state.Addresses)
        if (a.strAddress.rfind("192.168.1.", 0) == 0) {
            int host = std::atoi(a.strAddress.c_str() + 10);
            if (host >= 200 && host <= 210)
                return host;
        }
    return 0;
}

// Puts the pc namespace's card back to the lab's address and default route.
void RestoreLabAddress() {
    RunCommand({"ip", "addr", "flush", "dev", "eth0"}, 5000);
    RunCommand({"ip", "addr", "add", std::string(kPcAddress) + "/24", "dev", "eth0"}, 5000);
    RunCommand({"ip", "route", "replace", "default", "via", kLabGateway, "dev", "eth0"}, 5000);
}

// The Linux implementation on the lab's card; its DHCP client keeps its files in a folder of
// the test and is stopped afterwards.
adaptercontract::CTarget LinuxTarget() {
    adaptercontract::CTarget target;
    if (!labnet::InLabPcNamespace())
        return target;  // no configuration: the contract's set-up fails
    RestoreLabAddress();
    auto stateDir = std::make_shared<testsupport::TempDir>();
    netcfg_linux::CAdapterConfigOptions options;
    options.strStateDir = (stateDir->Path() / "run").string();
    target.pConfig = std::make_shared<netcfg_linux::CLinuxAdapterConfig>(options);
    target.strSettingId = "eth0";
    unsigned v[6] = {};
    std::sscanf(IpJsonAddr("pc", "eth0").strMac.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2],
                &v[3], &v[4], &v[5]);
    for (int i = 0; i < 6; ++i)
        target.mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v[i]);
    target.strAddress = kPcAddress;
    target.strMask = "255.255.255.0";
    target.strGateway = kLabGateway;
    target.cleanUp = [stateDir, options] {
        netcfg_linux::CDhcpClientControl(options.run, options.find, options.strStateDir)
            .StopClients("eth0");
        RestoreLabAddress();
    };
    return target;
}

using adaptercontract::AdapterConfigContract;
INSTANTIATE_TEST_SUITE_P(Linux, AdapterConfigContract,
                         testing::Values(adaptercontract::CTargetFactory{"linux", LinuxTarget}),
                         [](const auto& info) { return info.param.strName; });

class NetcfgLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        m_Home.WriteFile("cfg/TolvarCenterCFG.ini", "");
        std::filesystem::create_directories(m_Runtime.Path() / "run");
        // The DHCP client's pid and lease files go below this, not to the machine's /run.
        m_RuntimeEnv.emplace("XDG_RUNTIME_DIR", (m_Runtime.Path() / "run").string());
        RestoreLabAddress();
    }

    void TearDown() override {
        StopOurDhcpClient();
        RunCommand({"ip", "link", "del", "tvdummy0"}, 5000);
        RunCommand({"ip", "link", "del", "tvbr0"}, 5000);
        RestoreLabAddress();
    }

    // The address changes on the engine's chosen card.
    int SetStatic(const char* dns, const char* ip, const char* mask, const char* gateway) {
        return SetStaticAddress(*m_Engine.m_AdapterInventory.AdapterConfig(),
                                m_Engine.CurrentAdapterCopy(), dns, ip, mask, gateway);
    }
    int HasAddress() {
        return SelectedAdapterHasAddress(*m_Engine.m_AdapterInventory.AdapterConfig(),
                                         m_Engine.CurrentAdapterCopy());
    }

    std::string DhcpPidFile() const {
        return (m_Runtime.Path() / "run" / "tolvar-center" / "dhclient.eth0.pid").string();
    }

    // The dhclient this test made the program start, by the pid it wrote; 0 when none runs.
    int OurDhcpClient() const {
        int pid = std::atoi(ReadWholeFile(DhcpPidFile()).c_str());
        if (pid <= 1)
            return 0;
        std::string comm = ReadWholeFile("/proc/" + std::to_string(pid) + "/comm");
        return comm.rfind("dhclient", 0) == 0 ? pid : 0;
    }

    void StopOurDhcpClient() {
        if (int pid = OurDhcpClient()) {
            kill(pid, SIGTERM);
            WaitUntil([&] { return OurDhcpClient() == 0; }, 3000);
        }
    }

    // Enumerates and makes eth0 (the only usable card) the chosen adapter.
    void ChooseLabCard() {
        EXPECT_EQ(m_Engine.m_AdapterInventory.SelectAdapter(true, 0), 1);
        ASSERT_STREQ(m_Engine.CurrentAdapterCopy().settingId, "eth0");
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str() + "/"};
    testsupport::TempDir m_Runtime;
    std::optional<testsupport::ScopedEnv> m_RuntimeEnv;
    CEngine m_Engine;
};

TEST_F(NetcfgLab, InventoryListsTheLabCardAndLeavesOutBridgeAndDummy) {
    // A dummy where the kernel has the driver, else a tap: both are virtual cards.
    if (RunCommand({"ip", "link", "add", "tvdummy0", "type", "dummy"}, 5000).nExitCode != 0) {
        ASSERT_NO_FATAL_FAILURE(Ip({"tuntap", "add", "tvdummy0", "mode", "tap"}));
    }
    ASSERT_NO_FATAL_FAILURE(Ip({"link", "set", "tvdummy0", "up"}));
    ASSERT_NO_FATAL_FAILURE(Ip({"addr", "add", "10.77.0.1/24", "dev", "tvdummy0"}));
    ASSERT_NO_FATAL_FAILURE(Ip({"link", "add", "tvbr0", "type", "bridge"}));
    ASSERT_NO_FATAL_FAILURE(Ip({"link", "set", "tvbr0", "up"}));

    CAdapterInventory& inventory = m_Engine.m_AdapterInventory;
    EXPECT_EQ(inventory.EnumerateAdapters(), CAdapterInventory::kAllRead);
    ASSERT_EQ(inventory.GetCount(), 1);
    NetCardInfo card = inventory.GetRecordCopy(0);
    EXPECT_STREQ(card.settingId, "eth0");
    EXPECT_EQ(std::string(card.description), platform::InterfaceDescription("eth0"));

    labnet::CIfState state = IpJsonAddr("pc", "eth0");
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", card.mac[0], card.mac[1],
                  card.mac[2], card.mac[3], card.mac[4], card.mac[5]);
    EXPECT_EQ(mac, state.strMac);
    const std::uint8_t address[4] = {192, 168, 1, 10};
    const std::uint8_t mask[4] = {255, 255, 255, 0};
    const std::uint8_t gateway[4] = {192, 168, 1, 1};
    EXPECT_EQ(std::memcmp(card.addresses[0], address, 4), 0);
    EXPECT_EQ(std::memcmp(card.masks[0], mask, 4), 0);
    EXPECT_EQ(std::memcmp(card.gateways[0], gateway, 4), 0);
    EXPECT_EQ(card.dhcpEnabled, 0) << "a configured address, no DHCP client";

    int result = 0;
    std::string text = inventory.ShowAllAdaptersText(&result);
    for (const char* name : {"SettingID:eth0", "SettingID:tvdummy0", "SettingID:tvbr0",
                             "SettingID:lo", "AllIPAddress:10.77.0.1;"})
        EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
}

TEST_F(NetcfgLab, StaticAddressChangesAddressMaskAndDefaultRoute) {
    ChooseLabCard();
    EXPECT_EQ(HasAddress(), 1);
    EXPECT_EQ(m_Engine.m_AdapterInventory.GetNetworkAliveState(), CAdapterInventory::kLan);

    EXPECT_EQ(SetStatic("0.0.0.0", "10.20.30.40", "255.255.0.0", "10.20.0.1"), 1);
    labnet::CIfState state = IpJsonAddr("pc", "eth0");
    EXPECT_TRUE(state.HasAddress("10.20.30.40", 16));
    EXPECT_FALSE(state.HasAddress(kPcAddress));
    EXPECT_EQ(state.Addresses.size(), 1u);
    std::string routes = DefaultRoutes();
    EXPECT_NE(routes.find("\"gateway\":\"10.20.0.1\""), std::string::npos) << routes;
    EXPECT_NE(routes.find("\"metric\":1"), std::string::npos) << routes;
    EXPECT_EQ(routes.find(kLabGateway), std::string::npos) << routes;

    // The inventory reads the change back.
    m_Engine.m_AdapterInventory.EnumerateAdapters();
    NetCardInfo card = m_Engine.m_AdapterInventory.GetRecordCopy(0);
    const std::uint8_t expected[3][4] = {{10, 20, 30, 40}, {255, 255, 0, 0}, {10, 20, 0, 1}};
    EXPECT_EQ(std::memcmp(card.addresses[0], expected[0], 4), 0);
    EXPECT_EQ(std::memcmp(card.masks[0], expected[1], 4), 0);
    EXPECT_EQ(std::memcmp(card.gateways[0], expected[2], 4), 0);

    // The address test follows the card.
    ASSERT_NO_FATAL_FAILURE(Ip({"addr", "flush", "dev", "eth0"}));
    EXPECT_EQ(HasAddress(), 0);
    EXPECT_EQ(m_Engine.m_AdapterInventory.GetNetworkAliveState(), CAdapterInventory::kNoConnection);
    ASSERT_NO_FATAL_FAILURE(Ip({"addr", "add", "10.20.30.41/16", "dev", "eth0"}));
    EXPECT_EQ(HasAddress(), 1);
}

TEST_F(NetcfgLab, RefusedStepsAreReportedNotHidden) {
    ChooseLabCard();
    struct Case {
        const char* name;
        const char* dns;
        const char* gateway;
    };
    // A gateway outside the new subnet cannot be routed to; DNS servers of our own have no home
    // on a card no network manager looks after.
    for (Case c : {Case{"gateway off the subnet", "0.0.0.0", "172.16.0.1"},
                   Case{"dns without a manager", "9.9.9.9", "10.20.0.1"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetStatic(c.dns, "10.20.30.40", "255.255.0.0", c.gateway), 0);
        EXPECT_TRUE(IpJsonAddr("pc", "eth0").HasAddress("10.20.30.40", 16));
    }
    EXPECT_EQ(SetStatic("0.0.0.0", "10.20.30.40", "255.0.255.0", "10.20.0.1"), 0)
        << "a mask with holes";
    NetCardInfo absent{};
    absent.mac[0] = 0x02;
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        m_Engine.m_CurrentAdapter = absent;
    }
    EXPECT_EQ(SetStatic("0.0.0.0", "10.9.9.9", "255.0.0.0", "10.0.0.1"), -1);
    EXPECT_FALSE(IpJsonAddr("pc", "eth0").HasAddress("10.9.9.9"));
}

TEST_F(NetcfgLab, RestoreDhcpGetsALeaseFromTheLabServer) {
    std::string dnsmasq = platform::FindProgram("dnsmasq");
    ASSERT_FALSE(dnsmasq.empty()) << "dnsmasq is installed by scripts/setup";
    ASSERT_FALSE(platform::FindProgram("dhclient").empty()) << "isc-dhcp-client (scripts/setup)";
    const std::string resolvBefore = ReadWholeFile("/etc/resolv.conf");
    ChooseLabCard();

    // No server yet: the card waits without an address.
    EXPECT_EQ(
        RestoreDhcp(*m_Engine.m_AdapterInventory.AdapterConfig(), m_Engine.CurrentAdapterCopy()),
        1);
    ASSERT_TRUE(WaitUntil([&] { return OurDhcpClient() != 0; }, 10000)) << "dhclient started";
    EXPECT_TRUE(IpJsonAddr("pc", "eth0").Addresses.empty());
    EXPECT_EQ(HasAddress(), 0);
    m_Engine.m_AdapterInventory.EnumerateAdapters();
    EXPECT_EQ(m_Engine.m_AdapterInventory.GetRecordCopy(0).dhcpEnabled, -1);

    // The lab's server on the bridge: a range of its own, the lab gateway as router, and no DNS
    // server or domain, so the client's script leaves the resolver alone.
    testsupport::TempDir serverDir;
    labnet::CBackgroundProcess server(
        "br",
        {dnsmasq, "--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts", "--port=0",
         "--user=root", "--interface=br0", "--bind-interfaces",
         std::string("--dhcp-range=") + kLeaseFirst + "," + kLeaseLast + ",255.255.255.0,2m",
         std::string("--dhcp-option=3,") + kLabGateway, "--dhcp-option=6", "--dhcp-authoritative",
         "--log-dhcp", "--dhcp-leasefile=" + serverDir.Str() + "/leases",
         "--pid-file=" + serverDir.Str() + "/pid"});
    ASSERT_TRUE(server.Started());

    int host = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            host = LeasedHost(IpJsonAddr("pc", "eth0"));
            return host != 0;
        },
        60000, 250))
        << server.Log();
    EXPECT_NE(server.Log().find("DHCPACK"), std::string::npos) << server.Log();
    EXPECT_TRUE(
        WaitUntil([&] { return DefaultRoutes().find(kLabGateway) != std::string::npos; }, 5000))
        << DefaultRoutes();
    EXPECT_TRUE(WaitUntil([&] { return HasAddress() == 1; }, 5000));

    // Back to a static address: the DHCP client must go, or it would take the card back.
    EXPECT_EQ(SetStatic("0.0.0.0", kPcAddress, "255.255.255.0", kLabGateway), 1);
    EXPECT_TRUE(WaitUntil([&] { return OurDhcpClient() == 0; }, 5000));
    labnet::CIfState state = IpJsonAddr("pc", "eth0");
    EXPECT_TRUE(state.HasAddress(kPcAddress, 24));
    EXPECT_EQ(LeasedHost(state), 0);
    EXPECT_EQ(ReadWholeFile("/etc/resolv.conf"), resolvBefore);
}

}  // namespace
