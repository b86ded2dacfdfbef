// lab: testers=1
// The device list against a simulated tester on the lab's wire: choosing a tester of another
// subnet moves it into the card's subnet, renaming writes the name the tester then answers with,
// and a confirmed PC-change question really gives the PC's card the tester's subnet. The engine
// runs in this process with its capture on the lab card; results are read back independently
// (tester-sim's log, `ip -j addr`, ping).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <memory>

#include "../ui/device_list_fixture.h"
#include "LabNet.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "ui/qt/CMessageDlg.h"

namespace {

using devicelist::CFakeView;
using labnet::CBackgroundProcess;
using labnet::IpJsonAddr;
using labnet::RunCommand;
using labnet::RunInNs;

constexpr int kDeadlineMs = 15000;
constexpr char kTesterName[] = "Bay1";

// The dialog needs an application object; it must go before the program's statics do.
class CQtEnvironment : public testing::Environment {
public:
    void SetUp() override { m_pApp = std::make_unique<QApplication>(m_nArgc, m_Argv); }
    void TearDown() override { m_pApp.reset(); }

private:
    int m_nArgc = 1;
    char m_Arg0[32] = "lab_device_list_lab_test";
    char* m_Argv[2] = {m_Arg0, nullptr};
    std::unique_ptr<QApplication> m_pApp;
};

[[maybe_unused]] testing::Environment* const kQtEnvironment =
    testing::AddGlobalTestEnvironment(new CQtEnvironment);

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Waits with the event loop running, so that queued results reach the dialog.
bool WaitEvents(const std::function<bool()>& pred, int deadlineMs = kDeadlineMs) {
    return devicelist::WaitFor(pred, deadlineMs);
}

class DeviceListLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        EnsureConfigFile();
        // New testers are moved only by the operator's choice here.
        m_Engine.m_bKivaRunning.store(0);
        m_Engine.SetViewBridge(&m_View);
        m_Engine.SetTestProgramLink(&m_View);
        m_Engine.SetOperatorNotice(&m_View);
        ASSERT_NE(m_Engine.m_AdapterInventory.EnumerateAdapters(), CAdapterInventory::kUnreachable);
        int card = -1;
        for (int i = 0; i < m_Engine.m_AdapterInventory.GetCount(); ++i)
            if (std::string(m_Engine.m_AdapterInventory.GetRecordCopy(i).settingId) == "eth0")
                card = i;
        ASSERT_GE(card, 0);
        m_Engine.m_nSelectedAdapter.store(card);
        m_Engine.m_AdapterInventory.SelectAdapter(false, card);
        ASSERT_EQ(m_Engine.StartCapture(card), 1);
        m_pDialog = std::make_unique<CRelayListDlg>(m_Engine, m_Engine.RunState(), m_View);
        m_View.m_pList = &m_pDialog->Controller();
        QObject::connect(m_pDialog.get(), &CRelayListDlg::RenameFinished, m_pDialog.get(),
                         [this](int, bool written) { m_Renames.push_back(written); });
        QObject::connect(m_pDialog.get(), &CRelayListDlg::PcChangeFinished, m_pDialog.get(),
                         [this](int result) { m_PcChanges.push_back(result); });
    }
    void TearDown() override {
        m_View.m_pList = nullptr;
        m_pDialog.reset();
        m_Engine.StopThreads(false);
        m_Engine.SetViewBridge(nullptr);
    }

    static void SetTesterAddress(const std::string& cidr) {
        ASSERT_EQ(RunInNs("t1", {"ip", "addr", "flush", "dev", "eth0"}).nExitCode, 0);
        ASSERT_EQ(RunInNs("t1", {"ip", "addr", "add", cidr, "dev", "eth0"}).nExitCode, 0);
        RunInNs("t1", {"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
    }

    static std::unique_ptr<CBackgroundProcess> StartTester() {
        auto sim = labnet::StartTesterSim(
            "t1", {"--name", kTesterName, "--model", "TVX-200", "--sn", "SN-T1"});
        EXPECT_FALSE(labnet::SimEvents(*sim, "ready").empty()) << sim->Log();
        return sim;
    }

    // The tester's record once a search has been answered by it, searching once a second.
    std::optional<CRelayDevice> Discover(const std::string& mac,
                                         const std::function<bool(const CRelayDevice&)>& ok) {
        std::optional<CRelayDevice> found;
        std::uint64_t lastSearch = 0;
        WaitEvents([&] {
            if (platform::TickCount() - lastSearch >= 1000) {
                m_Engine.SendSearchRequest(search::SEARCH_QUERY);
                lastSearch = platform::TickCount();
            }
            for (const CRelayDevice& record : m_Engine.Tables().CopyTesterTable())
                if (record.m_strMac == mac && ok(record))
                    found = record;
            return found.has_value();
        });
        return found;
    }

    int RowOf(const std::string& mac) {
        for (int row = 0; row < m_pDialog->List()->rowCount(); ++row)
            if (m_pDialog->List()->CellText(row, CEditListCtrl::kColumnMac).toStdString() == mac)
                return row;
        return -1;
    }
    void Click(int row, int column, QEvent::Type type = QEvent::MouseButtonPress) {
        QWidget* viewport = m_pDialog->List()->viewport();
        const QPoint point = m_pDialog->List()->CellRect(row, column).center();
        QMouseEvent event(type, QPointF(point), QPointF(viewport->mapToGlobal(point)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

    std::string TesterMac() { return IpJsonAddr("t1", "eth0").strMac; }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    CFakeView m_View;
    CEngine m_Engine;
    std::unique_ptr<CRelayListDlg> m_pDialog;
    std::vector<bool> m_Renames;
    std::vector<int> m_PcChanges;
};

TEST_F(DeviceListLab, ChoosingATesterOfAnotherSubnetMovesItIntoTheCardSubnet) {
    SetTesterAddress("192.168.2.50/24");
    auto tester = StartTester();
    const std::string mac = TesterMac();
    ASSERT_TRUE(Discover(mac, [](const CRelayDevice& r) { return r.m_strIP == "192.168.2.50"; }))
        << tester->Log();

    m_pDialog->RefreshList(true);
    const int row = RowOf(mac);
    ASSERT_GE(row, 0);
    Click(row, CEditListCtrl::kColumnNumber);
    m_pDialog->OnOK();
    EXPECT_FALSE(m_pDialog->isVisible());

    // The request: the tester's MAC, the first free host of the card's subnet (.1 is the
    // gateway, .10 the PC, nothing else has spoken), the card's mask and gateway.
    const tsim::LogEntry request{{"type", "3"},
                                 {"ip", "192.168.1.2"},
                                 {"mask", "255.255.255.0"},
                                 {"gw", "192.168.1.1"},
                                 {"mac", mac}};
    ASSERT_TRUE(labnet::WaitUntil(
        [&] { return !labnet::SimEvents(*tester, "search", request).empty(); }, 5000))
        << tester->Log();
    EXPECT_EQ(m_Engine.RunState().GetConnectIP(), "192.168.1.2");
    EXPECT_EQ(ReadConfigValue(kSectionConnectDevice, "DeviceMAC"), mac);

    // The tester really moved, and answers from there.
    EXPECT_TRUE(labnet::WaitUntil(
        [&] {
            return !labnet::SimEvents(*tester, "addr", {{"ip", "192.168.1.2"}, {"result", "ok"}})
                        .empty();
        },
        kDeadlineMs))
        << tester->Log();
    EXPECT_TRUE(labnet::WaitUntil(
        [] { return IpJsonAddr("t1", "eth0").HasAddress("192.168.1.2", 24); }, kDeadlineMs))
        << tester->Log();
    EXPECT_TRUE(Discover(mac, [](const CRelayDevice& r) { return r.m_strIP == "192.168.1.2"; }))
        << tester->Log();
}

TEST_F(DeviceListLab, RenamingChangesTheNameTheTesterKeepsAndAnswersWith) {
    SetTesterAddress("192.168.1.101/24");
    auto tester = StartTester();
    const std::string mac = TesterMac();
    ASSERT_TRUE(Discover(mac, [](const CRelayDevice& r) { return r.m_strName == kTesterName; }))
        << tester->Log();

    m_Engine.m_bListRefresh.store(1);  // as ShowTesterList leaves it
    m_pDialog->RefreshList(true);
    const int row = RowOf(mac);
    ASSERT_GE(row, 0);
    Click(row, CEditListCtrl::kColumnName);
    Click(row, CEditListCtrl::kColumnName, QEvent::MouseButtonDblClick);
    ASSERT_TRUE(m_pDialog->NameEdit()->isVisible());
    m_pDialog->NameEdit()->setText("NorthBay7");
    m_pDialog->EndNameEdit();
    CDGButton* button = m_pDialog->RenameButtonAt(row);
    ASSERT_NE(button, nullptr);
    ASSERT_EQ(button->ShowFlag(), 1);
    button->click();
    ASSERT_TRUE(WaitEvents([&] { return !m_Renames.empty(); }));
    EXPECT_TRUE(m_Renames.front()) << tester->Log();
    EXPECT_EQ(m_pDialog->PendingNames(), 0);

    // The tester read its record out, took the new one, and names itself so in its replies.
    EXPECT_FALSE(labnet::SimEvents(*tester, "cmd", {{"name", "NorthBay7"}}).empty())
        << tester->Log();
    EXPECT_TRUE(Discover(mac, [](const CRelayDevice& r) { return r.m_strName == "NorthBay7"; }))
        << tester->Log();
    // The record kept its model and serial number.
    EXPECT_TRUE(Discover(mac, [](const CRelayDevice& r) {
        return r.m_strModel == "TVX-200" && r.m_strSN == "SN-T1";
    }));
}

// Last: it changes the PC's own card, and puts it back.
TEST_F(DeviceListLab, ConfirmingThePcChangeMovesThePcCardIntoTheTesterSubnet) {
    SetTesterAddress("10.1.1.7/24");
    struct CRestorePc {
        ~CRestorePc() {
            RunCommand({"ip", "addr", "flush", "dev", "eth0"});
            RunCommand({"ip", "addr", "add", "192.168.1.10/24", "dev", "eth0"});
            RunCommand({"ip", "route", "replace", "default", "via", "192.168.1.1"});
            RunCommand({"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
        }
    } restore;
    CMessageDlg message;
    m_pDialog->SetMessageDialog(&message);

    m_pDialog->RefreshList(true);
    m_pDialog->AddressBox()->setText("10.1.1.7");
    m_pDialog->UseTypedAddress();
    const std::vector<std::string> messages = m_View.Messages();
    ASSERT_EQ(messages.size(), 1u);
    ASSERT_EQ(messages[0], CRelayListDlg::kPcChangeQuestion);
    EXPECT_TRUE(IpJsonAddr("pc", "eth0").HasAddress("192.168.1.10", 24))
        << "nothing changes before the answer";

    // What the view does on WM_USER+205, then the operator's "Confirm".
    message.ShowMessage(QString::fromStdString(messages[0]));
    message.accept();
    ASSERT_TRUE(WaitEvents([&] { return !m_PcChanges.empty(); }));
    EXPECT_EQ(m_PcChanges.front(), 1);

    // The PC keeps its host number (10) in the tester's subnet and reaches the tester.
    const labnet::CIfState card = IpJsonAddr("pc", "eth0");
    EXPECT_TRUE(card.HasAddress("10.1.1.10", 24));
    EXPECT_FALSE(card.HasAddress("192.168.1.10"));
    EXPECT_EQ(RunCommand({"ping", "-c", "1", "-W", "2", "10.1.1.7"}, 5000).nExitCode, 0);
    const std::string routes = RunCommand({"ip", "route", "show", "default"}).strOutput;
    EXPECT_TRUE(Contains(routes, "via 10.1.1.1")) << routes;
}

}  // namespace
