#include "excel/window_lock.h"

#include <utility>

#include "excel/busy.h"
#include "excel/error.h"
#include "excel/excel_ids.h"

namespace xl {

ExcelWindowLock::ExcelWindowLock() noexcept {
    // LockWindowUpdate(NULL) would lift a lock the thread holds elsewhere:
    // with no main window there is nothing to lock, and nothing is called.
    // The window of the instance the tool talks to, learned at the open;
    // before any, the first main window there is.
    HWND main = BusyPolicy::Current().ApplicationWindow();
    if (!main) main = FindWindowW(xlids::MainWindowClass, nullptr);
    locked_ = main && LockWindowUpdate(main);
    if (main && !locked_) Trace(L"the application's window could not be locked", HRESULT_FROM_WIN32(GetLastError()));
}

void ExcelWindowLock::Release() noexcept {
    if (!std::exchange(locked_, false)) return;
    LockWindowUpdate(nullptr);
}

}  // namespace xl
