#pragma once
// The card list on an engine of its own, for the dialog tests of either view: no card is opened
// (the view is a fake that records the capture starts), and the adapter layer is the fake one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/CFakeAdapterConfig.h"

namespace cardlist {

// One capture start as the view saw it: the card the engine was to open, and the stop time
// the engine showed then (empty before the capture thread was first stopped).
struct CCaptureStart {
    int nSelected;
    std::string strCard;
    std::string strStopTime;
};

class CFakeView : public IViewBridge {
public:
    explicit CFakeView(CEngine& engine) : m_Engine(engine) {}

    void PostViewMessage(unsigned, std::intptr_t, std::intptr_t) override {}
    void SetCardItems(const std::vector<std::string>& items) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_CardItems = items;
    }
    void SelectCardItem(int index) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Selections.push_back(index);
    }
    // The engine's card open, as CWatchedEngine reports it.
    int OpenSelectedCard() {
        CCaptureStart start{m_Engine.m_nSelectedAdapter.load(),
                            m_Engine.CurrentAdapterCopy().settingId, m_Engine.StopTimeText()};
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Starts.push_back(start);
            m_bOnUiThread = m_bOnUiThread && std::this_thread::get_id() == m_UiThread;
            hook = m_OnStart;
        }
        if (hook)
            hook();
        return 1;
    }

    std::vector<std::string> CardItems() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_CardItems;
    }
    std::vector<int> Selections() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Selections;
    }
    std::vector<CCaptureStart> Starts() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Starts;
    }
    bool AnyStartOnUiThread() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_bOnUiThread && !m_Starts.empty();
    }
    void OnStart(std::function<void()> hook) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_OnStart = std::move(hook);
    }

private:
    CEngine& m_Engine;
    // The view is made on the UI thread.
    const std::thread::id m_UiThread = std::this_thread::get_id();
    mutable std::mutex m_Lock;
    std::vector<std::string> m_CardItems;
    std::vector<int> m_Selections;
    std::vector<CCaptureStart> m_Starts;
    bool m_bOnUiThread = true;
    std::function<void()> m_OnStart;
};

// The engine with its card open watched by the view's recorder: no card is opened.
class CWatchedEngine : public CEngine {
public:
    CFakeView* m_pView = nullptr;

protected:
    int StartSelectedCapture(int) override { return m_pView ? m_pView->OpenSelectedCard() : 1; }
};

// The engine and the cards around a card list of either view.
template <typename Dialog>
class CardListBase : public testing::Test {
protected:
    void SetUp() override {
        EnsureConfigFile();
        m_Engine.m_AdapterInventory.SetAdapterConfig(m_pAdapters);
        m_Engine.SetViewBridge(&m_View);
        m_Engine.m_pView = &m_View;
    }
    void TearDown() override {
        m_pDlg.reset();
        m_Engine.SetViewBridge(nullptr);
        m_Engine.m_pView = nullptr;
    }

    void AddCards(int count) {
        const char* const cards[][4] = {
            {"eth0 Ethernet adapter (e1000e)", "eth0", "52:54:00:00:00:10", "192.168.1.10"},
            {"eth1 Ethernet adapter (r8169)", "eth1", "52:54:00:00:00:11", "10.0.0.5"},
            {"eth2 Ethernet adapter (igb)", "eth2", "52:54:00:00:00:12", "172.16.0.9"},
            {"eth3 Ethernet adapter (igb)", "eth3", "52:54:00:00:00:13", "172.17.0.9"},
        };
        for (int i = 0; i < count; ++i)
            AddCard(cards[m_nCards + i]);
        m_nCards += count;
    }
    void AddCard(const char* const (&card)[4]) {
        std::string ip = card[3];
        m_pAdapters->AddAdapter({card[0],
                                 card[1],
                                 std::string(card[2]),
                                 {ip},
                                 {"255.255.255.0"},
                                 {ip.substr(0, ip.rfind('.')) + ".1"},
                                 false});
    }
    void Create() {
        m_pDlg = std::make_unique<Dialog>(m_Engine, m_View);
        m_pDlg->SetTiming({30, 10});
    }
    std::string Key(const char* key) { return ReadConfigValue(kSectionNetCard, key); }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    CWatchedEngine m_Engine;
    CFakeView m_View{m_Engine};
    std::unique_ptr<Dialog> m_pDlg;
    int m_nCards = 0;
};

}  // namespace cardlist
