#pragma once
// The device list on an engine of its own, for the dialog tests of either view: no capture is
// opened (set-address requests are built but never sent), neighbour resolution is switched off,
// the adapter layer is the fake one, and the view is a fake that records what the dialog asks of
// it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "tester/ITestProgramLink.h"
#include "ui/CDeviceListController.h"
#include "wire/SearchFrames.h"

namespace devicelist {

// The view, the link and the operator notice as the device list reaches them.
class CFakeView : public IViewBridge, public ITestProgramLink, public IOperatorNotice {
public:
    void Tell(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Messages.push_back(text);
    }
    void PostViewMessage(unsigned msg, std::intptr_t, std::intptr_t) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Posted.push_back(msg);
    }
    void SetCardItems(const std::vector<std::string>&) override {}
    bool IsZentrimaxWorking() const override { return m_bWorking.load(); }
    void SetZentrimaxWorking(bool on) override { m_bWorking.store(on); }
    bool SetWordCenter(std::uint8_t value) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_WordCenter.push_back(value);
        return true;
    }
    bool DeviceListExists() const override { return m_pList != nullptr; }
    void MarkDeviceChanged() override {
        if (m_pList)
            m_pList->MarkDeviceChanged();
    }
    void OfferPcChange(const CPcChange& change) override {
        if (m_pList)
            m_pList->OfferPcChange(change);
    }

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Messages;
    }
    std::vector<std::uint8_t> WordCenter() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_WordCenter;
    }

    CDeviceListController* m_pList = nullptr;
    std::atomic<bool> m_bWorking{false};

private:
    mutable std::mutex m_Lock;
    std::vector<unsigned> m_Posted;
    std::vector<std::string> m_Messages;
    std::vector<std::uint8_t> m_WordCenter;
};

class CTestEngine : public CEngine {
protected:
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

struct TesterEntry {
    std::string ip;
    std::string mac;
    std::string name = "Tester";
    int status = 0;
    std::string mask = "255.255.255.0";
    std::string model = "ZX-100";
    std::string sn = "SN0001";
};

// The engine, the card, the testers and the saved keys around a device list of either view.
template <typename Dialog>
class DeviceListBase : public testing::Test {
protected:
    void SetUp() override {
        EnsureConfigFile();
        m_pEngine = std::make_unique<CTestEngine>();
        m_pEngine->m_AdapterInventory.SetAdapterConfig(m_pAdapters);
        m_pEngine->SetViewBridge(&m_View);
        m_pEngine->SetTestProgramLink(&m_View);
        m_pEngine->SetOperatorNotice(&m_View);
        m_pDialog = std::make_unique<Dialog>(*m_pEngine, m_pEngine->RunState(), m_View);
        m_View.m_pList = &m_pDialog->Controller();
    }
    void TearDown() override {
        m_View.m_pList = nullptr;
        m_pDialog.reset();
        m_pEngine->SetViewBridge(nullptr);
        m_pEngine->SetTestProgramLink(nullptr);
        m_pEngine->SetOperatorNotice(nullptr);
        m_pEngine.reset();
    }

    // The PC's wired card, chosen.
    void AddCard(const std::string& ip, const std::string& mask = "255.255.255.0",
                 const std::string& gateway = "192.168.1.1") {
        m_pAdapters->AddAdapter({"eth0 Ethernet adapter (e1000e)",
                                 "eth0",
                                 "52:54:00:12:34:56",
                                 {ip},
                                 {mask},
                                 {gateway},
                                 false});
        m_pEngine->m_AdapterInventory.EnumerateAdapters();
        m_pEngine->m_AdapterInventory.SelectAdapter(false, 0);
    }
    void AddTester(const TesterEntry& entry) {
        auto rec = std::make_unique<CRelayDevice>();
        rec->m_strIP = entry.ip;
        rec->m_strMac = entry.mac;
        rec->m_strName = entry.name;
        rec->m_strModel = entry.model;
        rec->m_strSN = entry.sn;
        ParseAddressText(entry.mask, rec->m_Mask);
        rec->m_bAlive = 1;
        rec->m_nStatus = entry.status;
        m_pEngine->Tables().AddTester(*rec);
    }
    void RemoveTester(const std::string& mac) { m_pEngine->Tables().RemoveTester(mac); }
    // A default address that answers the channel but not the search.
    void FlagDefault(const std::string& address) {
        m_pEngine->Tables().AddDefaultAddress(address);
        m_pEngine->Tables().SetDefaultFlagOf(address, 1);
    }
    void SeeHost(int host) {
        std::lock_guard<std::mutex> lock(m_pEngine->m_AdapterInventory.Lock());
        m_pEngine->m_AddrState[0][host] = 3;
    }
    // The request buffer as the last SendSearchRequest left it.
    search::SearchRequest LastRequest() {
        return search::DecodeSearchRequest(m_pEngine->Tables().LastSearchRequest())
            .value_or(search::SearchRequest{});
    }
    std::string Key(const char* key) { return ReadConfigValue(kSectionConnectDevice, key); }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    CFakeView m_View;
    std::unique_ptr<CTestEngine> m_pEngine;
    std::unique_ptr<Dialog> m_pDialog;
};

}  // namespace devicelist
