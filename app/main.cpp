// Entry of xlchart.exe: the apartment, the window, the message loop.
#include <windows.h>
#include <ole2.h>

#include "app/main_window.h"

namespace {

// OLE, then COM on the same thread, both as a single-threaded apartment;
// undone in the reverse order when the run ends.
class Apartment {
public:
    Apartment() {
        oleInitialized_ = SUCCEEDED(OleInitialize(nullptr));
        comInitialized_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }
    ~Apartment() {
        if (comInitialized_) CoUninitialize();
        if (oleInitialized_) OleUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

private:
    bool oleInitialized_ = false;
    bool comInitialized_ = false;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    Apartment apartment;
    // A busy application's rejected calls are sent again; one silent for
    // long lets the user choose.
    xl::MessageFilterRegistration messageFilter;

    {
        // The window and its components, the three handles among them, are
        // gone before COM is uninitialized.
        TForm1 form;
        Form1 = &form;
        form.Show();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchOne(msg);
        Form1 = nullptr;
    }
    return 0;
}
