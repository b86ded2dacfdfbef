// The Win32 card list fills its box with the inventory and selects the saved card; "Select"
// restarts the capture on the worker while the dialog's controls are off and closing is refused,
// then saves the choice and hides the dialog. The card details dialog runs modally and shows its
// report whole, Chinese and line ends included.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../card_list_fakes.h"
#include "resource.h"
#include "ui/win32/CNetCardListDlg.h"
#include "ui/win32/CNetCardParaDlg.h"
#include "win32_dialog_driver.h"

namespace {

using namespace win32ui;

class Win32CardList : public cardlist::CardListBase<CNetCardListDlg> {
protected:
    HWND Box() { return m_pDlg->Control(IDC_CARD_BOX); }
    std::string Item(int index) {
        wchar_t text[256] = {};
        SendMessageW(Box(), CB_GETLBTEXT, static_cast<WPARAM>(index),
                     reinterpret_cast<LPARAM>(text));
        return platform::WideToUtf8(text);
    }
};

TEST_F(Win32CardList, ShowsTheInventoryWithTheSavedCardChosen) {
    AddCards(3);
    WriteConfigValue(kSectionNetCard, "NetCardSelect", "2");
    WriteConfigValue(kSectionNetCard, "NetCardMac", "52:54:00:00:00:12");
    Create();
    EXPECT_EQ(Text(m_pDlg->Hwnd()), "Select the network card");
    EXPECT_EQ(Text(m_pDlg->Control(IDOK)), "Select");
    EXPECT_EQ(Text(m_pDlg->Control(IDCANCEL)), "Cancel");
    EXPECT_FALSE(IsShown(m_pDlg->Hwnd()));
    EXPECT_TRUE(IsTopmost(m_pDlg->Hwnd()));

    const std::vector<std::string> items = {"0.eth0 Ethernet adapter (e1000e)",
                                            "1.eth1 Ethernet adapter (r8169)",
                                            "2.eth2 Ethernet adapter (igb)"};
    EXPECT_EQ(m_View.CardItems(), items);
    ASSERT_EQ(SendMessageW(Box(), CB_GETCOUNT, 0, 0), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Item(i), items[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Text(Box()), items[2]);
    EXPECT_EQ(m_pDlg->SelectedPosition(), 2);
    // A typed item text chooses its card; anything else none.
    SetWindowTextW(Box(), L"1.eth1 Ethernet adapter (r8169)");
    EXPECT_EQ(m_pDlg->SelectedPosition(), 1);
    SetWindowTextW(Box(), L"1.ETH1 Ethernet adapter (r8169)");
    EXPECT_EQ(m_pDlg->SelectedPosition(), -1);
}

TEST_F(Win32CardList, SelectRestartsOffTheUiThreadThenSavesAndHides) {
    AddCards(3);
    Create();
    m_pDlg->SetTiming({200, 20});
    std::vector<bool> finished;
    m_pDlg->SetSelectFinishedListener([&](bool saved) { finished.push_back(saved); });
    m_pDlg->Show();
    SendMessageW(Box(), CB_SETCURSEL, 1, 0);
    Click(m_pDlg->Control(IDOK));

    // While the capture restarts the controls are off and the dialog stays.
    ASSERT_TRUE(m_pDlg->IsSelecting());
    EXPECT_EQ(m_pDlg->ProgressText(), CCardListController::kRestartingText);
    for (int id : {IDC_CARD_BOX, IDOK, IDCANCEL})
        EXPECT_FALSE(IsWindowEnabled(m_pDlg->Control(id))) << id;
    SendMessageW(m_pDlg->Hwnd(), WM_CLOSE, 0, 0);
    m_pDlg->Reject();
    EXPECT_TRUE(IsShown(m_pDlg->Hwnd())) << "closing is refused half-way";

    ASSERT_TRUE(WaitFor([&] { return finished.size() == 1; }));
    EXPECT_TRUE(finished[0]);
    EXPECT_FALSE(IsShown(m_pDlg->Hwnd()));
    EXPECT_EQ(m_pDlg->ProgressText(), "");
    EXPECT_TRUE(IsWindowEnabled(m_pDlg->Control(IDOK)));
    const auto starts = m_View.Starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].strCard, "eth1");
    EXPECT_FALSE(m_View.AnyStartOnUiThread());
    EXPECT_EQ(Key("NetCardSelect"), "1");
    EXPECT_EQ(Key("NetCardName"), "eth1 Ethernet adapter (r8169)");
}

TEST_F(Win32CardList, CancelHidesWithoutChoosing) {
    AddCards(2);
    Create();
    m_pDlg->Show();
    SendMessageW(Box(), CB_SETCURSEL, 1, 0);
    Click(m_pDlg->Control(IDCANCEL));
    EXPECT_FALSE(IsShown(m_pDlg->Hwnd()));
    EXPECT_TRUE(m_View.Starts().empty());
    EXPECT_EQ(Key("NetCardSelect"), "0");
}

// ---- the card details ----

// Runs the report dialog while an operator thread reads it and presses its button.
void ShowReportAndCheck(const char* title, const char* expectedTitle) {
    const std::string report = "网卡 0: eth0 Ethernet adapter\n  IP: 192.168.1.10\r\n  状态: 正常";
    std::string shownTitle;
    std::string shownText;
    std::string buttonText;
    std::atomic<bool> found{false};
    const DWORD uiThread = GetCurrentThreadId();
    // The operator, on a thread of its own: reads the open dialog and presses its button.
    std::thread op([&] {
        for (int i = 0; i < 500 && !found; ++i) {
            HWND dialog = nullptr;
            EnumThreadWindows(
                uiThread,
                [](HWND hWnd, LPARAM data) -> BOOL {
                    if (!GetDlgItem(hWnd, IDC_CARD_DETAILS))
                        return TRUE;
                    *reinterpret_cast<HWND*>(data) = hWnd;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&dialog));
            if (dialog && IsWindowVisible(dialog)) {
                shownTitle = Text(dialog);
                shownText = Text(GetDlgItem(dialog, IDC_CARD_DETAILS));
                buttonText = Text(GetDlgItem(dialog, IDOK));
                found = true;
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(10);
        }
        // Nothing showed: the modal loop ends with the thread's quit.
        PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    });
    CNetCardParaDlg::ShowReport(nullptr, title, report);
    op.join();
    // A quit meant for the loop above must not reach the next test.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    ASSERT_TRUE(found);
    EXPECT_EQ(shownTitle, expectedTitle);
    EXPECT_EQ(shownText, "网卡 0: eth0 Ethernet adapter\r\n  IP: 192.168.1.10\r\n  状态: 正常");
    EXPECT_EQ(buttonText, "确定");
}

TEST(Win32CardDetails, RunsModallyWithTheWholeReportUnderItsTitle) {
    struct Case {
        const char* name;
        const char* title;
        const char* shownTitle;
    };
    for (const Case& c : {Case{"own title", "", "网卡设备详细信息"},
                          Case{"given title", "Tolvar Control", "Tolvar Control"}}) {
        SCOPED_TRACE(c.name);
        ShowReportAndCheck(c.title, c.shownTitle);
    }
}

}  // namespace
