// The main window, created in this process: layout, styles, placement,
// keyboard navigation, font, resolution independence, the error box and the
// close path. The thread is a single-threaded apartment like the tool's.
// While a window test runs, this process answers for the application's
// classes with class objects that refuse every creation, so every command
// fails at its first connection, whatever the prefix has registered: that
// is the failure the error-box tests show.
#include <windows.h>
#include <oaidl.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <exception>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app_text.h"
#include "app/busy_box.h"
#include "app/failure_text.h"
#include "app/main_window.h"
#include "commands/commands.h"
#include "excel/excel_ids.h"
#include "fake_automation.h"
#include "standin/handles.h"
#include "support.h"

// Paths of this build (its generated paths source).
extern const char kToolExePath[];

namespace {

// An empty file, closed at once.
void MakeEmptyFile(const std::wstring& path) {
    const xl::KernelHandle made(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
}

constexpr int kScreenWidth = 1920;  // the prefix's virtual desktop
constexpr wchar_t kFontFace[] = L"ＭＳ Ｐゴシック";
constexpr wchar_t kApplicationClass[] = L"{00024500-0000-0000-C000-000000000046}";
constexpr HRESULT kRefused = CO_E_SERVER_EXEC_FAILURE;

// ---------------------------------------------------------------------------
// Helpers

// Handles what is waiting, then drops a WM_QUIT a destroyed window left.
void Pump() {
    ProcessMessages();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

bool QuitPosted() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

std::wstring TextOf(HWND hwnd) {
    wchar_t text[256] = L"";
    GetWindowTextW(hwnd, text, 256);
    return text;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = L"";
    GetClassNameW(hwnd, name, 64);
    return name;
}

RECT ClientRectOf(HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

LOGFONTW FontOf(HWND hwnd) {
    LOGFONTW lf = {};
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
    if (font) GetObjectW(font, sizeof(lf), &lf);
    return lf;
}

// The height of the characters as drawn: cell height less internal leading.
int CharacterHeight(HWND hwnd) {
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
    TEXTMETRICW tm = {};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return tm.tmHeight - tm.tmInternalLeading;
}

// Sets the thread's idea of the Shift key, which the dialog manager reads
// for Shift+Tab.
void SetShift(bool down) {
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = down ? 0x80 : 0;
    SetKeyboardState(keys);
}

// A key pressed on the focused window, through the tool's message loop.
void PressKey(UINT vk) {
    MSG msg = {};
    msg.hwnd = GetFocus();
    msg.message = WM_KEYDOWN;
    msg.wParam = vk;
    msg.lParam = 1;
    DispatchOne(msg);
    msg.message = WM_KEYUP;
    msg.lParam = static_cast<LPARAM>(0xC0000001u);
    DispatchOne(msg);
    Pump();
}

// An empty file of that name in the temporary folder while it lives: the
// open dialog takes only a file that exists.
class EmptyFile {
public:
    explicit EmptyFile(const wchar_t* name) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + name;
        MakeEmptyFile(path_);
    }
    ~EmptyFile() { DeleteFileW(path_.c_str()); }
    EmptyFile(const EmptyFile&) = delete;
    EmptyFile& operator=(const EmptyFile&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// A minimal automation object, standing in for a workbook or a worksheet
// a handle is bound to; it counts its references.
class CountedObject final : public standin::CountedUnknown<IDispatch, standin::AtLastRelease::Keep> {
public:
    CountedObject() : CountedUnknown(IID_IDispatch) {}
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }
};

// A class object that refuses every creation.
class RefusingFactory final : public standin::StaticUnknown<IClassFactory> {
public:
    RefusingFactory() : StaticUnknown(IID_IClassFactory) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override {
        *out = nullptr;
        return kRefused;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The application's three classes answered by refusing class objects of
// this process while it lives.
class RefusedServers {
public:
    RefusedServers() {
        for (const CLSID* clsid : {&xlids::CLSID_Application, &xlids::CLSID_Workbook,
                                   &xlids::CLSID_Worksheet}) {
            DWORD cookie = 0;
            EXPECT_EQ(CoRegisterClassObject(*clsid, &factory_, CLSCTX_LOCAL_SERVER,
                                            REGCLS_MULTIPLEUSE, &cookie),
                      S_OK);
            cookies_.push_back(cookie);
        }
    }
    ~RefusedServers() {
        for (DWORD cookie : cookies_) CoRevokeClassObject(cookie);
    }
    RefusedServers(const RefusedServers&) = delete;
    RefusedServers& operator=(const RefusedServers&) = delete;

private:
    RefusingFactory factory_;
    std::vector<DWORD> cookies_;
};

// What an error box showed.
struct ErrorBox {
    std::wstring caption;
    std::wstring text;
    HWND owner = nullptr;
    std::vector<int> buttonIds;
    bool errorIcon = false;
};

// What the open dialog showed.
struct OpenDialogSeen {
    HWND owner = nullptr;
    std::wstring folder;
    std::vector<std::wstring> filters;
    bool readOnlyBoxShown = true;
    bool sizable = false;
    std::vector<std::wstring> listed;  // the names in its file list
};

// Control ids of the explorer-style open dialog.
constexpr int kFileTypeCombo = 0x470;  // cmb1
constexpr int kReadOnlyBox = 0x410;    // chx1
constexpr int kFileNameBox = 0x47C;    // cmb13

// Watches the test thread for dialogs from a thread of its own, while the
// test thread sits in their modal loops: records each message box and
// answers it with `button` (an error box's OK by default); records an open
// dialog and, when a file is given, confirms that file, else cancels.
class BoxWatcher {
public:
    explicit BoxWatcher(std::wstring fileToPick = std::wstring(), int button = IDOK)
        : fileToPick_(std::move(fileToPick)), button_(button), thread_(GetCurrentThreadId()),
          worker_([this] { Run(); }) {}
    ~BoxWatcher() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
    }
    // The error boxes seen; every dialog has been dismissed by the time the
    // call that showed it returns.
    std::vector<ErrorBox> Boxes() {
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        return boxes_;
    }
    std::vector<OpenDialogSeen> OpenDialogs() {
        Boxes();
        return openDialogs_;
    }
    // A busy box (はい, いいえ, キャンセル) is left alone for ms, then, if it
    // still stands, answered with button; not an error box.
    BoxWatcher& LeavingBusyBoxFor(DWORD ms, int button) {
        busyBoxMs_ = ms;
        busyBoxButton_ = button;
        return *this;
    }
    // The open dialog is handed to what instead of being answered.
    BoxWatcher& OnOpenDialog(std::function<void(HWND)> what) {
        onOpenDialog_ = std::move(what);
        return *this;
    }
    size_t BusyBoxesSeen() {
        Boxes();
        return busyBoxesSeen_;
    }
    size_t BusyBoxesGoneByThemselves() {
        Boxes();
        return busyBoxesGone_;
    }

private:
    static bool IsBusyBox(HWND box) {
        return GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && GetDlgItem(box, IDCANCEL);
    }
    void LeaveBusyBox(HWND box) {
        ++busyBoxesSeen_;
        const ULONGLONG until = GetTickCount64() + busyBoxMs_;
        while (GetTickCount64() < until && IsWindow(box) && IsWindowVisible(box)) Sleep(10);
        if (!IsWindow(box) || !IsWindowVisible(box)) {
            ++busyBoxesGone_;
            return;
        }
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(busyBoxButton_, BN_CLICKED), 0);
    }
    static BOOL CALLBACK FindDialog(HWND hwnd, LPARAM found) {
        if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") {
            *reinterpret_cast<HWND*>(found) = hwnd;
            return FALSE;
        }
        return TRUE;
    }
    static BOOL CALLBACK ReadChild(HWND child, LPARAM to) {
        ErrorBox& box = *reinterpret_cast<ErrorBox*>(to);
        const std::wstring cls = ClassOf(child);
        const LONG style = GetWindowLongW(child, GWL_STYLE);
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
            box.buttonIds.push_back(GetDlgCtrlID(child));
        } else if (_wcsicmp(cls.c_str(), L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
            box.errorIcon = icon && icon == LoadIconW(nullptr, IDI_ERROR);
        } else if (_wcsicmp(cls.c_str(), L"Static") == 0 && box.text.empty()) {
            box.text = TextOf(child);
        }
        return TRUE;
    }
    void ReadErrorBox(HWND found) {
        ErrorBox box;
        box.caption = TextOf(found);
        box.owner = GetWindow(found, GW_OWNER);
        EnumChildWindows(found, ReadChild, reinterpret_cast<LPARAM>(&box));
        boxes_.push_back(box);
        PostMessageW(found, WM_COMMAND, button_, 0);
    }
    static BOOL CALLBACK FindList(HWND child, LPARAM to) {
        if (ClassOf(child) != L"SysListView32") return TRUE;
        *reinterpret_cast<HWND*>(to) = child;
        return FALSE;
    }
    // The names the dialog's file list shows (its list view is this
    // process's, so its texts can be read directly).
    static std::vector<std::wstring> ListedNames(HWND dialog) {
        std::vector<std::wstring> names;
        HWND list = nullptr;
        for (int tries = 0; tries < 50 && !list; ++tries) {
            EnumChildWindows(dialog, FindList, reinterpret_cast<LPARAM>(&list));
            if (!list) Sleep(20);
        }
        if (!list) return names;
        const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[MAX_PATH] = L"";
            LVITEMW item{};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = MAX_PATH;
            SendMessageW(list, LVM_GETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
            names.push_back(text);
        }
        return names;
    }
    void ReadOpenDialog(HWND found) {
        OpenDialogSeen seen;
        seen.owner = GetWindow(found, GW_OWNER);
        wchar_t folder[MAX_PATH] = L"";
        SendMessageW(found, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
        seen.folder = folder;
        HWND types = GetDlgItem(found, kFileTypeCombo);
        const int count = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            wchar_t text[256] = L"";
            SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
            seen.filters.push_back(text);
        }
        HWND readOnly = GetDlgItem(found, kReadOnlyBox);
        seen.readOnlyBoxShown = readOnly && IsWindowVisible(readOnly);
        seen.sizable = (GetWindowLongW(found, GWL_STYLE) & WS_THICKFRAME) != 0;
        seen.listed = ListedNames(found);
        openDialogs_.push_back(seen);
        if (fileToPick_.empty()) {
            PostMessageW(found, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        SetDlgItemTextW(found, kFileNameBox, fileToPick_.c_str());
        PostMessageW(found, WM_COMMAND, IDOK, 0);
    }
    void Run() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            HWND found = nullptr;
            EnumThreadWindows(thread_, FindDialog, reinterpret_cast<LPARAM>(&found));
            if (found) {
                if (GetDlgItem(found, kFileTypeCombo) && onOpenDialog_) {
                    onOpenDialog_(found);
                } else if (GetDlgItem(found, kFileTypeCombo)) {
                    ReadOpenDialog(found);
                } else if (busyBoxButton_ && IsBusyBox(found)) {
                    LeaveBusyBox(found);
                } else {
                    ReadErrorBox(found);
                }
                while (IsWindow(found) && IsWindowVisible(found)) Sleep(10);
                continue;
            }
            if (stop_) return;
            Sleep(20);
        }
    }

    std::wstring fileToPick_;
    int button_;
    DWORD busyBoxMs_ = 0;
    int busyBoxButton_ = 0;
    std::function<void(HWND)> onOpenDialog_;
    size_t busyBoxesSeen_ = 0, busyBoxesGone_ = 0;
    DWORD thread_;
    std::atomic<bool> stop_{false};
    std::vector<ErrorBox> boxes_;
    std::vector<OpenDialogSeen> openDialogs_;
    std::thread worker_;
};

// Top-level windows standing in for the application's, made and driven on
// a thread of their own, as the application's are: the watch takes the
// windows of the tool's own thread for the tool's.
class ApplicationWindows {
public:
    ApplicationWindows() : worker_([this] { Run(); }) {
        while (!control_) Sleep(1);
    }
    ~ApplicationWindows() {
        PostMessageW(control_, WM_QUIT, 0, 0);
        worker_.join();
    }
    ApplicationWindows(const ApplicationWindows&) = delete;
    ApplicationWindows& operator=(const ApplicationWindows&) = delete;

    // Runs what on the windows' thread, and waits for it.
    void On(const std::function<void()>& what) {
        SendMessageW(control_, kRun, 0, reinterpret_cast<LPARAM>(&what));
    }
    // A window of the application's class, shown or hidden.
    HWND NewWindow(bool shown) {
        HWND window = nullptr;
        On([&] {
            window = CreateWindowW(xlids::MainWindowClass, L"", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);
            if (shown) ShowWindow(window, SW_SHOWNORMAL);
        });
        return window;
    }
    void Show(HWND window, int how) {
        On([&] { ShowWindow(window, how); });
    }
    // A question of the application's, owned by owner, which it disables.
    HWND Ask(HWND owner) {
        HWND question = nullptr;
        On([&] {
            question = CreateWindowW(L"STATIC", L"question", WS_POPUP | WS_CAPTION | WS_VISIBLE, 150, 150, 200, 100,
                                     owner, nullptr, GetModuleHandleW(nullptr), nullptr);
            EnableWindow(owner, FALSE);
        });
        return question;
    }
    // The thread answers no message for ms, as a hung application; back once
    // it hangs, so that nothing of the caller's runs before.
    void Hang(DWORD ms) {
        started_ = false;
        PostMessageW(control_, kHang, ms, 0);
        while (!started_) Sleep(1);
    }

private:
    static constexpr UINT kRun = WM_APP + 1, kHang = WM_APP + 2;

    static LRESULT CALLBACK ControlProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
        if (msg == kRun) {
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return 0;
        }
        if (msg == kHang) {
            started_ = true;
            Sleep(static_cast<DWORD>(wParam));
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    void Run() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = xlids::MainWindowClass;
        RegisterClassW(&wc);
        wc.lpfnWndProc = ControlProc;
        wc.lpszClassName = L"XlTestApplicationControl";
        RegisterClassW(&wc);
        HWND control = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                                     nullptr);
        control_ = control;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        // The thread's windows go with it.
    }

    std::atomic<HWND> control_{nullptr};
    std::thread worker_;
    static inline std::atomic<bool> started_{false};
};

// ---------------------------------------------------------------------------
// What the layout says

struct ButtonCase {
    TButton TForm1::*field;
    const wchar_t* caption;
    int left, top, width, height;
};

// In tab order.
const ButtonCase kButtons[] = {
    {&TForm1::Button1, L"ブックを開く", 9, 3, 137, 25},
    {&TForm1::Button2, L"エクセルを閉じて終了", 8, 30, 137, 25},
    {&TForm1::Button3, L"チャート作成", 7, 57, 137, 25},
    {&TForm1::Button4, L"チャートの操作", 7, 85, 137, 25},
};

// Measurements of a shown window, the same in this process and in a child
// process run at another resolution.
using Measurements = std::map<std::string, long>;

Measurements Measure(TForm1& form) {
    Measurements m;
    m["dpi"] = GetDeviceCaps(standin::ScreenDc(GetDC(nullptr)).get(), LOGPIXELSY);
    RECT client, window;
    GetClientRect(form.Handle(), &client);
    GetWindowRect(form.Handle(), &window);
    m["client.width"] = client.right;
    m["client.height"] = client.bottom;
    m["window.left"] = window.left;
    m["window.top"] = window.top;
    m["window.width"] = window.right - window.left;
    m["screen.width"] = GetSystemMetrics(SM_CXSCREEN);
    for (int i = 0; i < 4; ++i) {
        HWND b = (form.*(kButtons[i].field)).Handle;
        const RECT r = ClientRectOf(b);
        const std::string key = "button" + std::to_string(i + 1);
        m[key + ".left"] = r.left;
        m[key + ".top"] = r.top;
        m[key + ".width"] = r.right - r.left;
        m[key + ".height"] = r.bottom - r.top;
        m[key + ".font.height"] = FontOf(b).lfHeight;
        m[key + ".char.height"] = CharacterHeight(b);
    }
    m["form.font.height"] = FontOf(form.Handle()).lfHeight;
    return m;
}

void ExpectLayout(const Measurements& m) {
    EXPECT_EQ(m.at("client.width"), 304);
    EXPECT_EQ(m.at("client.height"), 172);
    EXPECT_EQ(m.at("form.font.height"), -12);
    for (int i = 0; i < 4; ++i) {
        const ButtonCase& c = kButtons[i];
        const std::string key = "button" + std::to_string(i + 1);
        SCOPED_TRACE(key);
        EXPECT_EQ(m.at(key + ".left"), c.left);
        EXPECT_EQ(m.at(key + ".top"), c.top);
        EXPECT_EQ(m.at(key + ".width"), c.width);
        EXPECT_EQ(m.at(key + ".height"), c.height);
        EXPECT_EQ(m.at(key + ".font.height"), -12);
        EXPECT_EQ(m.at(key + ".char.height"), 12);
    }
    // Right edge on the screen's right edge, top edge on its top.
    EXPECT_EQ(m.at("window.left"), m.at("screen.width") - m.at("window.width"));
    EXPECT_EQ(m.at("window.top"), 0);
}

// ---------------------------------------------------------------------------
// The window as started

class MainWindow : public unit::BusyPolicyTest {
protected:
    void SetUp() override {
        BusyPolicyTest::SetUp();
        form_.Show();
        Pump();
    }
    void TearDown() override {
        Pump();
        BusyPolicyTest::TearDown();
    }
    HWND hwnd() const { return form_.Handle(); }

    RefusedServers servers_;
    TForm1 form_;
};

TEST_F(MainWindow, LayoutAndPlacementAtNormalResolution) {
    ASSERT_EQ(GetSystemMetrics(SM_CXSCREEN), kScreenWidth);
    const Measurements m = Measure(form_);
    ExpectLayout(m);
    EXPECT_EQ(m.at("window.left"), kScreenWidth - m.at("window.width"));
}

TEST_F(MainWindow, CaptionsAndWindowClasses) {
    EXPECT_EQ(TextOf(hwnd()), L"Form1");
    for (const ButtonCase& c : kButtons) {
        HWND b = (form_.*(c.field)).Handle;
        EXPECT_EQ(TextOf(b), c.caption);
        EXPECT_EQ(_wcsicmp(ClassOf(b).c_str(), L"Button"), 0);
        EXPECT_EQ(GetParent(b), hwnd());
        // A plain push button: none is a default button.
        EXPECT_EQ(GetWindowLongW(b, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON) << TextOf(b);
    }
}

TEST_F(MainWindow, FixedSingleFrameStaysOnTopWithItsOwnTaskbarButton) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd(), GWL_STYLE));
    const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd(), GWL_EXSTYLE));
    EXPECT_EQ(style & WS_CAPTION, static_cast<DWORD>(WS_CAPTION));
    EXPECT_TRUE(style & WS_SYSMENU);
    const DWORD absentStyles[] = {WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_HSCROLL,
                                  WS_VSCROLL,    WS_CHILD,       WS_POPUP};
    for (DWORD absent : absentStyles) {
        EXPECT_FALSE(style & absent) << std::hex << absent;
    }
    EXPECT_TRUE(exStyle & WS_EX_TOPMOST);
    EXPECT_TRUE(exStyle & WS_EX_APPWINDOW);
    EXPECT_EQ(GetWindow(hwnd(), GW_OWNER), nullptr);
    EXPECT_EQ(GetClassLongPtrW(hwnd(), GCLP_HBRBACKGROUND),
              static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
    // The application icon, from this exe's copy of the tool's resources.
    EXPECT_NE(GetClassLongPtrW(hwnd(), GCLP_HICON), 0u);
}

TEST_F(MainWindow, NonTopmostWindowDoesNotComeAbove) {
    const xl::UniqueWindow window(CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 1500, 0, 300, 200,
                                                  nullptr, nullptr, nullptr, nullptr));
    HWND other = window.get();
    ASSERT_NE(other, nullptr);
    SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    Pump();
    bool formFirst = false;
    for (HWND w = GetTopWindow(nullptr); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (w == hwnd()) { formFirst = true; break; }
        if (w == other) break;
    }
    EXPECT_TRUE(formFirst);
}

TEST_F(MainWindow, FontOfWindowAndButtons) {
    std::vector<HWND> windows = {hwnd()};
    for (const ButtonCase& c : kButtons) windows.push_back((form_.*(c.field)).Handle);
    for (HWND w : windows) {
        const LOGFONTW lf = FontOf(w);
        SCOPED_TRACE(TextOf(w));
        EXPECT_STREQ(lf.lfFaceName, kFontFace);
        EXPECT_EQ(lf.lfHeight, -12);
        EXPECT_EQ(lf.lfCharSet, SHIFTJIS_CHARSET);
        EXPECT_EQ(lf.lfWeight, FW_NORMAL);
        EXPECT_FALSE(lf.lfItalic);
        EXPECT_FALSE(lf.lfUnderline);
    }
}

TEST_F(MainWindow, InitialFocusAndTabOrder) {
    HWND b[4];
    for (int i = 0; i < 4; ++i) b[i] = (form_.*(kButtons[i].field)).Handle;
    EXPECT_EQ(GetFocus(), b[0]);

    // The dialog manager's order, forwards and backwards, wrapping round.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(GetNextDlgTabItem(hwnd(), b[i], FALSE), b[(i + 1) % 4]) << i;
        EXPECT_EQ(GetNextDlgTabItem(hwnd(), b[i], TRUE), b[(i + 3) % 4]) << i;
    }

    // Tab and Shift+Tab through the tool's own message loop.
    for (int i = 1; i <= 4; ++i) {
        PressKey(VK_TAB);
        EXPECT_EQ(GetFocus(), b[i % 4]) << "Tab " << i;
    }
    SetShift(true);
    for (int i = 1; i <= 4; ++i) {
        PressKey(VK_TAB);
        EXPECT_EQ(GetFocus(), b[(4 - i) % 4]) << "Shift+Tab " << i;
    }
    SetShift(false);
}

// The focused button is kept when the window is deactivated and activated
// again, by another window or by an error box, as a dialog keeps it.
TEST_F(MainWindow, FocusIsKeptAcrossDeactivation) {
    SetFocus(form_.Button3.Handle);
    Pump();
    {
        const xl::UniqueWindow other(CreateWindowExW(0, L"STATIC", L"other", WS_POPUP | WS_VISIBLE, 1500, 300, 200,
                                                     100, nullptr, nullptr, nullptr, nullptr));
        ASSERT_TRUE(other);
        SetActiveWindow(other.get());
        Pump();
        EXPECT_NE(GetActiveWindow(), hwnd());
    }
    SetActiveWindow(hwnd());
    Pump();
    EXPECT_EQ(GetFocus(), form_.Button3.Handle) << "after another window was active";

    // Enter on the focused button: the command fails with a box, dismissed.
    SetFocus(form_.Button4.Handle);
    {
        BoxWatcher watcher;
        PressKey(VK_RETURN);
        Pump();
        EXPECT_EQ(watcher.Boxes().size(), 1u);
    }
    Pump();
    EXPECT_EQ(GetFocus(), form_.Button4.Handle) << "after the error box";
}

TEST_F(MainWindow, EscapeDoesNotCloseTheWindow) {
    BoxWatcher watcher;
    PressKey(VK_ESCAPE);
    EXPECT_TRUE(IsWindow(hwnd()));
    EXPECT_TRUE(watcher.Boxes().empty());
}

// Creation order of the layout, seen by a hook on window creation.
std::vector<std::wstring>* g_created = nullptr;

LRESULT CALLBACK RecordCreation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && g_created) {
        const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
        // With the common controls 6 manifest the class name may carry the
        // assembly version in front: "6.0.x.y!Button".
        const wchar_t* cls = IS_INTRESOURCE(cs->lpszClass) ? L"" : cs->lpszClass;
        if (const wchar_t* bang = wcschr(cls, L'!')) cls = bang + 1;
        if (_wcsicmp(cls, L"Button") == 0) {
            g_created->push_back(cs->lpszName ? cs->lpszName : L"");
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST(MainWindowLayout, ButtonsAreCreatedInLayoutOrder) {
    std::vector<std::wstring> created;
    g_created = &created;
    {
        const xl::UniqueHandle<HHOOK, &UnhookWindowsHookEx> hook(
            SetWindowsHookExW(WH_CBT, RecordCreation, nullptr, GetCurrentThreadId()));
        ASSERT_TRUE(hook);
        TForm1 form;
    }
    g_created = nullptr;
    Pump();
    const std::vector<std::wstring> expected = {L"エクセルを閉じて終了", L"ブックを開く",
                                                L"チャート作成", L"チャートの操作"};
    EXPECT_EQ(created, expected);
}

// ---------------------------------------------------------------------------
// The error box

// An error box of this exe whose text ends in `tail`.
void ExpectErrorBoxEnding(const ErrorBox& box, HWND owner, const std::wstring& tail) {
    // The title of this exe, window_test.exe, by the title rule.
    EXPECT_EQ(box.caption, L"window_test");
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.buttonIds, std::vector<int>{IDOK});
    EXPECT_TRUE(box.errorIcon);
    ASSERT_GE(box.text.size(), tail.size()) << box.text;
    EXPECT_EQ(box.text.substr(box.text.size() - tail.size()), tail) << box.text;
}

// The connection error: its server did not start, naming the server class.
void ExpectErrorBox(const ErrorBox& box, HWND owner, const wchar_t* refusedClass) {
    ExpectErrorBoxEnding(box, owner, L")");
    const std::wstring start = std::wstring(L"表計算アプリケーションを起動できませんでした (") + refusedClass;
    EXPECT_EQ(box.text.substr(0, start.size()), start) << box.text;
}

struct ClickCase {
    const char* name;
    TButton TForm1::*button;
    UINT key;  // 0: clicked with the mouse, else pressed with the key
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class FailingCommand : public MainWindow, public testing::WithParamInterface<ClickCase> {};

TEST_P(FailingCommand, ShowsOneErrorBoxAndLeavesWindowUsable) {
    HWND button = (form_.*(GetParam().button)).Handle;
    {
        BoxWatcher watcher;
        if (GetParam().key) {
            SetFocus(button);
            PressKey(GetParam().key);
        } else {
            SendMessageW(button, BM_CLICK, 0, 0);
        }
        Pump();
        const std::vector<ErrorBox> boxes = watcher.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        // Without a workbook of the tool's, the chart commands refuse at once:
        // no handle connects, so no application is attached to or started.
        ExpectErrorBoxEnding(boxes[0], hwnd(), std::wstring(app::kNoToolWorkbookText) + L".");
        EXPECT_FALSE(form_.ExcelApplication1.Connected());
        EXPECT_FALSE(form_.ExcelWorkbook1.Connected());
        EXPECT_FALSE(form_.ExcelWorksheet1.Connected());
    }
    EXPECT_TRUE(IsWindow(hwnd()));
    EXPECT_TRUE(IsWindowEnabled(hwnd()));
    EXPECT_FALSE(QuitPosted());

    // The next event is handled as before: the same failure, the same box.
    BoxWatcher again;
    SendMessageW(button, BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(again.Boxes().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, FailingCommand,
    testing::Values(ClickCase{"Button3Click", &TForm1::Button3, 0},
                    ClickCase{"Button4Click", &TForm1::Button4, 0},
                    ClickCase{"EnterOnFocusedButton3", &TForm1::Button3, VK_RETURN},
                    ClickCase{"SpaceOnFocusedButton4", &TForm1::Button4, VK_SPACE}),
    [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The open dialog of "ブックを開く"

std::wstring CurrentDirectory() {
    wchar_t dir[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, dir);
    return dir;
}

void ExpectOpenDialog(const OpenDialogSeen& seen, HWND owner) {
    EXPECT_EQ(seen.owner, owner);
    EXPECT_EQ(seen.filters, std::vector<std::wstring>{L"Excelブック (*.xls)"});
    // The filter matches *.xls: the exe's folder shows its folders and .xls
    // files only, not the exe beside them.
    EXPECT_FALSE(seen.listed.empty()) << "the file list was not read";
    for (const std::wstring& name : seen.listed) {
        const bool xls = name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".xls") == 0;
        EXPECT_TRUE(xls || name.find(L'.') == std::wstring::npos) << std::string(name.begin(), name.end());
    }
    EXPECT_FALSE(seen.readOnlyBoxShown);
    EXPECT_TRUE(seen.sizable);
    // Starts in the folder of the running exe.
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder = exe;
    folder.resize(folder.rfind(L'\\'));
    EXPECT_EQ(_wcsicmp(seen.folder.c_str(), folder.c_str()), 0) << seen.folder;
}

TEST_F(MainWindow, CancelledOpenDialogDoesNothingMore) {
    BoxWatcher watcher;
    SendMessageW(form_.Button1.Handle, BM_CLICK, 0, 0);
    Pump();
    const std::vector<OpenDialogSeen> dialogs = watcher.OpenDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    ExpectOpenDialog(dialogs[0], hwnd());
    // No connection was tried: it would have failed with an error box.
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_FALSE(form_.ExcelApplication1.Connected());
    EXPECT_TRUE(IsWindowEnabled(hwnd()));
}

TEST_F(MainWindow, ConfirmedOpenDialogOpensTheBookAndLeavesCurrentFolder) {
    // A file with Japanese and a space in its name, in a folder of its own.
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"窓 test";
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring file = folder + L"\\売上 表.xls";
    MakeEmptyFile(file);
    // A current folder that is neither the dialog's first folder nor the
    // picked file's, so that a change shows.
    const std::wstring before = CurrentDirectory();
    SetCurrentDirectoryW(temp);
    const std::wstring current = CurrentDirectory();
    // Put back and removed however the test ends.
    struct CleanUp {
        const std::wstring &before, &file, &folder;
        ~CleanUp() {
            SetCurrentDirectoryW(before.c_str());
            DeleteFileW(file.c_str());
            RemoveDirectoryW(folder.c_str());
        }
    } cleanUp{before, file, folder};

    BoxWatcher watcher(file);
    SendMessageW(form_.Button1.Handle, BM_CLICK, 0, 0);
    Pump();
    const std::vector<OpenDialogSeen> dialogs = watcher.OpenDialogs();
    const std::vector<ErrorBox> boxes = watcher.Boxes();

    ASSERT_EQ(dialogs.size(), 1u);
    ExpectOpenDialog(dialogs[0], hwnd());
    EXPECT_EQ(form_.OpenDialog1.FileName, file);
    // OpenBook ran: its first step connects the application, refused here.
    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBox(boxes[0], hwnd(), kApplicationClass);
    EXPECT_EQ(CurrentDirectory(), current);
}

// ---------------------------------------------------------------------------
// The close path: every way of closing runs the close handler; when it
// fails, the error is shown and the window closes all the same, releasing
// every handle.

struct CloseCase {
    const char* name;
    std::function<void(TForm1&)> close;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class FailingClose : public testing::TestWithParam<CloseCase> {};

// The application runs (the exit attaches to it) and fails the shutdown's
// first call.
TEST_P(FailingClose, ReportsTheErrorAndClosesReleasingEveryHandle) {
    CountedObject book, sheet;
    fake::Object application({xlids::IID_Application}, false);
    application.answers[xlids::dispid::Application] = fake::Raises(0x800A03EC, L"閉じられません");
    std::optional<fake::ActiveRegistration> running(std::in_place, xlids::CLSID_Application,
                                                     static_cast<IDispatch*>(&application));
    TForm1 form;
    form.Show();
    Pump();
    const HWND hwnd = form.Handle();
    form.ExcelWorkbook1.ConnectTo(&book);
    form.ExcelWorksheet1.ConnectTo(&sheet);
    ASSERT_EQ(book.refs(), 2);

    BoxWatcher watcher;
    GetParam().close(form);
    const std::vector<ErrorBox> boxes = watcher.Boxes();

    ASSERT_EQ(boxes.size(), 1u);
    ExpectErrorBoxEnding(boxes[0], hwnd, L"閉じられません.");
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_TRUE(QuitPosted());  // the message loop ends, the program exits
    EXPECT_FALSE(form.ExcelApplication1.Connected());
    EXPECT_FALSE(form.ExcelWorkbook1.Connected());
    EXPECT_FALSE(form.ExcelWorksheet1.Connected());
    EXPECT_EQ(book.refs(), 1);
    EXPECT_EQ(sheet.refs(), 1);
    running.reset();
    EXPECT_EQ(application.refs(), 1);
    Pump();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FailingClose,
    testing::Values(
        CloseCase{"Button2Click",
                  [](TForm1& f) { SendMessageW(f.Button2.Handle, BM_CLICK, 0, 0); }},
        CloseCase{"TitleBarOrSystemMenuClose",
                  [](TForm1& f) { SendMessageW(f.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0); }},
        CloseCase{"AltF4",
                  [](TForm1& f) {
                      // DefWindowProc turns Alt+F4 into a posted SC_CLOSE.
                      SendMessageW(f.Handle(), WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
                      ProcessMessages();
                  }},
        CloseCase{"PostedClose",
                  [](TForm1& f) {
                      PostMessageW(f.Handle(), WM_CLOSE, 0, 0);
                      ProcessMessages();
                  }}),
    [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// A hidden application's answers to the exit: itself, Visible False, and
// the name of its window, which the exit reads as the first to reach it.
void AnswersAsHidden(fake::Object& application) {
    application.answers[xlids::dispid::Application] = fake::ReturnsObject(&application);
    application.answers[xlids::dispid::Visible] = fake::ReturnsBool(false);
    application.names = {{L"Hwnd", 0x32}};
}

// A close handler that runs to its end: no box, the window closes, the
// program ends; the application running is told to quit once, and with
// none running none is started only to be quit.
TEST(ClosingWithTheApplication, QuitsTheOneRunningStartsNoneAndEndsWithoutErrorBox) {
    struct Case {
        const char* name;
        bool running;
        int quits;
    };
    const Case cases[] = {
        {"an application running, attached to at the exit", true, 1},
        {"none running", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Object application({xlids::IID_Application}, false);
        AnswersAsHidden(application);
        fake::Factory factory(application);
        fake::ClassRegistration registration(xlids::CLSID_Application, factory);
        std::optional<fake::ActiveRegistration> running;
        if (c.running) running.emplace(xlids::CLSID_Application, static_cast<IDispatch*>(&application));

        TForm1 form;
        form.Show();
        Pump();
        const HWND hwnd = form.Handle();
        BoxWatcher watcher;
        SendMessageW(form.Button2.Handle, BM_CLICK, 0, 0);

        EXPECT_TRUE(watcher.Boxes().empty());
        EXPECT_FALSE(IsWindow(hwnd));
        EXPECT_TRUE(QuitPosted());
        EXPECT_EQ(factory.creations, 0) << "an application was started by the exit";
        int quits = 0;
        for (const fake::Call& call : application.calls) quits += call.member == xlids::dispid::Quit;
        EXPECT_EQ(quits, c.quits);
        if (!c.running) {
            EXPECT_TRUE(application.calls.empty()) << "a call reached the application";
        }
        EXPECT_FALSE(form.ExcelApplication1.Connected());
        running.reset();
        EXPECT_EQ(application.refs(), 1);
        Pump();
    }
}

// A session's end that another program cancels: the tool agreed, is then
// told that the session goes on, and goes on as before: nothing sent to the
// application, the window stays, a failing command still shows its box and
// a busy call still asks the user; the exit then quits as ever.
TEST(SessionEnd, CancelledSendsNothingAndChangesNothing) {
    fake::Object application({xlids::IID_Application}, false);
    AnswersAsHidden(application);
    fake::Factory factory(application);
    fake::ClassRegistration registration(xlids::CLSID_Application, factory);
    const fake::ActiveRegistration running(xlids::CLSID_Application, static_cast<IDispatch*>(&application));

    TForm1 form;
    form.Show();
    Pump();
    const HWND hwnd = form.Handle();
    EXPECT_EQ(SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE) << "the tool held up the session";
    SendMessageW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    Pump();
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(QuitPosted());
    EXPECT_EQ(factory.creations, 0);
    EXPECT_TRUE(application.calls.empty()) << "a call reached the application";

    {
        BoxWatcher watcher;
        SendMessageW(form.Button3.Handle, BM_CLICK, 0, 0);
        Pump();
        EXPECT_EQ(watcher.Boxes().size(), 1u) << "a failing command showed no box";
    }
    {
        xl::BusyPolicy& policy = xl::BusyPolicy::Current();
        const xl::BusyTimings saved = policy.Timings();
        policy.SetTimings({300, 2, 5, 5});
        policy.NewCommand();
        fake::Object busy;
        busy.answers[xlids::dispid::Visible] = fake::Fails(RPC_E_CALL_REJECTED);
        int asked = 0;
        policy.SetPrompt([&] {
            ++asked;
            return xl::BusyAnswer::GiveUp;
        });
        try {
            xl::Invoke(&busy, xlids::dispid::Visible, DISPATCH_PROPERTYGET, 2048);
        } catch (const xl::ComError&) {
        }
        policy.SetPrompt(nullptr);
        policy.SetTimings(saved);
        policy.NewCommand();
        EXPECT_EQ(asked, 1) << "a busy call was given up without asking";
    }

    BoxWatcher watcher;
    SendMessageW(form.Button2.Handle, BM_CLICK, 0, 0);
    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_FALSE(IsWindow(hwnd));
    int quits = 0;
    for (const fake::Call& call : application.calls) quits += call.member == xlids::dispid::Quit;
    EXPECT_EQ(quits, 1);
    Pump();
}

// ---------------------------------------------------------------------------
// A put-back the application refused: a failed open's screen updating,
// refused until the tool gave up on it, is owed, and the idle window's watch
// sends it once the application answers again: not while a question of the
// application's stands (its window disabled), once a look while it still
// refuses, never again once taken. Nothing asks the user meanwhile.

// Handles the thread's messages, the watch's timer among them, for ms.
void PumpFor(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        Pump();
    }
}

// Handles the thread's messages until done() holds, for ms at most.
bool WaitFor(DWORD ms, const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + ms;
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        PumpFor(20);
    }
    return true;
}

class OwedPutBack : public unit::BusyPolicyTest {};

TEST_F(OwedPutBack, SentOnceTheApplicationAnswersAgainAndOnlyThen) {
    constexpr DISPID kHwnd = 0x7001, kWorkbooks = 0x7002;
    ApplicationWindows windows;
    // Hidden, as the application the tool starts stays when the open fails.
    const HWND applicationWindow = windows.NewWindow(false);
    fake::Object application({xlids::IID_Application}, false);
    application.answers[xlids::dispid::Application] = fake::ReturnsObject(&application);
    application.answers[xlids::dispid::Visible] = fake::ReturnsBool(false);
    application.names = {{L"Hwnd", kHwnd}, {L"Workbooks", kWorkbooks}};
    application.answers[kHwnd] = [&](const fake::Call&, VARIANT* result, EXCEPINFO*) {
        V_VT(result) = VT_I4;
        V_I4(result) = static_cast<LONG>(reinterpret_cast<LONG_PTR>(applicationWindow));
        return S_OK;
    };
    application.answers[kWorkbooks] = fake::Fails(E_FAIL);  // the open fails after switching screen updating off
    bool refusing = true;
    int putsOn = 0, takenOn = 0;
    application.answers[xlids::dispid::ScreenUpdating] = [&](const fake::Call& call, VARIANT*, EXCEPINFO*) {
        if (call.args.empty() || call.args[0].value != L"-1") return S_OK;
        ++putsOn;
        if (refusing) return RPC_E_CALL_REJECTED;
        ++takenOn;
        return S_OK;
    };
    fake::Factory factory(application);
    fake::ClassRegistration registration(xlids::CLSID_Application, factory);
    Policy().SetTimings({300, 2, 5, 5});

    TForm1 form;
    form.Show();
    Pump();
    {
        const EmptyFile file(L"owed.xls");
        BoxWatcher watcher(file.path());
        SendMessageW(form.Button1.Handle, BM_CLICK, 0, 0);
        ASSERT_EQ(watcher.Boxes().size(), 1u) << "the open did not fail";
    }
    ASSERT_GT(putsOn, 0) << "the open put nothing back";
    ASSERT_EQ(takenOn, 0);

    BoxWatcher watcher;
    struct Phase {
        const char* name;
        bool windowEnabled, refusing, hung;
        int mostSends, taken;
    };
    const Phase phases[] = {
        {"its question stands: nothing sent", false, true, false, 0, 0},
        {"its window does not answer: nothing sent", true, false, true, 0, 0},
        {"busy: sent once a look, not again while refused", true, true, false, 4, 0},
        {"answering: sent and taken", true, false, false, 4, 1},
        {"taken: nothing owed any more", true, false, false, 0, 1},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        EnableWindow(applicationWindow, phase.windowEnabled);
        refusing = phase.refusing;
        if (phase.hung) windows.Hang(1300);
        const int before = putsOn;
        PumpFor(900);
        if (phase.hung) PumpFor(200);
        EXPECT_LE(putsOn - before, phase.mostSends);
        if (phase.mostSends > 0) {
            EXPECT_GT(putsOn - before, 0) << "nothing sent";
        }
        EXPECT_EQ(takenOn, phase.taken);
    }
    EXPECT_TRUE(watcher.Boxes().empty()) << "the user was asked or told something";
}

// ---------------------------------------------------------------------------
// The application watched by its process and windows

// The application in this process: objects answering what a pick, the chart
// commands' first steps and the exit send, its window on a thread of its
// own, registered as the running instance. Every call is in the objects'
// calls; a member without an answer answers S_OK with nothing.
struct InProcessApplication {
    static constexpr DISPID kHwnd = 0x32, kWorkbooks = 0x23C, kOpen = 0x783, kFileName = 1, kFullName = 0x121;

    explicit InProcessApplication(bool shown, const std::wstring& path = L"C:\\book.xls")
        : window(windows.NewWindow(shown)) {
        using namespace xlids::dispid;
        app.answers[Application] = fake::ReturnsObject(&app);
        app.names = {{L"Hwnd", kHwnd}, {L"Workbooks", kWorkbooks}};
        app.answers[kHwnd] = [this](const fake::Call&, VARIANT* result, EXCEPINFO*) {
            V_VT(result) = VT_I4;
            V_I4(result) = static_cast<LONG>(reinterpret_cast<LONG_PTR>(window));
            return S_OK;
        };
        app.answers[Visible] = [this](const fake::Call& call, VARIANT* result, EXCEPINFO* info) {
            if (call.flags & DISPATCH_PROPERTYPUT) return S_OK;
            return fake::ReturnsBool(IsWindowVisible(window) != FALSE)(call, result, info);
        };
        app.answers[kWorkbooks] = fake::ReturnsObject(&workbooks);
        app.answers[ActiveWorkbook] = fake::ReturnsObject(&book);
        workbooks.names = {{L"Open", kOpen}, {L"FileName", kFileName}};
        workbooks.answers[Default] = fake::Fails(DISP_E_BADINDEX);  // none of its name open
        workbooks.answers[kOpen] = fake::ReturnsObject(&book);
        book.names = {{L"FullName", kFullName}, {L"Activate", Activate}};
        book.answers[kFullName] = [path](const fake::Call&, VARIANT* result, EXCEPINFO*) {
            V_VT(result) = VT_BSTR;
            V_BSTR(result) = SysAllocString(path.c_str());
            return S_OK;
        };
        book.answers[Worksheets] = fake::ReturnsObject(&sheets);
        sheets.answers[Default] = fake::ReturnsObject(&sheet);
        running.emplace(xlids::CLSID_Application, static_cast<IDispatch*>(&app));
    }
    // As the user's close leaves it: its window hidden, no longer the running
    // instance; its objects still answer while the tool holds them.
    void Close() {
        windows.Show(window, SW_HIDE);
        running.reset();
    }
    // Bound as a pick leaves the window's handles, the watch following it.
    void BindTo(TForm1& form) {
        form.ExcelApplication1.ConnectTo(&app);
        form.ExcelWorkbook1.ConnectTo(&book);
        form.ExcelWorksheet1.ConnectTo(&sheet);
        form.Watch().Follow(window);
    }
    static int CallsOf(const fake::Object& object, DISPID member, const wchar_t* value = nullptr) {
        int n = 0;
        for (const fake::Call& call : object.calls)
            n += call.member == member && (!value || (!call.args.empty() && call.args[0].value == value));
        return n;
    }

    ApplicationWindows windows;
    const HWND window;
    fake::Object app{{xlids::IID_Application}, false};
    fake::Object workbooks;
    fake::Object book{{xlids::IID_Workbook}, false};
    fake::Object sheets;
    fake::Object sheet{{xlids::IID_Worksheet}, false};
    std::optional<fake::ActiveRegistration> running;
};

class Watched : public unit::BusyPolicyTest {
protected:
    // The window shown, bound to the application, screen updating owed to
    // it (its put-back refused), and refused calls given up on quickly.
    void BindOwingPutBack(InProcessApplication& application, TForm1& form) {
        form.Show();
        Pump();
        application.BindTo(form);
        form.Watch().Owed().PutBackResult(xlids::dispid::ScreenUpdating, true, RPC_E_CALL_REJECTED);
        Policy().SetTimings({300, 2, 5, 5});
    }
};

// A click is checked against the application before anything is sent:
// one the user has closed (hidden, and no longer the running instance) is
// let go, forgotten with its windows, and the chart command finds no
// workbook of the tool's; one another program has hidden is kept, and the
// command says so and sends nothing rather than work unseen. The click
// comes before any look of the watch's.
TEST_F(Watched, AClickChecksTheApplicationFirst) {
    struct Case {
        const char* name;
        bool closed;
    };
    const Case cases[] = {
        {"another program hid it: kept, the command refused", false},
        {"the user closed it: let go, nothing sent", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessApplication application(true);
        TForm1 form;
        form.Show();
        Pump();
        application.BindTo(form);
        if (c.closed) {
            application.Close();
        } else {
            application.windows.Show(application.window, SW_HIDE);
        }
        std::vector<ErrorBox> boxes;
        {
            BoxWatcher watcher;
            SendMessageW(form.Button3.Handle, BM_CLICK, 0, 0);
            boxes = watcher.Boxes();
        }
        const int activated = InProcessApplication::CallsOf(application.book, xlids::dispid::Activate);
        ASSERT_EQ(boxes.size(), 1u);
        if (c.closed) {
            EXPECT_EQ(boxes[0].text, std::wstring(app::kNoToolWorkbookText) + L".");
            EXPECT_EQ(activated, 0) << "the command ran in the closed application";
            EXPECT_FALSE(form.ExcelApplication1.Connected());
            EXPECT_FALSE(form.ExcelWorkbook1.Connected());
            EXPECT_FALSE(form.Watch().Following()) << "the let-go kept the application's process";
            EXPECT_EQ(form.Watch().WindowToShow(), nullptr) << "the let-go kept the application's window";
        } else {
            EXPECT_EQ(boxes[0].text, std::wstring(app::kApplicationHiddenText) + L".");
            EXPECT_EQ(activated, 0) << "the command ran in the hidden application";
            EXPECT_TRUE(form.ExcelApplication1.Connected());
            EXPECT_TRUE(form.ExcelWorkbook1.Connected());
            EXPECT_TRUE(form.Watch().Following());
        }
        Pump();
    }
}

// A command the application keeps waiting, its busy box standing: the
// watch's looks go on under the box, but nothing is let go or sent while
// the command's calls run. Closed by the user meanwhile, the box goes by
// itself, the command ends saying so, and only then is the application let
// go; still busy, what is owed to it waits for the command's end.
TEST_F(Watched, ACommandWaitingOnTheApplicationKeepsItsHandlesAndSendsNothingOwed) {
    struct Case {
        const char* name;
        bool closes;
        std::wstring error;
    };
    const Case cases[] = {
        {"the user closes it while the box stands", true, std::wstring(app::kApplicationClosedText) + L"."},
        {"it stays busy until the box is answered キャンセル", false, std::wstring(app::kGaveUpText) + L"."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessApplication application(true);
        TForm1 form;
        BindOwingPutBack(application, form);
        Policy().SetPrompt([&form] { return app::AskWhileBusy(form.Handle(), form.Watch()); });
        // The workbook's activation, the command's first call, refused for
        // good: its busy box stands.
        ULONGLONG first = 0;
        bool connectedAtEveryCall = true;
        int putsWhileCalling = 0;
        application.book.answers[xlids::dispid::Activate] = [&](const fake::Call&, VARIANT*, EXCEPINFO*) {
            const ULONGLONG now = GetTickCount64();
            if (!first) first = now;
            connectedAtEveryCall = connectedAtEveryCall && form.ExcelApplication1.Connected() &&
                                   form.ExcelWorkbook1.Connected();
            putsWhileCalling = InProcessApplication::CallsOf(application.app, xlids::dispid::ScreenUpdating);
            if (c.closes && now - first > 900 && application.running) application.Close();
            return RPC_E_CALL_REJECTED;
        };
        std::vector<ErrorBox> boxes;
        size_t busyBoxes = 0, gone = 0;
        {
            BoxWatcher watcher;
            watcher.LeavingBusyBoxFor(c.closes ? 5000 : 1500, IDCANCEL);
            SendMessageW(form.Button3.Handle, BM_CLICK, 0, 0);
            boxes = watcher.Boxes();
            busyBoxes = watcher.BusyBoxesSeen();
            gone = watcher.BusyBoxesGoneByThemselves();
        }
        EXPECT_EQ(busyBoxes, 1u);
        EXPECT_EQ(gone, c.closes ? 1u : 0u) << "the busy box went, or did not, by itself";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, c.error);
        EXPECT_TRUE(connectedAtEveryCall) << "let go while the command's calls ran";
        EXPECT_EQ(putsWhileCalling, 0) << "what is owed was sent while the command's calls ran";
        if (c.closes) {
            EXPECT_FALSE(form.ExcelApplication1.Connected()) << "the closed application was not let go";
            EXPECT_FALSE(IsWindowVisible(application.window)) << "the closed application was shown again";
        } else {
            EXPECT_TRUE(form.ExcelApplication1.Connected());
            EXPECT_TRUE(WaitFor(2000, [&] {
                return InProcessApplication::CallsOf(application.app, xlids::dispid::ScreenUpdating, L"-1") == 1;
            })) << "what is owed was not sent once the command had ended";
        }
        Pump();
    }
}

// The let-go is a command of its own: a click arriving while its calls run
// (here while the worksheet's sink is unadvised) starts nothing.
TEST_F(Watched, ALetGoIsOneCommand) {
    InProcessApplication application(true);
    fake::Object sheet({xlids::IID_Worksheet}, true, xlids::DIID_WorksheetEvents);
    TForm1 form;
    form.Show();
    Pump();
    application.BindTo(form);
    form.ExcelWorksheet1.ConnectTo(&sheet);
    ASSERT_TRUE(sheet.hasSink());
    bool clicked = false;
    sheet.onUnadvise = [&] {
        clicked = true;
        SendMessageW(form.Button3.Handle, BM_CLICK, 0, 0);
    };
    application.Close();
    BoxWatcher watcher;
    EXPECT_TRUE(WaitFor(3000, [&] { return !form.ExcelApplication1.Connected(); })) << "not let go";
    EXPECT_TRUE(clicked);
    EXPECT_EQ(InProcessApplication::CallsOf(application.book, xlids::dispid::Activate), 0)
        << "a command ran inside the let-go";
    EXPECT_TRUE(watcher.Boxes().empty()) << "a command ran inside the let-go";
}

// What is owed to the application when the tool ends: sent before Quit
// however the tool ends, so that an application that then asks about the
// user's books, and is kept, redraws; when the shutdown is given up, sent
// once the application answers, for a few seconds at most.
TEST_F(Watched, WhatIsOwedIsSentBeforeQuitHoweverTheToolEnds) {
    enum class Way { Button, AltF4, SessionEnd, GivenUpThenAnswering, GivenUpNeverAnswering };
    struct Case {
        const char* name;
        Way way;
        int putsBack;
    };
    const Case cases[] = {
        {"the exit button", Way::Button, 1},
        {"Alt+F4", Way::AltF4, 1},
        {"the session's end", Way::SessionEnd, 1},
        {"the shutdown given up, the application answering a second later", Way::GivenUpThenAnswering, 1},
        {"the shutdown given up, the application never answering: the tool ends all the same",
         Way::GivenUpNeverAnswering, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessApplication application(true);
        TForm1 form;
        BindOwingPutBack(application, form);
        Policy().SetPrompt([] { return xl::BusyAnswer::GiveUp; });
        const bool givenUp = c.way == Way::GivenUpThenAnswering || c.way == Way::GivenUpNeverAnswering;
        const ULONGLONG start = GetTickCount64();
        // Given up: every call refused, the shutdown's first given up, for a
        // second or for good.
        const ULONGLONG answersFrom = !givenUp ? 0 : c.way == Way::GivenUpThenAnswering ? start + 1000 : ~0ull;
        int putsBack = 0;
        bool quit = false, putAfterQuit = false;
        application.app.answers[xlids::dispid::ScreenUpdating] = [&](const fake::Call& call, VARIANT*, EXCEPINFO*) {
            if (GetTickCount64() < answersFrom) return RPC_E_CALL_REJECTED;
            if (call.args.size() == 1 && call.args[0].value == L"-1") {
                ++putsBack;
                putAfterQuit = putAfterQuit || quit;
            }
            return S_OK;
        };
        application.app.answers[xlids::dispid::Quit] = [&](const fake::Call&, VARIANT*, EXCEPINFO*) {
            quit = true;
            return S_OK;
        };
        application.app.answers[xlids::dispid::Application] = [&](const fake::Call& call, VARIANT* result,
                                                                 EXCEPINFO* info) {
            if (GetTickCount64() < answersFrom) return RPC_E_CALL_REJECTED;
            return fake::ReturnsObject(&application.app)(call, result, info);
        };
        const HWND hwnd = form.Handle();
        BoxWatcher watcher;
        switch (c.way) {
        case Way::AltF4:
            SendMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
            ProcessMessages();
            break;
        case Way::SessionEnd:
            SendMessageW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            SendMessageW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
            break;
        default:
            SendMessageW(form.Button2.Handle, BM_CLICK, 0, 0);
            break;
        }
        EXPECT_TRUE(WaitFor(10000, [&] { return !IsWindow(hwnd); })) << "the tool did not end";
        EXPECT_LT(GetTickCount64() - start, 8000u) << "the tool ended late";
        EXPECT_EQ(watcher.Boxes().size(), givenUp ? 1u : 0u);
        EXPECT_EQ(putsBack, c.putsBack);
        EXPECT_FALSE(putAfterQuit) << "sent after Quit";
        EXPECT_EQ(quit, !givenUp);
        Pump();
    }
}

// A successful pick puts screen updating back itself: what an earlier
// command still owed is dropped, not sent again later.
TEST_F(Watched, WhatIsOwedIsDroppedByTheNextPick) {
    const EmptyFile file(L"next.xls");
    InProcessApplication application(false, file.path());
    TForm1 form;
    form.Show();
    Pump();
    form.Watch().Follow(application.window);
    form.Watch().Owed().PutBackResult(xlids::dispid::ScreenUpdating, true, RPC_E_CALL_REJECTED);
    // Its question stands: nothing is sent while idle.
    EnableWindow(application.window, FALSE);
    PumpFor(400);
    EnableWindow(application.window, TRUE);
    {
        BoxWatcher watcher(file.path());
        SendMessageW(form.Button1.Handle, BM_CLICK, 0, 0);
        EXPECT_TRUE(watcher.Boxes().empty()) << "the pick failed";
    }
    ASSERT_TRUE(form.ExcelWorksheet1.Connected()) << "the pick failed";
    PumpFor(900);
    EXPECT_EQ(InProcessApplication::CallsOf(application.app, xlids::dispid::ScreenUpdating, L"-1"), 1)
        << "what the pick had put back itself was sent again";
}

// Input that reached the window while a command ran (queued while the
// command's calls waited) is dropped when it ends: keys on the focused
// button start nothing more; Alt+F4 among it is kept as a close, carried
// out once the command has ended; a button left pressed by it lets go of
// the mouse. The chart command runs to its end on the objects here.
TEST_F(Watched, InputDuringACommandIsDroppedButAClose) {
    enum class Input { Space, Enter, AltF4, ButtonPressed };
    struct Case {
        const char* name;
        Input input;
    };
    const Case cases[] = {
        {"Space on the focused button", Input::Space},
        {"Enter on the focused button", Input::Enter},
        {"Alt+F4", Input::AltF4},
        {"a button pressed with the mouse", Input::ButtonPressed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InProcessApplication application(true);
        // The chart's parts, one object for all of them.
        fake::Object chart;
        using namespace xlids::dispid;
        constexpr DISPID kName = 0x6E;
        application.book.names[L"Charts"] = Charts;
        application.book.answers[Charts] = fake::ReturnsObject(&chart);
        application.sheet.names[L"Name"] = kName;
        application.sheet.answers[kName] = [](const fake::Call&, VARIANT* result, EXCEPINFO*) {
            V_VT(result) = VT_BSTR;
            V_BSTR(result) = SysAllocString(L"Sheet1");
            return S_OK;
        };
        application.sheet.answers[Range] = fake::ReturnsObject(&chart);
        for (DISPID member : {Add, Location}) chart.answers[member] = fake::ReturnsObject(&chart);
        TForm1 form;
        form.Show();
        Pump();
        application.BindTo(form);
        const HWND hwnd = form.Handle();
        SetFocus(form.Button3.Handle);
        application.book.answers[xlids::dispid::Activate] = [&](const fake::Call&, VARIANT*, EXCEPINFO*) {
            if (InProcessApplication::CallsOf(application.book, xlids::dispid::Activate) > 1) return S_OK;
            const HWND button = form.Button3.Handle;
            switch (c.input) {
            case Input::Space:
            case Input::Enter: {
                const WPARAM key = c.input == Input::Space ? VK_SPACE : VK_RETURN;
                PostMessageW(button, WM_KEYDOWN, key, 1);
                PostMessageW(button, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
                break;
            }
            case Input::AltF4:
                PostMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
                break;
            case Input::ButtonPressed:
                SendMessageW(form.Button4.Handle, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                break;
            }
            return S_OK;
        };
        {
            BoxWatcher watcher;
            SendMessageW(form.Button3.Handle, BM_CLICK, 0, 0);
            Pump();
            EXPECT_TRUE(watcher.Boxes().empty());
        }
        Pump();
        EXPECT_EQ(InProcessApplication::CallsOf(chart, ChartWizard), 1) << "the command failed, or ran again";
        EXPECT_EQ(InProcessApplication::CallsOf(application.book, xlids::dispid::Activate), 1)
            << "the input ran the command again";
        EXPECT_EQ(IsWindow(hwnd) != FALSE, c.input != Input::AltF4) << "Alt+F4 lost, or a close made up";
        EXPECT_EQ(GetCapture(), nullptr) << "a button holds the mouse";
        Pump();
    }
}

// At the session's end the open dialog standing is cancelled, as nobody
// will answer it: nothing is picked, also when its file name box names a
// file.
TEST_F(Watched, TheSessionsEndCancelsTheOpenDialog) {
    const EmptyFile file(L"ending.xls");
    InProcessApplication application(true);
    TForm1 form;
    form.Show();
    Pump();
    const HWND hwnd = form.Handle();
    {
        BoxWatcher watcher;
        watcher.OnOpenDialog([&](HWND dialog) {
            SetDlgItemTextW(dialog, kFileNameBox, file.path().c_str());
            DWORD_PTR agreed = 0;
            SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &agreed);
            SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &agreed);
        });
        SendMessageW(form.Button1.Handle, BM_CLICK, 0, 0);
        EXPECT_TRUE(WaitFor(10000, [&] { return !IsWindow(hwnd); })) << "the tool did not end with the session";
        EXPECT_TRUE(watcher.Boxes().empty());
    }
    EXPECT_TRUE(form.OpenDialog1.FileName.empty()) << "the dialog was answered OK: a file was picked";
    EXPECT_EQ(InProcessApplication::CallsOf(application.app, xlids::dispid::ScreenUpdating), 0);
    EXPECT_EQ(InProcessApplication::CallsOf(application.app, xlids::dispid::Quit), 1);
}

// The busy box's いいえ (switch to the application and wait) keeps waiting,
// and brings forward, restored when minimised: the application's question
// where one stands, else the tool's workbook's window, else a shown window
// of its process; which window of the user's is active does not decide.
// Before any open (nothing followed) it keeps waiting all the same.
TEST(BusyBox, NoBringsForwardTheQuestionOrTheToolsBookWindowRestored) {
    enum Target { kNothing, kUsersWindow, kBookWindow, kQuestion };
    struct Case {
        const char* name;
        bool followed, bookKnown, question, minimised;
        Target expected;
    };
    const Case cases[] = {
        {"before any open: nothing followed", false, false, false, false, kNothing},
        {"no window of the tool's workbook known: the application's shown window", true, false, false, false,
         kUsersWindow},
        {"the tool's workbook's window, the user's active", true, true, false, false, kBookWindow},
        {"the tool's workbook's window minimised: restored", true, true, false, true, kBookWindow},
        {"a question stands: the question, its minimised owner restored", true, true, true, true, kQuestion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ApplicationWindows windows;
        TForm1 form;
        form.Show();
        const HWND book = c.bookKnown ? windows.NewWindow(true) : nullptr;
        // The user's window is created last: the active one of the two.
        const HWND users = windows.NewWindow(true);
        const HWND question = c.question ? windows.Ask(book) : nullptr;
        if (c.minimised) windows.Show(book, SW_MINIMIZE);
        SetForegroundWindow(form.Handle());
        Pump();
        ASSERT_EQ(GetForegroundWindow(), form.Handle());
        if (c.followed) form.Watch().Follow(users);
        if (c.bookKnown) form.Watch().BookWindowIs(book);
        xl::BusyAnswer answer = xl::BusyAnswer::GiveUp;
        std::vector<ErrorBox> boxes;
        {
            BoxWatcher watcher(std::wstring(), IDNO);
            answer = app::AskWhileBusy(form.Handle(), form.Watch());
            boxes = watcher.Boxes();
        }
        Pump();
        ASSERT_EQ(boxes.size(), 1u) << "no busy box";
        std::vector<int> buttons = boxes[0].buttonIds;
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<int>{IDCANCEL, IDYES, IDNO})) << "not the busy box";
        EXPECT_EQ(answer, xl::BusyAnswer::KeepWaiting);
        const HWND expected = c.expected == kQuestion     ? question
                              : c.expected == kBookWindow ? book
                              : c.expected == kUsersWindow ? users
                                                           : nullptr;
        if (expected) {
            EXPECT_TRUE(WaitFor(2000, [&] { return GetForegroundWindow() == expected; }))
                << "the window brought forward is " << GetForegroundWindow();
        }
        if (c.minimised) {
            EXPECT_TRUE(WaitFor(2000, [&] { return !IsIconic(book); })) << "left minimised";
        }
        form.Watch().Forget();
    }
}

// The busy box goes by itself once the application takes the call sent
// again beneath it: as a wait, with nothing brought forward or shown, the
// application hidden or not.
TEST(BusyBox, GoesByItselfOnceTheCallIsTakenShowingNothing) {
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "the application hidden" : "the application shown");
        ApplicationWindows windows;
        const HWND application = windows.NewWindow(!hidden);
        TForm1 form;
        form.Show();
        SetForegroundWindow(form.Handle());
        Pump();
        form.Watch().Follow(application);
        xl::BusyPolicy& policy = xl::BusyPolicy::Current();
        const xl::BusyTimings saved = policy.Timings();
        policy.SetTimings({300, 2, 5, 5});
        policy.NewCommand();
        policy.SetPrompt([&form] { return app::AskWhileBusy(form.Handle(), form.Watch()); });
        fake::Object busy;
        const ULONGLONG takenFrom = GetTickCount64() + 800;
        busy.answers[xlids::dispid::Visible] = [takenFrom](const fake::Call& call, VARIANT* result, EXCEPINFO* info) {
            if (GetTickCount64() < takenFrom) return RPC_E_CALL_REJECTED;
            return fake::ReturnsBool(true)(call, result, info);
        };
        size_t seen = 0, gone = 0;
        {
            BoxWatcher watcher;
            watcher.LeavingBusyBoxFor(3000, IDCANCEL);
            EXPECT_NO_THROW(xl::Invoke(&busy, xlids::dispid::Visible, DISPATCH_PROPERTYGET, 2048));
            seen = watcher.BusyBoxesSeen();
            gone = watcher.BusyBoxesGoneByThemselves();
        }
        policy.SetPrompt(nullptr);
        policy.SetTimings(saved);
        policy.NewCommand();
        PumpFor(300);
        EXPECT_EQ(seen, 1u);
        EXPECT_EQ(gone, 1u) << "the box did not go by itself";
        EXPECT_EQ(IsWindowVisible(application) != FALSE, !hidden) << "the hidden application was shown";
        EXPECT_EQ(GetForegroundWindow(), form.Handle()) << "the application was brought forward";
        form.Watch().Forget();
    }
}

// ---------------------------------------------------------------------------
// Another resolution: the layout is used as pixels, unscaled. The setting is
// read when a process starts, so a child process of this exe measures the
// window and writes what it found to a file.

constexpr char kMeasureFlag[] = "--measure-layout";

int MeasureIntoFile(const char* path) {
    TForm1 form;
    form.Show();
    Pump();
    std::ofstream out(path);
    for (const auto& [key, value] : Measure(form)) out << key << ' ' << value << '\n';
    return out ? 0 : 1;
}

// Sets HKCU\Control Panel\Desktop\LogPixels for its lifetime, then puts back
// what was there.
class LogPixelsSetting {
public:
    explicit LogPixelsSetting(DWORD dpi) {
        RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, key_.out(), nullptr);
        DWORD size = sizeof(old_);
        hadValue_ = RegQueryValueExW(key_.get(), L"LogPixels", nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&old_), &size) == ERROR_SUCCESS;
        RegSetValueExW(key_.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                       sizeof(dpi));
    }
    ~LogPixelsSetting() {
        if (hadValue_) {
            RegSetValueExW(key_.get(), L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_),
                           sizeof(old_));
        } else {
            RegDeleteValueW(key_.get(), L"LogPixels");
        }
    }
    LogPixelsSetting(const LogPixelsSetting&) = delete;
    LogPixelsSetting& operator=(const LogPixelsSetting&) = delete;

private:
    xl::UniqueHandle<HKEY, &RegCloseKey> key_;
    DWORD old_ = 0;
    bool hadValue_ = false;
};

Measurements MeasureInChild() {
    wchar_t exe[MAX_PATH], dir[MAX_PATH], file[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"lay", 0, file);
    std::wstring command = L"\"" + std::wstring(exe) + L"\" --measure-layout \"" + file + L"\"";

    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    Measurements m;
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return m;
    }
    const xl::KernelHandle process(pi.hProcess), thread(pi.hThread);
    EXPECT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);

    std::ifstream in(file);
    std::string key;
    long value;
    while (in >> key >> value) m[key] = value;
    in.close();
    DeleteFileW(file);
    return m;
}

TEST(MainWindowScaling, LayoutUnchangedAt144Dpi) {
    Measurements m;
    {
        LogPixelsSetting setting(144);
        m = MeasureInChild();
    }
    ASSERT_FALSE(m.empty());
    ASSERT_EQ(m.at("dpi"), 144) << "the child did not run at 144 pixels per inch";
    ExpectLayout(m);
}

// ---------------------------------------------------------------------------
// The built tool's own resources and header

// The build path of xlchart.exe as Wine's drive Z: sees it.
std::wstring ToolPath() {
    std::wstring path = L"Z:";
    for (const char* c = kToolExePath; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return path;
}

std::string ResourceBytes(HMODULE module, const wchar_t* name, const wchar_t* type) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return std::string();
    const char* data = static_cast<const char*>(LockResource(LoadResource(module, found)));
    return std::string(data, SizeofResource(module, found));
}

class ToolResources : public testing::Test {
protected:
    void SetUp() override {
        exe_.reset(LoadLibraryExW(ToolPath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
        ASSERT_TRUE(exe_) << GetLastError();
    }
    xl::UniqueModule exe_;
};

TEST_F(ToolResources, ApplicationIconHasFiveSizesAt32Bits) {
    const std::string group = ResourceBytes(exe_.get(), L"MAINICON", RT_GROUP_ICON);
    ASSERT_GE(group.size(), 6u);
    WORD count;
    std::memcpy(&count, group.data() + 4, 2);
    ASSERT_EQ(group.size(), 6u + 14u * count);
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        const char* entry = group.data() + 6 + 14 * i;  // GRPICONDIRENTRY
        const int width = static_cast<BYTE>(entry[0]) ? static_cast<BYTE>(entry[0]) : 256;
        WORD bits;
        std::memcpy(&bits, entry + 6, 2);
        sizes.push_back(width);
        EXPECT_EQ(bits, 32) << width;
    }
    EXPECT_EQ(sizes, (std::vector<int>{256, 48, 32, 24, 16}));
}

TEST_F(ToolResources, ManifestAsksForCommonControls6AndAsInvokerOnly) {
    const std::string manifest = ResourceBytes(exe_.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_FALSE(manifest.empty());
    for (const char* present : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                "level=\"asInvoker\" uiAccess=\"false\""}) {
        EXPECT_NE(manifest.find(present), std::string::npos) << present;
    }
    for (const char* absent : {"dpiAware", "dpiAwareness", "compatibility", "supportedOS"}) {
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
    }
}

TEST_F(ToolResources, VersionInformationAndGuiSubsystem) {
    EXPECT_FALSE(ResourceBytes(exe_.get(), MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION).empty());

    std::ifstream file(ToolPath().c_str(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0x200u);
    LONG peOffset;
    std::memcpy(&peOffset, bytes.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof(peOffset));
    WORD subsystem;
    std::memcpy(&subsystem,
                bytes.data() + peOffset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                    offsetof(IMAGE_OPTIONAL_HEADER64, Subsystem),
                sizeof(subsystem));
    EXPECT_EQ(subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// What the error box says for each failure a user can meet (before its
// full stop): the tool's own codes and the codes of the application and the
// system it knows read their Japanese texts, never the internal message a
// command raised them with; any other code the application's description,
// and its hexadecimal code only as a last resort.
TEST(FailureTexts, EveryFailureAUserCanMeetReadsItsText) {
    auto raises = [](HRESULT code, const wchar_t* message) {
        return [=] { throw xl::ComError(code, message); };
    };
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::wstring expected;
    };
    const Case cases[] = {
        {"given up while busy", raises(xl::kGaveUp, L"the user gave up"),
         L"表計算アプリケーションが応答しないため、操作を中止しました"},
        {"no workbook of the tool's", raises(xl::kNoToolWorkbook, L"internal"),
         L"ツールで開いたブックがありません。「ブックを開く」でブックを開いてください"},
        {"no sheet Sheet1 in the tool's workbook", raises(xl::kNoToolSheet, L"internal"),
         L"ツールで開いたブックにシート「Sheet1」がありません。「Sheet1」のあるブックを「ブックを開く」で開いてください"},
        {"named like an open workbook", raises(xl::kNamedLikeOpenBook, L"internal"),
         L"同じ名前のブックが既に開いています。そのブックを閉じてから開いてください"},
        {"the tool's workbook closed meanwhile", raises(xl::kToolBookClosed, L"internal"),
         L"ツールで開いたブックが閉じられたため、操作を中止しました。「ブックを開く」でブックを開き直してください"},
        {"the tool's sheet deleted meanwhile", raises(xl::kToolSheetGone, L"internal"),
         L"ツールで開いたブックのシートが削除されたため、操作を中止しました。「ブックを開く」でブックを開き直してください"},
        {"the chart moved or deleted meanwhile", raises(xl::kChartCutOff, L"internal"),
         L"操作中のグラフが別の場所へ移動されたか削除されたため、操作を中止しました"},
        {"a chart sheet not placed, the application's reason after it",
         [] {
             try {
                 throw xl::ComError(static_cast<HRESULT>(0x800A03EC), L"ワークシート '売上' はありません。");
             } catch (const xl::ComError&) {
                 std::throw_with_nested(xl::ComError(xl::kChartNotPlaced, L"売上"));
             }
         },
         L"グラフをシート「売上」に配置できなかったため、作成したグラフシートがブックに残っています。不要なら削除して"
         L"ください\nワークシート '売上' はありません。"},
        {"a picked workbook without Sheet1 (was 0x8002000B)", raises(xl::kNoSheet1InBook, L"x.xls"),
         L"ブック「x.xls」にシート「Sheet1」がありません。「Sheet1」のあるブックを開いてください"},
        {"the opened workbook not found (was English)",
         raises(xl::kOpenedBookNotFound, L"the opened workbook is not open"),
         L"開いたブックが表計算アプリケーションに見つかりません。もう一度「ブックを開く」で開いてください"},
        {"no application installed", raises(REGDB_E_CLASSNOTREG, L"{00024500-0000-0000-C000-000000000046}"),
         L"表計算アプリケーションを起動できません。インストールされているか確認してください "
         L"({00024500-0000-0000-C000-000000000046})"},
        {"the application's server not started", raises(CO_E_SERVER_EXEC_FAILURE, L"{00024500-0000-0000-C000-000000000046}"),
         L"表計算アプリケーションを起動できませんでした ({00024500-0000-0000-C000-000000000046})"},
        {"no object where one was needed (0x80004003)", raises(E_POINTER, L""),
         L"表計算アプリケーションから操作の対象を受け取れませんでした"},
        {"an object cut off (0x80010108)", raises(RPC_E_DISCONNECTED, L"オブジェクトは切断されました。"),
         L"操作の対象が表計算アプリケーションで閉じられたか削除されたため、操作を中止しました"},
        {"an object cut off, as Wine says it (0x800706B5)", raises(static_cast<HRESULT>(0x800706B5), L""),
         L"操作の対象が表計算アプリケーションで閉じられたか削除されたため、操作を中止しました"},
        {"no such item (0x8002000B)", raises(DISP_E_BADINDEX, L""), L"表計算アプリケーションに、指定された項目がありません"},
        {"the application killed (0x800706BA)",
         raises(static_cast<HRESULT>(0x800706BA), L"RPC サーバーは使用できません。"),
         L"表計算アプリケーションとの接続が切れました。アプリケーションが終了した可能性があります"},
        {"the application's call failed as it ended (0x800706BE)",
         raises(static_cast<HRESULT>(0x800706BE), L"RPC 呼び出しが失敗しました。"),
         L"表計算アプリケーションとの接続が切れました。アプリケーションが終了した可能性があります"},
        {"the application in a dialog of its own (0x800AC472)", raises(xl::kApplicationModal, L""),
         L"表計算アプリケーションでダイアログが開いているかセルの編集中のため、操作できませんでした"},
        {"out of memory, as a code", raises(E_OUTOFMEMORY, L"Not enough memory"),
         L"メモリが不足しているため、操作を中止しました"},
        {"out of memory, as an exception", [] { throw std::bad_alloc(); },
         L"メモリが不足しているため、操作を中止しました"},
        {"the application's description", raises(static_cast<HRESULT>(0x800A03EC), L"範囲が違います"),
         L"範囲が違います"},
        {"a code without a description", raises(static_cast<HRESULT>(0x800A03EC), L""),
         L"操作を完了できませんでした (エラー コード 0x800A03EC)"},
        {"another exception", [] { throw std::out_of_range("vector::_M_range_check"); },
         L"予期しないエラーのため、操作を中止しました"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.name << ": nothing raised";
        } catch (const std::exception& e) {
            EXPECT_EQ(app::FailureText(e), c.expected) << c.name;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kMeasureFlag) == 0) return MeasureIntoFile(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(OleInitialize(nullptr))) return 2;
    const xl::UniqueCall<&OleUninitialize> ole;
    return RUN_ALL_TESTS();
}
