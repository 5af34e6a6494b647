// The question when the application has kept a command waiting.
#pragma once

#include <windows.h>

#include <memory>

#include "app/application_watch.h"
#include "excel/busy.h"

namespace app {

// A box captioned like the error box, offering to keep waiting, to switch to
// the application and wait (to answer its own dialog), or to give up; owned
// by the active window or, when none is active, by mainWindow. The
// application is the one the watch follows, reached by its windows alone:
// the box goes by itself once it has gone (BusyAnswer::Gone).
xl::BusyAnswer AskWhileBusy(HWND mainWindow, ApplicationWatch& watch);

// The same question while a call the application holds waits: the same box,
// as modal to its owner, but without a loop of its own, so that it goes as
// soon as the call returns.
std::unique_ptr<xl::StandingQuestion> RaiseWhileHeld(HWND mainWindow, ApplicationWatch& watch);

}  // namespace app
