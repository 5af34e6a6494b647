#include "app/busy_box.h"

#include "app/app_text.h"
#include "app/module.h"
#include "excel/busy.h"

namespace app {

namespace {

constexpr UINT kLookAgainMs = 250;

bool IsBusyBox(HWND hwnd) {
    return GetDlgItem(hwnd, IDYES) && GetDlgItem(hwnd, IDNO) && GetDlgItem(hwnd, IDCANCEL);
}

BOOL CALLBACK WaitOn(HWND hwnd, LPARAM) {
    if (IsBusyBox(hwnd)) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
    return TRUE;
}

// While the box stands: once the application answers again, the box goes
// by itself, as if told to wait, and the command goes on. The look may
// send a call, whose wait runs this timer's messages too: one look at a
// time.
void CALLBACK LookAgain(HWND, UINT, UINT_PTR, DWORD) noexcept {
    static bool looking = false;
    if (looking) return;
    looking = true;
    if (xl::BusyPolicy::Current().AnswersAgain()) EnumThreadWindows(GetCurrentThreadId(), WaitOn, 0);
    looking = false;
}

// The look's timer while the box stands.
class LookWhileAsked {
public:
    LookWhileAsked() noexcept : timer_(SetTimer(nullptr, 0, kLookAgainMs, LookAgain)) {}
    ~LookWhileAsked() {
        if (timer_) KillTimer(nullptr, timer_);
    }
    LookWhileAsked(const LookWhileAsked&) = delete;
    LookWhileAsked& operator=(const LookWhileAsked&) = delete;

private:
    UINT_PTR timer_;
};

}  // namespace

xl::BusyAnswer AskWhileBusy(HWND mainWindow) {
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    // The instance the tool talks to, by the window it named while it
    // answered: no call to it, it may be what is waited for.
    HWND application = xl::BusyPolicy::Current().ApplicationWindow();
    const bool hidden = application && !IsWindowVisible(application);
    const LookWhileAsked look;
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
