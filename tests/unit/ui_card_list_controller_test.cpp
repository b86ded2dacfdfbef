// Property: the card list's controller lists the inventory's cards as "%d.%s" items and shows
// the saved choice; "Select" hands the choice to the view, the engine and the inventory at once,
// restarts the capture twice on its worker, refuses a second "Select" and the close meanwhile,
// and then saves the card in NETCARD, or says in its progress line why it could not.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "DeliveryQueue.h"
#include "TestSupport.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "ui/CCardListController.h"

namespace {

using C = CCardListController;

// Stands in for the dialog: posted messages are dropped, while the card items and selections are
// kept for the tests to compare with what the controller holds.
class CFakeView : public IViewBridge {
public:
    void PostViewMessage(unsigned, std::intptr_t, std::intptr_t) override {}
    // Each call replaces the list, so a test sees the latest items; selections are appended
    // instead, and a test looks at the last one.
    void SetCardItems(const std::vector<std::string>& items) override { m_CardItems = items; }
    void SelectCardItem(int index) override { m_Selections.push_back(index); }

    std::vector<std::string> m_CardItems;
    std::vector<int> m_Selections;
};

// Counts the capture starts instead of opening a card.
class CCountingEngine : public CEngine {
public:
    // Atomic because the restart opens the capture on the controller's worker while the test
    // thread reads the count.
    std::atomic<int> m_nOpens{0};

protected:
    int StartSelectedCapture(int) override {
        ++m_nOpens;
        return 1;
    }
};

// Two invented cards in a temporary home let a choice run through inventory, engine and
// configuration file without touching the machine's own network settings.
class CardListController : public testing::Test {
protected:
    void SetUp() override {
        // The members are already constructed here, so the file lands in the temporary home that
        // m_AppHome has set.
        EnsureConfigFile();
        m_Engine.m_AdapterInventory.SetAdapterConfig(m_pAdapters);
        const char* const cards[][3] = {
            {"eth0 Ethernet adapter (e1000e)", "eth0", "192.168.1.10"},
            {"eth1 Ethernet adapter (r8169)", "eth1", "10.0.0.5"},
        };
        for (const auto& card : cards) {
            const std::string ip = card[2];
            m_pAdapters->AddAdapter({card[0],
                                     card[1],
                                     std::string("52:54:00:00:00:1") + card[1][3],
                                     {ip},
                                     {"255.255.255.0"},
                                     {ip.substr(0, ip.rfind('.')) + ".1"},
                                     false});
        }
        m_Engine.SetCardSearch(true);  // as while the start-up looks for the saved card
        m_Controller.SetDeliverer(m_Queue.Deliverer());
        // Short waits keep the two restarts well inside the time RunUntil grants.
        m_Controller.SetTiming({20, 10});
    }
    std::string Key(const char* key) { return ReadConfigValue(kSectionNetCard, key); }

    // Order matters: the home must exist before m_AppHome takes its path, and the controller comes
    // last because it refers to the engine and the view, so it is also destroyed before them.
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    CCountingEngine m_Engine;
    CFakeView m_View;
    testsupport::CDeliveryQueue m_Queue;
    C m_Controller{m_Engine, m_View};
};

TEST_F(CardListController, LoadListsTheCardsAndTheSavedChoice) {
    WriteConfigValue(kSectionNetCard, "NetCardSelect", "1");
    // This is the MAC that SetUp gives to eth1, so the saved position and the saved MAC name the
    // same card.
    WriteConfigValue(kSectionNetCard, "NetCardMac", "52:54:00:00:00:11");
    m_Controller.Load();
    const std::vector<std::string> items = {"0.eth0 Ethernet adapter (e1000e)",
                                            "1.eth1 Ethernet adapter (r8169)"};
    EXPECT_EQ(m_Controller.Items(), items);
    EXPECT_EQ(m_View.m_CardItems, items);
    EXPECT_EQ(m_Controller.SavedPosition(), 1);
    ASSERT_FALSE(m_View.m_Selections.empty());
    EXPECT_EQ(m_View.m_Selections.back(), 1);
    EXPECT_EQ(m_Engine.m_nOpens.load(), 0) << "loading opens nothing";
}

TEST_F(CardListController, SelectRestartsTheCaptureAndSavesNetcard) {
    m_Controller.Load();
    std::vector<bool> finished;
    // The end of the selection is delivered through m_Queue, which runs in RunUntil below, so the
    // checks in between see the selection still under way.
    m_Controller.Select(1, [&](bool saved) { finished.push_back(saved); });
    EXPECT_TRUE(m_Controller.IsSelecting());
    EXPECT_FALSE(m_Controller.MayClose());
    EXPECT_EQ(m_Controller.Progress(), C::kRestartingText);
    EXPECT_EQ(m_Engine.m_nSelectedAdapter.load(), 1);
    // Both callbacks push into the same vector, so the single true expected below also shows that
    // the refused call reported nothing.
    m_Controller.Select(0, [&](bool saved) { finished.push_back(saved); });  // refused meanwhile
    ASSERT_TRUE(m_Queue.RunUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<bool>{true});
    EXPECT_EQ(m_Engine.m_nOpens.load(), 2);
    EXPECT_FALSE(m_Controller.IsSelecting());
    EXPECT_TRUE(m_Controller.MayClose());
    EXPECT_EQ(m_Controller.Progress(), "");
    EXPECT_FALSE(m_Engine.IsCardSearch()) << "a saved choice ends the card search";
    EXPECT_EQ(Key("NetCardSelect"), "1");
    EXPECT_EQ(Key("NetCardName"), "eth1 Ethernet adapter (r8169)");
    EXPECT_EQ(Key("NetCardID"), "eth1");
    EXPECT_EQ(Key("NetCardIP"), "10.0.0.5");
    EXPECT_EQ(Key("NetCardMask"), "255.255.255.0");
    EXPECT_EQ(Key("NetCardGate"), "10.0.0.1");
    EXPECT_EQ(Key("NetCardState2"), "1");
}

TEST_F(CardListController, APositionOutOfRangeIsNotTaken) {
    m_Controller.Load();
    bool called = false;
    m_Controller.Select(-1, [&](bool) { called = true; });
    // One past the upper limit, as -1 is one below the lowest position.
    m_Controller.Select(C::kMaxPosition + 1, [&](bool) { called = true; });
    EXPECT_FALSE(m_Controller.IsSelecting());
    // Waiting for something that must not happen has to run out its time, so the limit is kept at
    // 200.
    EXPECT_FALSE(m_Queue.RunUntil([&] { return called; }, 200));
    EXPECT_EQ(m_Engine.m_nSelectedAdapter.load(), 0);
}

TEST_F(CardListController, ARefusedSaveIsSaidAndTheDialogStays) {
    m_Controller.Load();
    const std::filesystem::path config = GetConfigFilePath();
    std::filesystem::remove(config);
    // A directory at the file's path makes the write fail whatever rights the test runs with,
    // which removing permissions would not do for root.
    std::filesystem::create_directory(config);
    std::vector<bool> finished;
    m_Controller.Select(1, [&](bool saved) { finished.push_back(saved); });
    ASSERT_TRUE(m_Queue.RunUntil([&] { return !finished.empty(); }));
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_NE(m_Controller.Progress().find("could not be saved"), std::string::npos)
        << m_Controller.Progress();
    EXPECT_NE(m_Controller.Progress().find(config.string()), std::string::npos);
    EXPECT_TRUE(m_Controller.MayClose());
    std::filesystem::remove(config);
}

TEST_F(CardListController, GoingAwayCutsTheRestartsWaitsShort) {
    m_Controller.Load();
    // Both waits now far exceed the ten seconds allowed below, so Shutdown can pass only by
    // interrupting them.
    m_Controller.SetTiming({60000, 60000});
    bool called = false;
    m_Controller.Select(1, [&](bool) { called = true; });
    const auto start = std::chrono::steady_clock::now();
    m_Controller.Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(m_Queue.RunUntil([&] { return called; }, 100)) << "its last steps do not run";
}

}  // namespace
