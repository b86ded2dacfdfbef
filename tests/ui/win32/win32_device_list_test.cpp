// The Win32 device list shows the controller's rows in a report list with the eight headings,
// Chinese names whole; a click selects, a double click on a tester's name opens the edit box over
// the cell, typed names wait behind the row's rename button, Enter and Escape end the edit without
// closing the list; "Confirm", "Use the IP address" and "Cancel" reach the controller, and the
// PC-change question is answered in the message dialog.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../device_list_fakes.h"
#include "resource.h"
#include "ui/OperationViewTexts.h"
#include "ui/win32/CMessageDlg.h"
#include "ui/win32/CNetCardListDlg.h"
#include "ui/win32/CNetCardParaDlg.h"
#include "ui/win32/CRWDeviceFlashDlg.h"
#include "ui/win32/CRelayListDlg.h"
#include "win32_dialog_driver.h"
#include "win32_screenshot.h"

namespace {

using namespace win32ui;
using devicelist::TesterEntry;
using C = CDeviceListController;

constexpr char kMacA[] = "02:00:00:00:00:0a";
constexpr char kMacB[] = "02:00:00:00:00:0b";
constexpr char kChineseName[] = "测试台 甲";

class Win32DeviceList : public devicelist::DeviceListBase<CRelayListDlg> {
protected:
    void ShowList() {
        m_pEngine->m_bListRefresh.store(1);
        m_pDialog->RefreshList(true);
    }
    HWND List() { return m_pDialog->List(); }
    std::string Cell(int row, int column) { return ListText(List(), row, column); }
};

TEST_F(Win32DeviceList, ShowsTheRowsUnderTheHeadingsTopmostAtItsPlace) {
    AddCard("192.168.1.10");
    AddTester({"192.168.1.50", kMacA, kChineseName, 0});
    AddTester({"192.168.1.51", kMacB, "Bench 2", 1, "255.255.255.0", "QX-7", "SN0002"});
    FlagDefault("192.168.1.133");
    ShowList();

    EXPECT_EQ(Text(m_pDialog->Hwnd()), "Device list");
    for (int column = 0; column < C::kColumnCount; ++column)
        EXPECT_EQ(Heading(List(), column), C::kHeadings[column]);
    ASSERT_EQ(ListRows(List()), 3);
    const std::vector<std::vector<std::string>> rows = {
        {"01", kChineseName, "192.168.1.50", "ZX-100", "SN0001", kMacA, C::kIdle, ""},
        {"02", "Bench 2", "192.168.1.51", "QX-7", "SN0002", kMacB, C::kOnline, ""},
        {"03", C::kNotUpgradedName, "192.168.1.133", "", "", C::kUnknownMac, C::kUnknown, ""},
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < C::kColumnCount; ++column)
            EXPECT_EQ(Cell(row, column), rows[row][column]) << row << "," << column;

    EXPECT_TRUE(IsShown(m_pDialog->Hwnd()));
    EXPECT_TRUE(IsTopmost(m_pDialog->Hwnd()));
    EXPECT_EQ(TopLeft(m_pDialog->Hwnd()).x, 300);
    EXPECT_EQ(TopLeft(m_pDialog->Hwnd()).y, 300);
    // Every column shows its heading and its texts whole.
    for (int column = 0; column < C::kColumnButton; ++column) {
        const int width = static_cast<int>(
            SendMessageW(List(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
        const std::wstring heading = platform::Utf8ToWide(C::kHeadings[column]);
        EXPECT_GT(width, SendMessageW(List(), LVM_GETSTRINGWIDTHW, 0,
                                      reinterpret_cast<LPARAM>(heading.c_str())))
            << column;
    }
    // No rename button shows before a name was typed.
    ASSERT_NE(m_pDialog->RenameButtonAt(0), nullptr);
    EXPECT_FALSE(IsShown(m_pDialog->RenameButtonAt(0)));
    EXPECT_EQ(m_pDialog->RenameButtonAt(2), nullptr) << "a default address has no button";
}

TEST_F(Win32DeviceList, ClicksAndKeysSelectTheRowAndConfirmBindsItsTester) {
    AddCard("192.168.1.10");
    AddTester({"192.168.1.50", kMacA, kChineseName, 0});
    AddTester({"192.168.1.51", kMacB});
    ShowList();

    // Without a selection the operator is asked to choose.
    ClickCell(List(), 5, 0);  // below the rows
    Click(m_pDialog->Control(IDOK));
    ASSERT_FALSE(m_View.Messages().empty());
    EXPECT_EQ(m_View.Messages().back(), C::kSelectMessage);
    EXPECT_TRUE(IsShown(m_pDialog->Hwnd()));

    ClickCell(List(), 0, C::kColumnModel);
    EXPECT_EQ(m_pDialog->SelectedRow(), 0);
    EXPECT_EQ(m_pDialog->SelectedMac(), kMacA);
    // The keyboard moves the selection too, and Enter in the list chooses.
    PressKey(List(), VK_DOWN);
    EXPECT_EQ(m_pDialog->SelectedRow(), 1);
    EXPECT_EQ(m_pDialog->SelectedMac(), kMacB);
    EXPECT_EQ(m_pDialog->SelectedIp(), "192.168.1.51");
    PressKey(List(), VK_RETURN);
    EXPECT_FALSE(IsShown(m_pDialog->Hwnd()));
    EXPECT_EQ(Key("DeviceIP"), "192.168.1.51");
    EXPECT_EQ(Key("DeviceMAC"), kMacB);
    EXPECT_EQ(m_pEngine->RunState().GetConnectIP(), "192.168.1.51");
}

TEST_F(Win32DeviceList, NamesAreEditedInPlaceAndWaitBehindTheRenameButton) {
    AddCard("192.168.1.10");
    AddTester({"192.168.1.50", kMacA, "Bench 1", 0});
    AddTester({"192.168.1.51", kMacB, "Bench 2", 0});
    ShowList();

    // A double click elsewhere opens nothing.
    DoubleClickCell(List(), 0, C::kColumnIp);
    EXPECT_FALSE(IsShown(m_pDialog->NameEdit()));

    DoubleClickCell(List(), 0, C::kColumnName);
    const HWND edit = m_pDialog->NameEdit();
    ASSERT_TRUE(IsShown(edit));
    EXPECT_EQ(GetFocus(), edit);
    EXPECT_EQ(Text(edit), "Bench 1");
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0) << "a refresh would take the cell away";
    // The box lies over the name cell.
    RECT box{};
    GetWindowRect(edit, &box);
    MapWindowPoints(nullptr, List(), reinterpret_cast<POINT*>(&box), 2);
    const RECT cell = CellRect(List(), 0, C::kColumnName);
    EXPECT_NEAR(box.left, cell.left, 2);
    EXPECT_NEAR(box.top, cell.top, 2);

    SendMessageW(edit, EM_SETSEL, 0, -1);
    Type(edit, kChineseName);
    PressKey(edit, VK_RETURN);
    EXPECT_FALSE(IsShown(edit));
    EXPECT_TRUE(IsShown(m_pDialog->Hwnd())) << "Enter ends the edit, it chooses no tester";
    EXPECT_EQ(Cell(0, C::kColumnName), kChineseName);
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
    ASSERT_NE(m_pDialog->RenameButtonAt(0), nullptr);
    EXPECT_TRUE(IsShown(m_pDialog->RenameButtonAt(0)));
    EXPECT_EQ(Text(m_pDialog->RenameButtonAt(0)), CRelayListDlg::kRenameCaption);
    EXPECT_FALSE(IsShown(m_pDialog->RenameButtonAt(1)));
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0) << "the typed name waits for its write";

    // Escape drops what was typed.
    DoubleClickCell(List(), 1, C::kColumnName);
    ASSERT_TRUE(IsShown(edit));
    SendMessageW(edit, EM_SETSEL, 0, -1);
    Type(edit, "Dropped");
    PressKey(edit, VK_ESCAPE);
    EXPECT_FALSE(IsShown(edit));
    EXPECT_TRUE(IsShown(m_pDialog->Hwnd())) << "Escape ends the edit, not the list";
    EXPECT_EQ(Cell(1, C::kColumnName), "Bench 2");
    EXPECT_FALSE(IsShown(m_pDialog->RenameButtonAt(1)));
    EXPECT_EQ(m_pDialog->PendingNames(), 1);
}

TEST_F(Win32DeviceList, TheRenameButtonWritesOnTheWorkerAndTellsAFailureUnderTheList) {
    // Nothing answers on the command port: the write fails, and the list says so.
    AddTester({"127.0.0.1", kMacA, "Bench 1", 0});
    AddCard("127.0.0.5", "255.255.255.0", "127.0.0.254");
    m_pDialog->SetTesterPort(1);
    int finished = 0;
    bool written = true;
    m_pDialog->SetRenameFinishedListener([&](int, bool ok) {
        ++finished;
        written = ok;
    });
    ShowList();
    DoubleClickCell(List(), 0, C::kColumnName);
    SendMessageW(m_pDialog->NameEdit(), EM_SETSEL, 0, -1);
    Type(m_pDialog->NameEdit(), kChineseName);
    PressKey(m_pDialog->NameEdit(), VK_RETURN);
    const HWND button = m_pDialog->RenameButtonAt(0);
    ASSERT_TRUE(button && IsShown(button));

    Click(button);
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }, 10000));
    EXPECT_FALSE(written);
    EXPECT_EQ(Text(m_pDialog->Control(IDC_RENAME_FAILURE)), C::RenameFailedText("127.0.0.1"));
    EXPECT_TRUE(IsShown(button)) << "the name stays pending";
    EXPECT_TRUE(IsWindowEnabled(button));
    EXPECT_EQ(Cell(0, C::kColumnName), kChineseName);
}

TEST_F(Win32DeviceList, TheAddressBoxAndCancelReachTheController) {
    AddCard("192.168.1.10");
    AddTester({"192.168.1.50", kMacA});
    m_pEngine->m_nDeviceCount.store(1);
    ShowList();
    // A listed address is refused.
    SendMessageW(m_pDialog->AddressBox(), IPM_SETADDRESS, 0, MAKEIPADDRESS(192, 168, 1, 50));
    Click(m_pDialog->Control(IDC_USE_ADDRESS));
    ASSERT_FALSE(m_View.Messages().empty());
    EXPECT_EQ(m_View.Messages().back(), C::kListedAddressMessage);
    EXPECT_TRUE(IsShown(m_pDialog->Hwnd()));

    // Enter typed into the address box means that address.
    SendMessageW(m_pDialog->AddressBox(), IPM_SETADDRESS, 0, MAKEIPADDRESS(192, 168, 1, 77));
    PressKey(GetWindow(m_pDialog->AddressBox(), GW_CHILD), VK_RETURN);
    EXPECT_FALSE(IsShown(m_pDialog->Hwnd()));
    EXPECT_EQ(Key("DeviceIP"), "192.168.1.77");
    EXPECT_EQ(Key("DeviceName"), C::kNotUpgradedName);

    ShowList();
    Click(m_pDialog->Control(IDCANCEL));
    EXPECT_FALSE(IsShown(m_pDialog->Hwnd()));
    EXPECT_EQ(m_pEngine->m_bListRefresh.load(), 0);
}

TEST_F(Win32DeviceList, OnlyTheAnswerToThePcChangeQuestionActs) {
    AddCard("192.168.1.10");
    CMessageDlg message;
    m_pDialog->SetMessageDialog(&message);
    m_pDialog->MarkDeviceChanged();
    m_pDialog->OfferPcChange({"10.0.0.20", "255.255.255.0", "10.0.0.1"});
    ASSERT_TRUE(m_pDialog->HasPendingPcChange());
    // Another message's answer leaves the question waiting.
    message.ShowMessage("Something else");
    Click(message.Control(IDOK));
    EXPECT_TRUE(m_pDialog->HasPendingPcChange());
    // "Cancel" on the question settles it without a change.
    message.ShowMessage(C::kPcChangeQuestion);
    Click(message.Control(IDCANCEL));
    EXPECT_FALSE(m_pDialog->HasPendingPcChange());
    for (const std::string& said : m_View.Messages())
        EXPECT_EQ(said.rfind("Changing the PC IP address", 0), std::string::npos) << said;
    m_pDialog->SetMessageDialog(nullptr);
}

// ---- pictures for the documentation ----
// Not run by CTest (the cases are disabled): scripts/windows-screenshots runs them under Wine on
// a private Xvfb with TOLVAR_SCREENSHOT_DIR set; each saves its dialog there as a BMP. The testers
// and cards are made up.

class Win32Screenshots : public devicelist::DeviceListBase<CRelayListDlg> {
protected:
    void SetUp() override {
        DeviceListBase::SetUp();
        const char* const cards[][4] = {
            {"Ethernet adapter (bench side)", "{4A1F0C55-0000-4000-8000-00000000BE01}",
             "52:54:00:00:00:10", "192.168.1.10"},
            {"USB Ethernet adapter", "{4A1F0C55-0000-4000-8000-00000000BE02}", "52:54:00:00:00:11",
             "10.0.0.5"},
            {"Wireless adapter", "{4A1F0C55-0000-4000-8000-00000000BE03}", "52:54:00:00:00:12",
             "172.16.0.9"},
        };
        for (const auto& card : cards)
            m_pAdapters->AddAdapter(
                {card[0],
                 card[1],
                 card[2],
                 {card[3]},
                 {"255.255.255.0"},
                 {std::string(card[3]).substr(0, std::string(card[3]).rfind('.')) + ".1"},
                 false});
        m_pEngine->m_AdapterInventory.EnumerateAdapters();
        m_pEngine->m_AdapterInventory.SelectAdapter(false, 0);
        AddTester({"192.168.1.50", "02:00:00:00:00:0a", "测试台 甲", 0, "255.255.255.0", "ZX-100",
                   "ZX100-0042"});
        AddTester({"192.168.1.51", "02:00:00:00:00:0b", "Bench 2", 1, "255.255.255.0", "QX-7",
                   "QX7-1187"});
        FlagDefault("192.168.1.133");
        m_pEngine->RunState().SetConnectIP("127.0.0.1");
    }
};

TEST_F(Win32Screenshots, DISABLED_MessageDialog) {
    CMessageDlg dlg;
    dlg.ShowMessage("继电保护测试仪“测试台 甲”已连接 (192.168.1.50)。The relay tester is online.");
    EXPECT_TRUE(SavePicture(dlg.Hwnd(), "message-dialog"));
}

TEST_F(Win32Screenshots, DISABLED_DeviceList) {
    m_pEngine->m_bListRefresh.store(1);
    m_pDialog->RefreshList(true);
    ClickCell(m_pDialog->List(), 0, C::kColumnNumber);
    // A name typed and waiting for its write: the row's rename button shows.
    DoubleClickCell(m_pDialog->List(), 1, C::kColumnName);
    SendMessageW(m_pDialog->NameEdit(), EM_SETSEL, 0, -1);
    Type(m_pDialog->NameEdit(), "试验台 乙");
    PressKey(m_pDialog->NameEdit(), VK_RETURN);
    SendMessageW(m_pDialog->AddressBox(), IPM_SETADDRESS, 0, MAKEIPADDRESS(192, 168, 1, 77));
    EXPECT_TRUE(SavePicture(m_pDialog->Hwnd(), "device-list"));
}

TEST_F(Win32Screenshots, DISABLED_CardList) {
    CNetCardListDlg dlg(*m_pEngine, m_View);
    dlg.Show();
    EXPECT_TRUE(SavePicture(dlg.Hwnd(), "card-list"));
}

TEST_F(Win32Screenshots, DISABLED_TesterInformation) {
    CRWDeviceFlashDlg dlg(*m_pEngine, m_pEngine->RunState(), m_View, 1);
    // No tester answers here: the read fails and says so; the operator then types a name.
    dlg.ShowAndRead();
    SetWindowTextW(dlg.Control(IDC_INFO_NAME), L"测试台 甲");
    EXPECT_TRUE(SavePicture(dlg.Hwnd(), "tester-information"));
}

TEST_F(Win32Screenshots, DISABLED_CardDetails) {
    std::vector<NetCardInfo> cards;
    for (int i = 0; i < m_pEngine->m_AdapterInventory.GetCount(); ++i)
        cards.push_back(m_pEngine->m_AdapterInventory.GetRecordCopy(i));
    bool saved = false;
    const DWORD uiThread = GetCurrentThreadId();
    std::thread op([&] {
        for (int i = 0; i < 300; ++i) {
            HWND dialog = nullptr;
            EnumThreadWindows(
                uiThread,
                [](HWND hWnd, LPARAM data) -> BOOL {
                    if (!GetDlgItem(hWnd, IDC_CARD_DETAILS) || !IsWindowVisible(hWnd))
                        return TRUE;
                    *reinterpret_cast<HWND*>(data) = hWnd;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&dialog));
            if (dialog) {
                saved = SavePicture(dialog, "card-details");
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(10);
        }
        PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    });
    CNetCardParaDlg::ShowReport(nullptr, "", BuildCardDetailsText(cards));
    op.join();
    EXPECT_TRUE(saved);
}

}  // namespace
