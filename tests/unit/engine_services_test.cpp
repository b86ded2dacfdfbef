// Property: the engine's operations for the components beside it do what the operator and the
// test program rely on: a refused card open is told (with the reason and the remedy when the
// capture right is missing) and other outcomes stay quiet; the in-use mark hits only the bound
// tester's records; a fallback address becomes the connect address and the bound tester with the
// placeholder MAC; the subnet check answers as the binding stands and lets the device list offer
// to move the PC only after the operator chose the tester.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/CaptureRightText.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "platform/AppDirectory.h"
#include "tester/ITesterAccess.h"

namespace {

class CRecorder : public IOperatorNotice, public IViewBridge, public ITesterAccess {
public:
    void Tell(const std::string& text) override { told.push_back(text); }
    void PostViewMessage(unsigned, std::intptr_t, std::intptr_t) override {}
    void SetCardItems(const std::vector<std::string>&) override {}
    bool DeviceListExists() const override { return deviceList; }
    void OfferPcChange(const CPcChange&) override { ++offers; }
    bool WriteDeviceIP(const std::string& ip) override {
        published.push_back(ip);
        return true;
    }

    std::vector<std::string> told;
    std::vector<std::string> published;
    bool deviceList = false;
    int offers = 0;
};

// The card open's outcome and the capture right chosen by the test; nothing is opened.
class CCardEngine : public CEngine {
public:
    int nCaptureResult = 1;
    bool bCaptureRight = true;
    std::vector<int> indexes;

protected:
    int StartSelectedCapture(int index) override {
        indexes.push_back(index);
        return nCaptureResult;
    }
    bool HasCaptureRight() const override { return bCaptureRight; }
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

class EngineServices : public testing::Test {
protected:
    void SetUp() override {
        EnsureConfigFile();
        m_Engine.m_AdapterInventory.SetAdapterConfig(m_pAdapters);
        m_Engine.SetOperatorNotice(&m_Recorder);
        m_Engine.SetViewBridge(&m_Recorder);
        m_Engine.SetTesterAccess(&m_Recorder);
    }
    void TearDown() override {
        m_Engine.SetOperatorNotice(nullptr);
        m_Engine.SetViewBridge(nullptr);
        m_Engine.SetTesterAccess(nullptr);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    CRecorder m_Recorder;
    CCardEngine m_Engine;
};

// The fixed line first; without the capture right the operator also reads why and what to do.
TEST_F(EngineServices, CardThatCannotBeOpenedIsToldToTheOperator) {
    struct Case {
        const char* name;
        bool bCaptureRight;
        std::vector<std::string> texts;  // what the message says after the fixed line, in order
    };
    const Case cases[] = {
        {"with_the_capture_right", true, {}},
        {"without_the_capture_right",
         false,
         {"\n" + BuildCaptureRightText(platform::GetExecutablePath())}},
    };
    m_Engine.m_nSelectedAdapter.store(3);
    m_Engine.nCaptureResult = -5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_Engine.bCaptureRight = c.bCaptureRight;
        m_Engine.indexes.clear();
        m_Recorder.told.clear();
        EXPECT_EQ(m_Engine.OpenSelectedCard(), -5);
        EXPECT_EQ(m_Engine.indexes, std::vector<int>{3});
        ASSERT_EQ(m_Recorder.told.size(), 1u);
        const std::string& text = m_Recorder.told[0];
        const std::string first = "Can't open the selected network card!";
        EXPECT_EQ(text.rfind(first, 0), 0u) << text;
        if (c.texts.empty()) {
            EXPECT_EQ(text, first);
        }
        std::size_t at = first.size();
        for (const std::string& part : c.texts) {
            at = text.find(part, at);
            ASSERT_NE(at, std::string::npos) << part << " in " << text;
        }
    }
}

TEST_F(EngineServices, OtherCaptureOutcomesStayQuiet) {
    m_Engine.bCaptureRight = false;
    for (int result :
         {-1, -2, -4, -6, -10, CEngine::kNonBlockingRefused, CEngine::kCaptureThreadStuck, 1}) {
        SCOPED_TRACE(result);
        m_Engine.nCaptureResult = result;
        EXPECT_EQ(m_Engine.OpenSelectedCard(), result);
    }
    EXPECT_TRUE(m_Recorder.told.empty());
}

TEST_F(EngineServices, InUseMarkHitsOnlyRecordsOfTheBoundMac) {
    auto add = [&](const char* mac, int status) {
        CRelayDevice record;
        record.m_strMac = mac;
        record.m_nStatus = status;
        m_Engine.Tables().AddTester(record);
    };
    add("00:0c:01:02:03:04", 0);
    add("00:0C:01:02:03:04", 0);  // same MAC in capitals
    add("00:0c:01:02:03:05", 0);
    add("", 1);
    m_Engine.Tables().SetBoundMac({0x00, 0x0C, 0x01, 0x02, 0x03, 0x04});
    auto statuses = [&] {
        std::vector<int> status;
        for (const CRelayDevice& r : m_Engine.Tables().CopyTesterTable())
            status.push_back(r.m_nStatus);
        return status;
    };
    m_Engine.MarkBoundTesterInUse(1);
    EXPECT_EQ(statuses(), (std::vector<int>{1, 1, 0, 1}));
    m_Engine.MarkBoundTesterInUse(0);
    EXPECT_EQ(statuses(), (std::vector<int>{0, 0, 0, 1}));
}

TEST_F(EngineServices, FallbackAddressBecomesTheConnectAddressAndTheBoundTester) {
    m_Engine.BindFallbackAddress("192.168.1.133");
    EXPECT_EQ(m_Engine.RunState().GetConnectIP(), "192.168.1.133");
    EXPECT_EQ(FormatMac(m_Engine.Tables().BoundMac()), "11:11:11:11:11:85");
    const auto state = m_Engine.TesterStateCopy();
    EXPECT_EQ(FormatIp(std::span<const std::uint8_t, 4>(state.data(), 4)), "192.168.1.133");
    EXPECT_EQ(m_Recorder.published, std::vector<std::string>{"192.168.1.133"});
}

TEST_F(EngineServices, SubnetCheckAnswersAsTheBindingStands) {
    {
        std::lock_guard<std::mutex> lock(m_Engine.m_AdapterInventory.Lock());
        const std::uint8_t ip[4] = {192, 168, 1, 10};
        std::copy(ip, ip + 4, m_Engine.m_CurrentAdapter.addresses[0]);
    }
    m_Recorder.deviceList = true;
    m_Engine.SetBoundTesterSilent(true);
    EXPECT_EQ(m_Engine.CheckBoundTesterSubnet(), 0);  // silent bound tester: nothing to do
    m_Engine.SetBoundTesterSilent(false);
    EXPECT_EQ(m_Engine.CheckBoundTesterSubnet(), -1);  // the published record has no address
    CTesterState record = m_Engine.Tables().PublishedRecord();
    record[0] = 10;
    m_Engine.Tables().SetPublishedRecord(record);
    m_Recorder.deviceList = false;
    EXPECT_EQ(m_Engine.CheckBoundTesterSubnet(), -1);  // no device list to repair through
    m_Engine.SetViewBridge(nullptr);
    EXPECT_EQ(m_Engine.CheckBoundTesterSubnet(), -1);  // no view at all
    EXPECT_EQ(m_Recorder.offers, 0);
}

// A tester known only by its typed address (placeholder MAC), in another subnet: the engine cannot
// move it, so the device list may offer to move the PC, but only to an operator who chose it.
TEST_F(EngineServices, SubnetCheckOffersThePcChangeOnlyAfterAManualChoice) {
    m_pAdapters->AddAdapter({"eth0 Ethernet adapter (e1000e)",
                             "eth0",
                             "52:54:00:12:34:56",
                             {"192.168.1.7"},
                             {"255.255.255.0"},
                             {"192.168.1.1"},
                             false});
    m_Engine.m_AdapterInventory.EnumerateAdapters();
    m_Engine.m_AdapterInventory.SelectAdapter(false, 0);
    m_Engine.Tables().SetBoundMac({0x11, 0x11, 0x11, 0x11, 0x11, 0x85});
    m_Engine.Tables().SetPublishedRecord(
        {10, 1, 1, 7, 255, 255, 255, 0, 10, 1, 1, 1, 0x11, 0x11, 0x11, 0x11, 0x11, 0x85, 0});
    m_Recorder.deviceList = true;
    for (int manual : {0, 1}) {
        SCOPED_TRACE(manual);
        m_Engine.RunState().m_nManualSelect.store(manual);
        EXPECT_EQ(m_Engine.CheckBoundTesterSubnet(), 0);
        EXPECT_EQ(m_Recorder.offers, manual);
    }
}

}  // namespace
