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

private:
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
                if (GetDlgItem(found, kFileTypeCombo)) {
                    ReadOpenDialog(found);
                } else {
                    ReadErrorBox(found);
                }
                while (IsWindow(found)) Sleep(10);
                continue;
            }
            if (stop_) return;
            Sleep(20);
        }
    }

    std::wstring fileToPick_;
    int button_;
    DWORD thread_;
    std::atomic<bool> stop_{false};
    std::vector<ErrorBox> boxes_;
    std::vector<OpenDialogSeen> openDialogs_;
    std::thread worker_;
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

TEST_P(FailingClose, ReportsTheErrorAndClosesReleasingEveryHandle) {
    CountedObject book, sheet;
    RefusedServers servers;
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
    ExpectErrorBox(boxes[0], hwnd, kApplicationClass);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(form.Handle(), nullptr);
    EXPECT_TRUE(QuitPosted());  // the message loop ends, the program exits
    EXPECT_FALSE(form.ExcelApplication1.Connected());
    EXPECT_FALSE(form.ExcelWorkbook1.Connected());
    EXPECT_FALSE(form.ExcelWorksheet1.Connected());
    EXPECT_EQ(book.refs(), 1);
    EXPECT_EQ(sheet.refs(), 1);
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

// A close handler that runs to its end: no box, the window closes, the
// program ends, and the application was told to quit once.
TEST(ClosingWithTheApplication, QuitsAndEndsWithoutErrorBox) {
    fake::Object application({xlids::IID_Application}, false);
    application.answers[xlids::dispid::Application] = fake::ReturnsObject(&application);
    application.answers[xlids::dispid::Visible] = fake::ReturnsBool(false);
    // The exit, the first to reach this application, reads its window.
    application.names = {{L"Hwnd", 0x32}};
    fake::Factory factory(application);
    fake::ClassRegistration registration(xlids::CLSID_Application, factory);

    TForm1 form;
    form.Show();
    Pump();
    const HWND hwnd = form.Handle();
    BoxWatcher watcher;
    SendMessageW(form.Button2.Handle, BM_CLICK, 0, 0);

    EXPECT_TRUE(watcher.Boxes().empty());
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(factory.creations, 1);
    int quits = 0;
    for (const fake::Call& call : application.calls) quits += call.member == xlids::dispid::Quit;
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(form.ExcelApplication1.Connected());
    EXPECT_EQ(application.refs(), 1);
    Pump();
}

// A session's end that another program cancels: the tool agreed, is then
// told that the session goes on, and goes on as before: nothing sent to the
// application, the window stays, a failing command still shows its box and
// a busy call still asks the user; the exit then quits as ever.
TEST(SessionEnd, CancelledSendsNothingAndChangesNothing) {
    fake::Object application({xlids::IID_Application}, false);
    application.answers[xlids::dispid::Application] = fake::ReturnsObject(&application);
    application.answers[xlids::dispid::Visible] = fake::ReturnsBool(false);
    application.names = {{L"Hwnd", 0x32}};
    fake::Factory factory(application);
    fake::ClassRegistration registration(xlids::CLSID_Application, factory);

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

class OwedPutBack : public unit::BusyPolicyTest {};

TEST_F(OwedPutBack, SentOnceTheApplicationAnswersAgainAndOnlyThen) {
    constexpr DISPID kHwnd = 0x7001, kWorkbooks = 0x7002;
    const xl::UniqueWindow applicationWindow = unit::TestWindow(xlids::MainWindowClass);
    fake::Object application({xlids::IID_Application}, false);
    application.answers[xlids::dispid::Application] = fake::ReturnsObject(&application);
    application.answers[xlids::dispid::Visible] = fake::ReturnsBool(false);
    application.names = {{L"Hwnd", kHwnd}, {L"Workbooks", kWorkbooks}};
    application.answers[kHwnd] = [&](const fake::Call&, VARIANT* result, EXCEPINFO*) {
        V_VT(result) = VT_I4;
        V_I4(result) = static_cast<LONG>(reinterpret_cast<LONG_PTR>(applicationWindow.get()));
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

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring file = std::wstring(temp) + L"owed.xls";
    MakeEmptyFile(file);
    TForm1 form;
    form.Show();
    Pump();
    {
        BoxWatcher watcher(file);
        SendMessageW(form.Button1.Handle, BM_CLICK, 0, 0);
        ASSERT_EQ(watcher.Boxes().size(), 1u) << "the open did not fail";
    }
    DeleteFileW(file.c_str());
    ASSERT_GT(putsOn, 0) << "the open put nothing back";
    ASSERT_EQ(takenOn, 0);

    BoxWatcher watcher;
    struct Phase {
        const char* name;
        bool windowEnabled, refusing;
        int mostSends, taken;
    };
    const Phase phases[] = {
        {"its question stands: nothing sent", false, true, 0, 0},
        {"busy: sent once a look, not again while refused", true, true, 4, 0},
        {"answering: sent and taken", true, false, 4, 1},
        {"taken: nothing owed any more", true, false, 0, 1},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.name);
        EnableWindow(applicationWindow.get(), phase.windowEnabled);
        refusing = phase.refusing;
        const int before = putsOn;
        PumpFor(900);
        EXPECT_LE(putsOn - before, phase.mostSends);
        if (phase.mostSends > 0) {
            EXPECT_GT(putsOn - before, 0) << "nothing sent";
        }
        EXPECT_EQ(takenOn, phase.taken);
    }
    EXPECT_TRUE(watcher.Boxes().empty()) << "the user was asked or told something";
}

// The busy box's いいえ (switch to the application and wait) keeps waiting
// also before any open, when no window of the application is known; a
// visible application's window comes to the front.
TEST(BusyBox, NoKeepsWaitingAndBringsAVisibleApplicationForward) {
    struct Case {
        const char* name;
        bool applicationKnown;
    };
    const Case cases[] = {
        {"before any open: no application window known", false},
        {"a visible application", true},
    };
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = xlids::MainWindowClass;
    RegisterClassW(&wc);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm1 form;
        form.Show();
        const xl::UniqueWindow owner(CreateWindowW(xlids::MainWindowClass, L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100,
                                                   100, 300, 200, nullptr, nullptr, wc.hInstance, nullptr));
        const HWND application = owner.get();
        ASSERT_NE(application, nullptr);
        SetForegroundWindow(form.Handle());
        Pump();
        ASSERT_EQ(GetForegroundWindow(), form.Handle());
        xl::BusyPolicy::Current().SetApplicationWindow(c.applicationKnown ? application : nullptr);
        xl::BusyAnswer answer = xl::BusyAnswer::GiveUp;
        std::vector<ErrorBox> boxes;
        {
            BoxWatcher watcher(std::wstring(), IDNO);
            answer = app::AskWhileBusy(form.Handle());
            boxes = watcher.Boxes();
        }
        Pump();
        ASSERT_EQ(boxes.size(), 1u) << "no busy box";
        std::vector<int> buttons = boxes[0].buttonIds;
        std::sort(buttons.begin(), buttons.end());
        EXPECT_EQ(buttons, (std::vector<int>{IDCANCEL, IDYES, IDNO})) << "not the busy box";
        EXPECT_EQ(answer, xl::BusyAnswer::KeepWaiting);
        if (c.applicationKnown) {
            EXPECT_EQ(GetForegroundWindow(), application) << "the application's window was not brought forward";
        }
        xl::BusyPolicy::Current().SetApplicationWindow(nullptr);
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
        {"no workbook of the tool's", raises(commands::kNoToolWorkbook, L"internal"),
         L"ツールで開いたブックがありません。「ブックを開く」でブックを開いてください"},
        {"no sheet Sheet1 in the tool's workbook", raises(commands::kNoToolSheet, L"internal"),
         L"ツールで開いたブックにシート「Sheet1」がありません。「Sheet1」のあるブックを「ブックを開く」で開いてください"},
        {"named like an open workbook", raises(commands::kNamedLikeOpenBook, L"internal"),
         L"同じ名前のブックが既に開いています。そのブックを閉じてから開いてください"},
        {"the tool's workbook closed meanwhile", raises(commands::kToolBookClosed, L"internal"),
         L"ツールで開いたブックが閉じられたため、操作を中止しました。「ブックを開く」でブックを開き直してください"},
        {"the tool's sheet deleted meanwhile", raises(commands::kToolSheetGone, L"internal"),
         L"ツールで開いたブックのシートが削除されたため、操作を中止しました。「ブックを開く」でブックを開き直してください"},
        {"the chart moved or deleted meanwhile", raises(commands::kChartCutOff, L"internal"),
         L"操作中のグラフが別の場所へ移動されたか削除されたため、操作を中止しました"},
        {"a chart sheet not placed, the application's reason after it",
         [] {
             try {
                 throw xl::ComError(static_cast<HRESULT>(0x800A03EC), L"ワークシート '売上' はありません。");
             } catch (const xl::ComError&) {
                 std::throw_with_nested(xl::ComError(commands::kChartNotPlaced, L"売上"));
             }
         },
         L"グラフをシート「売上」に配置できなかったため、作成したグラフシートがブックに残っています。不要なら削除して"
         L"ください\nワークシート '売上' はありません。"},
        {"a picked workbook without Sheet1 (was 0x8002000B)", raises(commands::kNoSheet1InBook, L"x.xls"),
         L"ブック「x.xls」にシート「Sheet1」がありません。「Sheet1」のあるブックを開いてください"},
        {"the opened workbook not found (was English)",
         raises(commands::kOpenedBookNotFound, L"the opened workbook is not open"),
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
