#include "app/busy_box.h"

#include "app/app_text.h"
#include "app/module.h"
#include "excel/excel_ids.h"

namespace app {

xl::BusyAnswer AskWhileBusy(HWND mainWindow) {
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    switch (MessageBoxW(owner, kBusyQuestion, BoxTitle().c_str(), MB_ICONWARNING | MB_YESNOCANCEL | MB_DEFBUTTON1)) {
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
