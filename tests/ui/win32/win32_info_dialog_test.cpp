// The Win32 tester information dialog opens with the factory address settings, today's dates and
// the first connection way, shows what is not the operator's read-only, and renders its
// controller: a read that fails leaves the controls as they were and says so in the status line,
// nothing is written before a record was read, and ShowAndRead shows the dialog topmost at
// (300, 300) and returns when the read has ended. No tester answers on the port used here.
#include <gtest/gtest.h>

#include <optional>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "engine/CEngine.h"
#include "resource.h"
#include "ui/win32/CRWDeviceFlashDlg.h"
#include "win32_dialog_driver.h"

namespace {

using namespace win32ui;
using C = CTesterInfoController;

class CNotice : public IOperatorNotice {
public:
    void Tell(const std::string& text) override { m_Messages.push_back(text); }
    std::vector<std::string> m_Messages;
};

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
    SetWindowTextW(m_pDlg->Control(IDC_INFO_NAME), L"测试台 甲");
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
    EXPECT_EQ(Text(m_pDlg->Control(IDC_INFO_NAME)), "测试台 甲");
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

}  // namespace
