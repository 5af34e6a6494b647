// The lock on the application's main window that brackets the chart
// commands.
#pragma once

#include <windows.h>

namespace xl {

// Keeps a window of the application from drawing while it lives: the one
// given (the window of the tool's workbook, as the application names it
// while that workbook is active), else the first top-level "XLMAIN" window,
// or nothing when there is none. Release or the destructor lifts the lock,
// so it is lifted on every exit.
class ExcelWindowLock {
public:
    ExcelWindowLock() noexcept = default;  // nothing locked yet
    explicit ExcelWindowLock(HWND window) noexcept { Lock(window); }
    ~ExcelWindowLock() { Release(); }
    ExcelWindowLock(const ExcelWindowLock&) = delete;
    ExcelWindowLock& operator=(const ExcelWindowLock&) = delete;
    // Locks the window (else the first "XLMAIN"), once: held, nothing more.
    void Lock(HWND window) noexcept;
    void Release() noexcept;

private:
    bool locked_ = false;
};

}  // namespace xl
