// The lock on the application's main window that brackets the chart
// commands.
#pragma once

#include <windows.h>

namespace xl {

// Keeps the application's main window from drawing while it lives: locks the
// window of the instance the tool talks to (its Hwnd, learned at the open),
// before any open the first top-level "XLMAIN" window, or nothing when there
// is none. Release or the destructor lifts the lock, so it is lifted on
// every exit.
class ExcelWindowLock {
public:
    ExcelWindowLock() noexcept;
    ~ExcelWindowLock() { Release(); }
    ExcelWindowLock(const ExcelWindowLock&) = delete;
    ExcelWindowLock& operator=(const ExcelWindowLock&) = delete;
    void Release() noexcept;

private:
    bool locked_ = false;
};

}  // namespace xl
