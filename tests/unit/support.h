// What the unit tests share: a window of the test's own, whether the
// thread's window lock is held, and the process-wide busy policy put back
// after every test.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include "excel/busy.h"
#include "excel/owners.h"

namespace unit {

// A hidden top-level window of the class given, destroyed however the test
// ends; the class is registered on first use (STATIC is the system's).
inline xl::UniqueWindow TestWindow(const wchar_t* className) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = className;
    RegisterClassW(&wc);
    return xl::UniqueWindow(CreateWindowW(className, L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                          wc.hInstance, nullptr));
}

// Wine keeps one window lock at a time and refuses a second while one is
// held: a lock is held when another window cannot be locked.
inline bool LockIsHeld(HWND probe) {
    if (!LockWindowUpdate(probe)) return true;
    LockWindowUpdate(nullptr);
    return false;
}

// The busy policy is the process's one. A test may change it (its timings,
// its question, the session's end, a give-up);
// the next test finds it as the tool starts with it.
class BusyPolicyTest : public testing::Test {
protected:
    void SetUp() override { saved_ = Policy().Timings(); }
    void TearDown() override {
        xl::BusyPolicy& policy = Policy();
        policy.SetPrompt(nullptr);
        policy.SetStandingPrompt(nullptr);
        policy.SetUnattended(false);
        policy.SetTimings(saved_);
        policy.NewCommand();
    }
    static xl::BusyPolicy& Policy() { return xl::BusyPolicy::Current(); }

private:
    xl::BusyTimings saved_;
};

}  // namespace unit
