#pragma once
// The device list on an engine of its own: no capture is opened (set-address requests are built
// but never sent), neighbour resolution is switched off, the adapter layer is the fake one, and
// the view is a fake that records what the dialog asks of it. Clicks go to the list's viewport
// as real mouse events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "dialog_wait.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "netcfg/CFakeAdapterConfig.h"
#include "tester/ITestProgramLink.h"
#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CRelayListDlg.h"
#include "wire/SearchFrames.h"

namespace devicelist {

using uitest::WaitFor;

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
    bool DeviceListExists() const override { return m_pDialog != nullptr; }
    void MarkDeviceChanged() override {
        if (m_pDialog)
            m_pDialog->MarkDeviceChanged();
    }
    void OfferPcChange(const CPcChange& change) override {
        if (m_pDialog)
            m_pDialog->OfferPcChange(change);
    }

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Messages;
    }
    std::vector<std::uint8_t> WordCenter() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_WordCenter;
    }

    CRelayListDlg* m_pDialog = nullptr;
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

class DeviceListTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureConfigFile();
        m_pEngine = std::make_unique<CTestEngine>();
        m_pEngine->m_AdapterInventory.SetAdapterConfig(m_pAdapters);
        m_pEngine->SetViewBridge(&m_View);
        m_pEngine->SetTestProgramLink(&m_View);
        m_pEngine->SetOperatorNotice(&m_View);
        m_pDialog = std::make_unique<CRelayListDlg>(*m_pEngine, m_pEngine->RunState(), m_View);
        m_View.m_pDialog = m_pDialog.get();
    }
    void TearDown() override {
        m_View.m_pDialog = nullptr;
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

    // The list as the operator sees it after the view's ShowTesterList.
    void ShowList() {
        m_pEngine->m_bListRefresh.store(1);
        m_pDialog->RefreshList(true);
    }
    CEditListCtrl& List() { return *m_pDialog->List(); }
    QString Cell(int row, int column) { return List().CellText(row, column); }

    void SendMouse(QEvent::Type type, const QPoint& point) {
        QWidget* viewport = List().viewport();
        QMouseEvent event(type, QPointF(point), QPointF(viewport->mapToGlobal(point)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(point),
                            QPointF(viewport->mapToGlobal(point)), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    QPoint CellCenter(int row, int column) { return List().CellRect(row, column).center(); }
    void ClickRow(int row, int column = CEditListCtrl::kColumnNumber) {
        SendMouse(QEvent::MouseButtonPress, CellCenter(row, column));
    }
    void DoubleClick(int row, int column) {
        ClickRow(row, column);
        SendMouse(QEvent::MouseButtonDblClick, CellCenter(row, column));
    }
    // Types a name into the edit box opened on the row and leaves it.
    void EditName(int row, const QString& name) {
        DoubleClick(row, CEditListCtrl::kColumnName);
        ASSERT_TRUE(m_pDialog->NameEdit()->isVisible());
        m_pDialog->NameEdit()->setText(name);
        m_pDialog->EndNameEdit();
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    CFakeView m_View;
    std::unique_ptr<CTestEngine> m_pEngine;
    std::unique_ptr<CRelayListDlg> m_pDialog;
};

}  // namespace devicelist
