// Capture on Windows: wpcap.dll loaded at run time (under Wine its own, which drives the host's
// libpcap), the clear refusal when it is missing, and a stop or a send that breaks a read blocked
// in the driver. Only the loopback device is ever opened, and only loopback is sent on: under Wine
// wpcap.dll drives the host's real cards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "capture/pcap/CPcapCaptureSource.h"
#include "capture/pcap/PcapApi.h"
#include "capture/pcap/win32/PcapExports.h"
#include "platform/AppDirectory.h"
#include "platform/Signals.h"
#include "platform/WakeUp.h"
#include "platform/win32/PcapLibrary.h"
#include "platform/win32/TerminationEvent.h"

namespace {

using namespace std::chrono_literals;

// A frame of a local experimental EtherType, which nothing else on the host sends.
constexpr char kFilter[] = "ether proto 0x88b5";
std::vector<std::uint8_t> LoopbackFrame() {
    std::vector<std::uint8_t> frame(60, 0);
    frame[12] = 0x88;
    frame[13] = 0xb5;
    std::memcpy(frame.data() + 14, "tolvar-loopback", 15);
    return frame;
}

bool MentionsNpcap(const std::string& text) {
    return text.find("Npcap") != std::string::npos &&
           text.find("https://npcap.com") != std::string::npos;
}

// ---- wpcap.dll ----

TEST(PcapLibrary, LoadsWpcapWithEveryCallTheSourceMakes) {
    std::string error;
    HMODULE module = platform::PcapLibrary(error);
    ASSERT_NE(module, nullptr) << error;
    CPcapApi api;
    EXPECT_TRUE(FindPcapExports(module, api, error)) << error;
    EXPECT_NE(PcapApi(error), nullptr) << error;
    EXPECT_TRUE(platform::HasCaptureRight());
}

TEST(PcapLibrary, AMissingDllIsRefusedWithWhereToGetNpcap) {
    std::string error;
    EXPECT_EQ(
        platform::LoadPcapLibraryFrom(
            {L"C:\\tolvar-no-such-folder\\Npcap\\wpcap.dll", L"tolvar-no-such-wpcap.dll"}, error),
        nullptr);
    EXPECT_TRUE(MentionsNpcap(error)) << error;
}

TEST(PcapLibrary, ADllWithoutThePcapCallsIsRefusedByName) {
    std::string error;
    CPcapApi api;
    EXPECT_FALSE(FindPcapExports(GetModuleHandleW(L"kernel32.dll"), api, error));
    EXPECT_NE(error.find("pcap_findalldevs"), std::string::npos) << error;
    EXPECT_TRUE(MentionsNpcap(error)) << error;
}

// ---- the capture source on wpcap.dll ----

TEST(PcapCaptureSource, ListsTheDevicesByTheirNpfNames) {
    CPcapCaptureSource source;
    std::vector<CCaptureDevice> devices;
    ASSERT_TRUE(source.ListDevices(devices)) << source.LastError();
    ASSERT_FALSE(devices.empty());
    for (const CCaptureDevice& device : devices)
        EXPECT_EQ(device.strName.rfind("\\Device\\NPF_", 0), 0u) << device.strName;
}

// Run once more by CTest with Wine kept from loading wpcap.dll (TOLVAR_TEST_NO_WPCAP set): the
// state of a PC without Npcap. Skipped where wpcap.dll loads and that run was not asked for.
TEST(PcapWithoutNpcap, ListAndOpenFailWithWhereToGetNpcap) {
    if (!std::getenv("TOLVAR_TEST_NO_WPCAP")) {
        if (platform::HasCaptureRight())
            GTEST_SKIP() << "wpcap.dll loads here; CTest's unit.PcapWithoutNpcap runs this";
    }
    EXPECT_FALSE(platform::HasCaptureRight());
    // What the operator reads then names the missing driver and where to get it.
    EXPECT_TRUE(MentionsNpcap(platform::CaptureRightRemedy(platform::GetExecutablePath())));
    CPcapCaptureSource source;
    std::vector<CCaptureDevice> devices;
    EXPECT_FALSE(source.ListDevices(devices));
    EXPECT_TRUE(MentionsNpcap(source.LastError())) << source.LastError();
    EXPECT_EQ(source.Open("\\Device\\NPF_Loopback"), ICaptureSource::kOpenFailed);
    EXPECT_TRUE(MentionsNpcap(source.LastError())) << source.LastError();
    EXPECT_FALSE(source.IsOpen());
    EXPECT_EQ(source.StartReading(), nullptr);
    EXPECT_FALSE(source.Inject(LoopbackFrame()));
}

// The loopback device's name: Wine describes each device by its Linux interface name.
std::string LoopbackDeviceName() {
    std::string error;
    const CPcapApi* api = PcapApi(error);
    if (!api)
        return {};
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* all = nullptr;
    if (api->findalldevs(&all, errbuf) != 0)
        return {};
    std::string name;
    for (pcap_if_t* d = all; d && name.empty(); d = d->next)
        if (d->description && std::strcmp(d->description, "lo") == 0)
            name = d->name;
    api->freealldevs(all);
    return name;
}

// A reader of the loopback device on its own thread, reading until it is woken or sees the
// loopback frame. Kept alive past a failed test whose read never returned.
struct CLoopbackRead {
    CPcapCaptureSource source;
    platform::CWakeUp wake;
    std::unique_ptr<ICaptureReader> reader;
    std::promise<ICaptureReader::ReadResult> done;
    std::atomic<bool> bReading{false};

    void Start() {
        std::thread([this] {
            ICaptureReader::ReadResult r;
            for (;;) {
                CCapturedFrame frame;
                bReading.store(true);
                r = reader->Read(wake, frame);
                if (r == ICaptureReader::ReadResult::Woken ||
                    r == ICaptureReader::ReadResult::Ended)
                    break;
                if (r == ICaptureReader::ReadResult::Frame && frame.data.size() >= 29 &&
                    std::memcmp(frame.data.data() + 14, "tolvar-loopback", 15) == 0)
                    break;
            }
            done.set_value(r);
        }).detach();
    }
};

class PcapLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string name = LoopbackDeviceName();
        if (name.empty())
            GTEST_SKIP() << "wpcap.dll lists no loopback device here";
        m_pRead = new CLoopbackRead;
        ASSERT_EQ(m_pRead->source.Open(name), ICaptureSource::kOk) << m_pRead->source.LastError();
        ASSERT_EQ(m_pRead->source.SetFilter(kFilter, {255, 0, 0, 0}), ICaptureSource::kOk)
            << m_pRead->source.LastError();
        m_pRead->reader = m_pRead->source.StartReading();
        ASSERT_NE(m_pRead->reader, nullptr);
        m_Result = m_pRead->done.get_future();
        m_pRead->Start();
        // The reader is inside the driver's read: nothing arrives on an idle link.
        while (!m_pRead->bReading.load())
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
    }
    void TearDown() override {
        if (!m_pRead)
            return;
        m_pRead->wake.Raise();
        m_pRead->source.InterruptRead();
        // A read that never returned keeps its objects: leaked rather than freed under it.
        if (m_Result.valid() && m_Result.wait_for(2s) == std::future_status::ready)
            delete m_pRead;
    }

    CLoopbackRead* m_pRead = nullptr;
    std::future<ICaptureReader::ReadResult> m_Result;
};

TEST_F(PcapLoopback, AStopBreaksABlockedReadPromptly) {
    EXPECT_EQ(m_Result.wait_for(0ms), std::future_status::timeout) << "the read did not wait";
    const auto start = std::chrono::steady_clock::now();
    m_pRead->wake.Raise();
    m_pRead->source.InterruptRead();
    ASSERT_EQ(m_Result.wait_for(1s), std::future_status::ready) << "the stop did not end the read";
    EXPECT_EQ(m_Result.get(), ICaptureReader::ReadResult::Woken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
}

TEST_F(PcapLoopback, ASendDuringABlockedReadGoesOutAndIsRead) {
    // On a thread of its own, so that a send stuck behind the read fails the test, bounded.
    auto sent = std::make_shared<std::promise<bool>>();
    std::future<bool> result = sent->get_future();
    std::thread([sent, pRead = m_pRead] {
        sent->set_value(pRead->source.Inject(LoopbackFrame()));
    }).detach();
    ASSERT_EQ(result.wait_for(200ms), std::future_status::ready) << "the send waited for the read";
    EXPECT_TRUE(result.get());
    ASSERT_EQ(m_Result.wait_for(1s), std::future_status::ready) << "the frame was not read";
    EXPECT_EQ(m_Result.get(), ICaptureReader::ReadResult::Frame);
}

// ---- termination ----

TEST(TerminationNotifier, IsOneEventThatTheConsoleHandlerSignalsAndDrainingResets) {
    const int notifier = platform::InstallTerminationNotifier();
    ASSERT_NE(notifier, -1);
    EXPECT_EQ(platform::InstallTerminationNotifier(), notifier);
    // Installed: only an installed handler can be removed (then it is put back).
    ASSERT_TRUE(SetConsoleCtrlHandler(platform::ConsoleControlHandler, FALSE));
    ASSERT_TRUE(SetConsoleCtrlHandler(platform::ConsoleControlHandler, TRUE));
    HANDLE event = platform::TerminationEvent(notifier);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Wine delivers no console control event to a test (GenerateConsoleCtrlEvent fails there), so
    // the handler is called as the system would.
    for (DWORD control : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
        EXPECT_TRUE(platform::ConsoleControlHandler(control));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0) << control;
        platform::DrainTerminationNotifier(notifier);
        EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << control;
    }
    // Another event is left to the next handler, and fires nothing.
    EXPECT_FALSE(platform::ConsoleControlHandler(0x7f));
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
