// The window lock of the chart commands never lifts a lock it does not
// hold: the thread's lock on another window (the tool's own painting, say)
// outlives it when there is no application window to lock, and when the
// application's window cannot be locked because that lock is held. Wine
// keeps one lock at a time and refuses a second while it is held, which is
// what tells here whether a lock is held.
#include <windows.h>

#include <gtest/gtest.h>

#include "excel/excel_ids.h"
#include "excel/window_lock.h"
#include "support.h"

namespace {

using unit::LockIsHeld;
using unit::TestWindow;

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
        const xl::UniqueWindow held = TestWindow(L"STATIC"), probe = TestWindow(L"STATIC");
        const xl::UniqueWindow application =
            c.applicationWindow ? TestWindow(xlids::MainWindowClass) : xl::UniqueWindow();
        ASSERT_TRUE(held.get() && probe.get());
        ASSERT_EQ(FindWindowW(xlids::MainWindowClass, nullptr) != nullptr, c.applicationWindow);
        ASSERT_TRUE(LockWindowUpdate(held.get()));
        {
            xl::ExcelWindowLock lock(nullptr);
            lock.Release();
        }
        {
            xl::ExcelWindowLock lock(nullptr);
        }
        EXPECT_TRUE(LockIsHeld(probe.get())) << "the lock held elsewhere was lifted";
        LockWindowUpdate(nullptr);
    }
}

// The lock takes the window it is given (the tool's workbook's, as the
// application names it), not the first "XLMAIN" there is (another
// instance's, or a workbook of the user's): here the given window is the
// only one, and none is of that class.
TEST(WindowLock, TakesTheWindowGiven) {
    const xl::UniqueWindow given = TestWindow(L"STATIC"), probe = TestWindow(L"STATIC");
    ASSERT_TRUE(given.get() && probe.get());
    ASSERT_EQ(FindWindowW(xlids::MainWindowClass, nullptr), nullptr);
    {
        xl::ExcelWindowLock lock(given.get());
        EXPECT_TRUE(LockIsHeld(probe.get())) << "the given window was not locked";
    }
    EXPECT_FALSE(LockIsHeld(probe.get())) << "the lock outlived its scope";
}

}  // namespace
