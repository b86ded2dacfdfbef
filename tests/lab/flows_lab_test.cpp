// lab: testers=4
// The operator's flows end to end on a lab of four testers: the whole program (application
// object, hidden shell, operation view, engine and its threads, the link on the real shared
// memory, the local socket) runs in this process on the offscreen platform, because the device
// list's row choice and the dialogs' buttons can only be pressed from inside. Everything else is
// outside: the test program is sibling-sim (commands 5 and 7, the state bytes, "DeviceIP"), the
// testers are tester-sim processes, the table is read with `tolvar-center --status --json`, the
// cable is a bridge port. The flows share one run of the program and go in order, as an
// operator's day does; a flow that fails leaves the later ones to report what follows from it.
//
//   t1  192.168.1.101  in the PC's subnet
//   t2  192.168.2.50   another subnet, real MAC
//   t3  192.168.1.133  old firmware, application silent until the program image is loaded
//   t4  192.168.1.104  busy (status 1)
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "../../tools/tester-sim/SimLogReader.h"
#include "LabNet.h"
#include "TestSupport.h"
#include "app/CTolvarControlApp.h"
#include "app/qt/CMainFrame.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "platform/AppDirectory.h"
#include "platform/ProcessList.h"
#include "platform/SharedMemory.h"
#include "ui/qt/CEditListCtrl.h"
#include "ui/qt/CMessageDlg.h"
#include "ui/qt/COperationView.h"
#include "ui/qt/CRWDeviceFlashDlg.h"
#include "ui/qt/CRelayListDlg.h"
#include "wire/LinkArea.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::EnvOverrides;
using labnet::IpJsonAddr;
using labnet::RunInNs;
using labnet::ToolPath;

constexpr int kDeadlineMs = 20000;
constexpr int kProgramUpMs = 30000;

struct CTesterSpec {
    const char* ns;
    const char* cidr;
    std::vector<std::string> args;
};
const CTesterSpec kTesters[] = {
    {"t1", "192.168.1.101/24", {"--name", "Bay1", "--model", "TVX-200", "--sn", "SN-T1"}},
    {"t2", "192.168.2.50/24", {"--name", "Far2", "--model", "TVX-300", "--sn", "SN-T2"}},
    {"t3", "192.168.1.133/24", {"--old-firmware", "--silent-app"}},
    {"t4", "192.168.1.104/24", {"--name", "Busy4", "--status", "1"}},
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits with the event loop running: this thread is the program's UI thread.
bool WaitEvents(const std::function<bool()>& pred, int deadlineMs = kDeadlineMs) {
    return labnet::WaitUntil(
        [&] {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            return pred();
        },
        deadlineMs, 20);
}

// Counts close requests that reach the main window (the program's end).
class CCloseWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close)
            m_bClosed = true;
        return QObject::eventFilter(watched, event);
    }
    bool m_bClosed = false;
};

// One program run for the whole file, with its home, its testers and its test program.
class CFlowsWorld {
public:
    CFlowsWorld() {
        std::filesystem::create_directories(m_Home.AppDir() / "Hex");
        // The lab's own sample image, as an installation's Hex folder holds the tester's.
        std::filesystem::copy_file(labnet::SourceDir() / "scripts/lab-data/Hex/dhcp.hex",
                                   m_Home.AppDir() / "Hex/dhcp.hex");
        for (const auto& [name, value] : m_Home.Env())
            setenv(name.c_str(), value.c_str(), 1);
        platform::SetAppDirectoryOverride(m_Home.AppDir().string());
        platform::CSharedMemory::Unlink(linkarea::kSharedMemoryName);
    }
    ~CFlowsWorld() {
        if (m_bStarted && !m_bEnded)
            EndProgram();
        m_Testers.clear();
        m_pHold.reset();
        platform::CSharedMemory::Unlink(linkarea::kSharedMemoryName);
    }

    void StartTesters() {
        for (const CTesterSpec& entry : kTesters) {
            ASSERT_EQ(RunInNs(entry.ns, {"ip", "addr", "flush", "dev", "eth0"}).nExitCode, 0);
            ASSERT_EQ(RunInNs(entry.ns, {"ip", "addr", "add", entry.cidr, "dev", "eth0"}).nExitCode,
                      0);
            RunInNs(entry.ns, {"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
            StartTester(entry);
        }
    }
    void StartTester(const CTesterSpec& entry) {
        std::vector<std::string> argv{ToolPath("tester-sim").string()};
        argv.insert(argv.end(), entry.args.begin(), entry.args.end());
        auto p = std::make_unique<CBackgroundProcess>(entry.ns, argv);
        ASSERT_TRUE(p->WaitForLog("\"ev\":\"ready\"", 5000)) << p->Log();
        m_Testers[entry.ns] = std::move(p);
    }

    void StartProgram() {
        m_pHold = std::make_unique<CBackgroundProcess>(
            "pc", std::vector<std::string>{ToolPath("Zentrimax.exe").string(), "hold"}, Env());
        ASSERT_TRUE(m_pHold->WaitForLog("holding", 5000)) << m_pHold->Log();
        ASSERT_TRUE(m_App.InitInstance(m_Shell)) << "a second instance?";
        m_bStarted = true;
        m_Shell.MainFrame()->installEventFilter(&m_CloseWatch);
    }
    void EndProgram() {
        m_Shell.DestroyMainFrame();
        m_App.ExitInstance();
        m_bEnded = true;
    }

    EnvOverrides Env() const {
        EnvOverrides env = m_Home.Env();
        env["QT_QPA_PLATFORM"] = "offscreen";
        return env;
    }
    // One run of sibling-sim beside the program, or of the program's own --status.
    labnet::CRunResult Run(const std::string& tool, std::vector<std::string> args,
                           int timeoutMs = 10000) {
        args.insert(args.begin(), tool);
        // The UI thread must keep turning while a client waits on the program.
        labnet::CRunResult result;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            result = labnet::RunCommand(args, timeoutMs, Env());
            done.store(true);
        });
        WaitEvents([&] { return done.load(); }, timeoutMs + 5000);
        worker.join();
        return result;
    }
    labnet::CRunResult Sibling(std::vector<std::string> args, int timeoutMs = 10000) {
        return Run(ToolPath("Zentrimax.exe").string(), std::move(args), timeoutMs);
    }
    std::string State() { return Sibling({"state", "--json"}).strOutput; }
    std::string Status() {
        return Run(labnet::ProgramPath().string(), {"--status", "--json"}).strOutput;
    }
    std::string Config() { return FileText(m_Home.AppDir() / "cfg" / "TolvarCenterCFG.ini"); }

    COperationView* View() const { return m_Shell.MainFrame()->OperationView(); }
    CTolvarControlApp& App() { return m_App; }
    CEngine* Engine() const { return m_App.HasEngine() ? &m_App.Engine() : nullptr; }
    CBackgroundProcess& Tester(const std::string& ns) { return *m_Testers.at(ns); }
    std::vector<tsim::LogEntry> Events(const std::string& ns, const std::string& ev,
                                       const tsim::LogEntry& match = {}) {
        return tsim::FindEvents(tsim::ReadLogFile(Tester(ns).LogPath().string()), ev, match);
    }
    std::string Mac(const std::string& ns) { return IpJsonAddr(ns, "eth0").strMac; }

    labnet::CTempHome m_Home;
    CTolvarControlApp m_App;
    CQtShell m_Shell{m_App};
    CCloseWatch m_CloseWatch;
    std::unique_ptr<CBackgroundProcess> m_pHold;
    std::map<std::string, std::unique_ptr<CBackgroundProcess>> m_Testers;
    bool m_bStarted = false;
    bool m_bEnded = false;
};

class CFlowsEnvironment : public testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        m_pApp = std::make_unique<QApplication>(m_nArgc, m_Argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        s_pWorld.reset();
        m_pApp.reset();
    }
    static std::unique_ptr<CFlowsWorld> s_pWorld;

private:
    int m_nArgc = 1;
    char m_Arg0[32] = "lab_flows_lab_test";
    char* m_Argv[2] = {m_Arg0, nullptr};
    std::unique_ptr<QApplication> m_pApp;
};
std::unique_ptr<CFlowsWorld> CFlowsEnvironment::s_pWorld;

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new CFlowsEnvironment);

class Flows : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        if (!CFlowsEnvironment::s_pWorld) {
            // The program is one instance per machine and the link area's name is fixed.
            // A lab that cannot be set up fails; it does not pass by skipping.
            ASSERT_EQ(platform::CountProcessesByImageName("tolvar-center"), 0)
                << "another tolvar-center runs on this machine";
            CFlowsEnvironment::s_pWorld = std::make_unique<CFlowsWorld>();
            W().StartTesters();
            W().StartProgram();
        }
        ASSERT_TRUE(W().m_bStarted) << "the program did not start";
        if (W().m_bEnded)
            GTEST_SKIP() << "the program has ended (the last flow ends it)";
    }
    static CFlowsWorld& W() { return *CFlowsEnvironment::s_pWorld; }

    CRelayListDlg* List() { return W().View()->DeviceListDialog(); }
    int RowOf(const std::string& column5) {
        CEditListCtrl* list = List()->List();
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->CellText(row, CEditListCtrl::kColumnMac).toStdString() == column5)
                return row;
        return -1;
    }
    int RowNamed(const std::string& name) {
        CEditListCtrl* list = List()->List();
        for (int row = 0; row < list->rowCount(); ++row)
            if (list->CellText(row, CEditListCtrl::kColumnName).toStdString() == name)
                return row;
        return -1;
    }
    void Click(int row, int column, QEvent::Type type = QEvent::MouseButtonPress) {
        QWidget* viewport = List()->List()->viewport();
        const QPoint point = List()->List()->CellRect(row, column).center();
        QMouseEvent event(type, QPointF(point), QPointF(viewport->mapToGlobal(point)),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }
    // Command 5 from the test program: the device list comes up, filled.
    void OpenDeviceList() {
        auto ack = W().Sibling({"cmd", "5", "--wait-ack", "5000"});
        ASSERT_EQ(ack.nExitCode, 0) << ack.strOutput;
        ASSERT_TRUE(WaitEvents([&] { return List() && List()->isVisible(); }));
    }
    bool StatusHas(const std::string& part, int deadlineMs = kDeadlineMs) {
        return WaitEvents([&] { return Contains(W().Status(), part); }, deadlineMs);
    }
    bool StateHas(const std::string& part, int deadlineMs = kDeadlineMs) {
        return WaitEvents([&] { return Contains(W().State(), part); }, deadlineMs);
    }
};

TEST_F(Flows, Flow1_StartChoosesTheCardSearchesAndBindsNothingAmongSeveral) {
    // The card is chosen (the only wired one, eth0) and saved.
    ASSERT_TRUE(
        WaitEvents([] { return Contains(W().Config(), "NetCardIP=192.168.1.10"); }, kProgramUpMs))
        << W().Config();
    EXPECT_TRUE(Contains(W().Config(), "NetCardSelect=")) << W().Config();

    // The search runs: every discovering tester hears it and is listed; the old-firmware one is
    // found at its default address by the probe (which loads its program image on the way).
    for (const char* ns : {"t1", "t2", "t4"})
        EXPECT_TRUE(StatusHas("\"mac\":\"" + W().Mac(ns) + "\"", kProgramUpMs)) << ns << "\n"
                                                                                << W().Status();
    EXPECT_TRUE(StatusHas("\"flaggedDefaults\":[\"192.168.1.133\"", kProgramUpMs)) << W().Status();
    EXPECT_TRUE(W().Events("t3", "search").empty()) << "old firmware hears no search";
    EXPECT_FALSE(W().Events("t3", "program", {{"state", "loaded"}}).empty())
        << W().Tester("t3").Log();

    // Several devices and no saved choice: nothing is bound, WordCenter says so.
    const std::string status = W().Status();
    EXPECT_TRUE(Contains(status, "\"bound\":false")) << status;
    EXPECT_TRUE(StateHas("\"WordCenter\":1")) << W().State();
}

TEST_F(Flows, Flow2_CommandFiveListsAllAndChoosingTheFarTesterMovesAndBindsIt) {
    OpenDeviceList();
    const std::string far = W().Mac("t2");
    ASSERT_TRUE(WaitEvents([&] {
        return RowOf(W().Mac("t1")) >= 0 && RowOf(far) >= 0 && RowOf(W().Mac("t4")) >= 0 &&
               RowNamed(CRelayListDlg::kNotUpgradedName) >= 0;
    })) << "rows: "
        << List()->TesterRows();
    const int oldRow = RowNamed(CRelayListDlg::kNotUpgradedName);
    EXPECT_EQ(List()->List()->CellText(oldRow, CEditListCtrl::kColumnIp).toStdString(),
              "192.168.1.133");

    const int row = RowOf(far);
    // The saved choice keeps the address the tester had when chosen: its first one, or the
    // card's subnet when the start-up saw it alone for a moment and moved it then.
    const std::string chosenIp =
        List()->List()->CellText(row, CEditListCtrl::kColumnIp).toStdString();
    Click(row, CEditListCtrl::kColumnNumber);
    List()->OnOK();
    EXPECT_FALSE(List()->isVisible());

    // The tester really moves into the card's subnet and is bound there.
    std::string moved;
    ASSERT_TRUE(WaitEvents([&] {
        for (const auto& a : IpJsonAddr("t2", "eth0").Addresses)
            if (a.strAddress.rfind("192.168.1.", 0) == 0)
                moved = a.strAddress;
        return !moved.empty();
    })) << W().Tester("t2").Log();
    EXPECT_TRUE(StateHas("\"DeviceIP\":\"" + moved + "\"")) << W().State();
    EXPECT_TRUE(StateHas("\"WordCenter\":0")) << W().State();
    EXPECT_TRUE(Contains(W().Config(), "DeviceMAC=" + far)) << W().Config();
    EXPECT_TRUE(Contains(W().Config(), "DeviceIP=" + chosenIp + "\r\n")) << W().Config();
    // The choice is only saved by the OK; the engine's next binding round finds the tester and
    // sets the bound flag, which command 7 in the next flow goes by.
    EXPECT_TRUE(
        StatusHas("\"bound\":{\"ip\":\"" + moved + "\",\"mac\":\"" + far + "\",\"bound\":true}"))
        << W().Status();
}

TEST_F(Flows, Flow3_CommandSevenReadsTheBoundTesterAndWritesItsName) {
    auto ack = W().Sibling({"cmd", "7", "--wait-ack", "5000"});
    ASSERT_EQ(ack.nExitCode, 0) << ack.strOutput;
    CRWDeviceFlashDlg* info = nullptr;
    ASSERT_TRUE(WaitEvents([&] {
        info = W().View()->TesterInfoDialog();
        return info && info->isVisible() && !info->IsBusy() &&
               !W().Events("t2", "cmd", {{"code", "0x35"}}).empty();
    })) << W().Tester("t2").Log();
    QLineEdit* name = info->findChild<QLineEdit*>("edt1036");
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(WaitEvents([&] { return name->text() == QStringLiteral("Far2"); }))
        << name->text().toStdString();

    name->setText("FarBay9");
    std::optional<int> written;
    info->StartWriteFromControls([&](int r) { written = r; });
    ASSERT_TRUE(WaitEvents([&] { return written.has_value(); }));
    EXPECT_EQ(*written, 1);
    // The write expects no answer: the tester logs the frame after the program is done with it.
    EXPECT_TRUE(WaitEvents([&] {
        return !W().Events("t2", "cmd", {{"code", "0x34"}, {"name", "FarBay9"}}).empty();
    })) << W().Tester("t2").Log();
    EXPECT_TRUE(StatusHas("\"name\":\"FarBay9\"")) << W().Status();
    info->hide();
}

TEST_F(Flows, Flow4_RenameFromTheListShowsInTheNextReply) {
    OpenDeviceList();
    const std::string mac = W().Mac("t1");
    ASSERT_TRUE(WaitEvents([&] { return RowOf(mac) >= 0; }));
    const int row = RowOf(mac);
    Click(row, CEditListCtrl::kColumnName);
    Click(row, CEditListCtrl::kColumnName, QEvent::MouseButtonDblClick);
    ASSERT_TRUE(List()->NameEdit()->isVisible());
    List()->NameEdit()->setText("NorthBay7");
    List()->EndNameEdit();
    std::optional<bool> renamed;
    QObject::connect(List(), &CRelayListDlg::RenameFinished, List(),
                     [&](int, bool written) { renamed = written; });
    CDGButton* button = List()->RenameButtonAt(row);
    ASSERT_NE(button, nullptr);
    button->click();
    ASSERT_TRUE(WaitEvents([&] { return renamed.has_value(); }));
    EXPECT_TRUE(*renamed) << W().Tester("t1").Log();
    // The tester's next reply carries the new name: the program's table shows it.
    EXPECT_TRUE(StatusHas("\"name\":\"NorthBay7\"")) << W().Status();
    List()->OnCancel();
}

TEST_F(Flows, Flow5_ChoosingTheBusyTesterIsRefusedWithItsMessage) {
    OpenDeviceList();
    const std::string busy = W().Mac("t4");
    ASSERT_TRUE(WaitEvents([&] { return RowOf(busy) >= 0; }));
    const std::string boundBefore = W().State();
    Click(RowOf(busy), CEditListCtrl::kColumnNumber);
    List()->OnOK();
    CMessageDlg* message = W().View()->MessageDialog();
    ASSERT_TRUE(WaitEvents([&] {
        return message->isVisible() &&
               message->Text().toStdString() == CRelayListDlg::kInUseMessage;
    })) << message->Text().toStdString();
    message->hide();
    // Nothing changed hands: the far tester stays bound.
    EXPECT_TRUE(Contains(W().Config(), "DeviceMAC=" + W().Mac("t2"))) << W().Config();
    EXPECT_TRUE(Contains(W().State(), "\"WordCenter\":0")) << W().State();
    EXPECT_TRUE(W().Events("t4", "addr").empty());
    List()->OnCancel();
}

TEST_F(Flows, Flow6_TheOldFirmwareTesterGetsItsProgramImageAndAnswersTwo) {
    // A fresh, silent tester at the default address (the start-up probe already woke the last).
    W().m_Testers.erase("t3");
    W().StartTester(kTesters[2]);
    const std::uint8_t address[4] = {192, 168, 1, 133};
    EXPECT_EQ(W().App().Control().TryConnect(std::span<const std::uint8_t, 4>(address)), 2)
        << W().Tester("t3").Log();
    const auto loaded = W().Events("t3", "program", {{"state", "loaded"}});
    ASSERT_EQ(loaded.size(), 1u) << W().Tester("t3").Log();
    // The download carried the sample image's block (its first bytes spell "Tolvar").
    EXPECT_FALSE(W().Events("t3", "cmd", {{"code", "0x61"}, {"addr", "128"}}).empty());
    EXPECT_EQ(W().App().Control().TryConnect(std::span<const std::uint8_t, 4>(address)), 1);
}

TEST_F(Flows, Flow7_CablePulledAndPluggedBackRebuildsTheTables) {
    const std::string far = W().Mac("t2");
    // The PC's port on the switch goes down: the card loses its carrier.
    ASSERT_EQ(RunInNs("br", {"ip", "link", "set", "pc", "down"}).nExitCode, 0);
    struct CPlugBack {
        ~CPlugBack() { RunInNs("br", {"ip", "link", "set", "pc", "up"}); }
    } plug;
    EXPECT_TRUE(StateHas("\"WordCenter\":5")) << W().State();
    EXPECT_TRUE(StatusHas("\"testers\":[]")) << W().Status();

    ASSERT_EQ(RunInNs("br", {"ip", "link", "set", "pc", "up"}).nExitCode, 0);
    EXPECT_TRUE(StateHas("\"WordCenter\":0", kProgramUpMs)) << W().State();
    for (const char* ns : {"t1", "t2", "t4"})
        EXPECT_TRUE(StatusHas("\"mac\":\"" + W().Mac(ns) + "\"", kProgramUpMs)) << ns << "\n"
                                                                                << W().Status();
    // The saved choice is bound again.
    EXPECT_TRUE(StatusHas("\"mac\":\"" + far + "\",\"bound\":true", kProgramUpMs)) << W().Status();
}

TEST_F(Flows, Flow8_TheTestProgramEndsAndTheProgramEndsSavingItsAddressList) {
    W().m_pHold.reset();  // Zentrimax.exe ends
    ASSERT_TRUE(WaitEvents([] { return W().m_CloseWatch.m_bClosed; }, 10000))
        << "the program did not close itself";
    W().EndProgram();
    const std::string config = W().Config();
    EXPECT_TRUE(Contains(config, "DeviceIPDefault=")) << config;
    EXPECT_TRUE(Contains(config, "192.168.1.133")) << config;
    EXPECT_TRUE(Contains(config, "192.168.1.153")) << config;
    EXPECT_TRUE(Contains(W().State(), "\"WordZentrimax\":0,")) << W().State();
}

}  // namespace
