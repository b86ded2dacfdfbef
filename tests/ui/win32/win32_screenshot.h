#pragma once
// Pictures of the dialogs for the documentation (scripts/windows-screenshots): with
// TOLVAR_SCREENSHOT_DIR set, a window is saved there as the screen shows it.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/win32/CDialogWindow.h"

namespace win32ui {

// The window as the screen shows it, saved as a 24-bit BMP; any thread.
inline bool SavePicture(HWND hWnd, const char* name) {
    const char* dir = std::getenv("TOLVAR_SCREENSHOT_DIR");
    if (!dir)
        return false;
    RedrawWindow(hWnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
    // The dialog's own thread paints what is still due; another thread's dialog is left to it.
    if (GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId())
        CDialogWindow::PumpUntil([] { return false; }, 300);
    else
        Sleep(300);
    RECT r{};
    GetWindowRect(hWnd, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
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
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), bits.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    const std::string path = std::string(dir) + "/" + name + ".bmp";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = static_cast<DWORD>(head.bfOffBits + bits.size());
    const bool ok = std::fwrite(&head, sizeof head, 1, file) == 1 &&
                    std::fwrite(&info, sizeof info, 1, file) == 1 &&
                    std::fwrite(bits.data(), bits.size(), 1, file) == 1;
    return std::fclose(file) == 0 && ok;
}

}  // namespace win32ui
