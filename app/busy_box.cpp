#include "app/busy_box.h"

#include "app/app_text.h"
#include "app/module.h"
#include "excel/busy.h"

namespace app {

xl::BusyAnswer AskWhileBusy(HWND mainWindow) {
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    // The instance the tool talks to, by the window it named while it
    // answered: no call to it, it may be what is waited for.
    HWND application = xl::BusyPolicy::Current().ApplicationWindow();
    const bool hidden = application && !IsWindowVisible(application);
    const int answer = MessageBoxW(owner, hidden ? kBusyQuestionHidden : kBusyQuestion, BoxTitle().c_str(),
                                   MB_ICONWARNING | MB_YESNOCANCEL | MB_DEFBUTTON1);
    // A hidden application's question is shown with its window, so that the
    // user can answer it; asynchronously, as its thread may not answer.
    if (hidden && answer != IDYES) ShowWindowAsync(application, SW_SHOWNORMAL);
    switch (answer) {
    case IDNO:
        // The user answers the application's own question there; the tool
        // goes on waiting.
        if (application) SetForegroundWindow(application);
        return xl::BusyAnswer::KeepWaiting;
    case IDYES:
        return xl::BusyAnswer::KeepWaiting;
    default:
        return xl::BusyAnswer::GiveUp;
    }
}

}  // namespace app
