// Property: the adapter-configuration access layer connects, walks adapters, reads and joins
// properties and runs methods with the results and status codes its callers rely on.
#include <gtest/gtest.h>

#include "netcfg/ArdoLibWMI.h"
#include "netcfg/CFakeAdapterProvider.h"
#include "netcfg/CNetAdpCfgObjWMI.h"

using namespace ArdoLib;

namespace {

// Tests add cards and preset status codes through State(), drive CInitWMI and CNetAdpCfgObjWMI
// against the fake environment, and then check the returned statuses and the method calls the fake
// recorded. Most follow the same path: connect, run the adapter query, take an adapter with Next,
// then call a method on it.
class AccessLayerTest : public ::testing::Test {
protected:
    // Built before the test body and destroyed after its locals, so the connection and adapter
    // objects of a test are gone before the environment is.
    CFakeAdapterEnvironment m_Env;
    CFakeAdapterState& State() { return m_Env.State(); }

    // Returns the object path of the new card, which tests compare with GetPath and with the path
    // in a recorded call.
    std::string AddCard(const std::string& mac = "00:1A:2B:3C:4D:5E") {
        return State().AddAdapter({"Intel(R) Ethernet",
                                   "{A}",
                                   mac,
                                   {"192.168.1.5"},
                                   {"255.255.255.0"},
                                   {"192.168.1.1"},
                                   false});
    }

    // Connects, queries and takes the first adapter into adapter.
    void FirstAdapter(CInitWMI& wmi, CNetAdpCfgObjWMI& adapter) {
        // A failed ASSERT leaves only this helper, not the test that called it, so the test body
        // would run on with an adapter that may hold no object.
        ASSERT_EQ(wmi.Connect(), kOk);
        ASSERT_EQ(wmi.ExecAdapterQuery(kFlagForwardOnly | kFlagReturnImmediately), kOk);
        ASSERT_EQ(wmi.Next(adapter, kWbemInfinite, 1), kOk);
    }
};

// COM lets a process set its security only once and answers later attempts with a too-late status.
// Connect has to go on after that answer, so both calls give kOk and the fake counts 2
// connections.
TEST_F(AccessLayerTest, SecondConnectionMeetsTooLateAndStillConnects) {
    // Whichever connection came first in this process, two in a row both connect.
    CInitWMI first;
    CInitWMI second;
    EXPECT_EQ(first.Connect(), kOk);
    EXPECT_EQ(second.Connect(), kOk);
    EXPECT_EQ(State().m_nConnections, 2);
}

// Each row breaks a different stage of connecting. Whatever the stage, Connect hands back that
// stage's own status, leaves no services pointer behind, and a query made afterwards fails too.
TEST_F(AccessLayerTest, ConnectFailuresPassTheirStatus) {
    struct Case {
        const char* name;
        void (*arrange)(CFakeAdapterState&);
        HRESULT expected;
    };
    const Case cases[] = {
        {"no provider", [](CFakeAdapterState& s) { s.m_bUnreachable = true; }, kClassNotRegistered},
        {"security refused", [](CFakeAdapterState& s) { s.m_hrSecurity = kWbemAccessDenied; },
         kWbemAccessDenied},
        {"server refused", [](CFakeAdapterState& s) { s.m_hrConnect = kWbemTransportFailure; },
         kWbemTransportFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh environment for each row keeps one row's preset failure out of the next. This
        // relies on CInitWMI using the environment made last, although the fixture's own is still
        // alive.
        CFakeAdapterEnvironment env;
        c.arrange(env.State());
        CInitWMI wmi;
        EXPECT_EQ(wmi.Connect(), c.expected);
        EXPECT_EQ(wmi.Services(), nullptr);
        EXPECT_NE(wmi.ExecAdapterQuery(0x30), kOk);
    }
}

TEST_F(AccessLayerTest, WalkReturnsEachAdapterThenNoObject) {
    std::string first = AddCard("00:00:00:00:00:01");
    std::string second = AddCard("00:00:00:00:00:02");
    CInitWMI wmi;
    ASSERT_EQ(wmi.Connect(), kOk);
    ASSERT_EQ(wmi.ExecAdapterQuery(0x30), kOk);
    CNetAdpCfgObjWMI adapter;
    std::vector<std::string> paths;
    // One adapter object serves the whole walk, each successful Next putting the next card in it.
    // The loop ends on any status but kOk, so the check after it asks once more to show that the
    // end was kNoObject and not an error.
    while (wmi.Next(adapter, kWbemInfinite, 1) == kOk) {
        std::string path;
        ASSERT_EQ(adapter.GetPath(path), kOk);
        paths.push_back(path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{first, second}));
    EXPECT_EQ(wmi.Next(adapter, kWbemInfinite, 1), kNoObject);
}

TEST_F(AccessLayerTest, FailedQueryLeavesNothingToWalk) {
    AddCard();
    // Only the query is made to fail; the connection before it still succeeds. Next must then
    // report a failure and leave the adapter without an object, although a card exists.
    State().m_hrQuery = kWbemInvalidQuery;
    CInitWMI wmi;
    ASSERT_EQ(wmi.Connect(), kOk);
    EXPECT_EQ(wmi.ExecAdapterQuery(0x30), kWbemInvalidQuery);
    CNetAdpCfgObjWMI adapter;
    EXPECT_TRUE(Failed(wmi.Next(adapter, kWbemInfinite, 1)));
    EXPECT_FALSE(adapter.HasObject());
}

// One property value and what GetStringValue makes of it. An expected text of "before" means that
// the output was left untouched.
struct JoinCase {
    const char* name;
    WbemValue value;
    bool readable;
    std::string expected;  // starting from "before"
    bool result;
};

class StringValueTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(StringValueTest, JoinsArraysAndLeavesOtherTypesAlone) {
    const JoinCase& c = GetParam();
    auto object = std::make_shared<CWbemObject>();
    // A property that was never set differs from one set to null: the first makes GetStringValue
    // return false, the second true.
    if (c.readable)
        object->Set("Prop", c.value);
    CObjectBaseWMI holder;
    holder.SetObject(object);
    std::string text = "before";
    EXPECT_EQ(holder.GetStringValue("Prop", text), c.result);
    EXPECT_EQ(text, c.expected);
}

// Row names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringValueTest,
    ::testing::Values(JoinCase{"single", std::string("Intel"), true, "Intel", true},
                      JoinCase{"ipv4_and_ipv6", std::vector<std::string>{"192.168.1.5", "fe80::1"},
                               true, "192.168.1.5;fe80::1;", true},
                      JoinCase{"six_elements_give_four",
                               std::vector<std::string>{"1.1.1.1", "2.2.2.2", "3.3.3.3", "4.4.4.4",
                                                        "5.5.5.5", "6.6.6.6"},
                               true, "1.1.1.1;2.2.2.2;3.3.3.3;4.4.4.4;", true},
                      JoinCase{"empty_array", std::vector<std::string>{}, true, "before", true},
                      JoinCase{"null_gateway", std::monostate{}, true, "before", true},
                      JoinCase{"boolean", true, true, "before", true},
                      JoinCase{"missing", std::monostate{}, false, "before", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccessLayerTest, EnableStaticSendsAddressAndMaskArrays) {
    std::string path = AddCard();
    CInitWMI wmi;
    CNetAdpCfgObjWMI adapter;
    FirstAdapter(wmi, adapter);
    const std::string ips[] = {"10.0.0.5", "10.0.1.5"};
    const std::string masks[] = {"255.0.0.0", "255.255.0.0"};
    EXPECT_EQ(adapter.EnableStatic(ips, masks, 2), kOk);
    auto calls = State().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, path);
    EXPECT_EQ(calls[0].method, "EnableStatic");
    EXPECT_EQ(calls[0].parameters["IPAddress"],
              WbemValue(std::vector<std::string>{"10.0.0.5", "10.0.1.5"}));
    EXPECT_EQ(calls[0].parameters["SubnetMask"],
              WbemValue(std::vector<std::string>{"255.0.0.0", "255.255.0.0"}));
}

// Even one gateway travels as an array, and its metric as an array of bytes rather than of
// integers, so the value types are compared along with the contents.
TEST_F(AccessLayerTest, SetGatewaysSendsCostMetricsAsBytes) {
    AddCard();
    CInitWMI wmi;
    CNetAdpCfgObjWMI adapter;
    FirstAdapter(wmi, adapter);
    const std::string gateway = "192.168.1.1";
    const std::uint8_t metric = 1;
    EXPECT_EQ(adapter.SetGateways(&gateway, &metric, 1), kOk);
    auto calls = State().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].parameters["DefaultIPGateway"],
              WbemValue(std::vector<std::string>{"192.168.1.1"}));
    EXPECT_EQ(calls[0].parameters["GatewayCostMetric"], WbemValue(std::vector<std::uint8_t>{1}));
}

TEST_F(AccessLayerTest, SpawnFailureEndsEnableStaticBeforeAnyCall) {
    AddCard();
    // Set before FirstAdapter, whose steps must still succeed: only creating the parameter
    // instance fails, which happens before the method is run, so no call is recorded.
    State().m_hrSpawn = kOutOfMemory;
    CInitWMI wmi;
    CNetAdpCfgObjWMI adapter;
    FirstAdapter(wmi, adapter);
    const std::string ip = "10.0.0.5";
    const std::string mask = "255.0.0.0";
    EXPECT_EQ(adapter.EnableStatic(&ip, &mask, 1), kOutOfMemory);
    EXPECT_TRUE(State().Calls().empty());
}

TEST_F(AccessLayerTest, FirstFailingStepGivesTheStatus) {
    struct Case {
        const char* name;
        void (*arrange)(CFakeAdapterState&);
        HRESULT expected;
        std::size_t calls;
    };
    // The call count shows how far the setter got: without the class definition it never reaches
    // the method (0), while a refused method has been called and is recorded (1).
    const Case cases[] = {
        {"class definition", [](CFakeAdapterState& s) { s.m_hrGetObject = kWbemInvalidClass; },
         kWbemInvalidClass, 0},
        {"method refused",
         [](CFakeAdapterState& s) { s.m_MethodResults["SetDNSServerSearchOrder"] = kWbemFailed; },
         kWbemFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeAdapterEnvironment env;
        env.State().AddAdapter({"card", "{A}", "00:00:00:00:00:01", {}, {}, {}, true});
        c.arrange(env.State());
        CInitWMI wmi;
        CNetAdpCfgObjWMI adapter;
        ASSERT_EQ(wmi.Connect(), kOk);
        ASSERT_EQ(wmi.ExecAdapterQuery(0x30), kOk);
        ASSERT_EQ(wmi.Next(adapter, kWbemInfinite, 1), kOk);
        const std::string dns = "8.8.8.8";
        EXPECT_EQ(adapter.SetDNSServerSearchOrder(&dns, 1), c.expected);
        EXPECT_EQ(env.State().Calls().size(), c.calls);
    }
}

// The order matters: the fixed DNS servers are dropped first, by sending a null list, and only
// then is DHCP enabled, with no parameters at all.
TEST_F(AccessLayerTest, ResetToDhcpEmptiesDnsThenEnablesDhcp) {
    AddCard();
    CInitWMI wmi;
    CNetAdpCfgObjWMI adapter;
    FirstAdapter(wmi, adapter);
    EXPECT_EQ(adapter.ResetToDHCP(), kOk);
    auto calls = State().Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "SetDNSServerSearchOrder");
    EXPECT_EQ(calls[0].parameters["DNSServerSearchOrder"], WbemValue(std::monostate{}));
    EXPECT_EQ(calls[1].method, "EnableDHCP");
    EXPECT_TRUE(calls[1].parameters.empty());
}

// The first part refuses the DNS step and expects a single call, so EnableDHCP was not tried. The
// second lets DNS pass and refuses EnableDHCP, whose status must come back after two calls.
TEST_F(AccessLayerTest, ResetToDhcpStopsWhenDnsStepFailsAndReportsEnableDhcpStatus) {
    {
        AddCard();
        State().m_MethodResults["SetDNSServerSearchOrder"] = kWbemAccessDenied;
        CInitWMI wmi;
        CNetAdpCfgObjWMI adapter;
        FirstAdapter(wmi, adapter);
        EXPECT_EQ(adapter.ResetToDHCP(), kWbemAccessDenied);
        EXPECT_EQ(State().Calls().size(), 1u);
    }
    State().ClearCalls();
    // Assigning the whole map also drops the DNS refusal of the first part. The card added there
    // is still in the state, so none is added again.
    State().m_MethodResults = {{"EnableDHCP", kWbemNotSupported}};
    CInitWMI wmi;
    CNetAdpCfgObjWMI adapter;
    FirstAdapter(wmi, adapter);
    EXPECT_EQ(adapter.ResetToDHCP(), kWbemNotSupported);
    EXPECT_EQ(State().Calls().size(), 2u);
}

// PrepareMethod yields the parameter definition of a method, and an instance spawned from it
// accepts only the names declared there. A misspelt parameter therefore fails at Put, and an
// unknown method already at PrepareMethod.
TEST_F(AccessLayerTest, MethodInstanceTakesOnlyDeclaredParameters) {
    AddCard();
    CInitWMI wmi;
    CNetAdpCfgObjWMI adapter;
    FirstAdapter(wmi, adapter);
    CObjectBaseWMI definition;
    ASSERT_EQ(adapter.PrepareMethod(definition, "EnableStatic"), kOk);
    std::shared_ptr<IWbemObject> instance;
    ASSERT_EQ(definition.Object()->SpawnInstance(instance), kOk);
    EXPECT_EQ(instance->Put("IPAddress", std::vector<std::string>{"1.2.3.4"}), kOk);
    EXPECT_EQ(instance->Put("NoSuchParameter", std::string("x")), kWbemNotFound);
    CObjectBaseWMI unknown;
    EXPECT_EQ(adapter.PrepareMethod(unknown, "Reboot"), kWbemNotFound);
}

TEST(AdapterObjectPath, RoundTripsAndRejectsOtherPaths) {
    // Starts at a value no valid path can give, so the 17 below must come from the parse.
    std::int32_t index = -1;
    EXPECT_TRUE(ParseAdapterObjectPath(AdapterObjectPath(17), index));
    EXPECT_EQ(index, 17);
    // In turn: no text at all, no digits after the equals sign, a negative index, characters after
    // the number, and another class name.
    for (const char* bad : {"", "Win32_NetworkAdapterConfiguration.Index=",
                            "Win32_NetworkAdapterConfiguration.Index=-1",
                            "Win32_NetworkAdapterConfiguration.Index=3x", "Win32_Other.Index=3"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseAdapterObjectPath(bad, index));
    }
}

}  // namespace
