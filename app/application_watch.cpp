#include "app/application_watch.h"

#include <objbase.h>

#include <utility>

#include "excel/error.h"
#include "excel/excel_ids.h"

namespace app {

namespace {

// The one watch whose hook is set: the system's callback carries no
// context of its own.
ApplicationWatch* g_hooked = nullptr;

// How often the watch looks where the system tells nothing of the
// application's windows (Wine tells of no show, hide or destroy), and how
// often while something is owed to it.
constexpr UINT kLookMs = 1000;
constexpr UINT kOwedLookMs = 250;
// How soon a window of the application answers when the application
// answers again.
constexpr UINT kAnswersAtOnceMs = 200;

// Instances of the application's class registered as running, read in the
// running objects table (an instance leaves it when it quits, hidden for as
// long as clients hold its objects), no call to any of them; -1 unknown.
int RunningInstances() noexcept {
    xl::ComPtr<IRunningObjectTable> table;
    if (FAILED(GetRunningObjectTable(0, table.GetAddressOf()))) return -1;
    wchar_t clsid[40] = L"";
    StringFromGUID2(xlids::CLSID_Application, clsid, 40);
    // The name an instance registers itself under (RegisterActiveObject).
    xl::ComPtr<IMoniker> name;
    xl::ComPtr<IEnumMoniker> running;
    if (FAILED(CreateItemMoniker(L"!", clsid, name.GetAddressOf())) ||
        FAILED(table->EnumRunning(running.GetAddressOf())) || !running)
        return -1;
    int count = 0;
    xl::ComPtr<IMoniker> entry;
    while (running->Next(1, entry.ReleaseAndGetAddressOf(), nullptr) == S_OK)
        if (name->IsEqual(entry.Get()) == S_OK) ++count;
    return count;
}

bool IsOfProcess(HWND hwnd, DWORD process) noexcept {
    DWORD owner = 0;
    const DWORD thread = GetWindowThreadProcessId(hwnd, &owner);
    // Windows of the thread that watches are the tool's own.
    return owner == process && thread != GetCurrentThreadId();
}

// A question: shown, enabled, owned by a window it disables meanwhile.
bool IsQuestion(HWND hwnd) noexcept {
    const HWND owner = GetWindow(hwnd, GW_OWNER);
    return owner && IsWindowEnabled(hwnd) && !IsWindowEnabled(owner);
}

struct Search {
    DWORD process;
    bool questions;
    HWND found = nullptr;
};

// A window of the application's own, or one of its questions: its
// questions are owned by its windows, which are owned by none.
BOOL CALLBACK Visit(HWND hwnd, LPARAM param) noexcept {
    Search& search = *reinterpret_cast<Search*>(param);
    if (!IsWindowVisible(hwnd) || !IsOfProcess(hwnd, search.process)) return TRUE;
    if (search.questions ? !IsQuestion(hwnd) : GetWindow(hwnd, GW_OWNER) != nullptr) return TRUE;
    search.found = hwnd;
    return FALSE;
}

HWND FindWindowOf(DWORD process, bool question) noexcept {
    Search search{process, question};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool IsShownOf(HWND hwnd, DWORD process) noexcept {
    return hwnd && IsWindowVisible(hwnd) && IsOfProcess(hwnd, process);
}

}  // namespace

BOOL WINAPI ApplicationWatch::StopWait::Close(HANDLE wait) noexcept {
    // Waits for a callback under way: none runs once the wait is gone.
    return UnregisterWaitEx(wait, INVALID_HANDLE_VALUE);
}

ApplicationWatch::~ApplicationWatch() { Forget(); }

void ApplicationWatch::Follow(HWND applicationWindow) noexcept {
    DWORD process = 0;
    if (!applicationWindow || !GetWindowThreadProcessId(applicationWindow, &process)) return;
    applicationWindow_ = applicationWindow;
    if (process == process_) return;
    // Another instance than the one followed: what was owed to that one
    // stays, it goes with the handles that reach it.
    ended_.reset();
    hook_.reset();
    processHandle_.reset();
    process_ = process;
    shown_ = false;
    shownWindow_ = nullptr;
    bookWindow_ = nullptr;
    hiddenSince_ = 0;
    systemTells_ = false;
    processHandle_.reset(OpenProcess(SYNCHRONIZE, FALSE, process));
    HANDLE wait = nullptr;
    if (processHandle_ && RegisterWaitForSingleObject(&wait, processHandle_.get(), OnProcessEnded, this, INFINITE,
                                                      WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD))
        ended_.reset(wait);
    g_hooked = this;
    hook_.reset(SetWinEventHook(EVENT_OBJECT_DESTROY, EVENT_OBJECT_HIDE, nullptr, OnWindowEvent, process, 0,
                                WINEVENT_OUTOFCONTEXT));
    Look();
}

void ApplicationWatch::Forget() noexcept {
    ended_.reset();
    hook_.reset();
    if (g_hooked == this) g_hooked = nullptr;
    processHandle_.reset();
    process_ = 0;
    applicationWindow_ = bookWindow_ = shownWindow_ = nullptr;
    shown_ = false;
    last_ = State::None;
    runningWhenShown_ = 0;
    hiddenSince_ = 0;
    systemTells_ = false;
    owed_.Clear();
    Arm(State::None);
}

// The window last found shown is looked at first, and alone while it stays
// shown: as cheap as the watch's every look should be (a handle that is no
// longer a window is not visible, and is not given out again soon).
HWND ApplicationWatch::ShownWindow() noexcept {
    if (!shownWindow_ || !IsWindowVisible(shownWindow_)) shownWindow_ = FindWindowOf(process_, false);
    return shownWindow_;
}

ApplicationWatch::State ApplicationWatch::Look() noexcept {
    lookTold_ = false;
    State state = State::None;
    // A shown window first: its process runs, and nothing else need be read.
    if (!process_) {
        state = State::None;
    } else if (ShownWindow()) {
        // Shown, first or again: how many instances run as themselves now,
        // against which its close will be told.
        if (!shown_ || last_ == State::Hidden) runningWhenShown_ = RunningInstances();
        shown_ = true;
        hiddenSince_ = 0;
        state = State::Shown;
    } else if (processHandle_ && WaitForSingleObject(processHandle_.get(), 0) == WAIT_OBJECT_0) {
        state = State::Closed;
    } else if (!shown_) {
        // Hidden since the tool started it: nobody has closed it.
        state = State::Shown;
    } else {
        // Every window hidden: closed when this instance has left the
        // running objects; another program's hide leaves it there, and so
        // may the user's close while the tool holds it, which only the time
        // tells apart.
        const int running = RunningInstances();
        const ULONGLONG now = GetTickCount64();
        if (!hiddenSince_) hiddenSince_ = now;
        state = running <= 0 || running < runningWhenShown_ || now - hiddenSince_ >= kHiddenTakenAsClosedMs
                    ? State::Closed
                    : State::Hidden;
    }
    last_ = state;
    Arm(state);
    return state;
}

void ApplicationWatch::Shown() noexcept {
    if (!process_ || shown_) return;
    shown_ = true;
    runningWhenShown_ = RunningInstances();
}

void ApplicationWatch::Arm(State state) noexcept {
    UINT ms = 0;
    if (state == State::Shown || state == State::Hidden) {
        if (!owed_.Empty()) ms = kOwedLookMs;
        else if (!systemTells_ || state == State::Hidden) ms = kLookMs;
    }
    if (ms == timerMs_ || !window_) return;
    timerMs_ = ms;
    if (ms) SetTimer(window_, kTimer, ms, nullptr);
    else KillTimer(window_, kTimer);
}

void ApplicationWatch::LookSoon() noexcept {
    if (window_ && !lookTold_.exchange(true)) PostMessageW(window_, kLook, 0, 0);
}

void CALLBACK ApplicationWatch::OnWindowEvent(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG child, DWORD,
                                              DWORD) noexcept {
    if (!g_hooked || object != OBJID_WINDOW || child != CHILDID_SELF || !hwnd) return;
    g_hooked->systemTells_ = true;
    g_hooked->LookSoon();
}

void CALLBACK ApplicationWatch::OnProcessEnded(void* watch, BOOLEAN) noexcept {
    static_cast<ApplicationWatch*>(watch)->LookSoon();
}

bool ApplicationWatch::Hidden() const noexcept {
    return process_ && !FindWindowOf(process_, false);
}

HWND ApplicationWatch::WindowToShow() const noexcept {
    return applicationWindow_ && IsWindow(applicationWindow_) ? applicationWindow_ : nullptr;
}

HWND ApplicationWatch::Question() const noexcept { return process_ ? FindWindowOf(process_, true) : nullptr; }

HWND ApplicationWatch::WindowToBringForward() const noexcept {
    if (const HWND question = Question()) return question;
    if (bookWindow_ && IsWindow(bookWindow_)) return bookWindow_;
    if (const HWND shown = process_ ? FindWindowOf(process_, false) : nullptr) return shown;
    return WindowToShow();
}

bool ApplicationWatch::AnswersAtOnce() const noexcept {
    const HWND shown = IsShownOf(shownWindow_, process_) ? shownWindow_ : WindowToShow();
    if (!shown || !IsWindowEnabled(shown) || Question()) return false;
    return SendMessageTimeoutW(shown, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kAnswersAtOnceMs, nullptr) != 0;
}

}  // namespace app
