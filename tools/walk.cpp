// The demo walk: starts the tool, opens the sample workbook through its
// dialog, creates and formats the chart, exits by the button, and saves a
// picture of the window, the dialog and the stand-in's window on the way.
//   walk.exe <sample.xls> <output folder>
// Pictures are 24-bit BMP files; the run script turns them into PNG.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"
#include "protocol.h"
#include "standin/handles.h"

namespace {

// Saves the given screen rectangle as a 24-bit BMP.
bool SaveScreen(const RECT& area, const std::wstring& path) {
    const int width = area.right - area.left, height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return false;
    const standin::ScreenDc screen(GetDC(nullptr));
    const standin::MemoryDc memory(CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as BMP files store it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const standin::GdiObject bitmap(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    const standin::Selected use(memory.get(), bitmap.get());
    BitBlt(memory.get(), 0, 0, width, height, screen.get(), area.left, area.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) & ~3u);
    const DWORD size = stride * static_cast<DWORD>(height);
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info.bmiHeader);
    file.bfSize = file.bfOffBits + size;
    bool ok = false;
    if (FILE* out = _wfopen(path.c_str(), L"wb")) {
        ok = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
             fwrite(bits, 1, size, out) == size;
        fclose(out);
    }
    return ok;
}

RECT Screen() { return RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }

RECT StandinWindowRect() {
    for (HWND hwnd : e2e::StandinWindows())
        if (IsWindowVisible(hwnd)) {
            RECT r;
            GetWindowRect(hwnd, &r);
            return r;
        }
    return Screen();
}

int Fail(const char* what) {
    std::fprintf(stderr, "walk: %s\n", what);
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return Fail("usage: walk.exe <sample.xls> <output folder>");
    const std::wstring sample = argv[1], out = argv[2];
    e2e::Tool tool;
    if (!tool.started()) return Fail("the tool's window did not appear");
    Sleep(500);  // let it paint
    SaveScreen(Screen(), out + L"\\1-window.bmp");
    std::puts("walk: ブックを開く");
    tool.Post(e2e::ButtonOf(e2e::Command::Open));
    HWND dialog = tool.WaitOpenDialog();
    if (!dialog) return Fail("the open dialog did not appear");
    Sleep(2000);  // the dialog fills its lists before it paints
    RECT dialogRect;
    GetWindowRect(dialog, &dialogRect);
    SaveScreen(Screen(), out + L"\\2-dialog.bmp");
    if (!tool.PickFile(sample) || !tool.ErrorBoxes().empty()) return Fail("opening the sample failed");
    std::puts("walk: チャート作成");
    if (!tool.Click(e2e::ButtonOf(e2e::Command::Create)) || !tool.ErrorBoxes().empty())
        return Fail("creating the chart failed");
    Sleep(500);
    SaveScreen(StandinWindowRect(), out + L"\\3-created.bmp");
    std::puts("walk: チャートの操作");
    if (!tool.Click(e2e::ButtonOf(e2e::Command::Format)) || !tool.ErrorBoxes().empty())
        return Fail("formatting the chart failed");
    Sleep(500);
    SaveScreen(StandinWindowRect(), out + L"\\4-formatted.bmp");
    std::puts("walk: エクセルを閉じて終了");
    tool.Close(e2e::CloseWay::Button);
    if (!tool.WaitExit(30000)) return Fail("the tool did not end");
    if (!e2e::WaitNoStandin(10000)) return Fail("the stand-in did not end");
    std::puts("walk: done");
    return 0;
}
