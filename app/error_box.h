// The default error report: what the user sees when a handler fails.
#pragma once

#include <windows.h>

#include <string>

#include "excel/busy.h"

namespace app {

// The running executable's full path.
std::wstring ModulePath();

// Cancels any mouse capture and shows message (with its full stop) in a
// modal error box captioned with the application title, owned by the active
// window or, when none is active, by mainWindow. Returns when it is dismissed.
// Called only from the window procedure's catch, which is noexcept.
void ShowErrorReport(HWND mainWindow, const std::wstring& message);

// The question when the application has kept a command waiting: a box
// captioned like the error box, offering to keep waiting, to switch to the
// application and wait (to answer its own dialog), or to give up.
xl::BusyAnswer AskWhileBusy(HWND mainWindow);

}  // namespace app
