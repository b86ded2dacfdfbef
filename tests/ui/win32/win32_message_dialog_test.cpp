// The Win32 message dialog shows each message topmost at (300, 300) with its text whole (Chinese
// too), takes no answer from Enter, hides on every answer and hands the answer with the answered
// text to its listeners.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "resource.h"
#include "ui/win32/CMessageDlg.h"
#include "win32_dialog_driver.h"

namespace {

using namespace win32ui;

constexpr char kText[] = "继电保护测试仪 “Bench 7” 已在线: 192.168.1.50";

TEST(Win32MessageDialog, ShowsTheMessageTopmostAtItsPlace) {
    CMessageDlg dlg;
    EXPECT_FALSE(IsShown(dlg.Hwnd())) << "made hidden";
    EXPECT_EQ(Text(dlg.Hwnd()), "Information cue ");
    EXPECT_EQ(Text(dlg.Control(IDOK)), "Confirm");
    EXPECT_EQ(Text(dlg.Control(IDCANCEL)), "Cancel");

    dlg.ShowMessage(kText);
    EXPECT_TRUE(IsShown(dlg.Hwnd()));
    EXPECT_TRUE(IsTopmost(dlg.Hwnd()));
    EXPECT_EQ(TopLeft(dlg.Hwnd()).x, 300);
    EXPECT_EQ(TopLeft(dlg.Hwnd()).y, 300);
    EXPECT_EQ(Text(dlg.Control(IDC_MESSAGE_TEXT)), kText);
    EXPECT_EQ(dlg.Text(), kText);
    EXPECT_EQ(dlg.Result(), CMessageDlg::kNoAnswer);

    // Enter answers nothing, whichever button has the focus.
    PressKey(dlg.Control(IDOK), VK_RETURN);
    PressKey(dlg.Control(IDCANCEL), VK_RETURN);
    EXPECT_TRUE(IsShown(dlg.Hwnd()));
    EXPECT_EQ(dlg.Result(), CMessageDlg::kNoAnswer);

    // A second message replaces the first and its answer.
    dlg.SetResult(CMessageDlg::kConfirm);
    dlg.ShowMessage("The second message");
    EXPECT_EQ(Text(dlg.Control(IDC_MESSAGE_TEXT)), "The second message");
    EXPECT_EQ(dlg.Result(), CMessageDlg::kNoAnswer);
}

// Each way of answering, on a dialog of its own (one test: each costs a Wine start).
TEST(Win32MessageDialog, EveryAnswerHidesAndReachesTheListenersWithTheAnsweredText) {
    struct Case {
        const char* name;
        void (*answer)(CMessageDlg&);
        int result;
    };
    const Case cases[] = {
        {"Confirm button", [](CMessageDlg& d) { Click(d.Control(IDOK)); }, CMessageDlg::kConfirm},
        {"Cancel button", [](CMessageDlg& d) { Click(d.Control(IDCANCEL)); }, CMessageDlg::kCancel},
        {"close button", [](CMessageDlg& d) { SendMessageW(d.Hwnd(), WM_CLOSE, 0, 0); },
         CMessageDlg::kCancel},
        {"Escape key", [](CMessageDlg& d) { PressKey(d.Control(IDOK), VK_ESCAPE); },
         CMessageDlg::kCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMessageDlg dlg;
        std::vector<std::pair<std::string, int>> heard;
        dlg.Controller().AddAnswerListener(
            [&](const std::string& text, int result) { heard.emplace_back(text, result); });
        dlg.ShowMessage(kText);
        c.answer(dlg);
        Settle();
        EXPECT_FALSE(IsShown(dlg.Hwnd()));
        EXPECT_EQ(dlg.Result(), c.result);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].first, kText);
        EXPECT_EQ(heard[0].second, c.result);
    }
}

}  // namespace
