// xlstandin.exe: the stand-in automation server.
//   xlstandin.exe /regserver     register it in the current prefix
//   xlstandin.exe /unregserver   take it out again
//   xlstandin.exe -Embedding     how COM starts it: hidden, single use
//   xlstandin.exe                by hand, for the demo: visible at once
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <string>

#include "excel/owners.h"
#include "standin/registration.h"
#include "standin/server.h"

namespace {

// Accepts either prefix and ignores case, but the rest must match as a whole: -embedding passes
// for Embedding, -Embed does not.
bool IsSwitch(const wchar_t* arg, const wchar_t* name) {
    if (*arg != L'/' && *arg != L'-') return false;
    return CompareStringOrdinal(arg + 1, -1, name, -1, TRUE) == CSTR_EQUAL;
}

class ArgList {
public:
    ArgList() : argv_(CommandLineToArgvW(GetCommandLineW(), &argc_)) {}
    bool Has(const wchar_t* name) const {
        // Starts at 1 to skip the program's own name. When the command line couldn't be split,
        // argv_ is null and no switch is found.
        for (int i = 1; argv_ && i < argc_; ++i)
            if (IsSwitch(argv_.get()[i], name)) return true;
        return false;
    }
private:
    // Has to stay declared before argv_. Members are initialised in this order, so the zero is set
    // first and the call that fills argv_ then stores the real count.
    int argc_ = 0;
    xl::UniqueHandle<wchar_t**, &LocalFree> argv_;
};

class OleScope {
public:
    OleScope() : hr_(OleInitialize(nullptr)) {}
    // Balances successful initialisations, S_FALSE included, and leaves a failed one alone.
    ~OleScope() { if (SUCCEEDED(hr_)) OleUninitialize(); }
    OleScope(const OleScope&) = delete;
    OleScope& operator=(const OleScope&) = delete;
    HRESULT hr() const { return hr_; }
private:
    HRESULT hr_;
};

int RunServer(HINSTANCE instance, bool embedded) {
    standin::Server& server = standin::TheServer();
    {
        // The inner block makes Finish run while OLE is still initialised; the exit entry is
        // written after OLE has been shut down.
        OleScope ole;
        if (FAILED(ole.hr())) return 1;
        if (FAILED(server.Start(instance, embedded))) {
            server.Finish();
            return 1;
        }
        MSG msg;
        // Ends on WM_QUIT, which returns 0, and also on an error, which returns -1.
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        server.Finish();
    }
    server.journal.Write(L"exit", {});
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ArgList args;
    // With both switches given, registering wins.
    if (args.Has(L"regserver") || args.Has(L"unregserver")) {
        OleScope ole;
        if (FAILED(ole.hr())) return 1;
        HRESULT hr = args.Has(L"regserver") ? standin::RegisterServer() : standin::UnregisterServer();
        return SUCCEEDED(hr) ? 0 : 1;
    }
    return RunServer(instance, args.Has(L"Embedding") || args.Has(L"Automation"));
}
