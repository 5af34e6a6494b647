#include "excel/window_lock.h"

#include <utility>

#include "excel/error.h"
#include "excel/excel_ids.h"

namespace xl {

void ExcelWindowLock::Lock(HWND window) noexcept {
    if (locked_) return;
    // LockWindowUpdate(NULL) would lift a lock the thread holds elsewhere:
    // with no window there is nothing to lock, and nothing is called.
    HWND main = window && IsWindow(window) ? window : FindWindowW(xlids::MainWindowClass, nullptr);
    locked_ = main && LockWindowUpdate(main);
    if (main && !locked_) Trace(L"the application's window could not be locked", HRESULT_FROM_WIN32(GetLastError()));
}

void ExcelWindowLock::Release() noexcept {
    if (!std::exchange(locked_, false)) return;
    LockWindowUpdate(nullptr);
}

}  // namespace xl
