// Pictures of the Win32 dialogs with made-up testers and cards, for the documentation: not run by
// CTest (the cases are disabled); scripts/windows-screenshots runs them under Wine on a private
// Xvfb with TOLVAR_SCREENSHOT_DIR set, and each case saves its dialog there as a BMP.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

namespace {

using namespace win32ui;
using C = CDeviceListController;

// The window as the screen shows it, saved as a 24-bit BMP; any thread.
bool SavePicture(HWND hWnd, const char* name) {
    // With the variable unset the function returns false before it touches the window, so a case
    // that expects true fails unless a target directory is given.
    const char* dir = std::getenv("TOLVAR_SCREENSHOT_DIR");
    if (!dir)
        return false;
    // BitBlt below copies pixels from the screen, not from the window, so the window has to be
    // painted in full, frame and child controls included, before the copy.
    RedrawWindow(hWnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    // The dialog's own thread paints what is still due; another thread's dialog is left to it.
    if (GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId())
        CDialogWindow::PumpUntil([] { return false; }, 300);
    else
        Sleep(300);
    RECT r{};
    // Screen coordinates of the whole window, title bar and borders included; they fit the screen
    // DC that BitBlt reads from.
    GetWindowRect(hWnd, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // BMP rows are padded to a multiple of four bytes: a width of 101 gives 303 bytes of pixels
    // and a stride of 304, a width of 100 stays at 300.
    const int stride = (width * 3 + 3) & ~3;
    std::vector<unsigned char> bits(static_cast<std::size_t>(stride) *
                                    static_cast<std::size_t>(height));
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = -height;  // top row first
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with the memory DC: a new memory DC holds a monochrome
    // bitmap, and a bitmap made to match it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    // GetDIBits needs a bitmap that is selected into no DC, and DeleteObject fails on a selected
    // one, so the old bitmap goes back first.
    SelectObject(memory, old);
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bits.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    // fopen creates no directories, so the target directory must exist.
    const std::string path = std::string(dir) + "/" + name + ".bmp";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;
    // The pixels follow the two headers directly, since 24-bit pictures carry no palette: 14 + 40
    // = 54 bytes.
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = static_cast<DWORD>(head.bfOffBits + bits.size());
    const bool ok = std::fwrite(&head, sizeof head, 1, file) == 1 &&
                    std::fwrite(&info, sizeof info, 1, file) == 1 &&
                    std::fwrite(bits.data(), bits.size(), 1, file) == 1;
    // fclose comes first in the condition so that the file is closed even after a failed write;
    // its own result counts too, as buffered bytes may reach the disk only here.
    return std::fclose(file) == 0 && ok;
}

class Win32Screenshots : public devicelist::DeviceListBase<CRelayListDlg> {
protected:
    void SetUp() override {
        // This override replaces the base's SetUp, so it is called by hand, before the members
        // used below.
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
        // Enumerated after the fake cards were added and before one is selected by its index.
        m_pEngine->m_AdapterInventory.EnumerateAdapters();
        m_pEngine->m_AdapterInventory.SelectAdapter(false, 0);
        AddTester({"192.168.1.50", "02:00:00:00:00:0a", "测试台 甲", 0, "255.255.255.0", "ZX-100",
                   "ZX100-0042"});
        AddTester({"192.168.1.51", "02:00:00:00:00:0b", "Bench 2", 1, "255.255.255.0", "QX-7",
                   "QX7-1187"});
        FlagDefault("192.168.1.133");
        // The tester information case reads from this address.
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
    // Selects the whole old name so that the typed one replaces it instead of being added to it.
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
    // Port 1 on the loopback address set in SetUp, where the connection is expected to be refused.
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
    // ShowReport keeps this thread until the dialog is closed, so a second thread has to find the
    // dialog, take its picture and dismiss it.
    std::thread op([&] {
        for (int i = 0; i < 300; ++i) {
            HWND dialog = nullptr;
            // The callback captures nothing, as a Windows callback must be a plain function, so
            // the handle found travels through the LPARAM.
            EnumThreadWindows(
                uiThread,
                [](HWND hWnd, LPARAM data) -> BOOL {
                    // The details control tells this dialog from the thread's other windows; it
                    // must also be visible, because the picture is taken from the screen.
                    if (!GetDlgItem(hWnd, IDC_CARD_DETAILS) || !IsWindowVisible(hWnd))
                        return TRUE;
                    *reinterpret_cast<HWND*>(data) = hWnd;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&dialog));
            if (dialog) {
                saved = SavePicture(dialog, "card-details");
                // Posted, not sent, so this thread does not wait for the dialog to handle it.
                PostMessageW(dialog, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(10);
        }
        // After 300 tries of 10 ms, about three seconds, the quit message ends the dialog's
        // message loop, so the case fails on the flag instead of hanging.
        PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    });
    CNetCardParaDlg::ShowReport(nullptr, "", BuildCardDetailsText(cards));
    // The join makes the plain bool fit to read here: the other thread has finished writing it.
    op.join();
    EXPECT_TRUE(saved);
}

}  // namespace
