#include "app/busy_box.h"

#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "app/app_text.h"
#include "app/command_gate.h"
#include "app/module.h"
#include "excel/busy.h"
#include "excel/error.h"
#include "excel/owners.h"

namespace app {

namespace {

constexpr UINT kLookAgainMs = 250;

bool IsBusyBox(HWND hwnd) {
    return GetDlgItem(hwnd, IDYES) && GetDlgItem(hwnd, IDNO) && GetDlgItem(hwnd, IDCANCEL);
}

// Whom the question is about and who owns it, as it is raised.
struct Asking {
    HWND owner;
    // The instance the tool talks to, by its windows: no call to it, it may
    // be what is waited for.
    ApplicationWatch& watch;
    bool hidden;
};

// The message box's answer when the box goes by itself: the application
// answers again, or has gone.
constexpr int kAnswersAgain = IDYES;
constexpr int kGone = IDABORT;

// The message box of the question standing now, while it stands; its timer
// looks again without a context of its own.
const Asking* g_asked = nullptr;

BOOL CALLBACK GoWith(HWND hwnd, LPARAM answer) {
    if (IsBusyBox(hwnd)) PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(static_cast<int>(answer), BN_CLICKED), 0);
    return TRUE;
}

// While the box stands: once the application answers again, the box goes by
// itself, as if told to wait, and the command goes on; once it has gone, the
// box goes and the command is given up. The look may send a call, whose wait
// runs this timer's messages too: one look at a time.
void CALLBACK LookAgain(HWND, UINT, UINT_PTR, DWORD) noexcept {
    static bool looking = false;
    if (looking || !g_asked) return;
    looking = true;
    // As the window's watch last saw it: its looks run under the box too.
    if (g_asked->watch.Last() == ApplicationWatch::State::Closed) {
        EnumThreadWindows(GetCurrentThreadId(), GoWith, kGone);
    } else if (xl::BusyPolicy::Current().AnswersAgain()) {
        EnumThreadWindows(GetCurrentThreadId(), GoWith, kAnswersAgain);
    }
    looking = false;
}

// The look's timer while the box stands.
class LookWhileAsked {
public:
    explicit LookWhileAsked(const Asking& asking) noexcept
        : previous_(std::exchange(g_asked, &asking)), timer_(SetTimer(nullptr, 0, kLookAgainMs, LookAgain)) {}
    ~LookWhileAsked() {
        if (timer_) KillTimer(nullptr, timer_);
        g_asked = previous_;
    }
    LookWhileAsked(const LookWhileAsked&) = delete;
    LookWhileAsked& operator=(const LookWhileAsked&) = delete;

private:
    const Asking* previous_;
    UINT_PTR timer_;
};

// The box answers only what is given while it stands: keys and clicks
// typed ahead while the command waited are dropped as the command's end
// drops them, Alt+F4 among them kept as a close of the window (held by the
// gate until the command ends).
Asking AskingNow(HWND mainWindow, ApplicationWatch& watch) {
    if (DropQueuedInput() && mainWindow) PostMessageW(mainWindow, WM_CLOSE, 0, 0);
    ReleaseCapture();
    HWND owner = GetActiveWindow();
    if (!owner) owner = mainWindow;
    return {owner, watch, watch.Hidden()};
}

// The window the user switches to, before them: restored when minimised
// (a question's owner with it), asynchronously, as its thread may not
// answer.
void BringForward(HWND window) {
    if (!window) return;
    const HWND owner = GetWindow(window, GW_OWNER);
    for (HWND w : {owner, window})
        if (w && IsIconic(w)) ShowWindowAsync(w, SW_RESTORE);
    SetForegroundWindow(window);
}

xl::BusyAnswer Answered(const Asking& asking, int answer) {
    if (answer == IDYES) return xl::BusyAnswer::KeepWaiting;
    // Nothing is shown of an application that has gone.
    if (answer == kGone || asking.watch.Closed()) return xl::BusyAnswer::Gone;
    // A hidden application's question is shown with its window, so that the
    // user can answer it; asynchronously, as its thread may not answer.
    if (asking.hidden && asking.watch.WindowToShow()) {
        ShowWindowAsync(asking.watch.WindowToShow(), SW_SHOWNORMAL);
        asking.watch.Shown();
    }
    if (answer != IDNO) return xl::BusyAnswer::GiveUp;
    // The user answers the application's own question there, or works in
    // the tool's workbook; the tool goes on waiting. Which window of the
    // user's was active does not decide.
    BringForward(asking.watch.WindowToBringForward());
    return xl::BusyAnswer::KeepWaiting;
}

// The standing box's layout in dialog units: a warning's icon, the text and
// はい, いいえ and キャンセル, as in the message box; the text's control id is
// the message box's own.
constexpr WORD kTextId = 0xFFFF;
constexpr WORD kIconId = 0xFFFE;
struct Control {
    WORD id;
    WORD classAtom;  // 0x80 button, 0x82 static
    DWORD style;
    short x, y, cx, cy;
    const wchar_t* text;
};
constexpr short kBoxWidth = 262, kBoxHeight = 104;
const Control kControls[] = {
    {kIconId, 0x82, SS_ICON, 10, 10, 20, 20, L""},
    {kTextId, 0x82, SS_LEFT | SS_NOPREFIX, 40, 10, 214, 62, L""},
    {IDYES, 0x80, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 78, 82, 56, 14, L"はい(&Y)"},
    {IDNO, 0x80, BS_PUSHBUTTON | WS_TABSTOP, 140, 82, 56, 14, L"いいえ(&N)"},
    {IDCANCEL, 0x80, BS_PUSHBUTTON | WS_TABSTOP, 202, 82, 56, 14, L"キャンセル"},
};

void PutText(std::vector<WORD>& t, const wchar_t* text) {
    for (const wchar_t* c = text; *c; ++c) t.push_back(static_cast<WORD>(*c));
    t.push_back(0);
}

void PutDword(std::vector<WORD>& t, DWORD value) {
    t.push_back(LOWORD(value));
    t.push_back(HIWORD(value));
}

// The box's dialog template: a DLGTEMPLATE and its items, each item on a
// DWORD boundary (the vector's data is).
std::vector<WORD> BoxTemplate() {
    std::vector<WORD> t;
    PutDword(t, DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    PutDword(t, 0);
    t.push_back(static_cast<WORD>(std::size(kControls)));
    for (short v : {short{0}, short{0}, kBoxWidth, kBoxHeight}) t.push_back(static_cast<WORD>(v));
    t.push_back(0);  // no menu
    t.push_back(0);  // the dialog class
    t.push_back(0);  // the caption, set when shown
    for (const Control& c : kControls) {
        if (t.size() % 2) t.push_back(0);
        PutDword(t, WS_CHILD | WS_VISIBLE | c.style);
        PutDword(t, 0);
        for (short v : {c.x, c.y, c.cx, c.cy}) t.push_back(static_cast<WORD>(v));
        t.push_back(c.id);
        t.push_back(0xFFFF);
        t.push_back(c.classAtom);
        PutText(t, c.text);
        t.push_back(0);  // no creation data
    }
    return t;
}

// The busy box for a call the application holds. Modal to its owner as a
// message box is (the owner disabled while it stands), its messages handled
// when it is asked for the answer, from within the call's wait.
class HeldQuestion final : public xl::StandingQuestion {
public:
    HeldQuestion(HWND mainWindow, ApplicationWatch& watch)
        : mainWindow_(mainWindow), asking_(AskingNow(mainWindow, watch)) {
        const std::vector<WORD> layout = BoxTemplate();
        box_.reset(CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                              reinterpret_cast<const DLGTEMPLATE*>(layout.data()), asking_.owner,
                                              BoxProc, reinterpret_cast<LPARAM>(this)));
        if (!box_) xl::ThrowLastError(L"CreateDialogIndirectParamW");
        SetWindowTextW(box_.get(), BoxTitle().c_str());
        SetDlgItemTextW(box_.get(), kTextId, asking_.hidden ? kBusyQuestionHidden : kBusyQuestion);
        SendDlgItemMessageW(box_.get(), kIconId, STM_SETICON,
                            reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_WARNING)), 0);
        // The window's font, which has the Japanese glyphs.
        const WPARAM font = static_cast<WPARAM>(SendMessageW(mainWindow, WM_GETFONT, 0, 0));
        for (const Control& c : kControls) SendDlgItemMessageW(box_.get(), c.id, WM_SETFONT, font, FALSE);
        ownerEnabled_ = !EnableWindow(asking_.owner, FALSE);
        ShowWindow(box_.get(), SW_SHOWNORMAL);
    }
    // The owner back before the box goes, so that it is activated again.
    ~HeldQuestion() override {
        if (ownerEnabled_) EnableWindow(asking_.owner, TRUE);
    }
    HeldQuestion(const HeldQuestion&) = delete;
    HeldQuestion& operator=(const HeldQuestion&) = delete;

    std::optional<xl::BusyAnswer> Answer() noexcept override {
        MSG msg;
        while (!answer_ && PeekMessageW(&msg, box_.get(), 0, 0, PM_REMOVE)) {
            if (IsDialogMessageW(box_.get(), &msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        // The main window's watch of the application runs while the box
        // stands, as under a message box; the box goes once it has gone.
        for (const UINT message : {static_cast<UINT>(WM_TIMER), ApplicationWatch::kLook})
            while (PeekMessageW(&msg, mainWindow_, message, message, PM_REMOVE)) DispatchMessageW(&msg);
        if (!answer_ && asking_.watch.Last() == ApplicationWatch::State::Closed) answer_ = kGone;
        if (!answer_) return std::nullopt;
        return Answered(asking_, answer_);
    }

private:
    static INT_PTR CALLBACK BoxProc(HWND box, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
        if (msg == WM_INITDIALOG) {
            SetWindowLongPtrW(box, DWLP_USER, lParam);
            return TRUE;
        }
        auto* self = reinterpret_cast<HeldQuestion*>(GetWindowLongPtrW(box, DWLP_USER));
        if (!self) return FALSE;
        const bool close = msg == WM_CLOSE;
        const bool click = msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED;
        if (!close && !click) return FALSE;
        // The title bar's close is キャンセル, as in a message box.
        const int id = close ? IDCANCEL : LOWORD(wParam);
        if (id != IDYES && id != IDNO && id != IDCANCEL) return FALSE;
        if (!self->answer_) self->answer_ = id;
        return TRUE;
    }

    const HWND mainWindow_;
    const Asking asking_;
    bool ownerEnabled_ = false;
    int answer_ = 0;
    xl::UniqueWindow box_;
};

}  // namespace

xl::BusyAnswer AskWhileBusy(HWND mainWindow, ApplicationWatch& watch) {
    const Asking asking = AskingNow(mainWindow, watch);
    const LookWhileAsked look(asking);
    const int answer = MessageBoxW(asking.owner, asking.hidden ? kBusyQuestionHidden : kBusyQuestion,
                                   BoxTitle().c_str(), MB_ICONWARNING | MB_YESNOCANCEL | MB_DEFBUTTON1);
    return Answered(asking, answer);
}

std::unique_ptr<xl::StandingQuestion> RaiseWhileHeld(HWND mainWindow, ApplicationWatch& watch) {
    return std::make_unique<HeldQuestion>(mainWindow, watch);
}

}  // namespace app
