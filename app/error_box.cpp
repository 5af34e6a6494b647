#include "app/error_box.h"

#include "app/app_text.h"
#include "app/module.h"

namespace app {

void ShowErrorReport(HWND mainWindow, const std::wstring& message) noexcept {
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    try {
        MessageBoxW(owner, WithFullStop(message).c_str(), BoxTitle().c_str(), MB_ICONERROR | MB_OK);
    } catch (...) {
        // No memory for the full stop or the title: the message as it is.
        MessageBoxW(owner, message.c_str(), nullptr, MB_ICONERROR | MB_OK);
    }
}

}  // namespace app
