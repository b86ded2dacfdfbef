// lab: testers=1
// The tester information dialog against tester-sim on the lab's wire: a read shows the tester's
// record, an address and a name typed into the controls reach the tester in one write, the
// tester keeps them and, asked by the IP-change flag, really moves; an unchanged second write
// sends nothing. Checked through tester-sim's log, its record file and `ip -j addr`.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <memory>

#include "../../tools/tester-sim/SimLogReader.h"
#include "LabNet.h"
#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "engine/CEngine.h"
#include "ui/qt/CRWDeviceFlashDlg.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::IpJsonAddr;
using labnet::ToolPath;

// Upper bound, 15 seconds, on the waits in the test bodies. The simulator is a separate process,
// so its log, its record file and the kernel's address list change some time after the dialog's
// call and have to be polled.
constexpr int kDeadlineMs = 15000;
constexpr char kTesterIp[] = "192.168.1.101";

// Qt allows one QApplication per process and needs it before any widget is built, so it is created
// on first use and shared by the tests. QApplication keeps references to argc and argv, which
// therefore have to be static as well.
QApplication& App() {
    static int argc = 1;
    static char arg0[] = "lab_info_record_lab_test";
    static char* argv[] = {arg0, nullptr};
    static QApplication app(argc, argv);
    return app;
}

class InfoRecordLab : public testing::Test {
protected:
    // The order matters: the lab address comes first, then the simulator that uses it, and last
    // the dialog, once the simulator has logged that it is ready to answer.
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        App();
        EnsureConfigFile();
        m_Engine.RunState().SetConnectIP(kTesterIp);
        // Each test starts with the tester at its lab address, wherever the last one left it.
        ASSERT_EQ(labnet::RunInNs("t1", {"ip", "addr", "flush", "dev", "eth0"}).nExitCode, 0);
        ASSERT_EQ(labnet::RunInNs(
                      "t1", {"ip", "addr", "add", std::string(kTesterIp) + "/24", "dev", "eth0"})
                      .nExitCode,
                  0);
        labnet::RunInNs("t1", {"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
        labnet::RunInNs("t1", {"ip", "route", "replace", "default", "via", "192.168.1.1"});
        const std::string record = m_Files.Str() + "/t1.rec";
        // The fixture and its directories are new for each test, so the name always starts as
        // Bay3, even after a test that renamed the tester.
        m_pTester = std::make_unique<CBackgroundProcess>(
            "t1",
            std::vector<std::string>{ToolPath("tester-sim").string(), "--name", "Bay3", "--model",
                                     "TVX-200", "--sn", "SN-T1", "--info-file", record});
        ASSERT_TRUE(m_pTester->Started());
        ASSERT_TRUE(labnet::WaitUntil([&] { return !Events("ready").empty(); }, 5000))
            << m_pTester->Log();
        m_pDlg = std::make_unique<CRWDeviceFlashDlg>(m_Engine, m_Engine.RunState(), m_Notice);
    }
    // The dialog works on the engine and the notice, so it goes while they and the simulator still
    // exist.
    void TearDown() override { m_pDlg.reset(); }

    // Reads the log file anew on each call, so a condition polled by WaitUntil sees entries added
    // since the last look.
    std::vector<tsim::LogEntry> Events(const std::string& ev, const tsim::LogEntry& match = {}) {
        return tsim::FindEvents(tsim::ReadLogFile(m_pTester->LogPath().string()), ev, match);
    }
    // In the simulator's log, command code 0x34 is a write of the record and 0x35 a read.
    std::vector<tsim::LogEntry> Writes() { return Events("cmd", {{"code", "0x34"}}); }
    std::vector<tsim::LogEntry> Reads() { return Events("cmd", {{"code", "0x35"}}); }
    // A file that is missing gives an empty vector and one still being written a short one, so
    // callers wait for the full 256 bytes before they look inside.
    std::vector<std::uint8_t> RecordFile() {
        std::ifstream in(m_Files.Str() + "/t1.rec", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // Finds a control by its Qt object name, which must match exactly; findChild returns null
    // otherwise.
    QLineEdit* Edit(const char* name) { return m_pDlg->findChild<QLineEdit*>(name); }
    void SetBoundMac(const std::string& mac) {
        std::array<std::uint8_t, 6> bytes{};
        ParseAddressText(mac, bytes);
        m_Engine.Tables().SetBoundMac(bytes);
    }

    // Declaration order carries meaning: the directory exists before the application home is
    // pointed at it, and both exist before the engine is built. Destruction runs backwards, so the
    // simulator ends before the directory with its record is removed.
    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    testsupport::TempDir m_Files;
    CEngine m_Engine;  // no capture: only its binding state and default list are used
    // What the dialog tells the operator is not looked at here.
    class CQuietNotice : public IOperatorNotice {
    public:
        void Tell(const std::string&) override {}
    } m_Notice;
    std::unique_ptr<CBackgroundProcess> m_pTester;
    std::unique_ptr<CRWDeviceFlashDlg> m_pDlg;
};

TEST_F(InfoRecordLab, AddressAndNameTypedIntoTheControlsMoveAndRenameTheTester) {
    const std::string mac = IpJsonAddr("t1", "eth0").strMac;
    SetBoundMac(mac);  // a bound tester with its real MAC: no question
    ASSERT_TRUE(m_pDlg->ReadTesterInfo(kTesterIp)) << m_pTester->Log();
    EXPECT_EQ(Edit("ip1019")->text(), QStringLiteral("192.168.1.101"));
    EXPECT_EQ(Edit("edt1036")->text(), QStringLiteral("Bay3"));
    EXPECT_EQ(Edit("edt1032")->text(), QStringLiteral("TVX-200"));
    EXPECT_EQ(Edit("edt1033")->text(), QStringLiteral("SN-T1"));
    EXPECT_EQ(Edit("edt1029")->text(), QStringLiteral("6802"));
    // The MAC is spread over six edits, one byte each. Joined with colons they must equal the text
    // printed by `ip`, so each has to show two lower-case hex digits.
    EXPECT_EQ(Edit("edt1022")->text() + ":" + Edit("edt1023")->text() + ":" +
                  Edit("edt1024")->text() + ":" + Edit("edt1025")->text() + ":" +
                  Edit("edt1026")->text() + ":" + Edit("edt1027")->text(),
              QString::fromStdString(mac));

    Edit("ip1019")->setText("192.168.1.150");
    // The blanks do not survive the write: the tester receives and stores "NorthBay4".
    Edit("edt1036")->setText("North Bay 4");
    ASSERT_EQ(m_pDlg->WriteFromControls(), 1);

    ASSERT_TRUE(labnet::WaitUntil([&] { return Writes().size() == 1; }, kDeadlineMs))
        << m_pTester->Log();
    const tsim::LogEntry write = Writes()[0];
    // The flag is 1 because the address changed; the next test, which changes nothing, expects 0.
    // Mask and gateway were not edited and still travel in the same write.
    EXPECT_EQ(write.at("flag"), "1");
    EXPECT_EQ(write.at("ip"), "192.168.1.150");
    EXPECT_EQ(write.at("mask"), "255.255.255.0");
    EXPECT_EQ(write.at("gw"), "192.168.1.1");
    EXPECT_EQ(write.at("name"), "NorthBay4");

    // The tester moved, for real, and keeps the new name with the flag cleared.
    EXPECT_TRUE(labnet::WaitUntil(
        [] { return IpJsonAddr("t1", "eth0").HasAddress("192.168.1.150", 24); }, kDeadlineMs))
        << m_pTester->Log();
    ASSERT_TRUE(labnet::WaitUntil([&] { return RecordFile().size() == 256; }, kDeadlineMs));
    const std::vector<std::uint8_t> stored = RecordFile();
    // The name starts at byte 161 of the record, and its 9 characters end before byte 170. Byte 26
    // is the flag, sent as 1 and stored as 0.
    EXPECT_EQ(std::string(stored.begin() + 161, stored.begin() + 170), "NorthBay4");
    EXPECT_EQ(stored[26], 0);

    // It answers at the new address with what was written.
    m_Engine.RunState().SetConnectIP("192.168.1.150");
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("192.168.1.150")) << m_pTester->Log();
    EXPECT_EQ(Edit("ip1019")->text(), QStringLiteral("192.168.1.150"));
    EXPECT_EQ(Edit("edt1036")->text(), QStringLiteral("NorthBay4"));
}

TEST_F(InfoRecordLab, WritingTwiceWithoutAChangeSendsOnce) {
    ASSERT_TRUE(m_pDlg->ReadTesterInfo(kTesterIp)) << m_pTester->Log();
    EXPECT_EQ(m_pDlg->WriteFromControls(), 1);
    // The second call also reports 1, although nothing is sent: a record that is already in place
    // counts as success.
    EXPECT_EQ(m_pDlg->WriteFromControls(), 1);
    // A read after both is taken only after anything sent before it.
    ASSERT_TRUE(m_pDlg->ReadTesterInfo(kTesterIp));
    // Two reads are the one at the start and the one just made. Once the second is logged, a
    // repeated write would be in the log too, so the count below is final.
    ASSERT_TRUE(labnet::WaitUntil([&] { return Reads().size() == 2; }, kDeadlineMs));
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u) << m_pTester->Log();
    EXPECT_EQ(writes[0].at("flag"), "0");
    EXPECT_EQ(writes[0].at("name"), "Bay3");
    EXPECT_TRUE(IpJsonAddr("t1", "eth0").HasAddress(kTesterIp, 24));
    EXPECT_TRUE(Events("addr").empty());
}

TEST_F(InfoRecordLab, APlaceholderTesterMovesOnlyWithConsentAndJoinsTheDefaultList) {
    // This is not the MAC of the tester's card, so moving the tester needs the operator's consent.
    SetBoundMac("11:11:11:11:11:85");
    ASSERT_TRUE(m_pDlg->ReadTesterInfo(kTesterIp)) << m_pTester->Log();
    // Starts a write, answers the consent question if one appears, and returns the write's result.
    // It returns -99, which is no expected result, if none arrives in time.
    auto answer = [&](QMessageBox::StandardButton button) {
        std::optional<int> result;
        m_pDlg->StartWriteFromControls([&](int r) { result = r; });
        EXPECT_TRUE(labnet::WaitUntil(
            [&] {
                // No Qt event loop runs in this test, so the dialog makes progress only while
                // events are pumped here, for up to 20 ms per try.
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                return m_pDlg->ConsentQuestion() != nullptr || result.has_value();
            },
            kDeadlineMs));
        // A write may finish without asking, in which case there is no box to click.
        if (QMessageBox* box = m_pDlg->ConsentQuestion())
            box->button(button)->click();
        EXPECT_TRUE(labnet::WaitUntil(
            [&] {
                QApplication::processEvents(QEventLoop::AllEvents, 20);
                return result.has_value();
            },
            kDeadlineMs));
        return result.value_or(-99);
    };

    Edit("ip1019")->setText("192.168.1.160");
    // Refusing gives 0 and keeps the typed address in the control, so the next call can send it
    // without typing it again.
    EXPECT_EQ(answer(QMessageBox::No), 0);
    EXPECT_EQ(answer(QMessageBox::Yes), 1);
    EXPECT_TRUE(labnet::WaitUntil(
        [] { return IpJsonAddr("t1", "eth0").HasAddress("192.168.1.160", 24); }, kDeadlineMs))
        << m_pTester->Log();
    // Two attempts but one write: the refused one sent nothing to the tester.
    EXPECT_EQ(Writes().size(), 1u);
    bool listed = false;
    for (const CDefaultEntry& e : m_Engine.Tables().CopyDefaultList())
        listed = listed || e.strAddress == "192.168.1.160";
    EXPECT_TRUE(listed);
}

}  // namespace
