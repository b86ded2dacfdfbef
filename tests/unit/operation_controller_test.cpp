// Property: the operation view's controller gives each view message 201..209 its reaction and its
// result, runs the connect-address change off the calling thread and hands its result to every
// client that waited for it, probes the bound tester with the default-address probe paused, and
// builds the binding line, the monitor state and the card details from the engine and the link.
// No widget, no card and no real adapter: the view's widget work is recorded and the adapter
// layer is the fake one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "engine/CEngine.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "platform/PrivateProfile.h"
#include "platform/SharedMemory.h"
#include "tester/CZentrimaxLink.h"
#include "tester/ITesterAccess.h"
#include "ui/COperationController.h"
#include "wire/ViewMessages.h"

namespace {

using Calls = std::vector<std::string>;

// The view's widget work recorded; work for the UI thread waits until the test runs it.
class CFakeActions : public IOperationViewActions {
public:
    // The recorded names are compared whole with a row's viewCalls. The list has no lock, so these
    // methods belong on the test's own thread; only QueueOnUiThread is built to be called from
    // another one.
    void ShowTesterList() override { calls.push_back("ShowTesterList"); }
    void ShowCardList() override { calls.push_back("ShowCardList"); }
    void ShowTesterInfo() override { calls.push_back("ShowTesterInfo"); }
    void RefreshDeviceList() override { calls.push_back("RefreshDeviceList"); }
    void ShowPendingMessage() override { calls.push_back("ShowPendingMessage"); }
    void QueueOnUiThread(std::function<void()> work) override {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Queued.push_back(std::move(work));
        }
        // Notified after the lock is released, so the woken waiter does not run straight into a
        // mutex that is still held.
        m_Queue.notify_all();
    }
    // Runs what was queued, waiting up to 5 s for at least one piece of work.
    bool RunQueued() {
        std::vector<std::function<void()>> work;
        {
            std::unique_lock<std::mutex> lock(m_Lock);
            // The predicate lets work queued before this call count at once and ignores spurious
            // wake-ups. After 5 s without work the result is false, so an answer that never comes
            // fails the test instead of hanging it.
            if (!m_Queue.wait_for(lock, std::chrono::seconds(5),
                                  [this] { return !m_Queued.empty(); }))
                return false;
            // Takes the whole batch and leaves the queue empty. The work then runs without the
            // lock, so a piece that queues more work does not deadlock; what it adds waits for the
            // next RunQueued.
            work.swap(m_Queued);
        }
        for (auto& w : work)
            w();
        return true;
    }

    Calls calls;

private:
    std::mutex m_Lock;
    std::condition_variable m_Queue;
    std::vector<std::function<void()>> m_Queued;
};

// Stands in for the tester connection: it answers with the result the test chose and notes the
// address asked for.
class CFakeTesters : public ITesterAccess {
public:
    explicit CFakeTesters(CEngine& engine) : m_Engine(engine) {}
    int TryConnect(const std::string& ip) override {
        ips.push_back(ip);
        // Sampled inside the call because the pause is over again by the time TestConnect returns.
        // The starting value -1 tells "never tried" apart from 0, paused, and 1, enabled.
        probeEnabledDuringTry = m_Engine.IsProbeEnabled() ? 1 : 0;
        return result;
    }
    int result = 0;
    int probeEnabledDuringTry = -1;
    std::vector<std::string> ips;

private:
    CEngine& m_Engine;
};

// Serves as both the link's host and its operator notice, which is why the fixture passes the same
// object twice. Its fixed answers claim no view and no wish for a refresh.
class CQuietHost : public ILinkHost, public IOperatorNotice {
public:
    bool HasOperationView() override { return false; }
    void PostViewMessage(unsigned) override {}
    bool DeviceListRefreshWanted() override { return false; }
    int CheckBoundTesterSubnet() override { return 0; }
    int ComSub() override { return 0; }
    void Tell(const std::string&) override {}
};

// The controller with its reactions watched: with pass-through off they only record their call
// (209 then answers 55).
class CWatchedController : public COperationController {
public:
    using COperationController::COperationController;
    // The wait has to happen here and not only in the base: the worker calls the
    // ApplyConnectAddress override and addressChange, and both are gone once this destructor has
    // finished.
    ~CWatchedController() override { WaitForAddressWorker(); }

    int CheckBoundTesterSubnet() override {
        calls.push_back("CheckBoundTesterSubnet");
        // 42 differs from the 0 of an unknown message, so a row expecting it proves that the
        // reaction's own return value becomes the answer.
        return bPassThrough ? COperationController::CheckBoundTesterSubnet() : 42;
    }
    void MarkBoundTesterInUse(int state) override {
        calls.push_back("MarkBoundTesterInUse(" + std::to_string(state) + ")");
        if (bPassThrough)
            COperationController::MarkBoundTesterInUse(state);
    }
    void SendSearchQuery() override {
        calls.push_back("SendSearchQuery");
        if (bPassThrough)
            COperationController::SendSearchQuery();
    }
    void SetConnectAddress(CDone done) override {
        calls.push_back("SetConnectAddress");
        // The callback may be empty, as when the button asks and nobody waits, so it is tested
        // before the call. In recording mode it is answered on the spot, without the worker or the
        // queue.
        if (bPassThrough)
            COperationController::SetConnectAddress(std::move(done));
        else if (done)
            done(55);
    }

    bool bPassThrough = false;
    Calls calls;
    // Set it before the first address request: the worker thread reads it without a lock.
    std::function<int()> addressChange;  // replaces the PC's address change when set

protected:
    // Runs on the worker thread, so unlike the other overrides it adds nothing to calls, which has
    // no lock.
    int ApplyConnectAddress() override {
        return addressChange ? addressChange() : COperationController::ApplyConnectAddress();
    }
};

class OperationController : public testing::Test {
protected:
    void SetUp() override {
        // The fixture's members, m_AppHome among them, are built before SetUp runs, so the
        // temporary home is already in place when the configuration file is made.
        EnsureConfigFile();
        // The engine and the fixture share this fake, so a test can add adapters to it and
        // afterwards read the operations it recorded.
        m_Engine.m_AdapterInventory.SetAdapterConfig(m_pAdapters);
    }
    void TearDown() override { platform::CSharedMemory::Unlink(m_strLinkName); }

    // Answer of a message; 209 is answered once the queued work ran.
    std::intptr_t Answer(unsigned msg) {
        // -99 is a result no test expects, so it shows up as a mismatch if the callback never ran.
        std::intptr_t result = -99;
        bool answered = false;
        m_Controller.OnViewMessage(msg, [&](std::intptr_t r) {
            result = r;
            answered = true;
        });
        // A message answered inside OnViewMessage skips this loop. For 209 each turn runs one
        // batch of queued work, and the loop ends at the answer or once RunQueued has waited its 5
        // s in vain.
        while (!answered && m_Actions.RunQueued()) {
        }
        EXPECT_TRUE(answered) << msg;
        return result;
    }
    void AddTester(const std::string& ip, const std::string& mac) {
        CRelayDevice tester;
        tester.m_strIP = ip;
        tester.m_strMac = mac;
        tester.m_bAlive = 1;
        m_Engine.Tables().AddTester(tester);
    }
    std::vector<int> Statuses() {
        std::vector<int> statuses;
        for (const CRelayDevice& d : m_Engine.Tables().CopyTesterTable())
            statuses.push_back(d.m_nStatus);
        return statuses;
    }
    // The default MAC ends in decimal 10, which is the 0a of the fake adapter 02:00:00:00:00:0a in
    // the connect-address test.
    void SetCard(const char* description, std::array<std::uint8_t, 4> ip,
                 std::array<std::uint8_t, 6> mac = {2, 0, 0, 0, 0, 10}) {
        // The inventory's lock is held for writes to the engine's current adapter too, not just
        // for the inventory's own cards.
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        CopyCardText(m_Engine.m_CurrentAdapter.description, description);
        std::copy(ip.begin(), ip.end(), m_Engine.m_CurrentAdapter.addresses[0]);
        std::copy(mac.begin(), mac.end(), m_Engine.m_CurrentAdapter.mac);
    }

    // The order of these members matters. Each is built after what it refers to, and destruction
    // runs backwards: the controller goes first and waits for its worker while the actions, engine
    // and link still exist.
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    std::string m_strLinkName = testsupport::UniqueName("/tolvar-controller-test");
    CQuietHost m_Host;
    CZentrimaxLink m_Link{m_Host, m_Host, m_strLinkName};
    CEngine m_Engine;
    CFakeTesters m_Testers{m_Engine};
    CFakeActions m_Actions;
    CWatchedController m_Controller{m_Actions, m_Engine, m_Testers, m_Link};
};

struct MessageRow {
    const char* name;
    unsigned msg;
    Calls viewCalls;
    Calls controllerCalls;
    std::intptr_t result;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const MessageRow& row, std::ostream* os) {
    *os << row.name;
}

class OperationControllerMessages : public OperationController,
                                    public testing::WithParamInterface<MessageRow> {};

// Pass-through stays off here, so only the dispatch is tested. Both lists are compared whole, so
// an extra, missing or reordered call fails as well.
TEST_P(OperationControllerMessages, EachMessageRunsItsReactionWithItsResult) {
    const MessageRow& row = GetParam();
    EXPECT_EQ(Answer(row.msg), row.result);
    EXPECT_EQ(m_Actions.calls, row.viewCalls);
    EXPECT_EQ(m_Controller.calls, row.controllerCalls);
}

// The 42 and 55 come from CWatchedController's recording mode. The row for 207 fixes an order: the
// search query goes out before the tester is marked. The last row is 209 + 1 = 210, just past the
// known messages, and must answer 0 without any call.
INSTANTIATE_TEST_SUITE_P(
    Rows, OperationControllerMessages,
    testing::Values(
        MessageRow{"ShowTesterList201", WM_SHOW_DEVICE_LIST, {"ShowTesterList"}, {}, 0},
        MessageRow{"ShowCardList202", WM_SHOW_CARD_LIST, {"ShowCardList"}, {}, 0},
        MessageRow{"ShowTesterInfo203", WM_SHOW_TESTER_INFO, {"ShowTesterInfo"}, {}, 0},
        MessageRow{"RefreshList204", WM_REFRESH_DEVICE_LIST, {"RefreshDeviceList"}, {}, 0},
        MessageRow{"PendingMessage205", WM_SHOW_PENDING_MESSAGE, {"ShowPendingMessage"}, {}, 0},
        MessageRow{"CheckSubnet206", WM_CHECK_TESTER_SUBNET, {}, {"CheckBoundTesterSubnet"}, 42},
        MessageRow{
            "InUse207", WM_TESTER_IN_USE, {}, {"SendSearchQuery", "MarkBoundTesterInUse(1)"}, 1},
        MessageRow{"Idle208", WM_TESTER_IDLE, {}, {"MarkBoundTesterInUse(0)"}, 1},
        MessageRow{"ConnectAddress209", WM_SET_CONNECT_ADDRESS, {}, {"SetConnectAddress"}, 55},
        MessageRow{"UnknownMessage", WM_SET_CONNECT_ADDRESS + 1, {}, {}, 0}),
    [](const testing::TestParamInfo<MessageRow>& info) { return std::string(info.param.name); });

TEST_F(OperationController, SubnetCheckAnswersAsTheBindingStands) {
    m_Controller.bPassThrough = true;
    SetCard("eth0", {192, 168, 1, 10});
    m_Engine.SetBoundTesterSilent(true);
    EXPECT_EQ(Answer(WM_CHECK_TESTER_SUBNET), 0);  // silent bound tester: nothing to do
    m_Engine.SetBoundTesterSilent(false);
    EXPECT_EQ(Answer(WM_CHECK_TESTER_SUBNET), -1);  // no device list to repair through
}

TEST_F(OperationController, InUseAndIdleMarkOnlyTheBoundTester) {
    m_Controller.bPassThrough = true;
    AddTester("192.168.1.101", "02:00:00:00:01:01");
    AddTester("192.168.1.102", "02:00:00:00:01:02");
    // This is 02:00:00:00:01:02, the second tester added, so the expected statuses read {0, 1} in
    // the order of adding.
    m_Engine.Tables().SetBoundMac({2, 0, 0, 0, 1, 2});
    EXPECT_EQ(Answer(WM_TESTER_IN_USE), 1);
    EXPECT_EQ(Statuses(), (std::vector<int>{0, 1}));
    EXPECT_EQ(Answer(WM_TESTER_IDLE), 1);
    EXPECT_EQ(Statuses(), (std::vector<int>{0, 0}));
}

TEST_F(OperationController, ConnectAddressGivesTheCardTheFixedAddress) {
    m_Controller.bPassThrough = true;
    SetCard("eth0", {10, 0, 0, 5});
    // The fake adapter agrees with SetCard in its second field, "eth0", and in its MAC, while its
    // first field differs from the card's description.
    m_pAdapters->AddAdapter(CFakeAdapter{
        "eth0 (veth)", "eth0", "02:00:00:00:00:0a", {"10.0.0.5"}, {"255.0.0.0"}, {}, false});
    EXPECT_EQ(Answer(WM_SET_CONNECT_ADDRESS), 1);
    const auto calls = m_pAdapters->Calls();
    // An ASSERT, because the lines below index the list. They also fix the order: address first,
    // then gateway, then DNS.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].strOperation, "SetStaticAddresses");
    EXPECT_EQ(calls[0].values, std::vector<std::string>{"192.168.1.121/255.255.255.0"});
    EXPECT_EQ(calls[1].strOperation, "SetGateways");
    EXPECT_EQ(calls[1].values, std::vector<std::string>{"192.168.1.1/1"});
    EXPECT_EQ(calls[2].strOperation, "SetDnsServers");
}

TEST_F(OperationController, ConnectAddressWithoutTheCardFails) {
    m_Controller.bPassThrough = true;
    SetCard("eth0", {10, 0, 0, 5});
    EXPECT_EQ(Answer(WM_SET_CONNECT_ADDRESS), -1);
    // The fake holds no adapter here, and the failure must come before any change operation is
    // attempted.
    EXPECT_TRUE(m_pAdapters->Calls().empty());
}

// A request while a change runs joins it: every waiter gets that change's result, on the UI
// thread's turn, and the change itself runs once and off the calling thread.
TEST_F(OperationController, ConnectAddressRequestsDuringAChangeShareItsResult) {
    m_Controller.bPassThrough = true;
    std::mutex lock;
    std::condition_variable cond;
    bool released = false;
    std::atomic<int> entered{0};
    std::atomic<bool> onCallingThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    // Holds the change open until the test releases it, so the later requests surely arrive while
    // it is running. The 5 s limit keeps a failed test from hanging, and 7 is returned either way.
    m_Controller.addressChange = [&] {
        onCallingThread = std::this_thread::get_id() == caller;
        ++entered;
        std::unique_lock<std::mutex> hold(lock);
        cond.wait_for(hold, std::chrono::seconds(5), [&] { return released; });
        return 7;
    };
    std::vector<std::intptr_t> results;
    m_Controller.OnViewMessage(WM_SET_CONNECT_ADDRESS,
                               [&](std::intptr_t r) { results.push_back(r); });
    m_Controller.SetConnectAddress([&](std::intptr_t r) { results.push_back(r); });
    m_Controller.SetConnectAddress({});  // the button: nobody waits
    // Still empty because answers only travel through the queue, which has not been run yet. That
    // also keeps results on the test's thread, so it needs no lock.
    EXPECT_TRUE(results.empty());
    {
        // The flag changes under the mutex so that the worker cannot check it, miss the
        // notification and then sleep through its full wait.
        std::lock_guard<std::mutex> hold(lock);
        released = true;
    }
    cond.notify_all();
    ASSERT_TRUE(m_Actions.RunQueued());
    // Three requests but two answers, since the third passed no callback. One RunQueued must
    // deliver both.
    EXPECT_EQ(results, (std::vector<std::intptr_t>{7, 7}));
    EXPECT_EQ(entered.load(), 1);
    EXPECT_FALSE(onCallingThread.load());
    // A later request makes a change of its own.
    m_Controller.SetConnectAddress([&](std::intptr_t r) { results.push_back(r); });
    // released is still true, so this second change returns without waiting; entered goes from 1
    // to 2 and results from 2 to 3.
    ASSERT_TRUE(m_Actions.RunQueued());
    EXPECT_EQ(results.size(), 3u);
    EXPECT_EQ(entered.load(), 2);
}

TEST_F(OperationController, TestConnectProbesTheBoundAddressWithTheProbePaused) {
    m_Engine.Tables().SetBoundTester({{}, {192, 168, 1, 133}});
    struct Case {
        int result;
        const char* box;
    };
    // Results 1 and 2 both count as connected and only 0 gives the failure text. The controller is
    // reused, so each round checks the newest address in ips.
    for (const Case& c : {Case{1, "联机成功！"}, Case{2, "联机成功！"}, Case{0, "联机失败！"}}) {
        SCOPED_TRACE(c.result);
        m_Testers.result = c.result;
        EXPECT_EQ(m_Controller.TestConnect(), c.box);
        EXPECT_EQ(m_Testers.ips.back(), "192.168.1.133");
        EXPECT_EQ(m_Testers.probeEnabledDuringTry, 0);
        // The probe must be running again after every round, the failed one included.
        EXPECT_TRUE(m_Engine.IsProbeEnabled());
    }
}

TEST_F(OperationController, BindingLineShowsTheRecordAndTheLinkBytes) {
    ASSERT_TRUE(m_Link.OpenLinkArea());
    m_Engine.RunState().SetConnectIP("192.168.1.101");
    // Laid out as 4 bytes of address, 4 of mask, 4 of gateway, 6 of MAC and a final 0, the order
    // in which the line below shows them.
    m_Engine.Tables().SetPublishedRecord(
        {192, 168, 1, 101, 255, 255, 255, 0, 192, 168, 1, 1, 2, 0, 0, 0, 1, 1, 0});
    m_Engine.Tables().SetBoundMac({2, 0, 0, 0, 1, 1});
    // The link area must be open before this update. The bytes appear in decimal, so 0x10 is
    // expected as WordZentrimax:16.
    ASSERT_TRUE(m_Link.UpdateLinkArea([](linkarea::LinkBytes& b) {
        b[linkarea::kOffWordZentrimax] = 0x10;
        b[linkarea::kOffWordCenter] = 1;
        b[linkarea::kOffZMStart] = 8;
        b[linkarea::kOffZMStop] = 0;
    }));
    EXPECT_EQ(m_Controller.BindingInformationLine(),
              "绑定设备IP：192.168.1.101,MASK：255.255.255.0,GATE：192.168.1.1,"
              "MAC：02:00:00:00:01:01,ConnectIP：192.168.1.101,WordZentrimax:16,"
              "WordCenter:1,ZMStart:8,ZMStop:0");
}

TEST_F(OperationController, MonitorStateAnswersTheFixedQuestionsWithNo) {
    SetCard("eth0 card", {192, 168, 1, 10});
    // Bound is set to 1, yet the question whether the bound tester is in the network is still
    // expected to say no; only the "ever bound" line turns to yes.
    m_Engine.m_bBound.store(1);
    m_Engine.m_bKivaRunning.store(0);
    const std::string text = m_Controller.MonitorStateText();
    EXPECT_NE(text.find("通讯网卡IP：192.168.1.10;"), std::string::npos) << text;
    EXPECT_NE(text.find("是否有等待分配地址的设备：否;"), std::string::npos);
    EXPECT_NE(text.find("是否已绑定过设备：是;"), std::string::npos);
    EXPECT_NE(text.find("已绑定设备是否在网内：否;"), std::string::npos);
    EXPECT_NE(text.find("Zentrimax程序是否在运行：否;"), std::string::npos);
    EXPECT_NE(text.find("当前网卡名称：eth0 card;"), std::string::npos);
}

// The choice of a card holds for the run even when the configuration file refuses to keep it,
// and the refusal ends neither the button nor the card box.
TEST_F(OperationController, ACardChoiceTheFileRefusesStillHolds) {
    m_pAdapters->AddAdapter({"first card",
                             "eth0",
                             "52:54:00:00:00:01",
                             {"192.168.1.10"},
                             {"255.255.255.0"},
                             {},
                             false});
    m_pAdapters->AddAdapter(
        {"second card", "eth1", "52:54:00:00:00:02", {"10.0.0.5"}, {"255.0.0.0"}, {}, false});
    m_Controller.SelectFirstCard();
    EXPECT_STREQ(m_Engine.CurrentAdapterCopy().description, "first card");
    EXPECT_EQ(CIniFile(GetConfigFilePath()).ReadString("NETCARD", "NetCardName", ""), "first card");

    // Grown beyond the size the program rewrites: every write to it is refused.
    {
        // Appending the limit plus one byte exceeds it whatever the file already held. The block
        // closes the stream, so the bytes are on file before the next choice tries to write.
        std::ofstream big(GetConfigFilePath(), std::ios::binary | std::ios::app);
        big << std::string(platform::kMaxProfileFileBytes + 1, ';');
    }
    EXPECT_NO_THROW(m_Controller.SelectCard(1));
    // The index counts from 0, so 1 is the second adapter added.
    EXPECT_EQ(m_Engine.m_nSelectedAdapter.load(), 1);
    EXPECT_STREQ(m_Engine.CurrentAdapterCopy().description, "second card");
    EXPECT_NO_THROW(m_Controller.SelectFirstCard());
    EXPECT_STREQ(m_Engine.CurrentAdapterCopy().description, "first card");
}

TEST_F(OperationController, CardDetailsShowTheInventory) {
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        m_Engine.m_AdapterInventory.m_nCount = 1;
        CopyCardText(m_Engine.m_AdapterInventory.m_Cards[0].description, "eth0 card");
    }
    // rfind with position 0 can only match at the very start, so this is a "starts with" test. The
    // text numbers cards from 1: m_Cards[0] appears as 网卡1.
    EXPECT_EQ(m_Controller.CardDetailsText().rfind("网卡1(启用)：\r\n", 0), 0u);
}

}  // namespace
