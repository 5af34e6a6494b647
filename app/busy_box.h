// The question when the application has kept a command waiting.
#pragma once

#include <windows.h>

#include "excel/busy.h"

namespace app {

// A box captioned like the error box, offering to keep waiting, to switch to
// the application and wait (to answer its own dialog), or to give up; owned
// by the active window or, when none is active, by mainWindow.
xl::BusyAnswer AskWhileBusy(HWND mainWindow);

}  // namespace app
