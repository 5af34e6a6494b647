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

}  // namespace
