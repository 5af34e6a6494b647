// The soak: the tool started once, the sample workbook opened and one chart
// created, then N cycles of "チャート作成" + "チャートの操作" on the same
// workbook (the sheet gathers charts; "グラフ 1" is the one formatted), with
// the stand-in's window minimized so that its drawing does not grow with them.
// Prints what the stand-in holds for the tool and the tool's own handles,
// GDI and USER objects and private bytes at the start and at the end, and
// the time taken. Exits non-zero when the stand-in's live objects or
// external references do not come back to the start, or a command fails.
//   soak.exe [cycles]     (default 1000)
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "driver.h"
#include "protocol.h"
#include "standin/handles.h"

namespace {

// One reading; -1 where the system gives no figure.
struct Figures {
    long liveObjects = -1, externalRefs = -1;
    // The stand-in's objects made so far, and those deleted at their last Release.
    long long made = -1, freed = -1;
    long long handles = -1, gdiObjects = -1, userObjects = -1, windows = -1, privateBytes = -1, workingSet = -1;
};

long long GuiResources(HANDLE process, DWORD which) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetGuiResources(process, which);
    // 0 with an error is no figure (Wine answers ERROR_CALL_NOT_IMPLEMENTED).
    return n == 0 && GetLastError() != ERROR_SUCCESS ? -1 : static_cast<long long>(n);
}

// The tool's windows, top-level and children: what of its USER objects the
// driver can count where GetGuiResources gives nothing.
struct WindowCount {
    DWORD pid;
    long long n;
};

// EnumWindows callbacks: named CALLBACK functions, since a lambda has the
// wrong calling convention in a 32-bit build.
BOOL CALLBACK CountChild(HWND, LPARAM lp) {
    ++reinterpret_cast<WindowCount*>(lp)->n;
    return TRUE;
}

BOOL CALLBACK CountWindowOf(HWND hwnd, LPARAM lp) {
    auto* c = reinterpret_cast<WindowCount*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner != c->pid) return TRUE;
    ++c->n;
    EnumChildWindows(hwnd, CountChild, lp);
    return TRUE;
}

long long WindowsOf(DWORD pid) {
    WindowCount count{pid, 0};
    EnumWindows(CountWindowOf, reinterpret_cast<LPARAM>(&count));
    return count.n;
}

long long Field(const e2e::StateLine& line, const char* key) {
    const std::string value = line.Get(key);
    return value.empty() || value.find_first_not_of("0123456789") != std::string::npos ? -1 : std::stoll(value);
}

Figures Read(const e2e::Tool& tool, const e2e::Journal& journal) {
    Figures f;
    f.windows = WindowsOf(tool.pid());
    f.liveObjects = e2e::LiveObjects();
    f.externalRefs = e2e::ExternalRefs();
    for (const e2e::StateLine& line : e2e::DumpState(journal)) {
        if (line.what != "lifetime") continue;
        f.made = Field(line, "made");
        f.freed = Field(line, "freed");
    }
    standin::KernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, tool.pid()));
    if (!process) return f;
    // A running process has handles: 0 is no figure (Wine 8 answers 0).
    DWORD handles = 0;
    if (GetProcessHandleCount(process.get(), &handles) && handles) f.handles = handles;
    f.gdiObjects = GuiResources(process.get(), GR_GDIOBJECTS);
    f.userObjects = GuiResources(process.get(), GR_USEROBJECTS);
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(process.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        // Windows gives the commit charge in both fields; Wine 8 fills only
        // PagefileUsage and leaves PrivateUsage 0.
        const SIZE_T commit = memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage;
        if (commit) f.privateBytes = static_cast<long long>(commit);
        f.workingSet = static_cast<long long>(memory.WorkingSetSize);
    }
    return f;
}

void PrintRow(const char* what, long long start, long long end) {
    auto cell = [](long long n) { return n < 0 ? std::string("n/a") : std::to_string(n); };
    const std::string change =
        start < 0 || end < 0 ? std::string() : (end > start ? "+" : "") + std::to_string(end - start);
    std::printf("  %-26s %12s %12s %12s\n", what, cell(start).c_str(), cell(end).c_str(), change.c_str());
}

// Fails when the click leaves an error box; the box's text is printed.
bool ClickClean(e2e::Tool& tool, int button, long cycle) {
    if (!tool.Click(button)) {
        std::printf("soak: cycle %ld: button %d did not come back\n", cycle, button);
        return false;
    }
    for (const e2e::ErrorBox& box : tool.ErrorBoxes()) {
        std::printf("soak: cycle %ld: button %d failed: %s\n", cycle, button, e2e::Utf8(box.text).c_str());
        return false;
    }
    return true;
}

int Soak(long cycles) {
    e2e::KillStandins();
    // No faults; the journal only for the state dump at the end.
    const e2e::Journal journal(e2e::NewTempDir(L"soak") + L"\\journal.txt");
    e2e::ApplySettings({journal.path(), L""});
    const std::wstring sample = e2e::SourcePath(L"samples\\sample.xls");

    e2e::Tool tool;
    if (!tool.started()) {
        std::printf("soak: the tool's window did not appear\n");
        return 2;
    }
    if (!tool.Open(sample) || !tool.ErrorBoxes().empty()) {
        std::printf("soak: the sample did not open\n");
        return 2;
    }
    // The application's window minimized, as a user leaving a long run
    // would: the stand-in otherwise repaints every chart of the sheet after
    // each call, and a cycle grows from 0.2 s to 1.4 s by 300 charts.
    for (HWND window : e2e::StandinWindows())
        if (IsWindowVisible(window)) ShowWindow(window, SW_MINIMIZE);
    const Figures start = Read(tool, journal);
    if (!ClickClean(tool, e2e::ButtonOf(e2e::Command::Create), 0)) return 1;

    const ULONGLONG began = GetTickCount64();
    ULONGLONG lap = began;
    bool clean = true;
    long done = 0;
    for (long cycle = 1; cycle <= cycles && clean; ++cycle) {
        clean = ClickClean(tool, e2e::ButtonOf(e2e::Command::Create), cycle) &&
                ClickClean(tool, e2e::ButtonOf(e2e::Command::Format), cycle);
        if (clean) done = cycle;
        // Progress, so that a slowing stand-in shows.
        if (cycle % 100 == 0) {
            const ULONGLONG now = GetTickCount64();
            std::printf("soak: %5ld cycles, last 100 in %.1f s\n", cycle, (now - lap) / 1000.0);
            std::fflush(stdout);
            lap = now;
        }
    }
    const double seconds = (GetTickCount64() - began) / 1000.0;
    const Figures end = Read(tool, journal);
    const auto sheet = e2e::FindState(e2e::DumpState(journal), "sheet", "name", "Sheet1");

    std::printf("soak: %ld of %ld cycles of create + format on one workbook (%s charts on Sheet1), "
                "%.1f s, %.0f ms a cycle\n",
                done, cycles, sheet ? sheet->Get("charts").c_str() : "?", seconds, done ? seconds * 1000 / done : 0.0);
    std::printf("  %-26s %12s %12s %12s\n", "", "start", "end", "change");
    PrintRow("stand-in live objects", start.liveObjects, end.liveObjects);
    PrintRow("stand-in external refs", start.externalRefs, end.externalRefs);
    PrintRow("stand-in objects made", start.made, end.made);
    PrintRow("stand-in objects freed", start.freed, end.freed);
    PrintRow("tool handles", start.handles, end.handles);
    PrintRow("tool GDI objects", start.gdiObjects, end.gdiObjects);
    PrintRow("tool USER objects", start.userObjects, end.userObjects);
    PrintRow("tool windows", start.windows, end.windows);
    PrintRow("tool private bytes", start.privateBytes, end.privateBytes);
    PrintRow("tool working set bytes", start.workingSet, end.workingSet);
    if (start.handles < 0 || start.gdiObjects < 0 || start.userObjects < 0)
        std::printf("  (n/a: the system gives no figure; Wine 8 answers 0 handles and implements no\n"
                    "   GetGuiResources)\n");

    const bool baseline = end.liveObjects == start.liveObjects && end.externalRefs == start.externalRefs;
    std::printf("soak: stand-in objects %s the baseline\n", baseline ? "back at" : "NOT back at");

    // The normal exit: the shutdown quits the application.
    tool.Close(e2e::CloseWay::Button);
    const std::optional<DWORD> code = tool.WaitExit(60000);
    const bool ended = code && *code == 0 && e2e::WaitNoStandin(10000);
    if (!ended) std::printf("soak: the tool or the stand-in did not end cleanly\n");
    return clean && baseline && ended ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const long cycles = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 1000;
    if (cycles < 1) {
        std::printf("usage: soak.exe [cycles]\n");
        return 2;
    }
    const int result = Soak(cycles);
    e2e::KillStandins();
    e2e::ClearSettings();
    std::fflush(stdout);
    return result;
}
