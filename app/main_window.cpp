#include "app/main_window.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/app_text.h"
#include "app/error_box.h"
#include "app/failure_text.h"
#include "app/module.h"
#include "commands/commands.h"
#include "excel/calls.h"

namespace {

constexpr wchar_t kClassName[] = L"TForm1";
constexpr wchar_t kCaption[] = L"Form1";
constexpr int kClientWidth = 304;
constexpr int kClientHeight = 172;
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_APPWINDOW;  // its own taskbar button

// The window's font; the buttons take it too. A negative height counts the
// character without its internal leading. The layout is not scaled, so the
// height is used as pixels at every resolution.
constexpr wchar_t kFontFace[] = L"ＭＳ Ｐゴシック";
constexpr int kFontHeight = -12;

void RegisterWindowClass(HINSTANCE instance, WNDPROC windowProc) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, L"MAINICON");
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        xl::ThrowLastError(L"RegisterClassExW");
    }
}

// How long the tool, ending, waits for an application that refused what is
// owed to it (a shutdown given up on) to answer again.
constexpr ULONGLONG kOwedAtEndMs = 5000;

bool IsDialogBox(HWND hwnd) {
    wchar_t name[16];
    return GetClassNameW(hwnd, name, static_cast<int>(std::size(name))) && lstrcmpW(name, L"#32770") == 0;
}

// A box of the tool's standing at the session's end is answered as nobody
// will: the busy question given up (Cancel), an error report or the file
// dialog dismissed.
BOOL CALLBACK AnswerForNobody(HWND hwnd, LPARAM) {
    if (IsDialogBox(hwnd) && IsWindowVisible(hwnd)) {
        const int id = GetDlgItem(hwnd, IDCANCEL) ? IDCANCEL : IDOK;
        PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(hwnd, id)));
    }
    return TRUE;
}

bool IsFormWindow(HWND hwnd) {
    wchar_t name[16];
    return GetClassNameW(hwnd, name, static_cast<int>(std::size(name))) &&
           lstrcmpW(name, kClassName) == 0;
}

}  // namespace

// The window layout: the buttons in the order they are created. The
// handles and the dialog follow them in the layout; they have no windows.
struct TForm1::ButtonLayout {
    TButton TForm1::*field;
    int id;
    const wchar_t* caption;
    int left, top, width, height;
    int tabOrder;
    void (TForm1::*onClick)();
};

// Control ids stay clear of IDOK and IDCANCEL, which the dialog manager
// sends for Enter and Escape when no button takes them.
const TForm1::ButtonLayout TForm1::kButtons[] = {
    {&TForm1::Button2, 102, L"エクセルを閉じて終了", 8, 30, 137, 25, 1, &TForm1::Button2Click},
    {&TForm1::Button1, 101, L"ブックを開く", 9, 3, 137, 25, 0, &TForm1::Button1Click},
    {&TForm1::Button3, 103, L"チャート作成", 7, 57, 137, 25, 2, &TForm1::Button3Click},
    {&TForm1::Button4, 104, L"チャートの操作", 7, 85, 137, 25, 3, &TForm1::Button4Click},
};

TForm1::TForm1() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    RegisterWindowClass(instance, WindowProc);

    font_.reset(CreateFontW(kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                            DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kFontFace));
    if (!font_) xl::ThrowLastError(L"CreateFontW");

    RECT frame = {0, 0, kClientWidth, kClientHeight};
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    // The system picks the first position; FormCreate moves the window
    // before it is shown.
    if (!CreateWindowExW(kExStyle, kClassName, kCaption, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                         frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                         instance, this)) {
        xl::ThrowLastError(L"CreateWindowExW");
    }
    CreateComponents();
    lastFocus_ = Button1.Handle;
    watch_.TellWindow(handle_);
    FormCreate();
}

// The window itself goes with window_, the last member.
TForm1::~TForm1() = default;

void TForm1::Show() {
    ShowWindow(handle_, SW_SHOWNORMAL);
    UpdateWindow(handle_);
}

void TForm1::CreateComponents() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    for (const ButtonLayout& b : kButtons) {
        HWND button = CreateWindowExW(0, L"BUTTON", b.caption,
                                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, b.left,
                                      b.top, b.width, b.height, handle_,
                                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(b.id)),
                                      instance, nullptr);
        if (!button) xl::ThrowLastError(L"CreateWindowExW(BUTTON)");
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
        (this->*b.field).Handle = button;
    }

    // Tab order follows the z-order of the children: put the buttons into it
    // by their tab order, the first on top.
    const ButtonLayout* byTab[std::size(kButtons)];
    std::transform(std::begin(kButtons), std::end(kButtons), byTab,
                   [](const ButtonLayout& b) { return &b; });
    std::sort(std::begin(byTab), std::end(byTab),
              [](const ButtonLayout* a, const ButtonLayout* b) { return a->tabOrder < b->tabOrder; });
    HWND after = HWND_TOP;
    for (const ButtonLayout* b : byTab) {
        HWND button = (this->*(b->field)).Handle;
        SetWindowPos(button, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = button;
    }
}

const TForm1::ButtonLayout* TForm1::ButtonById(int id) const {
    for (const ButtonLayout& b : kButtons) {
        if (b.id == id) return &b;
    }
    return nullptr;
}

void TForm1::FormCreate() {
    // Top edge at the primary monitor's top, right edge at its right: the
    // whole monitor, not the work area, measured from 0.
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    RECT window;
    GetWindowRect(handle_, &window);
    const int left = (monitor.rcMonitor.right - monitor.rcMonitor.left) - (window.right - window.left);
    SetWindowPos(handle_, HWND_TOPMOST, left, monitor.rcMonitor.top, 0, 0,
                 SWP_NOSIZE | SWP_NOACTIVATE);
}

void TForm1::FormClose() {
    commands::CloseExcel(ExcelApplication1, ExcelWorkbook1, ExcelWorksheet1, bound_, watch_, ProcessMessages);
}

void TForm1::Button1Click() {
    // Not asked for a file the hidden application could not show.
    commands::StartsSeen(watch_);
    OpenDialog1.Filter = L"Excelブック (*.xls)|*.xls";
    OpenDialog1.InitialDir = app::FolderOf(app::ModulePath());
    if (!OpenDialog1.Execute(handle_)) return;
    // Closed by the user while the dialog stood: let go, the open attaches
    // to or starts one afresh rather than showing the closed one again.
    if (watch_.Closed()) LetGo();
    OpenBook(OpenDialog1.FileName);
}

void TForm1::Button2Click() {
    // The same road as the title bar's close button.
    SendMessageW(handle_, WM_CLOSE, 0, 0);
}

void TForm1::Button3Click() {
    commands::CreateChart(ExcelApplication1, ExcelWorkbook1, ExcelWorksheet1, watch_);
}

void TForm1::Button4Click() {
    commands::FormatChart(ExcelApplication1, ExcelWorkbook1, ExcelWorksheet1, watch_);
}

void TForm1::OpenBook(const std::wstring& fileName) {
    commands::OpenBook(ExcelApplication1, ExcelWorkbook1, ExcelWorksheet1, bound_, watch_, fileName);
}

// A click that runs a command, or a close request. Button2's click is not
// one: it only asks the window to close.
bool TForm1::StartsCommand(UINT msg, WPARAM wParam) const {
    if (msg == WM_CLOSE) return true;
    if (msg != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return false;
    const ButtonLayout* b = ButtonById(LOWORD(wParam));
    return b && b->onClick != &TForm1::Button2Click;
}

// The application has gone: the next open attaches to or starts one afresh,
// and the chart commands find no workbook.
void TForm1::DropHandles() noexcept {
    ExcelWorksheet1.Disconnect();
    ExcelWorkbook1.Disconnect();
    ExcelApplication1.Disconnect();
    bound_ = {};
    watch_.Forget();
}

// The user has closed the application: every reference let go, so that it
// can end, one thing at a time. An unadvise the closed application refuses
// (busy as it goes) is not sent again and raises no busy question: waiting
// would only keep it running hidden.
void TForm1::LetGo() noexcept {
    const app::CommandGate::Scope scope(gate_, false);
    const xl::WithoutResending once(xl::BusyPolicy::Current());
    DropHandles();
}

// The session ends (log-off, shut-down): the shutdown runs as a close does,
// each call bounded by one patience and nobody asked, as the user may be
// gone. A command still running ends as given up, a box it shows answered
// as nobody will, and the close is carried out once it has ended; the
// window then goes, so that the tool ends before the system has to end it.
// The system is answered at once and the close runs from the message loop,
// outside the system's sent message: COM may refuse a call made inside a
// message sent from another thread (RPC_E_CANTCALLOUT_ININPUTSYNCCALL), even
// once it is replied to. Wine does so while a call of the thread's own
// waits, and so refuses the releases of the objects the application's
// events pass during the shutdown's Close: they are lost, and the
// application never reaches its last release.
void TForm1::EndSession() noexcept {
    xl::BusyPolicy& policy = xl::BusyPolicy::Current();
    policy.SetUnattended(true);
    gate_.SessionEnds();
    if (gate_.Running()) {
        policy.GiveUp();
        gate_.HoldClose();
        EnumThreadWindows(GetCurrentThreadId(), AnswerForNobody, 0);
        return;
    }
    PostMessageW(handle_, WM_CLOSE, 0, 0);
}

// A command has ended: a close asked for meanwhile is carried out, and
// after the user's command the watch looks at the application (closed
// meanwhile, owed something) from the message loop.
void TForm1::CommandEnded(bool closeAsked, bool byUser) noexcept {
    if (closeAsked && handle_) PostMessageW(handle_, WM_CLOSE, 0, 0);
    if (byUser) watch_.LookSoon();
}

// What the watch sees of the application, acted on while no command's calls
// run (none runs, or the error box of one that failed stands): one the user
// has closed is let go, however the last command ended (a failed or
// given-up pick holds it too); the next open attaches afresh. One that
// answers again is sent what a command could not put back. A command that
// waits on a closed application is ended by its busy box.
void TForm1::LookAtApplication() noexcept {
    const app::ApplicationWatch::State state = watch_.Look();
    if (gate_.Calling()) return;
    if (state == app::ApplicationWatch::State::Closed) LetGo();
    if (state == app::ApplicationWatch::State::Shown) SendOwedSettings();
}

// What a command could not put back, sent only once the application answers
// again: no question of its own stands, its window enabled and answering at
// once. Sent once, neither sent again nor asked about while refused: it stays
// owed for the next look. Not at the session's end, whose shutdown sends it.
void TForm1::SendOwedSettings() noexcept {
    if (watch_.Owed().Empty() || gate_.SessionEnding() || !watch_.AnswersAtOnce()) return;
    const app::CommandGate::Scope scope(gate_, false);
    const xl::WithoutResending once(xl::BusyPolicy::Current());
    watch_.Owed().SendOnce(ExcelApplication1.Intf());
}

// The error box of a failed command (or close). The command's calls are
// over: the application is not held by them while the user reads the box,
// and one closed meanwhile is let go at once. At the session's end nobody
// may be there to answer a box.
void TForm1::ReportFailure(const std::wstring& text) noexcept {
    gate_.CallsOver();
    LookAtApplication();
    if (!gate_.SessionEnding()) app::ShowErrorReport(handle_, text);
}

// The tool ends. What is still owed to an application that refused it until
// now (the shutdown given up on, or failed) is sent once it answers again,
// waited for a few seconds at most; then the window goes.
void TForm1::End() noexcept {
    const ULONGLONG until = GetTickCount64() + kOwedAtEndMs;
    while (!watch_.Owed().Empty() && ExcelApplication1.Connected() && GetTickCount64() < until &&
           watch_.Look() == app::ApplicationWatch::State::Shown) {
        if (watch_.AnswersAtOnce()) {
            const xl::WithoutResending once(xl::BusyPolicy::Current());
            watch_.Owed().SendOnce(ExcelApplication1.Intf());
        }
        if (!watch_.Owed().Empty()) xl::WaitKeepingWindowAlive(100);
    }
    window_.reset();
}

LRESULT TForm1::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            if (const ButtonLayout* b = ButtonById(LOWORD(wParam))) (this->*(b->onClick))();
        }
        return 0;
    case DM_GETDEFID: {
        // Enter clicks the focused button; no button is a default button.
        const ButtonLayout* b = ButtonById(GetDlgCtrlID(GetFocus()));
        if (b && IsChild(handle_, GetFocus())) return MAKELRESULT(b->id, DC_HASDEFID);
        return 0;
    }
    case WM_ACTIVATE:
        // Keep the focused button across deactivation, as a dialog does.
        if (LOWORD(wParam) == WA_INACTIVE) {
            HWND focus = GetFocus();
            if (focus && IsChild(handle_, focus)) lastFocus_ = focus;
            return 0;
        }
        if (!lastFocus_ || !IsWindow(lastFocus_)) break;
        SetFocus(lastFocus_);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(font_.get());
    case WM_TIMER:
        if (wParam == app::ApplicationWatch::kTimer) LookAtApplication();
        return 0;
    case app::ApplicationWatch::kLook:
        LookAtApplication();
        return 0;
    case WM_CLOSE:
        FormClose();
        End();
        return 0;
    case WM_QUERYENDSESSION:
        // The tool never holds up the end of the session.
        return TRUE;
    case WM_ENDSESSION:
        // Answered at once: the shutdown runs while the session ends.
        if (wParam) EndSession();
        return 0;
    case WM_DESTROY:
        DropHandles();
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(handle_, msg, wParam, lParam);
}

LRESULT CALLBACK TForm1::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) noexcept {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->handle_ = hwnd;
        self->window_.reset(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->handle_ = nullptr;
        self->window_.release();  // the window is gone
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }

    // The title bar's close arriving while a command runs (through a box's
    // loop, with the window disabled) is remembered, not lost.
    const bool closeRequest = msg == WM_CLOSE || (msg == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE);
    const bool command = self->StartsCommand(msg, wParam);
    if (self->gate_.Running() && (command || closeRequest)) {
        if (closeRequest) self->gate_.HoldClose();
        return 0;
    }
    // An application the user has just closed is let go first (the watch
    // may not have looked yet): nothing starts in it.
    if (command && self->watch_.Closed()) self->LetGo();
    std::optional<app::CommandGate::Scope> scope;
    if (command) scope.emplace(self->gate_);

    // The one place where failures are caught: a handler's exception ends
    // the handler and is shown here; the window goes on with the next message.
    try {
        return self->HandleMessage(msg, wParam, lParam);
    } catch (const xl::ComError& e) {
        // What a failure lets go is what has gone. Nothing bound to an ended
        // application answers again: the next open attaches afresh. A cut-off
        // object costs only what it stood for: the chart commands say what
        // their look found cut off (the tool's workbook, with its sheet, or
        // the sheet; a chart is no handle), any other cut-off failure has
        // each handle looked at; the application's handle stays.
        const HRESULT code = e.Code();
        if (xl::ApplicationEnded(code)) self->DropHandles();
        if (code == xl::kToolBookClosed || code == xl::kToolSheetGone) self->ExcelWorksheet1.Disconnect();
        if (code == xl::kToolBookClosed) self->ExcelWorkbook1.Disconnect();
        if (xl::ObjectCutOff(code)) commands::LetGoCutOff(self->ExcelWorkbook1, self->ExcelWorksheet1);
        self->ReportFailure(app::FailureText(e));
    } catch (const std::exception& e) {
        self->ReportFailure(app::FailureText(e));
    } catch (...) {
        self->ReportFailure(app::kUnexpectedErrorText);
    }
    // A failed close handler does not keep the tool open: the window closes
    // and its destruction releases every handle.
    if (msg == WM_CLOSE) self->End();
    return 0;
}

void DispatchOne(MSG& msg) {
    HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (root && IsFormWindow(root) && IsDialogMessageW(root, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void ProcessMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        DispatchOne(msg);
    }
}
