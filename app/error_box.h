// The default error report: what the user sees when a handler fails.
#pragma once

#include <windows.h>

#include <string>

namespace app {

// Cancels any mouse capture and shows message (with its full stop) in a
// modal error box captioned with the application title, owned by the active
// window or, when none is active, by mainWindow. Returns when it is dismissed.
// Called from the window procedure's catch: raises nothing.
void ShowErrorReport(HWND mainWindow, const std::wstring& message) noexcept;

}  // namespace app
