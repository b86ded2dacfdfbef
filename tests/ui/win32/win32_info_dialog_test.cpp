// The Win32 tester information dialog opens with the factory address settings, today's dates and
// the first connection way, shows what is not the operator's read-only, and renders its
// controller: a record read shows in every control (Chinese names whole, bytes that are no UTF-8
// one character each) and goes back as the controls show it, a new address of a tester known only
// by its placeholder MAC is written after the operator's "Yes" in the question box, a read that
// fails leaves the controls as they were and says so, nothing is written before a record was read,
// and ShowAndRead shows the dialog topmost at (300, 300) and returns when the read has ended. The
// tester is the unit tests' fake tester on 127.0.0.1; where none listens (port 1) the connection
// is refused at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "../../unit/tester_fake_tester.h"
#include "TestSupport.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "common/TesterAddresses.h"
#include "engine/CEngine.h"
#include "resource.h"
#include "tester/TesterInfoRecord.h"
#include "ui/win32/CRWDeviceFlashDlg.h"
#include "win32_dialog_driver.h"

namespace {

using namespace win32ui;
using C = CTesterInfoController;

faketester::Bytes AsBytes(const inforecord::Record& record) {
    return faketester::Bytes(record.begin(), record.end());
}

// The last record written to the tester.
inforecord::Record LastWritten(const faketester::CFakeTester& tester) {
    inforecord::Record record{};
    const std::vector<faketester::Bytes> written = tester.WrittenRecords();
    if (!written.empty())
        std::copy_n(written.back().begin(), std::min(record.size(), written.back().size()),
                    record.begin());
    return record;
}

class CNotice : public IOperatorNotice {
public:
    void Tell(const std::string& text) override { m_Messages.push_back(text); }
    std::vector<std::string> m_Messages;
};

// What a made-up tester's controls show: a Chinese name, a serial number that is no UTF-8.
inforecord::CInfoControls TesterControls() {
    inforecord::CInfoControls c;
    c.ip = {127, 0, 0, 1};
    c.mask = {255, 0, 0, 0};
    c.gateway = {127, 0, 0, 254};
    c.macTexts = {"00", "0c", "29", "ab", "cd", "ef"};
    c.strVersion = "01.05";
    c.strOnlinePort = "0268";
    c.strMulticastPort = "0251";
    c.nConnectionWay = 1;
    c.strModel = "ZX-100";
    c.strSn = "SN\xe9\x01";
    c.strRights = "FULL";
    c.strName = "测试台甲";
    c.factory = {2023, 6, 15, 4};
    c.maintenance = {2024, 2, 29, 4};
    return c;
}

class Win32InfoDialog : public testing::Test {
protected:
    void SetUp() override {
        EnsureConfigFile();
        m_Engine.RunState().SetConnectIP("127.0.0.1");
        // Port 1 on the loopback: the connection is refused at once.
        m_pDlg = std::make_unique<CRWDeviceFlashDlg>(m_Engine, m_Engine.RunState(), m_Notice, 1);
    }
    std::string Address(int id) {
        DWORD value = 0;
        SendMessageW(m_pDlg->Control(id), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
        return std::to_string(FIRST_IPADDRESS(value)) + "." +
               std::to_string(SECOND_IPADDRESS(value)) + "." +
               std::to_string(THIRD_IPADDRESS(value)) + "." +
               std::to_string(FOURTH_IPADDRESS(value));
    }
    bool ReadOnly(int id) {
        return (GetWindowLongPtrW(m_pDlg->Control(id), GWL_STYLE) & ES_READONLY) != 0;
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    CEngine m_Engine;
    CNotice m_Notice;
    std::unique_ptr<CRWDeviceFlashDlg> m_pDlg;
};

TEST_F(Win32InfoDialog, OpensWithFactorySettingsAndOnlyTheOperatorsFieldsEditable) {
    EXPECT_EQ(Text(m_pDlg->Hwnd()), "Tester information");
    EXPECT_FALSE(IsShown(m_pDlg->Hwnd()));
    EXPECT_TRUE(IsTopmost(m_pDlg->Hwnd()));
    EXPECT_EQ(Address(IDC_INFO_IP), "192.168.1.133");
    EXPECT_EQ(Address(IDC_INFO_MASK), "255.255.255.0");
    EXPECT_EQ(Address(IDC_INFO_GATEWAY), "192.168.1.1");
    for (int id = IDC_INFO_MAC1; id <= IDC_INFO_MAC6; ++id) {
        EXPECT_EQ(Text(m_pDlg->Control(id)), "00") << id;
        EXPECT_TRUE(ReadOnly(id)) << id;
    }
    for (int id : {IDC_INFO_VERSION, IDC_INFO_ONLINE_PORT, IDC_INFO_MULTICAST_PORT, IDC_INFO_MODEL,
                   IDC_INFO_SN, IDC_INFO_RIGHTS})
        EXPECT_TRUE(ReadOnly(id)) << id;
    EXPECT_FALSE(ReadOnly(IDC_INFO_NAME));
    EXPECT_EQ(SendMessageW(m_pDlg->Control(IDC_INFO_WAY), CB_GETCURSEL, 0, 0), 0);
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_WAY)), "TCP/IP");
    SYSTEMTIME today{}, shown{};
    GetLocalTime(&today);
    SendMessageW(m_pDlg->Control(IDC_INFO_FACTORY_DATE), DTM_GETSYSTEMTIME, 0,
                 reinterpret_cast<LPARAM>(&shown));
    EXPECT_EQ(shown.wYear, today.wYear);
    EXPECT_EQ(shown.wMonth, today.wMonth);
    EXPECT_EQ(shown.wDay, today.wDay);
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_CONNECT_IP)), "127.0.0.1");
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_WRITE)), "Type tester information");
    EXPECT_FALSE(IsWindowEnabled(m_pDlg->Control(IDC_INFO_WRITE))) << "nothing read yet";
    EXPECT_FALSE(IsWindowEnabled(m_pDlg->Control(IDC_INFO_GET_MAC)));
    EXPECT_TRUE(IsWindowEnabled(m_pDlg->Control(IDC_INFO_NAME)));
}

TEST_F(Win32InfoDialog, AFailedReadKeepsTheControlsAndSaysSo) {
    SetWindowTextW(m_pDlg->Control(IDC_INFO_NAME), L"测试台甲");
    bool done = false;
    std::optional<bool> ok;
    m_pDlg->StartRead("127.0.0.1", [&](bool r) { ok = r; });
    m_pDlg->SetIdleListener([&] { done = true; });
    // The read runs on the worker: the status line says so and the edits are off meanwhile.
    EXPECT_EQ(m_pDlg->StatusText(), C::kReading);
    EXPECT_FALSE(IsWindowEnabled(m_pDlg->Control(IDC_INFO_NAME)));
    ASSERT_TRUE(WaitFor([&] { return done; }, 10000));
    EXPECT_EQ(ok, std::optional<bool>(false));
    EXPECT_EQ(m_pDlg->StatusText(), C::kReadFailed);
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_NAME)), "测试台甲");
    EXPECT_EQ(Address(IDC_INFO_IP), "192.168.1.133");
    EXPECT_TRUE(IsWindowEnabled(m_pDlg->Control(IDC_INFO_NAME)));
    EXPECT_FALSE(IsWindowEnabled(m_pDlg->Control(IDC_INFO_WRITE)));

    // Nothing read: nothing is written.
    EXPECT_EQ(m_pDlg->WriteFromControls(), CRWDeviceFlashDlg::kFailed);
    EXPECT_EQ(m_pDlg->StatusText(), C::kNotReadYet);
}

TEST_F(Win32InfoDialog, ShowAndReadShowsTopmostAtItsPlaceAndReturnsAfterTheRead) {
    EXPECT_TRUE(m_pDlg->ShowAndRead());
    EXPECT_FALSE(m_pDlg->IsBusy());
    EXPECT_TRUE(IsShown(m_pDlg->Hwnd()));
    EXPECT_EQ(TopLeft(m_pDlg->Hwnd()).x, 300);
    EXPECT_EQ(TopLeft(m_pDlg->Hwnd()).y, 300);
    EXPECT_EQ(m_pDlg->StatusText(), C::kReadFailed);
    Click(m_pDlg->Control(IDCANCEL));
    EXPECT_FALSE(IsShown(m_pDlg->Hwnd()));
}

TEST_F(Win32InfoDialog, ShowsARecordReadAndWritesBackWhatTheControlsShow) {
    const inforecord::CInfoControls shown = TesterControls();
    faketester::CFakeTester tester;
    tester.SetRecord(AsBytes(inforecord::EncodeControls(shown)));
    m_pDlg =
        std::make_unique<CRWDeviceFlashDlg>(m_Engine, m_Engine.RunState(), m_Notice, tester.Port());
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    EXPECT_EQ(Address(IDC_INFO_IP), "127.0.0.1");
    EXPECT_EQ(Address(IDC_INFO_MASK), "255.0.0.0");
    EXPECT_EQ(Address(IDC_INFO_GATEWAY), "127.0.0.254");
    const char* mac[] = {"00", "0c", "29", "ab", "cd", "ef"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_MAC1 + i)), mac[i]);
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_VERSION)), "01.05");
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_WAY)), "Multi Socket");
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_MODEL)), "ZX-100");
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_SN)), "SN\u00e9\u0001") << "one character per byte";
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_NAME)), "测试台甲");
    SYSTEMTIME date{};
    SendMessageW(m_pDlg->Control(IDC_INFO_MAINTENANCE_DATE), DTM_GETSYSTEMTIME, 0,
                 reinterpret_cast<LPARAM>(&date));
    EXPECT_EQ(date.wYear, 2024);
    EXPECT_EQ(date.wMonth, 2);
    EXPECT_EQ(date.wDay, 29);
    EXPECT_TRUE(IsWindowEnabled(m_pDlg->Control(IDC_INFO_WRITE)));

    // A new name typed; everything else, the serial number's own bytes too, goes back as read.
    SendMessageW(m_pDlg->Control(IDC_INFO_NAME), EM_SETSEL, 0, -1);
    Type(m_pDlg->Control(IDC_INFO_NAME), "试验台乙");
    m_Engine.RunState().SetConnectIP("127.0.0.1");
    EXPECT_EQ(m_pDlg->WriteFromControls(), CRWDeviceFlashDlg::kWritten);
    ASSERT_TRUE(WaitFor([&] { return !tester.WrittenRecords().empty(); }));
    inforecord::CInfoControls expected = shown;
    expected.strName = "试验台乙";
    EXPECT_EQ(inforecord::DecodeControls(LastWritten(tester)), expected);
}

TEST_F(Win32InfoDialog, ANewAddressOfAPlaceholderTesterIsWrittenOnlyWithTheOperatorsConsent) {
    faketester::CFakeTester tester;
    tester.SetRecord(AsBytes(inforecord::EncodeControls(TesterControls())));
    m_pDlg =
        std::make_unique<CRWDeviceFlashDlg>(m_Engine, m_Engine.RunState(), m_Notice, tester.Port());
    m_Engine.Tables().SetBoundMac(kPlaceholderMac);
    ASSERT_TRUE(m_pDlg->ReadTesterInfo("127.0.0.1"));
    SendMessageW(m_pDlg->Control(IDC_INFO_IP), IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 2));

    // The operator, on a thread of its own, answers the question box with "Yes".
    std::string title;
    std::string question;
    std::atomic<bool> answered{false};
    const DWORD uiThread = GetCurrentThreadId();
    std::thread op([&] {
        for (int i = 0; i < 500 && !answered; ++i, Sleep(10)) {
            HWND box = FindWindowW(L"#32770", platform::Utf8ToWide(C::kConsentTitle).c_str());
            if (!box || GetWindowThreadProcessId(box, nullptr) != uiThread)
                continue;
            title = Text(box);
            wchar_t text[256] = {};
            EnumChildWindows(
                box,
                [](HWND child, LPARAM data) -> BOOL {
                    wchar_t name[16] = {};
                    GetClassNameW(child, name, 16);
                    if (lstrcmpiW(name, L"Static") == 0 && GetWindowTextLengthW(child) > 20)
                        GetWindowTextW(child, reinterpret_cast<wchar_t*>(data), 256);
                    return TRUE;
                },
                reinterpret_cast<LPARAM>(text));
            question = platform::WideToUtf8(text);
            answered = true;
            PostMessageW(box, WM_COMMAND, IDYES, 0);
        }
    });
    std::optional<int> result;
    m_pDlg->StartWriteFromControls([&](int r) { result = r; });
    const bool ended = WaitFor([&] { return result.has_value(); }, 10000);
    op.join();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(answered);
    EXPECT_EQ(title, C::kConsentTitle);
    EXPECT_EQ(question, C::kConsentQuestion);
    EXPECT_EQ(m_pDlg->ConsentQuestion(), nullptr) << "the question is gone once answered";
    EXPECT_EQ(result, std::optional<int>(CRWDeviceFlashDlg::kWritten));
    ASSERT_TRUE(WaitFor([&] { return !tester.WrittenRecords().empty(); }));
    const inforecord::Record written = LastWritten(tester);
    EXPECT_EQ(written[inforecord::kOffIpChange], 1);
    EXPECT_EQ(inforecord::IpOf(written), (std::array<std::uint8_t, 4>{127, 0, 0, 2}));
}

}  // namespace
