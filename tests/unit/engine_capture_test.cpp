// Property: the engine's capture thread, driven through a capture source without a card, hands
// every frame that arrives to the discovery (a reply makes a tester appear), sends its requests
// as byte-exact frames, ends a waiting read at once when stopped, and after any restart reads
// with one reader or says that the restart failed. StartCapture picks the device by the card's
// setting id and reports each refusal of the driver by its result code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "TestFrames.h"
#include "TestSupport.h"
#include "capture/CFakeCaptureSource.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "platform/WakeUp.h"
#include "wire/SearchFrames.h"

namespace {

using namespace testframes;
using Clock = std::chrono::steady_clock;
using Bytes4 = std::array<std::uint8_t, 4>;

const Mac kPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const Ip kPcIp{192, 168, 1, 5};
const Mac kTesterMac{0xA4, 0x5E, 0x60, 0x01, 0x02, 0x03};
const Ip kTesterIp{192, 168, 1, 20};

bool WaitUntil(const std::function<bool()>& pred, int ms = 3000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return pred();
}

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes ToGroup(const Mac& srcMac, const Ip& srcIp, const Bytes& payload) {
    return Ethernet(kGroupMac, srcMac, 0x0800, Ipv4(srcIp, kGroupIp, 17, Udp(5100, 3915, payload)));
}

// A frame from this card's MAC but an address the card does not list: its handling calls the
// engine's re-enumeration seam, where the test engine's hook sits.
Bytes OwnFrameFromUnlistedAddress() {
    return ToGroup(kPcMac, {192, 168, 1, 99}, Text("hello"));
}

CCaptureDevice Device(const std::string& name, const std::string& description,
                      std::vector<CCaptureAddress> addresses = {}) {
    return CCaptureDevice{name, description, std::move(addresses)};
}

// The engine with a hook in its capture thread (passes, throws, or holds the thread until
// released, at most 5 s) and no neighbour resolution on the machine's network.
class CCaptureEngine : public CEngine {
public:
    enum class Hook { Pass, Throw, Hold };
    explicit CCaptureEngine(std::shared_ptr<ICaptureSource> pSource)
        : CEngine(std::move(pSource)) {}

    std::atomic<Hook> m_Hook{Hook::Pass};
    std::atomic<int> m_nHookCalls{0};

    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_HoldLock);
            m_bReleased = true;
        }
        m_HoldCond.notify_all();
    }

protected:
    void OnUnlistedOwnAddress() override {
        m_nHookCalls.fetch_add(1);
        if (m_Hook.load() == Hook::Throw)
            throw std::runtime_error("test frame");
        if (m_Hook.load() == Hook::Hold) {
            std::unique_lock<std::mutex> lock(m_HoldLock);
            m_HoldCond.wait_for(lock, std::chrono::seconds(5), [this] { return m_bReleased; });
        }
    }
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}

private:
    std::mutex m_HoldLock;
    std::condition_variable m_HoldCond;
    bool m_bReleased = false;
};

class EngineCapture : public ::testing::Test {
public:
    void SetUp() override {
        EnsureConfigFile();  // the engine saves its default address list when it goes
        // eth01 before eth0: the setting id must match a whole name. Only eth0's second address
        // has a mask.
        m_pSource->SetDevices(
            {Device("lo", "lo (Virtual loopback)"), Device("wlan0", "wlan0 (Wireless iwlwifi)"),
             Device("eth01", "eth01 (e1000e)"),
             Device("eth0", "eth0 (virtio_net)",
                    {{{10, 0, 0, 5}, {}, false}, {{192, 168, 1, 5}, {255, 255, 0, 0}, true}})});
        NetCardInfo& card = m_Engine.m_CurrentAdapter;
        std::memcpy(card.mac, kPcMac.data(), 6);
        std::memcpy(card.addresses[0], kPcIp.data(), 4);
        m_Engine.m_SubnetPrefix = {192, 168, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ChooseCard("eth0");
    }
    void TearDown() override {
        m_Engine.Release();
        m_Engine.StopThreads(false);
    }

    // The card the engine has chosen, by its setting id ("" none).
    void ChooseCard(const std::string& id) {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        CopyCardText(m_Engine.m_CurrentAdapter.settingId, id);
    }
    // Frames taken by the capture thread once count more fed frames went through, within a
    // deadline (the count moves before each frame's handling).
    bool Handles(const Bytes& frame, int count) {
        const std::uint64_t before = m_Engine.FramesHandled();
        for (int i = 0; i < count; ++i)
            if (!m_pSource->Feed(frame))
                return false;
        return WaitUntil([&] { return m_Engine.FramesHandled() >= before + count; });
    }
    // Holds the capture thread in the hook of a frame it is handling.
    void HoldTheCaptureThread() {
        m_Engine.m_Hook.store(CCaptureEngine::Hook::Hold);
        const int calls = m_Engine.m_nHookCalls.load();
        ASSERT_TRUE(m_pSource->Feed(OwnFrameFromUnlistedAddress()));
        ASSERT_TRUE(WaitUntil([&] { return m_Engine.m_nHookCalls.load() > calls; }));
    }
    void ReleaseTheCaptureThread() {
        m_Engine.m_Hook.store(CCaptureEngine::Hook::Pass);
        m_Engine.Release();
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeCaptureSource> m_pSource = std::make_shared<CFakeCaptureSource>();
    CCaptureEngine m_Engine{m_pSource};
};

// ---- StartCapture: the device and the result codes ----

struct StartCase {
    const char* name;
    std::function<void(CFakeCaptureSource&, EngineCapture&)> setup;
    int index;
    int result;
    const char* opened;  // the device open afterwards ("" none)
    Bytes4 netmask;      // the filter's mask when opened
};

class StartCapture : public EngineCapture, public ::testing::WithParamInterface<StartCase> {
public:
    void UseRecordWithoutChosenCard(const std::string& id) {
        ChooseCard("");
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        m_Engine.m_AdapterInventory.m_nCount = 1;
        CopyCardText(m_Engine.m_AdapterInventory.m_Cards[0].settingId, id);
    }
};

TEST_P(StartCapture, OpensTheCardsDeviceOrReportsWhyNot) {
    const StartCase& c = GetParam();
    if (c.setup)
        c.setup(*m_pSource, *this);
    EXPECT_EQ(m_Engine.StartCapture(c.index), c.result);
    const bool opened = c.result == 1;
    EXPECT_EQ(m_Engine.IsCaptureOpen(), opened);
    EXPECT_EQ(m_Engine.IsCaptureThreadRunning(), opened);
    EXPECT_EQ(m_Engine.OpenDeviceName(), c.opened);
    if (opened) {
        EXPECT_EQ(m_pSource->Filter(), "net 224.0.0.252");
        EXPECT_EQ(m_pSource->FilterNetmask(), c.netmask);
        EXPECT_EQ(m_pSource->ReadersNow(), 1);
    }
}

using Src = CFakeCaptureSource;
using Fix = EngineCapture;
constexpr Bytes4 kDefaultMask{255, 255, 255, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, StartCapture,
    ::testing::Values(
        StartCase{"ChosenCardByItsWholeName", nullptr, 0, 1, "eth0", {255, 255, 0, 0}},
        StartCase{"ChosenCardWinsOverTheIndex", nullptr, 3, 1, "eth0", {255, 255, 0, 0}},
        StartCase{
            "RecordAtTheIndexWhileNoCardIsChosen",
            [](Src&, Fix& f) { static_cast<StartCapture&>(f).UseRecordWithoutChosenCard("eth01"); },
            0, 1, "eth01", kDefaultMask},
        StartCase{"FirstWiredDeviceWhenTheRecordIsNotListed",
                  [](Src&, Fix& f) {
                      static_cast<StartCapture&>(f).UseRecordWithoutChosenCard("nosuchcard");
                  },
                  0, 1, "eth01", kDefaultMask},
        StartCase{"ChosenCardByTheGuidInAWindowsDeviceName",
                  [](Src& s, Fix& f) {
                      s.SetDevices({Device("\\Device\\NPF_Loopback", "Adapter for loopback"),
                                    Device("\\Device\\NPF_{5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E813}",
                                           "Tolvex Gigabit Adapter")});
                      f.ChooseCard("{5d3f0e2a-81c4-4b7e-9a61-0c2b7d94e813}");
                  },
                  0, 1, "\\Device\\NPF_{5D3F0E2A-81C4-4B7E-9A61-0C2B7D94E813}", kDefaultMask},
        StartCase{"ChosenCardNotListedIsNeverSwapped",
                  [](Src&, Fix& f) { f.ChooseCard("eth9"); },
                  0,
                  -4,
                  "",
                  {}},
        StartCase{"IndexAboveNine", nullptr, 10, -1, "", {}},
        StartCase{"DeviceListRefused",
                  [](Src& s, Fix&) { s.SetListError("no permission"); },
                  0,
                  -2,
                  "",
                  {}},
        StartCase{"NoDevices", [](Src& s, Fix&) { s.SetDevices({}); }, 0, -3, "", {}},
        StartCase{"OpenRefused",
                  [](Src& s, Fix&) {
                      s.SetOpenResult("eth0", ICaptureSource::kOpenFailed, -8, "permission");
                  },
                  0,
                  -6,
                  "",
                  {}},
        StartCase{"NotEthernet",
                  [](Src& s, Fix&) { s.SetOpenResult("eth0", ICaptureSource::kNotEthernet); },
                  0,
                  -7,
                  "",
                  {}},
        StartCase{"FilterNotCompiled",
                  [](Src& s, Fix&) { s.SetFilterResult(ICaptureSource::kFilterNotCompiled); },
                  0,
                  -8,
                  "",
                  {}},
        StartCase{"FilterRefused",
                  [](Src& s, Fix&) { s.SetFilterResult(ICaptureSource::kFilterRefused); },
                  0,
                  -9,
                  "",
                  {}},
        StartCase{
            "NonBlockingRefused",
            [](Src& s, Fix&) { s.SetOpenResult("eth0", ICaptureSource::kNonBlockingRefused); },
            0,
            CEngine::kNonBlockingRefused,
            "",
            {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineCapture, StopWithNothingRunningReturnsAtOnce) {
    const auto start = Clock::now();
    EXPECT_EQ(m_Engine.StopThreads(true), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_NE(m_Engine.StopTimeText().find("结束线程用时"), std::string::npos);
}

// ---- frames in and out ----

TEST_F(EngineCapture, ASearchReplyFedInMakesATesterAppear) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    TesterReply reply;
    reply.claimedIp = {1, 2, 3, 4};  // the table takes the sender from the headers
    reply.serial = "SN4711";
    reply.name = "Bench 2";
    ASSERT_TRUE(m_pSource->Feed(ToGroup(kTesterMac, kTesterIp, reply.Build())));
    ASSERT_TRUE(WaitUntil([&] { return m_Engine.Tables().CopyTesterTable().size() == 1; }));
    const CRelayDevice tester = m_Engine.Tables().CopyTesterTable()[0];
    EXPECT_EQ(tester.m_strIP, "192.168.1.20");
    EXPECT_EQ(tester.m_strMac, "a4:5e:60:01:02:03");
    EXPECT_EQ(tester.m_strSN, "SN4711");
    EXPECT_EQ(tester.m_strName, "Bench 2");
    EXPECT_EQ(m_Engine.FramesHandled(), 1u);
}

TEST_F(EngineCapture, TheSearchRequestsGoOutAsTheirFrames) {
    m_Engine.Tables().SetBoundTester({{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {192, 168, 1, 133}});
    EXPECT_EQ(m_Engine.SendSearchRequest(search::SEARCH_QUERY), 0) << "nothing open yet";
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    ASSERT_EQ(m_Engine.SendSearchRequest(search::SEARCH_QUERY), 1);

    // The set-address request from the card's second subnet keeps the query's mode byte.
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        const Ip second{10, 0, 0, 5};
        std::memcpy(m_Engine.m_CurrentAdapter.addresses[0], second.data(), 4);
    }
    ASSERT_EQ(
        m_Engine.SendSetAddressRequest(kTesterMac, {10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}),
        1);

    // The frames a third-party packet library builds for these requests.
    const std::vector<Bytes> expected{
        FromHex("01005e0000fc02000000000108004500003cbb14400001111bf3c0a80105e00000fc0f4b13ec"
                "0028571d544f4c564152534541524348c0a8018500000000000000000011223344550001"),
        FromHex("01005e0000fc02000000000108004500003cbb1440000111d39b0a000005e00000fc0f4b13ec"
                "00281b26544f4c5641525345415243480a000002ff0000000a000001a45e600102030301")};
    EXPECT_EQ(m_pSource->Injected(), expected);

    m_pSource->SetInjectRefused(true);
    EXPECT_EQ(m_Engine.SendSearchRequest(search::SEARCH_QUERY), 0);
}

TEST_F(EngineCapture, AFrameWhoseHandlingThrowsIsDroppedAndTheCaptureGoesOn) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    m_Engine.m_Hook.store(CCaptureEngine::Hook::Throw);
    EXPECT_TRUE(Handles(OwnFrameFromUnlistedAddress(), 3));
    EXPECT_TRUE(WaitUntil([&] { return m_Engine.m_nHookCalls.load() == 3; }));
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    ASSERT_TRUE(m_pSource->Feed(ToGroup(kTesterMac, kTesterIp, TesterReply{}.Build())));
    EXPECT_TRUE(WaitUntil([&] { return m_Engine.Tables().CopyTesterTable().size() == 1; }));
}

// ---- stop and restart ----

// A read that waits on the wake-up (Linux), and one that blocks inside the driver (Windows), which
// only the source's break ends early.
class CaptureStop : public EngineCapture, public ::testing::WithParamInterface<bool> {};

TEST_P(CaptureStop, AStopEndsAReadThatWaitsAndKeepsTheDeviceOpen) {
    // Without the stop the read would go on waiting for seconds.
    m_pSource->SetReadBlocksInDriver(GetParam());
    m_pSource->SetReadWaitMs(4000);
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    ASSERT_TRUE(WaitUntil([&] { return m_pSource->ReadersWaiting() == 1; }));
    const auto start = Clock::now();
    EXPECT_EQ(m_Engine.StopThreads(false), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_FALSE(m_Engine.IsCaptureThreadRunning());
    EXPECT_EQ(m_pSource->ReadersNow(), 0);
    EXPECT_TRUE(m_Engine.IsCaptureOpen());
    // Nothing reads what arrives now.
    const std::uint64_t before = m_Engine.FramesHandled();
    ASSERT_TRUE(m_pSource->Feed(OwnFrameFromUnlistedAddress()));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(m_Engine.FramesHandled(), before);
}

INSTANTIATE_TEST_SUITE_P(ReadKinds, CaptureStop, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "BlocksInTheDriver" : "WaitsOnTheWakeUp");
});

TEST_F(EngineCapture, ARestartReplacesTheReaderAndClearsTheAddressStates) {
    m_pSource->SetReadWaitMs(4000);
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        m_Engine.m_AddrState[0][20] = 3;
        m_Engine.m_AddrState[3][200] = 1;
    }
    const auto start = Clock::now();
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_NE(m_Engine.StopTimeText().find("结束线程用时"), std::string::npos);
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        EXPECT_EQ(m_Engine.m_AddrState[0][20], 0);
        EXPECT_EQ(m_Engine.m_AddrState[3][200], 0);
    }
    EXPECT_EQ(m_pSource->OpenCount(), 2);
    EXPECT_EQ(m_pSource->ReadersNow(), 1);
    EXPECT_EQ(m_pSource->MostReadersAtOnce(), 1);
    // Each frame is read once, by the one reader.
    const std::uint64_t before = m_Engine.FramesHandled();
    ASSERT_TRUE(Handles(OwnFrameFromUnlistedAddress(), 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_Engine.FramesHandled(), before + 3);
}

TEST_F(EngineCapture, ARestartAfterTheReaderEndedOnItsOwnLeavesOneReader) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    m_pSource->TakeDeviceAway();
    ASSERT_TRUE(WaitUntil([&] { return !m_Engine.IsCaptureThreadRunning(); }));
    EXPECT_EQ(m_pSource->ReadersNow(), 0);

    // The next start, then a restart while its thread is busy with a frame for a moment: the
    // restart waits for the thread it stops, not for the end signal the first one left.
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    HoldTheCaptureThread();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ReleaseTheCaptureThread();
    });
    EXPECT_EQ(m_Engine.StartCapture(0), 1);
    release.join();
    EXPECT_EQ(m_pSource->MostReadersAtOnce(), 1);
    EXPECT_EQ(m_pSource->ReadersNow(), 1);
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());
    EXPECT_TRUE(Handles(OwnFrameFromUnlistedAddress(), 3));
}

TEST_F(EngineCapture, ARestartWhileTheReaderIsHeldSaysSoAndKeepsIt) {
    ASSERT_EQ(m_Engine.StartCapture(0), 1);
    HoldTheCaptureThread();

    // The thread misses its stop wait: the open device and its reader stay.
    EXPECT_EQ(m_Engine.StartCapture(0), CEngine::kCaptureThreadStuck);
    EXPECT_TRUE(m_Engine.IsCaptureOpen());
    EXPECT_EQ(m_pSource->OpenCount(), 1);
    ReleaseTheCaptureThread();
    EXPECT_TRUE(Handles(OwnFrameFromUnlistedAddress(), 3));
    EXPECT_TRUE(m_Engine.IsCaptureThreadRunning());

    // Once it is free, a restart replaces it.
    EXPECT_EQ(m_Engine.StartCapture(0), 1);
    EXPECT_EQ(m_pSource->OpenCount(), 2);
    EXPECT_EQ(m_pSource->MostReadersAtOnce(), 1);
    EXPECT_TRUE(Handles(OwnFrameFromUnlistedAddress(), 3));
}

// ---- the inventory's fallback from the capture devices ----

TEST_F(EngineCapture, TheInventoryFallbackTakesTheSourcesDevices) {
    m_pSource->SetDevices({Device("tvlo", "tvlo (Virtual loopback)"),
                           Device("tvcard0", "tvcard0 (e1000e)",
                                  {{{172, 16, 4, 9}, {255, 255, 252, 0}, true},
                                   {{10, 1, 1, 1}, {255, 0, 0, 0}, true}}),
                           Device("tvcard1", "tvcard1 (e1000e)")});
    m_Engine.FillInventoryFromDevices();
    ASSERT_EQ(m_Engine.m_AdapterInventory.GetCount(), 2);
    const NetCardInfo first = m_Engine.m_AdapterInventory.GetRecordCopy(0);
    EXPECT_STREQ(first.settingId, "tvcard0");
    EXPECT_EQ(Bytes(first.addresses[0], first.addresses[0] + 4), Bytes({172, 16, 4, 9}));
    EXPECT_EQ(Bytes(first.masks[0], first.masks[0] + 3), Bytes({255, 255, 252}));
    const NetCardInfo second = m_Engine.m_AdapterInventory.GetRecordCopy(1);
    EXPECT_STREQ(second.settingId, "tvcard1");
    EXPECT_EQ(Bytes(second.addresses[0], second.addresses[0] + 4), Bytes({0, 0, 0, 0}));

    m_pSource->SetListError("no permission");
    EXPECT_EQ(m_Engine.FillInventoryFromDevices(), "");
    EXPECT_EQ(m_Engine.m_AdapterInventory.GetCount(), 0);
}

// ---- the fake itself behaves as a driver handle does ----

TEST(FakeCaptureSource, AReaderKeepsReadingItsDeviceAfterTheSourceCloses) {
    CFakeCaptureSource source;
    source.SetDevices({Device("eth0", "eth0 (virtio_net)")});
    ASSERT_EQ(source.Open("eth0"), ICaptureSource::kOk);
    std::unique_ptr<ICaptureReader> reader = source.StartReading();
    ASSERT_TRUE(reader);
    ASSERT_TRUE(source.Feed(Bytes{1, 2, 3}, 77));
    source.Close();
    EXPECT_FALSE(source.IsOpen());
    EXPECT_FALSE(source.StartReading());
    EXPECT_FALSE(source.Inject(Bytes{1}));

    platform::CWakeUp wake;
    CCapturedFrame frame;
    ASSERT_EQ(reader->Read(wake, frame), ICaptureReader::ReadResult::Frame);
    EXPECT_EQ(Bytes(frame.data.begin(), frame.data.end()), Bytes({1, 2, 3}));
    EXPECT_EQ(frame.header.nCaptured, 3u);
    EXPECT_EQ(frame.header.nSeconds, 77);
    EXPECT_EQ(reader->Read(wake, frame), ICaptureReader::ReadResult::Idle);
}

TEST(FakeCaptureSource, AWaitingReadEndsWhenTheWakeUpIsRaisedOrTheDeviceGoes) {
    CFakeCaptureSource source;
    source.SetDevices({Device("eth0", "eth0 (virtio_net)")});
    source.SetReadWaitMs(-1);
    ASSERT_EQ(source.Open("eth0"), ICaptureSource::kOk);
    std::unique_ptr<ICaptureReader> reader = source.StartReading();
    platform::CWakeUp wake;
    std::thread raiser([&] {
        WaitUntil([&] { return source.ReadersWaiting() == 1; });
        wake.Raise();
    });
    CCapturedFrame frame;
    EXPECT_EQ(reader->Read(wake, frame), ICaptureReader::ReadResult::Woken);
    raiser.join();
    wake.Clear();

    std::thread taker([&] {
        WaitUntil([&] { return source.ReadersWaiting() == 1; });
        source.TakeDeviceAway();
    });
    EXPECT_EQ(reader->Read(wake, frame), ICaptureReader::ReadResult::Ended);
    taker.join();
}

}  // namespace
