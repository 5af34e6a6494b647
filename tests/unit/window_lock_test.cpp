// The window lock of the chart commands never lifts a lock it does not
// hold: the thread's lock on another window (the tool's own painting, say)
// outlives it when there is no application window to lock, and when the
// application's window cannot be locked because that lock is held. Wine
// keeps one lock at a time and refuses a second while it is held, which is
// what tells here whether a lock is held.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "excel/busy.h"
#include "excel/excel_ids.h"
#include "excel/window_lock.h"

namespace {

// A top-level window of the test's, destroyed however the test ends.
class Window {
public:
    explicit Window(const wchar_t* className) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = className;
        RegisterClassW(&wc);  // STATIC is there already
        hwnd_ = CreateWindowW(className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                              wc.hInstance, nullptr);
    }
    ~Window() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    HWND get() const { return hwnd_; }

private:
    HWND hwnd_ = nullptr;
};

// A lock is held when another window cannot be locked.
bool LockIsHeld(HWND probe) {
    if (!LockWindowUpdate(probe)) return true;
    LockWindowUpdate(nullptr);
    return false;
}

struct Case {
    const char* name;
    bool applicationWindow;  // an "XLMAIN" window exists
};

const Case kCases[] = {
    {"no application window", false},
    {"the application's window, while the thread's lock is held elsewhere", true},
};

TEST(WindowLock, NeverLiftsALockItDoesNotHold) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Window held(L"STATIC"), probe(L"STATIC");
        std::optional<Window> application;
        if (c.applicationWindow) application.emplace(xlids::MainWindowClass);
        ASSERT_TRUE(held.get() && probe.get());
        ASSERT_EQ(FindWindowW(xlids::MainWindowClass, nullptr) != nullptr, c.applicationWindow);
        ASSERT_TRUE(LockWindowUpdate(held.get()));
        {
            xl::ExcelWindowLock lock;
            lock.Release();
        }
        {
            xl::ExcelWindowLock lock;
        }
        EXPECT_TRUE(LockIsHeld(probe.get())) << "the lock held elsewhere was lifted";
        LockWindowUpdate(nullptr);
    }
}

// The lock takes the window of the instance the tool talks to, as learned
// at the open, not the first "XLMAIN" there is (another instance's, maybe):
// here the learned window is the only one, and none is of that class.
TEST(WindowLock, TakesTheLearnedWindow) {
    Window learned(L"STATIC"), probe(L"STATIC");
    ASSERT_TRUE(learned.get() && probe.get());
    ASSERT_EQ(FindWindowW(xlids::MainWindowClass, nullptr), nullptr);
    xl::BusyPolicy::Current().SetApplicationWindow(learned.get());
    {
        xl::ExcelWindowLock lock;
        EXPECT_TRUE(LockIsHeld(probe.get())) << "the learned window was not locked";
    }
    EXPECT_FALSE(LockIsHeld(probe.get())) << "the lock outlived its scope";
    xl::BusyPolicy::Current().SetApplicationWindow(nullptr);
}

}  // namespace
