// xlbench.exe: the measurements behind scripts/bench.sh. Every time is
// printed as a line "sample <what> <microseconds>" for the script to take
// medians of; nothing is judged here.
//
//   xlbench count <book> <journal>
//       one run of each command on the stand-in, each between a pair of
//       mark lines appended to the stand-in's journal; prints the COM calls
//       this process made in each run, by interface, as "rpc <run> <kind> <n>";
//       then the same for the floor client (floor.h) on a stand-in of its own
//   xlbench time <book> <runs> open|create|format|close [filter]
//       <runs> runs of one command, and before them null round trips to the
//       same server in the same state; timed in-process with the
//       performance counter. With "filter", <runs> runs of each kind in
//       turn: without the tool's message filter and with it registered for
//       the run, their samples named "...-nofilter" and "...-filter"
//   xlbench floor <book> <runs> open|create|format|close
//       <runs> runs of the floor client's sequence of one command (floor.h),
//       in the states of "time"
//   xlbench query <book> <runs>
//       what a QueryInterface on an object the application has just returned
//       costs, and the Release it adds: in turn with a null round trip, a
//       fresh workbook object (ActiveWorkbook) got and released without a
//       query, queried for _Workbook, for IConnectionPointContainer, for
//       both one after the other and both at once (IMultiQI); and a query
//       the application refuses (IDispatchEx, as Wine's vbscript sends one
//       before every call). Prints the round trips of each part, counted by
//       the channel hook, as "trips <case> query|release <n>"
//   xlbench busy <book> <runs> <journal> <busy ms>
//       <runs> chart creations, each started at once after the stand-in has
//       been told to be busy for <busy ms> and up to one longest retry wait
//       more (the lengths spread over that wait); prints the time from the
//       spell's end to the command's completion
//   xlbench startup <runs> <tool exe> <minimal exe> [<minimal exe with common controls 6>]
//       process start to the window shown and idle, the exes in turn
//   xlbench idle <tool exe> <minimal exe> <book> <seconds>
//       the tool, a book picked through its dialog and the application shown,
//       and the minimal window, both left idle for <seconds>, between the lines
//       "idle-ready <tool pid> <minimal pid>" and "idle-done" (5 s before the
//       two are closed): the script reads what each process costs meanwhile
//       from the system beneath Wine
#include <windows.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "bench/call_counter.h"
#include "bench/floor.h"
#include "commands/commands.h"
#include "standin/handles.h"
#include "standin/ids.h"
#include "standin/instance_probe.h"
#include "standin/unknown.h"

namespace {

using xl::ExcelLCID;

// A DISPID the stand-in does not know: the call crosses to the server and
// back and does nothing there, the least any automation call costs.
constexpr DISPID kUnknownMember = 0x7FFF0101;
constexpr int kNullRuns = 200;
// Pause before each timed run, so that every run starts on an idle server
// (it repaints its window after calls, in its idle time).
constexpr DWORD kSettleMs = 20;

class Apartment {
public:
    Apartment() : hr_(OleInitialize(nullptr)) {}
    ~Apartment() {
        if (SUCCEEDED(hr_)) OleUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    HRESULT hr() const noexcept { return hr_; }

private:
    HRESULT hr_;
};


double Microseconds(LONGLONG ticks) {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    return static_cast<double>(ticks) * 1e6 / static_cast<double>(frequency);
}

LONGLONG Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

template <class F>
double Time(F&& run) {
    const LONGLONG start = Now();
    run();
    return Microseconds(Now() - start);
}

void Sample(const std::string& what, double us) { std::printf("sample %s %.1f\n", what.c_str(), us); }

std::string Utf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "xlbench: %s\n", what.c_str());
    std::fflush(stdout);
    std::exit(1);
}

void DrainMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// The tool's three handles, as its window holds them.
struct Handles {
    TExcelApplication app;
    TExcelWorkbook book;
    TExcelWorksheet sheet;
    commands::BoundBook bound;
    commands::Unwatched watch;
};

// The four commands as the tool's buttons run them.
void Open(Handles& h, const std::wstring& book) { commands::OpenBook(h.app, h.book, h.sheet, h.bound, h.watch, book); }
void Create(Handles& h) { commands::CreateChart(h.app, h.book, h.sheet, h.watch); }
void Format(Handles& h) { commands::FormatChart(h.app, h.book, h.sheet, h.watch); }
void Close(Handles& h) { commands::CloseExcel(h.app, h.book, h.sheet, h.bound, h.watch, DrainMessages); }

// --- count --------------------------------------------------------------------

// Every COM call this process makes, the tool's and the floor client's.
bench::CallCounter g_calls;

// Appends one line to the stand-in's journal, which opens the file for each
// of its own lines and so shares it.
void Mark(const std::wstring& journal, const std::string& line) {
    standin::KernelHandle file(CreateFileW(journal.c_str(), FILE_APPEND_DATA,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) Fail("cannot append to the journal");
    const std::string text = line + "\n";
    DWORD written = 0;
    if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
        Fail("cannot append to the journal");
}

void Between(const std::wstring& journal, const char* name, const std::function<void()>& run) {
    Mark(journal, std::string("mark\tbegin\t") + name);
    g_calls.Reset();
    run();
    for (int k = 0; k < bench::CallCounter::kKinds; ++k)
        std::printf("rpc %s %s %lu\n", name, bench::CallCounter::kNames[k],
                    g_calls.Count(static_cast<bench::CallCounter::Kind>(k)));
    Mark(journal, std::string("mark\tend\t") + name);
}

// The floor client's plans of the four commands in the states the tool's
// runs meet: the open over a bound book of a visible application, the close
// of a visible one with the book bound.
struct FloorPlans {
    explicit FloorPlans(const std::wstring& book)
        : first(bench::FloorClient::Prepare(e2e::FirstOpen(Utf8(book)))),
          open(bench::FloorClient::Prepare(e2e::NextOpen(Utf8(book)))),
          create(bench::FloorClient::Prepare(e2e::CreateChart())),
          format(bench::FloorClient::Prepare(e2e::FormatChart())),
          close(bench::FloorClient::Prepare(e2e::Shutdown(true, false, true, true))) {}
    bench::FloorClient::Plan first, open, create, format, close;
};

void CountFloor(const std::wstring& book, const std::wstring& journal) {
    const FloorPlans plans(book);
    bench::FloorClient floor;
    Between(journal, "floor-open-first", [&] { floor.Run(plans.first); });
    Between(journal, "floor-open", [&] { floor.Run(plans.open); });
    Between(journal, "floor-create", [&] { floor.Run(plans.create); });
    Between(journal, "floor-format", [&] { floor.Run(plans.format); });
    Between(journal, "floor-close", [&] { floor.Run(plans.close); });
}

// The states match the timed runs: the open re-opens over a bound book of a
// visible application, the chart is made on a freshly opened book, the format
// follows it, the close follows an open.
void Count(const std::wstring& book, const std::wstring& journal) {
    if (FAILED(CoRegisterChannelHook(bench::kCounterExtent, &g_calls))) Fail("CoRegisterChannelHook failed");
    Handles h;
    Between(journal, "tool-open-first", [&] { Open(h, book); });
    Between(journal, "tool-open", [&] { Open(h, book); });
    Between(journal, "tool-create", [&] { Create(h); });
    Between(journal, "tool-format", [&] { Format(h); });
    Between(journal, "tool-close", [&] { Close(h); });
    CountFloor(book, journal);
}

// --- time ---------------------------------------------------------------------

// Null calls and, in turn with them, a trivial property get through the
// tool's own call path, for comparison. Both on the state the command after
// them meets: the server repaints after calls, and a chart costs it more.
void NullRoundTrips(Handles& h, const std::string& command, const std::string& suffix, int count) {
    IDispatch* application = h.app.Intf();
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    const std::string null = "null-" + command + suffix, get = "get-" + command + suffix;
    for (int i = 0; i < count; ++i) {
        HRESULT hr = S_OK;
        const double us = Time([&] {
            hr = application->Invoke(kUnknownMember, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr,
                                     nullptr);
        });
        if (hr != DISP_E_MEMBERNOTFOUND) Fail("the null call did not answer DISP_E_MEMBERNOTFOUND");
        Sample(null, us);
        Sample(get, Time([&] { h.app->Visible(ExcelLCID); }));
    }
}

// The tool's message filter while it lives, when asked for, as the tool's
// GUI thread has it around its window.
class OptionalFilter {
public:
    explicit OptionalFilter(bool wanted) {
        if (!wanted) return;
        filter_.emplace(nullptr);  // no one to ask: a call busy past the patience fails
    }

private:
    std::optional<xl::MessageFilterRegistration> filter_;
};

// Plain: every run as the tool's commands run. Paired: runs without and with
// the message filter in turn in one process, the filter registered before a
// run of the second kind (untimed, before its untimed set-up) and revoked
// after it, so that both kinds meet the same process, server and moment; in
// the order without, with, with, without, and again, so that neither kind
// always goes first and a steady drift hits both alike.
class Kinds {
public:
    explicit Kinds(bool paired) : paired_(paired) {}
    int Runs(int runs) const { return paired_ ? 2 * runs : runs; }
    bool WithFilter(int run) const { return paired_ && (run % 4 == 1 || run % 4 == 2); }
    std::string Suffix(int run) const {
        if (!paired_) return "";
        return WithFilter(run) ? "-filter" : "-nofilter";
    }
    // kNullRuns null round trips of each kind, in four parts as the runs are.
    void Nulls(Handles& h, const std::string& command) const {
        const int parts = paired_ ? 4 : 1;
        for (int part = 0; part < parts; ++part) {
            const OptionalFilter registration(WithFilter(part));
            NullRoundTrips(h, command, Suffix(part), paired_ ? kNullRuns / 2 : kNullRuns);
        }
    }

private:
    bool paired_;
};

// <runs> timed runs of one command (of each kind, paired), each in the state
// a person's click meets: open re-opens over a bound book of the visible
// application, each chart is the first on a freshly opened book, format runs
// again and again on the chart one create made, and each close quits a
// server of its own, started and given the book untimed. Every run but the
// close's ends with the server quit, untimed.
void TimeCommand(const std::wstring& book, int runs, const std::wstring& command, bool paired) {
    if (command != L"open" && command != L"create" && command != L"format" && command != L"close")
        Fail("no such command");
    const Kinds kinds(paired);
    Handles h;
    if (command == L"close") {
        for (int i = 0; i < kinds.Runs(runs); ++i) {
            const OptionalFilter registration(kinds.WithFilter(i));
            Open(h, book);
            if (i == 0) kinds.Nulls(h, "close");  // the first run is one without the filter
            Sleep(kSettleMs);
            Sample("tool-close" + kinds.Suffix(i), Time([&] { Close(h); }));
        }
        return;
    }
    Open(h, book);  // starts the server: not timed
    if (command == L"open") {
        kinds.Nulls(h, "open");
        for (int i = 0; i < kinds.Runs(runs); ++i) {
            const OptionalFilter registration(kinds.WithFilter(i));
            Sleep(kSettleMs);
            Sample("tool-open" + kinds.Suffix(i), Time([&] { Open(h, book); }));
        }
    } else if (command == L"create") {
        kinds.Nulls(h, "create");
        for (int i = 0; i < kinds.Runs(runs); ++i) {
            const OptionalFilter registration(kinds.WithFilter(i));
            Open(h, book);
            Sleep(kSettleMs);
            Sample("tool-create" + kinds.Suffix(i), Time([&] { Create(h); }));
        }
    } else {
        Create(h);
        kinds.Nulls(h, "format");
        for (int i = 0; i < kinds.Runs(runs); ++i) {
            const OptionalFilter registration(kinds.WithFilter(i));
            Sleep(kSettleMs);
            Sample("tool-format" + kinds.Suffix(i), Time([&] { Format(h); }));
        }
    }
    Close(h);
}

// Before its timed runs, the floor client's process makes as many null
// round trips and raw Visible gets as the tool's (NullRoundTrips), on the
// same state: both start their timed runs equally warm.
void WarmFloor(bench::FloorClient& floor) {
    IDispatch* application = floor.Application();
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    for (int i = 0; i < kNullRuns; ++i) {
        VARIANT visible;
        VariantInit(&visible);
        if (application->Invoke(kUnknownMember, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr,
                                nullptr) != DISP_E_MEMBERNOTFOUND ||
            FAILED(application->Invoke(xlids::dispid::Visible, IID_NULL, ExcelLCID, DISPATCH_PROPERTYGET, &none,
                                       &visible, nullptr, nullptr)))
            Fail("the floor client's warm-up calls failed");
        VariantClear(&visible);
    }
}

// The floor client's runs in the states of TimeCommand's.
void TimeFloor(const std::wstring& book, int runs, const std::wstring& command) {
    if (command != L"open" && command != L"create" && command != L"format" && command != L"close")
        Fail("no such command");
    const FloorPlans plans(book);
    if (command == L"close") {
        for (int i = 0; i < runs; ++i) {
            bench::FloorClient floor;
            floor.Run(plans.first);
            if (i == 0) WarmFloor(floor);  // as the tool's first close run
            Sleep(kSettleMs);
            Sample("floor-close", Time([&] { floor.Run(plans.close); }));
        }
        return;
    }
    bench::FloorClient floor;
    floor.Run(plans.first);  // starts the server: not timed
    if (command == L"format") floor.Run(plans.create);
    WarmFloor(floor);
    for (int i = 0; i < runs; ++i) {
        if (command == L"create") floor.Run(plans.open);
        Sleep(kSettleMs);
        if (command == L"open") Sample("floor-open", Time([&] { floor.Run(plans.open); }));
        else if (command == L"create") Sample("floor-create", Time([&] { floor.Run(plans.create); }));
        else Sample("floor-format", Time([&] { floor.Run(plans.format); }));
    }
    floor.Run(plans.close);
}


// --- query --------------------------------------------------------------------

// The interfaces a query case asks for: one by one, or all in one
// IMultiQI::QueryMultipleInterfaces.
struct QueryCase {
    const char* name;
    std::initializer_list<const IID*> iids;
    bool atOnce;
};
const QueryCase kQueryCases[] = {
    {"plain", {}, false},
    {"typed", {&xlids::IID_Workbook}, false},
    {"cpc", {&IID_IConnectionPointContainer}, false},
    {"typed-cpc", {&xlids::IID_Workbook, &IID_IConnectionPointContainer}, false},
    {"typed-cpc-at-once", {&xlids::IID_Workbook, &IID_IConnectionPointContainer}, true},
};
// Wine's vbscript asks every object for it before each look-up and call.
constexpr IID kIID_IDispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};

IDispatch* FreshWorkbook(IDispatch* application) {
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    if (FAILED(application->Invoke(xlids::dispid::ActiveWorkbook, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result,
                                   nullptr, nullptr)) ||
        V_VT(&result) != VT_DISPATCH || !V_DISPATCH(&result))
        Fail("no active workbook to query");
    return V_DISPATCH(&result);  // its reference is the caller's
}

// One run of a case: the object got, queried and released, each part timed
// and its round trips counted.
void QueryOnce(IDispatch* application, const QueryCase& c, bool printTrips) {
    IDispatch* book = nullptr;
    Sample(std::string("query-") + c.name + "-get", Time([&] { book = FreshWorkbook(application); }));
    std::vector<IUnknown*> got;
    g_calls.Reset();
    const double queried = Time([&] {
        if (c.atOnce) {
            IMultiQI* multi = nullptr;
            if (FAILED(book->QueryInterface(IID_IMultiQI, reinterpret_cast<void**>(&multi))))
                Fail("the proxy offers no IMultiQI");
            std::vector<MULTI_QI> asked;
            for (const IID* iid : c.iids) asked.push_back({iid, nullptr, E_NOINTERFACE});
            if (FAILED(multi->QueryMultipleInterfaces(static_cast<ULONG>(asked.size()), asked.data())))
                Fail("QueryMultipleInterfaces failed");
            multi->Release();
            for (const MULTI_QI& q : asked) {
                if (FAILED(q.hr)) Fail("an interface the workbook offers was refused");
                got.push_back(q.pItf);
            }
            return;
        }
        for (const IID* iid : c.iids) {
            IUnknown* p = nullptr;
            if (FAILED(book->QueryInterface(*iid, reinterpret_cast<void**>(&p))))
                Fail("an interface the workbook offers was refused");
            got.push_back(p);
        }
    });
    const unsigned long queryTrips = g_calls.Total();
    g_calls.Reset();
    const double released = Time([&] {
        for (IUnknown* p : got) p->Release();
        book->Release();
    });
    if (c.iids.size()) Sample(std::string("query-") + c.name + "-query", queried);
    Sample(std::string("query-") + c.name + "-release", released);
    if (printTrips)
        std::printf("trips %s query %lu release %lu\n", c.name, queryTrips, g_calls.Total());
}

void TimeQueries(const std::wstring& book, int runs) {
    if (FAILED(CoRegisterChannelHook(bench::kCounterExtent, &g_calls))) Fail("CoRegisterChannelHook failed");
    Handles h;
    Open(h, book);  // starts the server, binds the book: not timed
    IDispatch* application = h.app.Intf();
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    for (int i = 0; i < runs; ++i) {
        Sleep(kSettleMs);
        HRESULT hr = S_OK;
        Sample("query-null", Time([&] {
            hr = application->Invoke(kUnknownMember, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr,
                                     nullptr);
        }));
        if (hr != DISP_E_MEMBERNOTFOUND) Fail("the null call did not answer DISP_E_MEMBERNOTFOUND");
        IUnknown* refused = nullptr;
        g_calls.Reset();
        Sample("query-refused", Time([&] { hr = application->QueryInterface(kIID_IDispatchEx, reinterpret_cast<void**>(&refused)); }));
        if (hr != E_NOINTERFACE || refused) Fail("the application did not refuse IDispatchEx");
        if (i == 0) std::printf("trips refused query %lu release 0\n", g_calls.Total());
        for (const QueryCase& c : kQueryCases) QueryOnce(application, c, i == 0);
    }
    Close(h);
}

// --- busy ---------------------------------------------------------------------

// The stand-in's settings key, open for writing while it lives.
class SettingsKey {
public:
    SettingsKey() {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\XlStandIn", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            key_.out(), nullptr) != ERROR_SUCCESS)
            Fail("cannot open HKCU\\Software\\XlStandIn");
    }

    void Set(const wchar_t* name, DWORD value) {
        if (RegSetValueExW(key_.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) !=
            ERROR_SUCCESS)
            Fail("cannot write a setting of the stand-in");
    }
    void Remove(const wchar_t* name) noexcept { RegDeleteValueW(key_.get(), name); }

private:
    standin::RegKey key_;
};


// Each run: a freshly opened book (untimed), then the stand-in told to be
// busy and CreateChart started at once, as a click that meets the
// application in the middle of something of its own. The spell starts while
// the stand-in answers the reload message, so its end is at the latest
// (send's start + length): the figure is at most that much too large, never
// too small. The lengths step through one longest retry wait so that the
// spell ends at every point between two attempts alike. Each run lies between
// marks in the journal, where the stand-in writes a "rejected" line for every
// call it refused, so that the script can tell that every run met the spell.
void TimeBusy(const std::wstring& book, int runs, const std::wstring& journal, DWORD busyMs) {
    const OptionalFilter registration(true);  // as the tool runs
    const xl::BusyTimings& timings = xl::BusyPolicy::Current().Timings();
    std::printf("policy first-retry %lu longest-retry %lu\n", static_cast<unsigned long>(timings.firstRetryMs),
                static_cast<unsigned long>(timings.longestRetryMs));
    Handles h;
    Open(h, book);  // starts the server, not busy: not timed
    // Its application window: a workbook's window goes as the book is opened again.
    const std::vector<HWND> windows = standin::ApplicationWindowsOf();
    const HWND window = windows.empty() ? nullptr : windows.front();
    if (!window) Fail("no window of the stand-in");
    SettingsKey settings;
    for (int i = 0; i < runs; ++i) {
        Open(h, book);
        const DWORD spellMs =
            busyMs + static_cast<DWORD>(static_cast<ULONGLONG>(i) * timings.longestRetryMs / runs);
        settings.Set(L"BusyMs", spellMs);
        Sleep(kSettleMs);
        const std::string run = "busy-" + std::to_string(i + 1);
        Mark(journal, "mark\tbegin\t" + run);
        xl::BusyPolicy::Current().NewCommand();
        const LONGLONG sendStart = Now();
        if (SendMessageW(window, standin::kMsgReloadSettings, 0, 0) != 1)
            Fail("the stand-in did not reload its settings");
        const LONGLONG sent = Now();
        Create(h);
        const LONGLONG done = Now();
        Mark(journal, "mark\tend\t" + run);
        const double sinceSpellEnd = Microseconds(done - sendStart) - spellMs * 1000.0;
        // Done before the spell could have ended: the command did not meet it.
        if (sinceSpellEnd < 0) Fail(run + " ended within its busy spell");
        Sample("busy-create", sinceSpellEnd);
        Sample("busy-reload", Microseconds(sent - sendStart));
        std::printf("spell %s %lu\n", run.c_str(), static_cast<unsigned long>(spellMs));
    }
    // Later servers of this prefix start not busy.
    settings.Remove(L"BusyMs");
    Close(h);
}

// --- startup ------------------------------------------------------------------

bool VisibleWindowOf(DWORD processId, const wchar_t* caption) {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, nullptr, caption)) != nullptr;) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (owner == processId && IsWindowVisible(w)) return true;
    }
    return false;
}

// From CreateProcess to the process idle with its window visible. The process
// is then terminated: a close would run the tool's shutdown, which attaches
// to (or starts) the spreadsheet application.
double StartOnce(const std::wstring& exe, const wchar_t* caption) {
    const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};

    const LONGLONG start = Now();
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        Fail("cannot start " + Utf8(exe));
    standin::KernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
    if (WaitForInputIdle(process.hProcess, 30000) != 0) Fail("no input idle from " + Utf8(exe));
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!VisibleWindowOf(process.dwProcessId, caption)) {
        if (GetTickCount64() > deadline) Fail("no visible window from " + Utf8(exe));
        Sleep(1);
    }
    const double us = Microseconds(Now() - start);

    TerminateProcess(process.hProcess, 0);
    WaitForSingleObject(process.hProcess, 30000);
    return us;
}

void TimeStartups(int runs, const std::wstring& tool, const std::wstring& minimal, const std::wstring& minimalCc6) {
    StartOnce(tool, L"Form1");  // first starts fill the file cache: not counted
    StartOnce(minimal, L"MinimalWindow");
    if (!minimalCc6.empty()) StartOnce(minimalCc6, L"MinimalWindow");
    // In turn, so that a change of load on the machine touches all alike.
    for (int i = 0; i < runs; ++i) {
        Sleep(kSettleMs);
        Sample("startup-tool", StartOnce(tool, L"Form1"));
        Sleep(kSettleMs);
        Sample("startup-minimal", StartOnce(minimal, L"MinimalWindow"));
        if (minimalCc6.empty()) continue;
        Sleep(kSettleMs);
        Sample("startup-minimal-cc6", StartOnce(minimalCc6, L"MinimalWindow"));
    }
}

// --- idle ---------------------------------------------------------------------

struct Started {
    std::optional<standin::KernelHandle> process, thread;
    DWORD id = 0;
};

void Start(const std::wstring& exe, const wchar_t* caption, Started& started) {
    const std::wstring folder = exe.substr(0, exe.find_last_of(L"\\/"));
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        Fail("cannot start " + Utf8(exe));
    started.process.emplace(process.hProcess);
    started.thread.emplace(process.hThread);
    started.id = process.dwProcessId;
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!VisibleWindowOf(started.id, caption)) {
        if (GetTickCount64() > deadline) Fail("no visible window from " + Utf8(exe));
        Sleep(10);
    }
}

// A visible top-level window of the class in the process (any process: 0).
HWND FindShown(DWORD processId, const wchar_t* className) {
    for (HWND w = nullptr; (w = FindWindowExW(nullptr, w, className, nullptr)) != nullptr;) {
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if ((!processId || owner == processId) && IsWindowVisible(w)) return w;
    }
    return nullptr;
}

HWND WaitShown(DWORD processId, const wchar_t* className, const char* what) {
    const ULONGLONG deadline = GetTickCount64() + 30000;
    for (;;) {
        if (const HWND w = FindShown(processId, className)) return w;
        if (GetTickCount64() > deadline) Fail(std::string("no ") + what);
        Sleep(20);
    }
}

void Idle(const std::wstring& tool, const std::wstring& minimal, const std::wstring& book, int seconds) {
    constexpr int kOpenButton = 101, kFileNameBox = 0x47C;
    Started toolProcess, minimalProcess;
    Start(tool, L"Form1", toolProcess);
    Start(minimal, L"MinimalWindow", minimalProcess);
    const HWND form = FindShown(toolProcess.id, L"TForm1");
    if (!form) Fail("no tool window");
    // A pick as a person makes it: the button, the dialog's file name, OK.
    PostMessageW(GetDlgItem(form, kOpenButton), BM_CLICK, 0, 0);
    const HWND dialog = WaitShown(toolProcess.id, L"#32770", "open dialog");
    SendMessageW(GetDlgItem(dialog, kFileNameBox), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(book.c_str()));
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    WaitShown(0, L"XLMAIN", "application window shown by the pick");
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (FindShown(toolProcess.id, L"#32770")) {
        if (GetTickCount64() > deadline) Fail("the pick did not end");
        Sleep(20);
    }
    Sleep(2000);  // what follows the pick settles
    std::printf("idle-ready %lu %lu\n", static_cast<unsigned long>(toolProcess.id),
                static_cast<unsigned long>(minimalProcess.id));
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(seconds) * 1000);
    std::printf("idle-done\n");
    std::fflush(stdout);
    Sleep(5000);  // the script reads meanwhile, before the close costs anything
    // The tool's close quits the application it showed.
    PostMessageW(form, WM_CLOSE, 0, 0);
    if (const HWND window = FindShown(minimalProcess.id, nullptr)) PostMessageW(window, WM_CLOSE, 0, 0);
    for (HANDLE process : {toolProcess.process->get(), minimalProcess.process->get()})
        if (WaitForSingleObject(process, 30000) != WAIT_OBJECT_0) TerminateProcess(process, 1);
}

int Positive(const wchar_t* text, const char* what) {
    const int n = _wtoi(text);
    if (n < 1) Fail(std::string(what) + " must be a positive number");
    return n;
}
int Runs(const wchar_t* text) { return Positive(text, "runs"); }

int Usage() {
    std::fprintf(stderr,
                 "usage: xlbench count <book> <journal>\n"
                 "       xlbench time <book> <runs> open|create|format|close [filter]\n"
                 "       xlbench floor <book> <runs> open|create|format|close\n"
                 "       xlbench query <book> <runs>\n"
                 "       xlbench busy <book> <runs> <journal> <busy ms>\n"
                 "       xlbench startup <runs> <tool exe> <minimal exe> [<minimal exe, common controls 6>]\n"
                 "       xlbench idle <tool exe> <minimal exe> <book> <seconds>\n");
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage();
    const std::wstring mode = argv[1];
    Apartment apartment;
    if (FAILED(apartment.hr())) Fail("OleInitialize failed");
    try {
        if (mode == L"count" && argc == 4) Count(argv[2], argv[3]);
        else if (mode == L"time" && argc == 5) TimeCommand(argv[2], Runs(argv[3]), argv[4], false);
        else if (mode == L"time" && argc == 6 && std::wstring(argv[5]) == L"filter")
            TimeCommand(argv[2], Runs(argv[3]), argv[4], true);
        else if (mode == L"floor" && argc == 5) TimeFloor(argv[2], Runs(argv[3]), argv[4]);
        else if (mode == L"query" && argc == 4) TimeQueries(argv[2], Runs(argv[3]));
        else if (mode == L"busy" && argc == 6) TimeBusy(argv[2], Runs(argv[3]), argv[4], static_cast<DWORD>(Positive(argv[5], "busy ms")));
        else if (mode == L"startup" && (argc == 5 || argc == 6))
            TimeStartups(Runs(argv[2]), argv[3], argv[4], argc == 6 ? argv[5] : L"");
        else if (mode == L"idle" && argc == 6) Idle(argv[2], argv[3], argv[4], Positive(argv[5], "seconds"));
        else return Usage();
    } catch (const xl::ComError& e) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(e.Code()));
        Fail(std::string("automation call failed, ") + code + ": " + Utf8(e.Message()));
    } catch (const bench::FloorError& e) {
        Fail(std::string("floor client: ") + e.what());
    }
    std::fflush(stdout);
    return 0;
}
