#include "app/error_box.h"

#include <vector>

#include "app/app_text.h"
#include "excel/excel_ids.h"

namespace app {

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);  // truncated: long path
    }
}

namespace {

// Formed once: every box of the run shows the same title.
const std::wstring& Title() {
    static const std::wstring title = ApplicationTitle(ModulePath());
    return title;
}

}  // namespace

void ShowErrorReport(HWND mainWindow, const std::wstring& message) {
    const std::wstring& title = Title();
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    MessageBoxW(owner, WithFullStop(message).c_str(), title.c_str(), MB_ICONERROR | MB_OK);
}

xl::BusyAnswer AskWhileBusy(HWND mainWindow) {
    static const wchar_t kQuestion[] =
        L"表計算アプリケーションが応答しません。セルの編集中か、アプリケーションのダイアログが開いている"
        L"可能性があります。\n\n"
        L"[はい] このまま待つ\n"
        L"[いいえ] アプリケーションに切り替えて待つ\n"
        L"[キャンセル] 操作を中止する";
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    switch (MessageBoxW(owner, kQuestion, Title().c_str(), MB_ICONWARNING | MB_YESNOCANCEL | MB_DEFBUTTON1)) {
    case IDNO:
        // The user answers the application's own question there; the tool
        // goes on waiting.
        if (HWND application = FindWindowW(xlids::MainWindowClass, nullptr)) SetForegroundWindow(application);
        return xl::BusyAnswer::KeepWaiting;
    case IDYES:
        return xl::BusyAnswer::KeepWaiting;
    default:
        return xl::BusyAnswer::GiveUp;
    }
}

}  // namespace app
