#include "app/error_box.h"

#include <vector>

#include "app/app_text.h"

namespace app {

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);  // truncated: long path
    }
}

void ShowErrorReport(HWND mainWindow, const std::wstring& message) {
    // Formed once: every error box of the run shows the same title.
    static const std::wstring title = ApplicationTitle(ModulePath());
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    MessageBoxW(owner, WithFullStop(message).c_str(), title.c_str(), MB_ICONERROR | MB_OK);
}

}  // namespace app
