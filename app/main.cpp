// Entry of xlchart.exe: the apartment, the window, the message loop.
#include <windows.h>
#include <ole2.h>

#include <exception>

#include "app/app_text.h"
#include "app/busy_box.h"
#include "app/error_box.h"
#include "app/failure_text.h"
#include "app/main_window.h"
#include "excel/busy.h"
#include "excel/error.h"
#include "excel/owners.h"

namespace {

int Run() {
    // OLE, then COM on the same thread, both as a single-threaded apartment;
    // undone in the reverse order when the run ends. A failure is raised: the
    // tool cannot talk to the application without them.
    xl::Check(OleInitialize(nullptr));
    const xl::UniqueCall<&OleUninitialize> ole;
    xl::Check(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const xl::UniqueCall<&CoUninitialize> com;
    // The window and its components, the three handles among them, are gone
    // before COM is uninitialized.
    TForm1 form;
    form.Show();
    // A busy application's rejected calls are sent again; one silent for
    // long lets the user choose. Registered once the window is shown, so
    // that the ticker thread's start does not delay it, and revoked before
    // the window object goes; the window's destruction has disconnected
    // every handle by then.
    xl::MessageFilterRegistration messageFilter(
        [&form] { return app::AskWhileBusy(form.Handle(), form.Watch()); },
        [&form] { return app::RaiseWhileHeld(form.Handle(), form.Watch()); });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchOne(msg);
    return 0;
}

}  // namespace

// A failure to start (OLE, the window) is shown in the error box; the run
// then ends with a non-zero code. No exception leaves the entry.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    try {
        return Run();
    } catch (const std::exception& e) {
        app::ShowErrorReport(nullptr, app::FailureText(e));
    } catch (...) {
        app::ShowErrorReport(nullptr, app::kUnexpectedErrorText);
    }
    return 1;
}
