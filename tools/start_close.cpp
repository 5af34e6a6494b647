// A tool exe's start and close beside the user's application, as a user's
// first run: starts the application (visible, as the user's own), then the
// exe given (the one out of the release archive), waits for its window
// "Form1", closes it with "エクセルを閉じて終了" and requires the shutdown to run
// through: no error box, the application attached to told to quit and gone,
// the tool ended with exit code 0. The stand-in must be registered in the
// prefix; without it no application runs for the close to quit, and the
// exit code alone would prove nothing.
//   start_close.exe <xlchart.exe>
#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "driver.h"
#include "user_app.h"

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "start_close: %s\n", what.c_str());
    return 1;
}

bool JournalHas(const e2e::Journal& journal, const std::string& kind, const std::string& member) {
    for (const e2e::Row& row : journal.ProtocolFrom(0))
        if (row.kind == kind && row.member == member) return true;
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return Fail("usage: start_close.exe <xlchart.exe>");
    if (!e2e::StandinProcesses().empty()) return Fail("a stand-in runs already; the tool would attach to it");
    const e2e::Journal journal(e2e::NewTempDir(L"start-close") + L"\\journal.txt");
    e2e::StandinSettings settings;
    settings.journal = journal.path();
    e2e::ApplySettings(settings);
    // The close quits the application running; with none, it sends nothing.
    if (!e2e::StartUsersApplication({})) return Fail("the application did not start");

    e2e::Tool tool(argv[1]);
    if (!tool.started()) return Fail("the window \"Form1\" did not appear");
    std::puts("start_close: the window \"Form1\" is shown; closing it with its exit button");
    tool.Close(e2e::CloseWay::Button);

    std::optional<DWORD> code;
    for (int waited = 0; !code && waited < 30000; waited += 100) {
        for (const e2e::ErrorBox& box : tool.ErrorBoxes())
            return Fail("error box \"" + e2e::Utf8(box.caption) + "\": " + e2e::Utf8(box.text));
        code = tool.WaitExit(100);
    }
    e2e::ClearSettings();
    if (!code) return Fail("the tool did not end within 30 s of the close");
    if (*code != 0) return Fail("the tool ended with exit code " + std::to_string(*code));
    if (!JournalHas(journal, "call", "Quit")) return Fail("the application was not told to quit");
    if (!e2e::WaitNoStandin(10000)) return Fail("the application still runs 10 s after the tool ended");
    std::puts("start_close: the application was told to quit and is gone; exit code 0");
    return 0;
}
