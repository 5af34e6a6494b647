// The tool end to end under Wine: the tool as built, driven from outside,
// against the stand-in server. One table of scenarios; each step's journal
// entries are checked against the expected sequences of protocol.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <ole2.h>
#include <wrl/client.h>

#include "app/application_watch.h"
#include "driver.h"
#include "explorer.h"
#include "excel/excel_ids.h"
#include "protocol.h"
#include "standin/handles.h"
#include "tests/standin/client.h"
#include "user_app.h"

namespace e2e {
namespace {

enum class Op {
    Open, OpenCancel, Create, Format, Exit,
    KillStandin,
    UserActivates, UserCloses,  // the user, in the application: file = the book's name
    UserClosesApplication,      // the user closes the application's window, as at the end of the day
    KillTool,                   // the tool's process ended from outside, as a crash ends it
    EndSession,                 // the session ends: WM_QUERYENDSESSION, then WM_ENDSESSION
    ApplicationSessionEnds,     // the same reaches the application, the tool ended
    // The user's actions on one workbook's window (file = the book's name):
    // its close box (a question answered with the step's answer, else
    // キャンセル), a click that activates it, minimising it.
    UserClosesWindow, UserActivatesWindow, UserMinimisesWindow,
    UserRenamesSheet1,          // the user renames "Sheet1" of the book (file) to kRenamedSheet
    OtherProgramHides,          // another program hides the application's windows for 2 s, then shows them
    OpenWhileUserCloses,        // the open dialog stands while the user closes the application; then the pick
};

bool UsersOwnStep(Op op) {
    return op == Op::UserActivates || op == Op::UserCloses || op == Op::UserClosesApplication ||
           op == Op::ApplicationSessionEnds || op == Op::UserClosesWindow || op == Op::UserActivatesWindow ||
           op == Op::UserMinimisesWindow || op == Op::UserRenamesSheet1;
}

// The command of the command table a step of the tool's own runs: the
// open cancelled in its dialog clicks the open's button, and the session's
// end runs the exit's shutdown.
Command CommandOf(Op op) {
    switch (op) {
    case Op::Open:
    case Op::OpenCancel: return Command::Open;
    case Op::Create: return Command::Create;
    case Op::Format: return Command::Format;
    case Op::Exit:
    case Op::EndSession: return Command::Exit;
    default: break;
    }
    ADD_FAILURE() << "a step that runs no command of the tool's";
    return Command::Exit;
}

const std::wstring kRenamedSheet = L"売上";

// Done to the tool while a step runs: sent while a command waits on the
// application, posted right after a close request, or clicked as a person
// clicks (real mouse input at the button, which waits in the tool's queue).
enum class Poke {
    SendClick1, SendClick2, SendClick3, SendClick4, SendClose, PostClick2, PostClick3, EndSession,
    PersonClick1, PersonClick2, PersonClick3, PersonClick4,
};

// An impatient user: the same real click `times` times in a row.
std::vector<Poke> Burst(Poke click, size_t times) { return std::vector<Poke>(times, click); }

using StateCheck = std::function<void(const std::vector<StateLine>&)>;

struct Step {
    Op op;
    std::wstring file;               // Open: the file picked (relative to the source tree unless absolute)
    Sequence expected;               // the step's journal entries (Exit: up to Quit)
    std::wstring error = L"";        // the error box text expected; "*" any; "~text" containing; "" none
    CloseWay way = CloseWay::Button;
    StateCheck state = nullptr;      // checked after the step
    std::vector<Poke> pokes = {};
    DWORD busyMs = 0;                // the application is busy this long as the step starts
    // The application's question the step raises (the session's end, the
    // user's close of the tool's application: its save question), answered
    // with this button; 0 none.
    int answer = 0;
    // A call of the step ("Kind.Member#n") the application holds for 3 s
    // before it answers, as a slow application does; "" none.
    std::wstring held = L"";
    // The user's call (on the book named) that the held call meets, as
    // their click in the application at that moment; it runs once the held
    // call has answered.
    std::optional<std::pair<UserCall, std::wstring>> meanwhile = std::nullopt;
    // The step's journal compared up to the held call only: what the tool
    // sends after it depends on when the application took the user's call.
    bool upToHeld = false;

    // The fields after the first three by name, so that a row reads
    // without counting them: Step{op, file, expected}.Check(...).Answer(IDNO).
    Step Error(std::wstring text) && { error = std::move(text); return std::move(*this); }
    Step Way(CloseWay close) && { way = close; return std::move(*this); }
    Step Check(StateCheck check) && { state = std::move(check); return std::move(*this); }
    Step Pokes(std::vector<Poke> during) && { pokes = std::move(during); return std::move(*this); }
    Step BusyMs(DWORD ms) && { busyMs = ms; return std::move(*this); }
    Step Answer(int button) && { answer = button; return std::move(*this); }
    Step Held(std::wstring call) && { held = std::move(call); return std::move(*this); }
    Step Meanwhile(UserCall call, std::wstring book) && {
        meanwhile.emplace(call, std::move(book));
        return std::move(*this);
    }
    Step UpToHeld() && { upToHeld = true; return std::move(*this); }
};

// How a scenario leaves the application.
enum class Left {
    Nothing,            // no stand-in process
    VisibleApplication, // a failed shutdown: the application stays, visible for the user
    UsersApplication,   // the user's application, still running and asking about their modified book
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::wstring faults = L"";         // stand-in fault settings
    bool attachToVisible = false;      // a visible application runs before the tool starts
    bool unregistered = false;         // no application registered at all
    std::wstring exeName = L"";        // run a copy of the tool under this name
    std::wstring errorCaption = L"xlchart";
    Left left = Left::Nothing;
    // The user's own application with a modified book of theirs, "user.xls",
    // runs before the tool starts.
    bool usersBook = false;
    bool toolTouchesUsersBook = false;  // the user picked their own book in the tool
    bool noDocumentClasses = false;     // the workbook and worksheet classes are not registered
    DWORD delayMs = 0;                  // every call of the application takes this long
    DWORD busyCode = 0;                 // busy spells answer 0x800AC472 (1), inside DISP_E_EXCEPTION (2)
    std::wstring activateAfterOpen = L"";  // after each Open the application activates this book
    // The path the user's application opened their book by (UsersBook()
    // when empty), and their other modified books beside it.
    std::wstring usersBookAs = L"";
    std::vector<std::wstring> usersOtherBooks = {};
    std::wstring syncedFolder = L"";       // a folder synced to the cloud: its books report an address
    std::wstring openMacros = L"";         // files whose code runs when opened, as the macro security allows
    bool noAutomationSecurity = false;     // an application from before 2002
    // The code of a file the tool opened changed the user's book, as their
    // application let it: its only changes.
    bool macroChangesUsersBook = false;
    // The application in its one main window of the versions before 2013
    // (standin/README.md says which rows run so, and why).
    bool oneMainWindow = false;
    // The application stays the running object after the user's close
    // while the tool holds it (the stand-in's RunningAfterClose).
    bool runningAfterClose = false;
    // With usersBook: their book shows a chart sheet of theirs (a chart
    // added to its Sheet1, then moved to a sheet of its own).
    bool usersChartSheet = false;

    // The fields after the steps by name: Scenario{name, steps}.BesideUsersBook().
    Scenario Faults(std::wstring settings) && { faults = std::move(settings); return std::move(*this); }
    Scenario AttachToVisible() && { attachToVisible = true; return std::move(*this); }
    Scenario Unregistered() && { unregistered = true; return std::move(*this); }
    Scenario ExeName(std::wstring name) && { exeName = std::move(name); return std::move(*this); }
    Scenario ErrorCaption(std::wstring caption) && { errorCaption = std::move(caption); return std::move(*this); }
    Scenario Leaves(Left what) && { left = what; return std::move(*this); }
    Scenario BesideUsersBook() && { usersBook = true; return std::move(*this); }
    Scenario ToolTouchesUsersBook() && { toolTouchesUsersBook = true; return std::move(*this); }
    Scenario NoDocumentClasses() && { noDocumentClasses = true; return std::move(*this); }
    Scenario DelayMs(DWORD ms) && { delayMs = ms; return std::move(*this); }
    Scenario BusyCode(DWORD code) && { busyCode = code; return std::move(*this); }
    Scenario ActivateAfterOpen(std::wstring book) && { activateAfterOpen = std::move(book); return std::move(*this); }
    Scenario UsersBookOpenedAs(std::wstring path) && { usersBookAs = std::move(path); return std::move(*this); }
    Scenario AlsoUsersBook(std::wstring path) && { usersOtherBooks.push_back(std::move(path)); return std::move(*this); }
    Scenario Synced(std::wstring folder) && { syncedFolder = std::move(folder); return std::move(*this); }
    Scenario OpenMacros(std::wstring files) && { openMacros = std::move(files); return std::move(*this); }
    Scenario NoAutomationSecurity() && { noAutomationSecurity = true; return std::move(*this); }
    Scenario MacroChangesUsersBook() && { macroChangesUsersBook = true; return std::move(*this); }
    Scenario OneMainWindow() && { oneMainWindow = true; return std::move(*this); }
    Scenario RunningAfterClose() && { runningAfterClose = true; return std::move(*this); }
    Scenario UsersChartSheet() && { usersChartSheet = true; return std::move(*this); }
};

const std::wstring kSample = L"samples\\sample.xls";
const std::wstring kNoSheet1 = L"tests\\fixtures\\no_sheet1.xls";
const std::wstring kOneSeries = L"tests\\fixtures\\one_series.xls";
constexpr const char* kException = "0x80020009";  // DISP_E_EXCEPTION

std::wstring Resolve(const std::wstring& file) {
    return file.size() > 1 && file[1] == L':' ? file : SourcePath(file);
}
std::string U8(const std::wstring& file) { return Utf8(Resolve(file)); }

// The "グラフ 1" as the road leaves it.
void ExpectFormatted(const std::vector<StateLine>& state) {
    auto chart = FindState(state, "chart", "name", "グラフ 1");
    ASSERT_TRUE(chart) << "no グラフ 1";
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"sheet", "Sheet1"}, {"left", "20"}, {"top", "100"}, {"width", "400"}, {"height", "300"},
             {"plottop", "20"}, {"plotfill", "none"}, {"areafont", "12"}, {"titlefont", "20"},
             {"series", "2"}, {"colors", "35,15"}, {"points", "3,3"}, {"title", "グラフサンプル"},
             {"cattitle", "製品名"}, {"valtitle", "出荷数"}, {"legend", "1"}})
        EXPECT_EQ(chart->Get(key), value) << key;
}

// A field the state dump must hold: a missing key fails the check instead
// of passing a comparison with something else.
std::string Required(const StateLine& line, const std::string& key) {
    for (const auto& [k, v] : line.fields)
        if (k == key) return v;
    ADD_FAILURE() << "the state line \"" << line.what << "\" has no " << key;
    return "<missing>";
}

void ExpectUnformattedSecondChart(const std::vector<StateLine>& state) {
    auto second = FindState(state, "chart", "name", "グラフ 2");
    ASSERT_TRUE(second) << "no グラフ 2";
    EXPECT_NE(Required(*second, "plotfill"), "none");
    EXPECT_NE(Required(*second, "colors"), "35,15");
    EXPECT_EQ(Required(*second, "series"), "2");
}

// The tool's book holds `count` embedded charts on its sheet of that name
// and no chart sheet: every chart a create added went onto the sheet.
StateCheck ChartsOnToolsSheet(const std::string& sheetUtf8, const std::string& count) {
    return [=](const std::vector<StateLine>& state) {
        auto book = FindState(state, "workbook", "name", "sample.xls");
        ASSERT_TRUE(book) << "no sample.xls";
        EXPECT_EQ(Required(*book, "charts"), "0") << "a chart sheet left in the tool's book";
        bool found = false;
        for (const StateLine& line : state) {
            if (line.what != "sheet" || line.Get("book") != "sample.xls" || line.Get("name") != sheetUtf8) continue;
            found = true;
            EXPECT_EQ(Required(line, "charts"), count) << "charts on " << sheetUtf8;
        }
        EXPECT_TRUE(found) << "no sheet " << sheetUtf8 << " in sample.xls";
    };
}

void ExpectChartCount(const std::vector<StateLine>& state, const std::string& count) {
    auto sheet = FindState(state, "sheet", "name", "Sheet1");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Get("charts"), count);
}

std::wstring JapanesePath() {
    static const std::wstring path = [] {
        const std::wstring dir = NewTempDir(L"path") + L"\\売上 データ 2026";
        CreateDirectoryW(dir.c_str(), nullptr);
        const std::wstring file = dir + L"\\グラフ 用 ブック.xls";
        CopyFileW(SourcePath(kSample).c_str(), file.c_str(), FALSE);
        return file;
    }();
    return path;
}

// The sample cut short: a compound file the application cannot read.
std::wstring TruncatedBook() {
    static const std::wstring path = [] {
        const std::wstring file = NewTempDir(L"truncated") + L"\\truncated.xls";
        CopyFileW(SourcePath(kSample).c_str(), file.c_str(), FALSE);
        const standin::KernelHandle h(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        LARGE_INTEGER size{};
        size.QuadPart = 4096;
        SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN);
        SetEndOfFile(h.get());
        return file;
    }();
    return path;
}

std::wstring SecondBook() {
    static const std::wstring path = [] {
        const std::wstring file = NewTempDir(L"second") + L"\\second.xls";
        CopyFileW(SourcePath(kSample).c_str(), file.c_str(), FALSE);
        return file;
    }();
    return path;
}

const Sequence kShutdownVisible = Shutdown(true, false, true, true);
// What the tool lets go of an application the user has closed: its three
// handles' event connections.
const Sequence kLetGo = {Unadvise("Worksheet"), Unadvise("Workbook"), Unadvise("Application")};

// --- One file by its other names ------------------------------------------

std::wstring ShortPathOf(const std::wstring& path) {
    wchar_t buffer[MAX_PATH * 2] = {};
    const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 2);
    return n && n < MAX_PATH * 2 ? buffer : path;
}
std::wstring InCapitals(std::wstring path) {
    CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

std::wstring CopyOfSampleIn(const std::wstring& folder, const std::wstring& name) {
    const std::wstring file = folder + L"\\" + name;
    CopyFileW(SourcePath(L"samples\\sample.xls").c_str(), file.c_str(), FALSE);
    return file;
}
// A folder synced to the cloud, and a book of the tool's and one of the
// user's in it.
const std::wstring& SyncedFolder() {
    static const std::wstring folder = NewTempDir(L"OneDrive");
    return folder;
}
const std::wstring& SyncedBook() {
    static const std::wstring path = CopyOfSampleIn(SyncedFolder(), L"sample.xls");
    return path;
}
const std::wstring& SyncedUsersBook() {
    static const std::wstring path = CopyOfSampleIn(SyncedFolder(), kUsersBookName);
    return path;
}
// A book of the user's with brackets in its file name, which the
// application shows as parentheses.
const std::wstring& BracketedBook() {
    static const std::wstring path = CopyOfSampleIn(NewTempDir(L"brackets"), L"見積[2026].xls");
    return path;
}
// Another modified book of the user's, opened after their first: the active
// one when the tool opens its own.
const std::wstring& UsersOtherBook() {
    static const std::wstring path = CopyOfSampleIn(NewTempDir(L"other"), L"other.xls");
    return path;
}
// A book whose code runs when it is opened (the stand-in's OpenMacros).
const std::wstring kMacroBookName = L"macro.xls";
const std::wstring& MacroBook() {
    static const std::wstring path = CopyOfSampleIn(NewTempDir(L"macro"), kMacroBookName);
    return path;
}


// A command the user gave up on while the application was busy, as shown.
const wchar_t kGaveUp[] = L"表計算アプリケーションが応答しないため、操作を中止しました";

// The chart commands' refusal without a workbook of the tool's, as shown.
const std::wstring kNoToolWorkbook =
    L"ツールで開いたブックがありません。「ブックを開く」でブックを開いてください.";
// Their refusal when the tool's workbook has no sheet "Sheet1", as shown.
const std::wstring kNoToolSheet =
    L"ツールで開いたブックにシート「Sheet1」がありません。「Sheet1」のあるブックを「ブックを開く」で開いてください.";
// A command clicked while every window of the application is hidden, as shown.
const std::wstring kApplicationHidden =
    L"表計算アプリケーションのウィンドウがすべて非表示のため、操作を行いませんでした。アプリケーションが表示されてから、"
    L"もう一度操作してください.";
// A chart command that found the tool's workbook closed, as shown.
const std::wstring kToolBookClosed =
    L"ツールで開いたブックが閉じられたため、操作を中止しました。「ブックを開く」でブックを開き直してください.";
// One whose chart was moved or deleted meanwhile, as shown.
const std::wstring kChartCutOff = L"操作中のグラフが別の場所へ移動されたか削除されたため、操作を中止しました.";
// The open of a picked workbook without "Sheet1", as shown.
const std::wstring kNoSheet1InPicked =
    L"ブック「no_sheet1.xls」にシート「Sheet1」がありません。「Sheet1」のあるブックを開いてください.";


void ExpectAlertsOn(const std::vector<StateLine>& state) {
    auto app = FindState(state, "app", "visible", "1");
    ASSERT_TRUE(app) << "no visible application";
    EXPECT_EQ(app->Get("displayalerts"), "1");
}

// The user's modified book is still open after they closed the application:
// it asked instead of discarding.
void ExpectUsersBookKept(const std::vector<StateLine>& state) {
    auto book = FindState(state, "workbook", "name", "user.xls");
    ASSERT_TRUE(book) << "the user's book is gone";
    EXPECT_EQ(book->Get("saved"), "0") << "the user's changes";
}

// Called where the tool has made a chart: there is one, and none is in book.
void ExpectNoChartIn(const std::vector<StateLine>& state, const std::string& book) {
    size_t charts = 0;
    for (const StateLine& line : state)
        if (line.what == "chart") {
            ++charts;
            EXPECT_NE(Required(line, "book"), book) << "a chart in " << book;
        }
    EXPECT_GT(charts, 0u) << "no chart in the state dump";
}

// Commands that wait on a slow application, with clicks and closes arriving
// meanwhile.
const std::vector<Poke> kClicksDuringCommand = {Poke::SendClick1, Poke::SendClick3, Poke::SendClick4,
                                                Poke::SendClose};

std::vector<Scenario> Scenarios() {
    // A missing sheet fails as a bad index, without a description; the book
    // the pick opened is closed again.
    const Sequence withoutSheet1 =
        OpenStart(true) + OpenFile(U8(kNoSheet1)) + BindFailsWithoutSheet1() + Sequence{kScreenUpdatingBackOn};
    const Sequence formatOneSeries = UpToCall(FormatChart(), "Chart", "SeriesCollection", 2, kException);
    const Sequence openFails = UpToCall(OpenStart(true) + OpenFile(U8(kSample)), "Workbooks", "Open", 1, kException);
    const Sequence openInUsersApp = OpenStart(true) + OpenFile(U8(kSample)) + OpenBindAndShow();
    std::vector<Scenario> all = {
        {"road: open, create, format, exit by the button",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) { ExpectChartCount(s, "1"); }),
          Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
          {Op::Exit, L"", kShutdownVisible}}},
        {"a second pick closes the first workbook unsaved",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Open, SecondBook(), NextOpen(Utf8(SecondBook()))}.Check([](const std::vector<StateLine>& s) {
               auto app = FindState(s, "app", "workbooks", "1");
               EXPECT_TRUE(app) << "the first workbook is still open";
           }),
          {Op::Exit, L"", kShutdownVisible}}},
        {"cancelling the dialog sends nothing and starts nothing",
         {{Op::OpenCancel, L"", {}}, {Op::Exit, L"", {}}}},
        Scenario{"attaching to a running, visible application",
         {{Op::Open, kSample, OpenStart(true) + OpenFile(U8(kSample)) + OpenBindAndShow()},
          {Op::Exit, L"", kShutdownVisible}}}.AttachToVisible(),
        {"create twice: two charts, the first unchanged",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          {Op::Format, L"", FormatChart()},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) {
               ExpectChartCount(s, "2");
               ExpectFormatted(s);
               ExpectUnformattedSecondChart(s);
           }),
          {Op::Exit, L"", kShutdownVisible}}},
        {"format with several charts changes only グラフ 1",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", FormatChart()}.Check([](const std::vector<StateLine>& s) {
               ExpectFormatted(s);
               ExpectUnformattedSecondChart(s);
           }),
          {Op::Exit, L"", kShutdownVisible}}},
        // (A text file named .xls asks first: questions_test.cpp.)
        {"a file that does not open: screen updating is switched back on",
         {{Op::Open, TruncatedBook(),
           UpToCall(OpenStart(true) + OpenFile(U8(TruncatedBook())), "Workbooks", "Open", 1, kException) +
               Sequence{kAutomationSecurityBack, kScreenUpdatingBackOn},
           L"~truncated.xls"},
          {Op::Exit, L"", Shutdown(false, false, false, false)}}},
        {"a workbook without Sheet1: closed again by the pick",
         {Step{Op::Open, kNoSheet1, withoutSheet1, kNoSheet1InPicked}.Check([](const std::vector<StateLine>& s) {
              EXPECT_FALSE(FindState(s, "workbook", "name", "no_sheet1.xls")) << "the tool's book left open";
          }),
          {Op::Exit, L"", Shutdown(false, false, false, false)}}},
        {"format with no グラフ 1",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Format, L"", UpToCall(FormatChart(), "Worksheet", "ChartObjects", 1, kException),
           L"~ChartObjects プロパティを取得できません"},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
          {Op::Exit, L"", kShutdownVisible}}},
        {"a chart with one series: steps up to the first series done, then the error",
         {{Op::Open, kOneSeries, FirstOpen(U8(kOneSeries))},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", formatOneSeries}.Error(L"~SeriesCollection メソッドが失敗しました").Check([](const std::vector<StateLine>& s) {
               auto chart = FindState(s, "chart", "name", "グラフ 1");
               ASSERT_TRUE(chart);
               EXPECT_EQ(chart->Get("series"), "1");
               EXPECT_EQ(chart->Get("colors"), "35");
               EXPECT_EQ(chart->Get("titlefont"), "20");
           }),
          {Op::Exit, L"", kShutdownVisible}}},
        // None is started only to be quit.
        {"exit without ever opening, none running: nothing sent, nothing started",
         {{Op::Exit, L"", {}}}},
        {"exit by the title bar's close runs the same shutdown",
         {{Op::Open, kSample, FirstOpen(U8(kSample))}, Step{Op::Exit, L"", kShutdownVisible}.Way(CloseWay::TitleBarClose)}},
        {"exit by Alt+F4 runs the same shutdown",
         {{Op::Open, kSample, FirstOpen(U8(kSample))}, Step{Op::Exit, L"", kShutdownVisible}.Way(CloseWay::AltF4)}},
        // Its process's end is seen by the tool, idle: let go before the
        // next click.
        {"the application killed: let go as its process ends, no workbook, then a fresh application",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::KillStandin, L"", {}},
          {Op::Create, L"", {}, kNoToolWorkbook},
          {Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
          {Op::Exit, L"", kShutdownVisible}}},
        Scenario{"the tool idle, the user closes its application: let go at once, it ends; no workbook, then a fresh one",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          // Asked about the tool's book, the user lets it go.
          Step{Op::UserClosesApplication, L"", {}}.Answer(IDNO),
          {Op::Create, L"", {}, kNoToolWorkbook},
          {Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Exit, L"", kShutdownVisible}}},
        Scenario{"no application registered: the creation error names the class id",
         {{Op::Create, L"", {}, kNoToolWorkbook},
          {Op::Open, kSample, {}, L"~{00024500-0000-0000-C000-000000000046}"},
          {Op::Exit, L"", {}}}}.Unregistered(),
        {"a path with Japanese characters and spaces arrives unchanged",
         {{Op::Open, JapanesePath(), FirstOpen(Utf8(JapanesePath()))}, {Op::Exit, L"", kShutdownVisible}}},
        Scenario{"started as TOOL.V2.EXE the error box is captioned Tool",
         {{Op::Format, L"", {}, kNoToolWorkbook}, {Op::Exit, L"", {}}}}.ExeName(L"TOOL.V2.EXE").ErrorCaption(L"Tool"),
        Scenario{"injected: Open fails",
         {{Op::Open, kSample, openFails + Sequence{kAutomationSecurityBack, kScreenUpdatingBackOn}, L"開けません: 注入."},
          {Op::Exit, L"", Shutdown(false, false, false, false)}}}.Faults(L"Workbooks.Open#1=0x800A03EC:開けません: 注入"),
        // The chart sheet Charts.Add made is left, and the box says so: its
        // deletion could raise the application's question.
        Scenario{"injected: Location fails",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Create, L"", UpToCall(CreateChart(), "Chart", "Location", 1, kException),
               L"グラフをシート「Sheet1」に配置できなかったため、作成したグラフシートがブックに残っています。"
               L"不要なら削除してください\nLocation failed!"}
              .Check([](const std::vector<StateLine>& s) {
                  auto book = FindState(s, "workbook", "name", "sample.xls");
                  ASSERT_TRUE(book);
                  EXPECT_EQ(Required(*book, "charts"), "1") << "the chart sheet said to be left";
              }),
          {Op::Create, L"", CreateChart()},
          {Op::Exit, L"", kShutdownVisible}}}.Faults(L"Chart.Location#1=0x800A03EC:Location failed!"),
        Scenario{"injected: PlotArea.Top fails",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          {Op::Format, L"", UpToCall(FormatChart(), "PlotArea", "Top", 1, kException), L"失敗しました。."},
          Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
          {Op::Exit, L"", kShutdownVisible}}}.Faults(L"PlotArea.Top#1=0x800A03EC:失敗しました。"),
        // Nothing is sent after the failure: the tool never switched the
        // alerts off.
        Scenario{"injected: the shutdown's Close fails: reported, the window still closes, alerts on",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          // The window closes all the same; destroying it releases every handle.
          Step{Op::Exit, L"", UpToCall(kShutdownVisible, "Workbook", "Close", 1, kException) +
               Sequence{Unadvise("Workbook"), Unadvise("Application")}}.Error(L"Close failed.").Check(ExpectAlertsOn)}}.Faults(L"Workbook.Close#1=0x800A03EC:Close failed.").Leaves(Left::VisibleApplication),
        // Its only book closed, the application shows its empty frame; the
        // next Open's book takes the frame's place: the application stays
        // shown, as itself, throughout, and the tool attached.
        Scenario{"the user closes the tool's workbook: each chart command refuses and sends nothing",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::UserCloses, L"sample.xls", {}},
          // The handles let go of the closed workbook and its sheet.
          {Op::Create, L"", {Unadvise("Worksheet", kNoConnection), Unadvise("Workbook", kNoConnection)},
           kToolBookClosed},
          {Op::Format, L"", {}, kNoToolWorkbook},
          {Op::Open, kSample, OpenStart(false) + OpenFile(U8(kSample)) + OpenBindAndShow()},
          {Op::Create, L"", CreateChart()},
          {Op::Exit, L"", kShutdownVisible}}},
        {"the user closes the tool's workbook, then exit: one clean shutdown with Quit",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::UserCloses, L"sample.xls", {}},
          // The handles let go of the closed workbook and its sheet; no Close.
          {Op::Exit, L"",
           Sequence{Call("Application", "Application", "0x94", kGet, kNoLcid),
                    Call("Application", "Visible", "0x22E", kGet, kLcid), Unadvise("Worksheet", kNoConnection),
                    Unadvise("Workbook", kNoConnection), kAlertsBackOn,
                    Call("Application", "Quit", "0x12E", kMethod, kNoLcid), Unadvise("Application")}}}},
        // (The same empty frame as above.)
        Scenario{"the user closes the tool's workbook, then a pick opens it again",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::UserCloses, L"sample.xls", {}},
          {Op::Open, kSample,
           OpenStart(false) + Sequence{Unadvise("Worksheet", kNoConnection), Unadvise("Workbook", kNoConnection)} +
               OpenFile(U8(kSample)) + OpenBindAndShow()},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) { ExpectChartCount(s, "1"); }),
          {Op::Exit, L"", kShutdownVisible}}},
        {"a workbook without Sheet1: each chart command then refuses and sends nothing",
         {{Op::Open, kNoSheet1, withoutSheet1, kNoSheet1InPicked},
          {Op::Create, L"", {}, kNoToolWorkbook},
          {Op::Format, L"", {}, kNoToolWorkbook},
          {Op::Exit, L"", Shutdown(false, false, false, false)}}},
        Scenario{"injected: the open's ScreenUpdating put-back fails: put back by the guard, reported",
         {Step{Op::Open, kSample, UpToCall(FirstOpen(U8(kSample)), "Application", "ScreenUpdating", 2, kException) +
               Sequence{kScreenUpdatingBackOn}}.Error(L"画面更新を戻せません.").Check([](const std::vector<StateLine>& s) {
               auto app = FindState(s, "app", "screenupdating", "1");
               EXPECT_TRUE(app) << "screen updating left off";
           }),
          {Op::Exit, L"", Shutdown(false, false, true, true)}}}.Faults(L"Application.ScreenUpdating#2=0x800A03EC:画面更新を戻せません"),
        Scenario{"injected: the shutdown's DisplayAlerts put fails: reported, not sent again",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          // The shutdown stops there, as at any failing step: the
          // application stays for the user, its alerts on.
          Step{Op::Exit, L"", UpToCall(kShutdownVisible, "Application", "DisplayAlerts", 1, kException) +
               Sequence{Unadvise("Application")}}.Error(L"警告を戻せません.").Check(ExpectAlertsOn)}}.Faults(L"Application.DisplayAlerts#1=0x800A03EC:警告を戻せません").Leaves(Left::VisibleApplication),
    };

    // Beside the user's own application, which holds a modified book of theirs.
    std::vector<Scenario> besideTheUser = {
        {"beside the user's book: the road touches nothing of theirs, Quit asks about it",
         {{Op::Open, kSample, openInUsersApp},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
          {Op::Exit, L"", kShutdownVisible}}},
        {"beside the user's book: exit with nothing opened closes nothing",
         {{Op::Exit, L"", Shutdown(true, true, false, false)}}},
        {"beside the user's book: the user activates it, the charts still go into the tool's book",
         {{Op::Open, kSample, openInUsersApp},
          {Op::UserActivates, kUsersBookName, {}},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) { ExpectNoChartIn(s, "user.xls"); }),
          {Op::UserActivates, kUsersBookName, {}},
          Step{Op::Format, L"", FormatChart()}.Check([](const std::vector<StateLine>& s) {
               ExpectFormatted(s);
               ExpectNoChartIn(s, "user.xls");
           }),
          {Op::Exit, L"", kShutdownVisible}}},
        // Their modified book picked: it is open already, so it is bound as it
        // is, with no Open (which would ask whether to reopen it, discarding
        // their changes, or, with alerts off, reopen it unasked).
        Scenario{"beside the user's book: the user's book picked in the tool is charted, never closed",
         {{Op::Open, UsersBook(), OpenStart(true) + BindOpenBook(Utf8(UsersBook()))},
          {Op::Create, L"", CreateChart()},
          {Op::Open, kSample, OpenStart(false) + LetGoUsersBook() + OpenFile(U8(kSample)) + OpenBindAndShow()},
          {Op::Exit, L"", kShutdownVisible}}}
            .ToolTouchesUsersBook(),
        // A book of theirs without Sheet1 picked: theirs, so never closed;
        // it stays bound, and the chart commands say it has no Sheet1.
        Scenario{"beside the user's books: their book without Sheet1 picked is kept, the chart commands refuse",
         {Step{Op::Open, kNoSheet1,
               OpenStart(true) + UpToCall(BindOpenBook(U8(kNoSheet1)), "Sheets", "_Default", 1, "0x8002000B") +
                   Sequence{kScreenUpdatingBackOn},
               kNoSheet1InPicked}
              .Check([](const std::vector<StateLine>& s) {
                  auto book = FindState(s, "workbook", "name", "no_sheet1.xls");
                  ASSERT_TRUE(book) << "the user's book closed";
                  EXPECT_EQ(book->Get("saved"), "0") << "the user's changes";
              }),
          {Op::Create, L"", {}, kNoToolSheet},
          {Op::Format, L"", {}, kNoToolSheet},
          {Op::Exit, L"",
           Sequence{Call("Application", "Application", "0x94", kGet, kNoLcid),
                    Call("Application", "Visible", "0x22E", kGet, kLcid), Unadvise("Workbook"), kAlertsBackOn,
                    Call("Application", "Quit", "0x12E", kMethod, kNoLcid), Unadvise("Application")}}}}
            .AlsoUsersBook(Resolve(kNoSheet1)),
        Scenario{"beside the user's book: the user's book picked, then exit lets it go",
         {{Op::Open, UsersBook(), OpenStart(true) + BindOpenBook(Utf8(UsersBook()))},
          {Op::Exit, L"", ShutdownKeepingUsersBook()}}}
            .ToolTouchesUsersBook(),
        // However the tool ends, the application's alerts are on afterwards:
        // closed by the user, it asks about their book instead of discarding it.
        {"beside the user's book: the tool idle, the user closes the application: asked, nothing lost",
         {{Op::Open, kSample, openInUsersApp},
          {Op::Create, L"", CreateChart()},
          Step{Op::UserClosesApplication, L"", {}}.Check(ExpectUsersBookKept),
          {Op::Exit, L"", kShutdownVisible}}},
        // A macro of the opened file can activate another workbook: the tool
        // binds the one it opened all the same, never the user's.
        Scenario{"beside the user's book: the Open activates theirs, as a macro may: the tool binds the book it opened",
         {{Op::Open, kSample, OpenStart(true) + OpenFile(U8(kSample)) + OpenBindAndShow()},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) { ExpectNoChartIn(s, "user.xls"); }),
          {Op::Open, SecondBook(),
           OpenStart(false) + CloseEarlierBook(true, true) + OpenFile(Utf8(SecondBook())) + OpenBindAndShow()},
          {Op::Exit, L"", kShutdownVisible}}}
            .ActivateAfterOpen(kUsersBookName),
        {"beside the user's book: the session ends: the tool ends, then the application asks about their book itself",
         {{Op::Open, kSample, openInUsersApp},
          {Op::EndSession, L"", kShutdownVisible},
          Step{Op::ApplicationSessionEnds, L"", {}}.Check(ExpectUsersBookKept).Answer(IDCANCEL)}},
        {"beside the user's book: the tool killed, then the user closes the application: asked, nothing lost",
         {{Op::Open, kSample, openInUsersApp},
          {Op::Create, L"", CreateChart()},
          {Op::KillTool, L"", {}},
          Step{Op::UserClosesApplication, L"", {}}.Check(ExpectUsersBookKept)}},
        {"beside the user's book: the session ends: the tool agrees and shuts down as a close does",
         {{Op::Open, kSample, openInUsersApp},
          {Op::Create, L"", CreateChart()},
          // The tool's Quit meets the application's question about their
          // book; they keep it.
          Step{Op::EndSession, L"", kShutdownVisible}.Answer(IDCANCEL),
          Step{Op::UserClosesApplication, L"", {}}.Check(ExpectUsersBookKept)}},
        Scenario{"beside the user's book: the first pick with no workbook class registered",
                 {{Op::Open, kSample, openInUsersApp}, {Op::Exit, L"", kShutdownVisible}}}
            .NoDocumentClasses(),
        // A click on their book's window activates it, and the tool's book's
        // window minimised: the chart still goes into the tool's book.
        {"beside the user's book: the user activates its window and minimises the tool's, the chart goes into the tool's book",
         {{Op::Open, kSample, openInUsersApp},
          {Op::UserActivatesWindow, kUsersBookName, {}},
          {Op::UserMinimisesWindow, L"sample.xls", {}},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) { ExpectNoChartIn(s, "user.xls"); }),
          {Op::Exit, L"", kShutdownVisible}}},
        // The window of a book of theirs closed by the user (the one active
        // when the tool opened its own), its question answered はい: the
        // application, the tool's book and its handles stay.
        Scenario{"beside the user's books: the user closes the window of one of theirs: the tool keeps its book, the charts go into it",
         {{Op::Open, kSample, openInUsersApp},
          Step{Op::UserClosesWindow, L"other.xls", {}}.Answer(IDYES),
          Step{Op::Create, L"", CreateChart()}.Check(ChartsOnToolsSheet("Sheet1", "1")),
          Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
          {Op::Exit, L"", kShutdownVisible}}}
            .AlsoUsersBook(UsersOtherBook()),
        // The tool's book's window closed by the user closes that book alone:
        // the application stays, with theirs.
        {"beside the user's book: the user closes the tool's book's window: each chart command refuses, a pick opens it again",
         {{Op::Open, kSample, openInUsersApp},
          {Op::UserClosesWindow, L"sample.xls", {}},
          {Op::Create, L"", {Unadvise("Worksheet", kNoConnection), Unadvise("Workbook", kNoConnection)},
           kToolBookClosed},
          {Op::Format, L"", {}, kNoToolWorkbook},
          {Op::Open, kSample, OpenStart(false) + OpenFile(U8(kSample)) + OpenBindAndShow()},
          {Op::Exit, L"", kShutdownVisible}}},
    };
    for (Scenario& scenario : besideTheUser) {
        scenario.usersBook = true;
        scenario.left = Left::UsersApplication;
        all.push_back(scenario);
    }

    // One command at a time: clicks and closes that arrive while a command
    // or the shutdown waits on a slow application.
    std::vector<Scenario> oneAtATime = {
        {"clicks and a close sent during a slow chart command: none runs inside it, the close after it",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Create, L"", CreateChart() + kShutdownVisible}.Pokes(kClicksDuringCommand)}},
        {"a close sent during a slow format: carried out after it",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", FormatChart() + kShutdownVisible}.Pokes({Poke::SendClick2})}},
        {"exit clicked twice with a chart command queued: one shutdown, no chart",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Exit, L"", kShutdownVisible}.Pokes({Poke::PostClick2, Poke::PostClick3})}},
        {"chart buttons clicked during a slow chart command are no close: the tool stays open",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Create, L"", CreateChart()}.Pokes({Poke::SendClick3, Poke::SendClick4}),
          Step{Op::Format, L"", FormatChart()}.Pokes({Poke::SendClick3}),
          {Op::Exit, L"", kShutdownVisible}}},
        {"an impatient user clicks the chart button four more times during a slow chart command: one chart",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) { ExpectChartCount(s, "1"); }).Pokes(Burst(Poke::PersonClick3, 4)),
          {Op::Exit, L"", kShutdownVisible}}},
        // The command's calls up to the session's end, then the shutdown.
        {"the session ends during a slow chart command: it ends as given up, the shutdown runs, no box",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::Create, L"", kShutdownVisible}.Pokes({Poke::EndSession})}},
        // The system is answered at once: the shutdown's first call, held by
        // the application, is journaled only after that answer.
        {"the session ends, the tool idle: the system answered before the shutdown's first call",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::EndSession, L"", kShutdownVisible}.Held(L"Application.Application#1")}},
    };
    for (Scenario& scenario : oneAtATime) {
        scenario.delayMs = 150;
        all.push_back(scenario);
    }

    // A short busy spell as each command starts: its rejected calls are
    // sent again, nothing runs twice, nobody is asked.
    Scenario busy{"busy for 2 s as each command starts: each completes, the protocol once, no box",
                  {{Op::Open, kSample, FirstOpen(U8(kSample))},
                   {Op::Open, SecondBook(), NextOpen(Utf8(SecondBook()))},
                   {Op::Create, L"", CreateChart()},
                   Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
                   {Op::Exit, L"", kShutdownVisible}}};
    for (Step& step : busy.steps) step.busyMs = 2000;
    all.push_back(busy);
    // The same spells answered with the application's modal state, bare and
    // inside DISP_E_EXCEPTION: busy all the same.
    for (DWORD code : {1u, 2u}) {
        Scenario modal = busy;
        modal.name = code == 1 ? "0x800AC472 for 2 s as each command starts: each completes, the protocol once, no box"
                               : "0x800AC472 in DISP_E_EXCEPTION for 2 s as each command starts: each completes, no box";
        modal.busyCode = code;
        all.push_back(modal);
    }
    // A longer spell, within the patience: the calls still go through
    // within the longest wait of its end.
    Scenario longSpell{"busy for 4 s as a chart command starts: the first call after the spell soon answered",
                       {{Op::Open, kSample, FirstOpen(U8(kSample))},
                        {Op::Create, L"", CreateChart()},
                        {Op::Exit, L"", kShutdownVisible}}};
    longSpell.steps[1].busyMs = 4000;
    all.push_back(longSpell);

    // The user's files as they are: one file by each of its names, synced
    // and network folders, brackets, the macros a picked file carries.
    // Beside the user's own application with their modified book, which
    // the tool binds as it is when it is picked by any of its names.
    const std::string users = Utf8(UsersBook());
    std::vector<Scenario> theUsersFiles = {
        Scenario{"files: the user's book picked with a trailing dot: bound as it is, no Open",
                 {{Op::Open, UsersBook() + L".", OpenStart(true) + BindOpenBook(users)},
                  {Op::Exit, L"", ShutdownKeepingUsersBook()}}}
            .ToolTouchesUsersBook(),
        Scenario{"files: the user's book picked with a trailing space: bound as it is, no Open",
                 {{Op::Open, UsersBook() + L" ", OpenStart(true) + BindOpenBook(users)},
                  {Op::Exit, L"", ShutdownKeepingUsersBook()}}}
            .ToolTouchesUsersBook(),
        Scenario{"files: the user's book picked by its 8.3 short path: bound as it is, not refused",
                 {{Op::Open, ShortPathOf(UsersBook()), OpenStart(true) + BindOpenBook(users)},
                  {Op::Exit, L"", ShutdownKeepingUsersBook()}}}
            .ToolTouchesUsersBook(),
        Scenario{"files: the user's book picked in capitals: bound as it is, not refused",
                 {{Op::Open, InCapitals(UsersBook()), OpenStart(true) + BindOpenBook(users)},
                  {Op::Exit, L"", ShutdownKeepingUsersBook()}}}
            .ToolTouchesUsersBook(),
        // Its Name has parentheses for the brackets: looked up so, it is
        // found, and not opened again over the user's changes.
        Scenario{"files: the user's bracketed book picked: found by the application's name for it, no Open",
                 {{Op::Open, BracketedBook(), OpenStart(true) + BindOpenBook(Utf8(BracketedBook()))},
                  {Op::Exit, L"", ShutdownKeepingUsersBook()}}}
            .AlsoUsersBook(BracketedBook()),
        // A book of the synced folder reports an address as its FullName:
        // the tool binds the workbook its Open answered.
        Scenario{"files: a book of a synced folder: the whole road, open, create, format, exit",
                 {{Op::Open, SyncedBook(), FirstOpen(Utf8(SyncedBook()))},
                  {Op::Create, L"", CreateChart()},
                  Step{Op::Format, L"", FormatChart()}.Check(ExpectFormatted),
                  {Op::Exit, L"", kShutdownVisible}}}
            .Synced(SyncedFolder()),
        // Open already under an address, it may be this file: refused,
        // nothing sent to open it.
        Scenario{"files: the user's book of a synced folder picked: refused, nothing opened",
                 {{Op::Open, SyncedUsersBook(), OpenStart(true) + RefuseNamedLike(Utf8(SyncedUsersBook())),
                   L"同じ名前のブックが既に開いています。そのブックを閉じてから開いてください."},
                  {Op::Exit, L"", Shutdown(true, false, false, false)}}}
            .Synced(SyncedFolder())
            .UsersBookOpenedAs(SyncedUsersBook()),
        // Its code would change the user's book and activate it: under ByUI
        // the user's Trust Center choice (macros disabled) holds.
        Scenario{"files: a book with macros picked: they do not run, the user's book untouched",
                 {{Op::Open, MacroBook(), OpenStart(true) + OpenFile(Utf8(MacroBook())) + OpenBindAndShow()},
                  Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) {
                      ExpectNoChartIn(s, "user.xls");
                  }),
                  {Op::Exit, L"", kShutdownVisible}}}
            .OpenMacros(kMacroBookName),
        // An application without AutomationSecurity opens as before, and
        // the code runs as it lets it: the tool still charts into the book
        // it opened, never into the user's that the code activated.
        Scenario{"files: a book with macros in an application from before 2002: opened as ever, the tool's book bound",
                 {{Op::Open, MacroBook(), OpenStart(true) + OpenFile(Utf8(MacroBook()), false) + OpenBindAndShow()},
                  Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) {
                      ExpectNoChartIn(s, "user.xls");
                  }),
                  {Op::Exit, L"", kShutdownVisible}}}
            .OpenMacros(kMacroBookName)
            .NoAutomationSecurity()
            .MacroChangesUsersBook(),
    };
    for (Scenario& scenario : theUsersFiles) {
        scenario.usersBook = true;
        scenario.left = Left::UsersApplication;
        all.push_back(scenario);
    }

    // The chart commands work on the chart of the tool's own calls, never
    // on what is active: the user acts in the application while one of
    // their calls is held.
    std::vector<Scenario> theToolsOwnChart = {
        Scenario{"the user clicks their book showing a chart sheet during a held create call: the chart goes onto "
                 "the tool's sheet, theirs untouched",
                 {{Op::Open, kSample, openInUsersApp},
                  // (Range fires no events, within which the application
                  // could take the user's call before the held one ends.)
                  Step{Op::Create, L"", CreateChart()}
                      .Held(L"Worksheet.Range#1")
                      .Meanwhile(UserCall::Activate, kUsersBookName)
                      .Check(ChartsOnToolsSheet("Sheet1", "1")),
                  {Op::Exit, L"", kShutdownVisible}}}
            .BesideUsersBook()
            .UsersChartSheet()
            .Leaves(Left::UsersApplication),
        Scenario{"the user clicks their book showing a chart sheet during a held ChartObject.Activate: the "
                 "tool's chart restyled, theirs untouched",
                 {{Op::Open, kSample, openInUsersApp},
                  {Op::Create, L"", CreateChart()},
                  Step{Op::Format, L"", FormatChart()}
                      .Held(L"ChartObject.Activate#1")
                      .Meanwhile(UserCall::Activate, kUsersBookName)
                      .Check(ExpectFormatted),
                  {Op::Exit, L"", kShutdownVisible}}}
            .BesideUsersBook()
            .UsersChartSheet()
            .Leaves(Left::UsersApplication),
        {"the tool's sheet renamed by the user: the chart goes onto it by its new name, no chart sheet left",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::UserRenamesSheet1, L"sample.xls", {}},
          Step{Op::Create, L"", CreateChart(Utf8(kRenamedSheet))}.Check(ChartsOnToolsSheet(Utf8(kRenamedSheet), "1")),
          {Op::Exit, L"", kShutdownVisible}}},
        // A cut-off object costs only what it stood for: a chart moved
        // keeps the book; a book closed lets the book go, not the
        // application.
        {"the user moves the tool's chart to a chart sheet during a held format call: the tool's text, the "
         "book kept",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", UpToCall(FormatChart(), "PlotArea", "Top", 1, "0x00000000"), kChartCutOff}
              .Held(L"PlotArea.Top#1")
              .Meanwhile(UserCall::MoveChartOff, L"sample.xls")
              .UpToHeld(),
          {Op::Create, L"", CreateChart()},
          {Op::Exit, L"", kShutdownVisible}}},
        Scenario{"the user closes the tool's book during a held format call: the tool's text, the book let go, the "
         "application kept",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          Step{Op::Format, L"", UpToCall(FormatChart(), "PlotArea", "Top", 1, "0x00000000"), kToolBookClosed}
              .Held(L"PlotArea.Top#1")
              .Meanwhile(UserCall::Close, L"sample.xls")
              .UpToHeld(),
          {Op::Create, L"", {}, kNoToolWorkbook},
          {Op::Open, kSample, OpenStart(false) + OpenFile(U8(kSample)) + OpenBindAndShow()},
          {Op::Exit, L"", kShutdownVisible}}},
    };
    for (Scenario& scenario : theToolsOwnChart) all.push_back(scenario);
    // The application watched by its process and windows: what the user and
    // other programs do to its windows, and when the tool looks.
    std::vector<Scenario> watched = {
        // Hidden for a moment by another program, the application still
        // runs as itself: not the user's close, nothing let go or sent.
        {"another program hides the application for 2 s: the tool keeps its book, the chart goes into it",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::OtherProgramHides, L"", {}},
          Step{Op::Create, L"", CreateChart()}.Check([](const std::vector<StateLine>& s) { ExpectChartCount(s, "1"); }),
          {Op::Exit, L"", kShutdownVisible}}},
        // The click is checked against the application before anything is
        // sent: closed, it is let go first, and the chart command finds no
        // workbook of the tool's.
        {"a click right after the user's close starts nothing in the closed application",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::UserClosesApplication, L"", kLetGo}.Pokes({Poke::PostClick3}).Error(kNoToolWorkbook),
          {Op::Exit, L"", {}}}},
        // The dialog's return is checked too: the closed application is let
        // go, and the pick starts one afresh rather than showing it again.
        {"the user closes the application while the open dialog stands: the pick opens in a fresh one",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::OpenWhileUserCloses, kSample, kLetGo + FirstOpen(U8(kSample))}.Check([](const std::vector<StateLine>& s) {
               size_t applications = 0;
               for (const StateLine& line : s) applications += line.what == "app";
               EXPECT_EQ(applications, 1u) << "the closed application is still there";
               EXPECT_TRUE(FindState(s, "app", "visible", "1")) << "no application shown";
           }),
          {Op::Exit, L"", kShutdownVisible}}},
        // Still the running object after the user's close while the tool
        // holds it: told from a hide only by how long it lasts. Until then
        // a click works nowhere unseen; past it, the tool lets go and it ends.
        Scenario{"registered after the user's close: a click meanwhile says it is hidden and sends nothing",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          Step{Op::UserClosesApplication, L"", {}}.Pokes({Poke::PostClick3}).Error(kApplicationHidden),
          {Op::Exit, L"", Shutdown(false, false, true, true)}}}.RunningAfterClose(),
    };
    all.insert(all.end(), watched.begin(), watched.end());
    // The user's close while the tool is idle, and another program's brief
    // hide, again in that form: the close let go within the watch's bound,
    // the hide still no close.
    const struct {
        const char* of;
        const char* name;
    } registeredAfterClose[] = {
        {"the tool idle, the user closes its application",
         "registered after the user's close: let go within the bound, it ends; no workbook, then a fresh one"},
        {"another program hides the application for 2 s",
         "another program hides the application for 2 s, registered after a close: the chart goes into it"},
    };
    for (const auto& again : registeredAfterClose) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const Scenario& s) {
            return std::string(s.name).rfind(again.of, 0) == 0;
        });
        if (found == all.end()) throw std::logic_error(std::string("no scenario ") + again.of);
        Scenario scenario = *found;
        scenario.name = again.name;
        scenario.runningAfterClose = true;
        all.push_back(scenario);
    }
    return all;
}

// The "." rule: the text shown ends in a character at or below U+002E.
bool EndsAsReported(const std::wstring& text) { return !text.empty() && text.back() <= L'.'; }

void ExpectBox(const std::vector<ErrorBox>& boxes, const std::wstring& expected, const std::wstring& caption) {
    if (expected.empty()) {
        EXPECT_TRUE(boxes.empty()) << "unexpected error box: " << Utf8(boxes.front().text);
        return;
    }
    ASSERT_EQ(boxes.size(), 1u) << "expected exactly one error box";
    const ErrorBox& box = boxes.front();
    EXPECT_EQ(box.caption, caption);
    EXPECT_TRUE(EndsAsReported(box.text)) << Utf8(box.text);
    if (expected == L"*") return;
    if (expected[0] == L'~') {
        EXPECT_NE(box.text.find(expected.substr(1)), std::wstring::npos) << Utf8(box.text);
    } else {
        EXPECT_EQ(box.text, expected);
    }
}

// Figures for the run's summary.
size_t gEntriesChecked = 0, gScenariosRun = 0, gUsersBooksTouched = 0, gStrayProcesses = 0;
std::string gLiveCounts, gProcessesLeft, gSessionEndSeconds, gUserCloseSeconds;

void ExpectSequence(const Sequence& got, const Sequence& want) {
    gEntriesChecked += want.size();
    size_t n = std::max(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string g = i < got.size() ? got[i].Text() : "<nothing>";
        const std::string w = i < want.size() ? want[i].Text() : "<nothing>";
        EXPECT_EQ(g, w) << "entry " << i;
        if (g != w) break;  // the first difference says it; the rest follow from it
    }
}

class EndToEnd : public ::testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() {
        CoUninitialize();
        std::printf("e2e: scenarios run %zu, journal entries checked %zu\n", gScenariosRun, gEntriesChecked);
        std::printf("e2e: live objects after each step (o open, c create, f format):%s\n", gLiveCounts.c_str());
        std::printf("e2e: stand-in processes left after exit:%s\n", gProcessesLeft.c_str());
        std::printf("e2e: user's books touched %zu, stray processes %zu\n", gUsersBooksTouched, gStrayProcesses);
        if (!gUserCloseSeconds.empty())
            std::printf("e2e: seconds from the user's close of the application to its end:%s\n",
                        gUserCloseSeconds.c_str());
        if (!gSessionEndSeconds.empty())
            std::printf("e2e: seconds from the session's end to the tool's end, the busy box up:%s\n",
                        gSessionEndSeconds.c_str());
    }
    void TearDown() override {
        KillStandins();
        ClearSettings();
        // Later scenarios need the application registered again; a slow
        // machine may need a second try.
        if (reregister_) {
            EXPECT_TRUE(RunStandin(L"/regserver") || RunStandin(L"/regserver"));
        }
    }
    bool reregister_ = false;
};

// Another program's instance, started hidden (as the running object: the
// stand-in's RunningWhenHidden), holding a modified book of its own with
// its alerts left off; held in `program` as that program holds it.
const std::wstring kProgramsBookName = L"program.xls";
void StartProgramsHiddenBook(Microsoft::WRL::ComPtr<IDispatch>& program) {
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                              IID_PPV_ARGS(program.GetAddressOf())));
    const std::wstring path = NewTempDir(L"program") + L"\\" + kProgramsBookName;
    ASSERT_TRUE(CopyFileW(SourcePath(kSample).c_str(), path.c_str(), FALSE));
    const client::Result books = client::ByName(program.Get(), L"Workbooks", DISPATCH_PROPERTYGET);
    ASSERT_TRUE(books.Object());
    const client::Result book =
        client::ByName(books.Object().Get(), L"Open", DISPATCH_METHOD, {client::Str(path)}, {L"FileName"});
    ASSERT_TRUE(book.Object());
    EXPECT_HRESULT_SUCCEEDED(
        client::ByName(book.Object().Get(), L"Saved", DISPATCH_PROPERTYPUT, {client::Bool(false)}).hr);
    EXPECT_HRESULT_SUCCEEDED(
        client::Put(program.Get(), xlids::dispid::DisplayAlerts, client::Bool(false), client::kLcid).hr);
}

// A visible application started by someone else, as a person would have it.
void StartVisibleApplication() {
    Microsoft::WRL::ComPtr<IDispatch> app;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                              IID_PPV_ARGS(app.GetAddressOf())));
    EXPECT_HRESULT_SUCCEEDED(client::Put(app.Get(), xlids::dispid::Visible, client::Bool(true), client::kLcid).hr);
}

// Notes when the application first answers a call of a step (a call,
// names, advise or unadvise line after `from`), watching the journal while
// the step runs: the retry of refused calls is so seen from the spell's
// end, not blurred by the rest of the command.
class FirstAnswer {
public:
    FirstAnswer(const Journal& journal, size_t from, DWORD ms)
        : watcher_([this, &journal, from, ms] {
              if (WaitFor(ms, [&] { return Answered(journal, from); })) at_ = GetTickCount64();
          }) {}
    ~FirstAnswer() { At(); }
    FirstAnswer(const FirstAnswer&) = delete;
    FirstAnswer& operator=(const FirstAnswer&) = delete;
    // The tick of the first answer, 0 for none; waits for the watch to end.
    ULONGLONG At() {
        if (watcher_.joinable()) watcher_.join();
        return at_;
    }

private:
    static bool Answered(const Journal& journal, size_t from) {
        const std::vector<std::string> lines = journal.Lines();
        for (size_t i = from; i < lines.size(); ++i)
            for (const char* kind : {"call\t", "names\t", "advise\t", "unadvise\t"})
                if (lines[i].rfind(kind, 0) == 0) return true;
        return false;
    }
    ULONGLONG at_ = 0;
    std::thread watcher_;
};

// Sends or posts each poke, as the step says.
// The system asks, then tells; it ends the process once the second message
// is answered, however far the tool got.
// The application's questions at the tool's Quit (about the user's book)
// are answered with `answer`, as the user at their screen does. `onAnswered`
// runs as soon as the tool has answered the second message.
void EndSession(Tool& tool, int answer = IDCANCEL, const std::function<void()>& onAnswered = nullptr) {
    DWORD_PTR agreed = 0;
    ASSERT_TRUE(SendMessageTimeoutW(tool.form(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000,
                                    &agreed))
        << "the tool did not answer whether the session may end";
    EXPECT_EQ(agreed, static_cast<DWORD_PTR>(TRUE)) << "the tool held up the end of the session";
    std::atomic<bool> told{false}, answered{false};
    std::thread tell([&] {
        DWORD_PTR result = 0;
        answered = SendMessageTimeoutW(tool.form(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000,
                                       &result) != 0;
        if (onAnswered) onAnswered();
        told = true;
    });
    while (!told) {
        if (AnswerShownQuestion(answer)) Sleep(100);
        Sleep(20);
    }
    tell.join();
    EXPECT_TRUE(answered) << "the tool did not answer the end of the session";
}

bool EndsSession(const std::vector<Poke>& pokes) {
    return std::find(pokes.begin(), pokes.end(), Poke::EndSession) != pokes.end();
}

void DoPokes(Tool& tool, const std::vector<Poke>& pokes) {
    for (Poke poke : pokes) {
        switch (poke) {
        case Poke::SendClick1: EXPECT_TRUE(tool.SendClick(1)) << "the window did not answer a click"; break;
        case Poke::SendClick2: EXPECT_TRUE(tool.SendClick(2)) << "the window did not answer a click"; break;
        case Poke::SendClick3: EXPECT_TRUE(tool.SendClick(3)) << "the window did not answer a click"; break;
        case Poke::SendClick4: EXPECT_TRUE(tool.SendClick(4)) << "the window did not answer a click"; break;
        case Poke::SendClose: EXPECT_TRUE(tool.SendClose()) << "the window did not answer a close"; break;
        case Poke::PostClick2: tool.Post(2); break;
        case Poke::PostClick3: tool.Post(3); break;
        case Poke::EndSession: EndSession(tool); break;
        case Poke::PersonClick1:
        case Poke::PersonClick2:
        case Poke::PersonClick3:
        case Poke::PersonClick4: {
            const int n = 1 + static_cast<int>(poke) - static_cast<int>(Poke::PersonClick1);
            EXPECT_TRUE(ClickAsPerson(tool.button(n))) << "the button could not be clicked as a person clicks";
            break;
        }
        }
    }
}

bool AsksToClose(const std::vector<Poke>& pokes) {
    return std::find_if(pokes.begin(), pokes.end(), [](Poke p) {
               return p == Poke::SendClose || p == Poke::SendClick2 || p == Poke::PersonClick2 ||
                      p == Poke::EndSession;
           }) != pokes.end();
}

// Runs a chart command; pokes arrive once its first call has reached the
// (slow) application, while the tool waits on it.
bool RunCommand(Tool& tool, int button, const std::vector<Poke>& pokes, const Journal& journal, size_t from) {
    if (pokes.empty()) return tool.Click(button);
    if (!tool.Post(button)) return false;
    EXPECT_TRUE(journal.WaitForLine("call\t", from)) << "the command sent nothing";
    DoPokes(tool, pokes);
    // At the session's end the tool goes once the command has ended.
    return tool.WaitIdle() || EndsSession(pokes);
}

// The index in a sequence of its call "Kind.Member#n" (n from 1).
size_t IndexOfCall(const Sequence& sequence, const std::wstring& call) {
    const std::string text = Utf8(call);
    const size_t dot = text.find('.'), hash = text.find('#');
    int nth = std::stoi(text.substr(hash + 1));
    for (size_t i = 0; i < sequence.size(); ++i) {
        const Row& r = sequence[i];
        if (r.kind == "call" && r.object == text.substr(0, dot) && r.member == text.substr(dot + 1, hash - dot - 1) &&
            --nth == 0)
            return i;
    }
    ADD_FAILURE() << "no " << text << " in the step's expected entries";
    return sequence.size();
}

// The one entry the user's call leaves in the journal.
Row UserCallRow(UserCall call) {
    switch (call) {
    case UserCall::Activate: return Call("Workbook", "Activate", "0x130", kMethod, kNoLcid);
    case UserCall::Close: return Call("Workbook", "Close", "0x115", kMethod, kNoLcid, "0", kFalse);
    case UserCall::MoveChartOff: return Call("Chart", "Location", "0x575", kMethod, kNoLcid, "0", I4(1));
    }
    return {};
}

// A step's journal without the user's call. It runs once the held call
// has run, or within it while the application fires that call's events.
Sequence WithoutUsersCall(Sequence got, const Step& step) {
    const std::string users = UserCallRow(step.meanwhile->first).Text();
    for (size_t i = IndexOfCall(step.expected, step.held); i < got.size(); ++i) {
        if (got[i].Text() != users) continue;
        got.erase(got.begin() + static_cast<long>(i));
        return got;
    }
    ADD_FAILURE() << "the user's call is not in the journal after the held one: " << users;
    return got;
}

// A chart command whose held call the user's call meets: the click given
// and, once the command has reached the held call, the user's call made,
// which waits behind the held one.
bool RunWhileHeld(Tool& tool, int button, const Step& step, TimedUserCall& user, const Journal& journal,
                  size_t from) {
    // Reached: the entry before the held call is there, or as many entries.
    const size_t before = IndexOfCall(step.expected, step.held);
    const std::string previous = before ? step.expected[before - 1].Text() : "";
    if (!tool.Post(button)) return false;
    EXPECT_TRUE(WaitFor(10000, [&] {
        const Sequence got = journal.ProtocolFrom(from);
        return got.size() >= before ||
               std::any_of(got.begin(), got.end(), [&](const Row& r) { return r.Text() == previous; });
    })) << "the command did not reach the held call";
    Sleep(300);  // the held call sent, and held
    EXPECT_TRUE(user.Make()) << "the user's call failed";
    return tool.WaitIdle();
}

// Waits for the tool to end, reading and dismissing the error boxes it
// shows meanwhile.
std::optional<DWORD> WaitExitCollecting(Tool& tool, std::vector<ErrorBox>& boxes) {
    std::optional<DWORD> code;
    for (int round = 0; round < 100 && !code; ++round) {
        code = tool.WaitExit(300);
        for (const ErrorBox& box : tool.ErrorBoxes()) {
            boxes.push_back(box);
            tool.Dismiss(box);
        }
    }
    return code;
}

TEST_P(EndToEnd, Scenario) {
    const Scenario scenario = Scenarios()[GetParam()];
    SCOPED_TRACE(scenario.name);
    KillStandins();
    const std::wstring dir = NewTempDir(L"run");
    Journal journal(dir + L"\\journal.txt");
    StandinSettings settings{journal.path(), scenario.faults};
    settings.delayMs = scenario.delayMs;
    settings.busyCode = scenario.busyCode;
    settings.activateAfterOpen = scenario.activateAfterOpen;
    settings.syncedFolder = scenario.syncedFolder;
    settings.openMacros = scenario.openMacros;
    settings.noAutomationSecurity = scenario.noAutomationSecurity;
    settings.oneMainWindow = scenario.oneMainWindow;
    settings.runningAfterClose = scenario.runningAfterClose;
    ApplySettings(settings);
    if (scenario.unregistered) {
        reregister_ = true;
        ASSERT_TRUE(RunStandin(L"/unregserver"));
    }
    if (scenario.noDocumentClasses) {
        reregister_ = true;
        ASSERT_TRUE(RegisterWithoutDocumentClasses(true));
    }
    if (scenario.attachToVisible) StartVisibleApplication();
    if (scenario.usersBook) {
        std::vector<UserBook> books{{scenario.usersBookAs.empty() ? UsersBook() : scenario.usersBookAs, true}};
        for (const std::wstring& other : scenario.usersOtherBooks) books.push_back({other, true});
        ASSERT_TRUE(StartUsersApplication(books));
    }
    if (scenario.usersChartSheet) {
        ASSERT_TRUE(UserAddsChart(kUsersBookName) && UserMovesChartOff(kUsersBookName));
    }
    const size_t afterUsersSetUp = journal.Size();
    const size_t processesBefore = StandinProcesses().size();

    std::wstring exe = ToolExe();
    if (!scenario.exeName.empty()) {
        exe = dir + L"\\" + scenario.exeName;
        ASSERT_TRUE(CopyFileW(ToolExe().c_str(), exe.c_str(), FALSE));
    }
    Tool tool(exe);
    ASSERT_TRUE(tool.started()) << "the tool's window did not appear";

    long baseline = -1, openBaseline = -1;
    bool ended = false;
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // The user's look-ups for their call come before the step's journal.
        std::optional<TimedUserCall> user;
        if (step.meanwhile) {
            user.emplace(step.meanwhile->first, step.meanwhile->second);
            ASSERT_TRUE(user->Ready());
        }
        const size_t from = journal.Size();
        std::vector<ErrorBox> boxes;
        std::optional<FirstAnswer> firstAnswer;
        ULONGLONG spellStart = 0;
        if (step.busyMs) {
            settings.busyMs = step.busyMs;
            spellStart = GetTickCount64();
            ChangeSettings(settings);
            // A command's first call goes out at once (the open's waits for
            // the dialog first).
            if (step.op == Op::Create || step.op == Op::Format || step.op == Op::Exit)
                firstAnswer.emplace(journal, from, step.busyMs + 10000);
        }
        if (!step.held.empty()) {
            StandinSettings holding = settings;
            holding.blockMember = step.held;
            holding.blockMs = 3000;
            ChangeSettings(holding);
        }
        size_t linesWhenAnswered = 0;
        switch (step.op) {
        case Op::Open:
            if (step.answer) {
                ASSERT_TRUE(tool.Post(ButtonOf(Command::Open)));
                ASSERT_TRUE(tool.PickFile(Resolve(step.file), false));
                EXPECT_TRUE(AnswerWhenShown(step.answer)) << "no question shown to answer";
                ASSERT_TRUE(tool.WaitIdle());
                break;
            }
            ASSERT_TRUE(tool.Open(Resolve(step.file)));
            break;
        case Op::OpenCancel:
            ASSERT_TRUE(tool.Click(ButtonOf(Command::Open)));
            ASSERT_TRUE(tool.CancelOpenDialog());
            break;
        case Op::Create:
        case Op::Format:
            if (step.meanwhile) {
                ASSERT_TRUE(RunWhileHeld(tool, ButtonOf(CommandOf(step.op)), step, *user, journal, from));
                // The tool's workbook closed by the user holds nothing now.
                if (step.meanwhile->first == UserCall::Close) baseline = -1;
                break;
            }
            ASSERT_TRUE(RunCommand(tool, ButtonOf(CommandOf(step.op)), step.pokes, journal, from));
            // A close that arrived during the command is carried out after it.
            if (AsksToClose(step.pokes)) {
                const std::optional<DWORD> code = WaitExitCollecting(tool, boxes);
                ASSERT_TRUE(code) << "the close was not carried out after the command";
                EXPECT_EQ(*code, 0u);
                ended = true;
            }
            break;
        case Op::KillStandin:
            KillStandins();
            baseline = -1;
            break;
        case Op::UserActivates:
            ASSERT_TRUE(UserActivates(step.file));
            break;
        case Op::UserCloses:
            ASSERT_TRUE(UserCloses(step.file));
            baseline = -1;
            break;
        case Op::UserClosesWindow:
            ASSERT_TRUE(UserClosesWindow(step.file, step.answer ? step.answer : IDCANCEL));
            baseline = -1;
            break;
        case Op::UserActivatesWindow:
            ASSERT_TRUE(UserActivatesWindow(step.file));
            break;
        case Op::UserMinimisesWindow:
            ASSERT_TRUE(UserShowsWindow(step.file, SW_MINIMIZE));
            break;
        case Op::UserRenamesSheet1:
            ASSERT_TRUE(UserRenamesSheet1(step.file, kRenamedSheet));
            break;
        case Op::OtherProgramHides: {
            const std::vector<HWND> shown = StandinWindows();
            for (HWND hwnd : shown) ShowWindow(hwnd, SW_HIDE);
            Sleep(2000);
            for (HWND hwnd : shown) ShowWindow(hwnd, SW_SHOWNA);
            break;
        }
        case Op::OpenWhileUserCloses:
            ASSERT_TRUE(tool.Post(ButtonOf(Command::Open)));
            ASSERT_TRUE(tool.WaitOpenDialog()) << "no open dialog";
            ASSERT_TRUE(UserClosesApplication(IDNO));
            ASSERT_TRUE(tool.PickFile(Resolve(step.file)));
            break;
        case Op::UserClosesApplication:
            if (!step.pokes.empty()) {
                // The tool clicked as soon as the close is done, before it
                // may have looked at the application again.
                ASSERT_TRUE(UserClosesApplication(IDNO));
                DoPokes(tool, step.pokes);
                ASSERT_TRUE(tool.WaitIdle());
                break;
            }
            if (step.answer) {
                // The tool's own application, its questions about the tool's
                // book answered so: the tool lets go and it ends.
                ASSERT_TRUE(UserClosesApplication(step.answer));
                const ULONGLONG closed = GetTickCount64();
                // At once, or (registered after the close) within the
                // watch's bound for a hide.
                EXPECT_TRUE(WaitNoStandin(app::ApplicationWatch::kHiddenTakenAsClosedMs + 5000))
                    << "the application did not end after the user closed it";
                char figure[32];
                std::snprintf(figure, sizeof figure, " %.2f", (GetTickCount64() - closed) / 1000.0);
                gUserCloseSeconds += figure;
                baseline = -1;
                break;
            }
            ASSERT_TRUE(UserClosesApplication());
            EXPECT_FALSE(BookLines(journal, from, "prompt", Utf8(kUsersBookName)).empty())
                << "closed by the user, the application did not ask about their book";
            EXPECT_FALSE(AnyDiscarded(journal, from)) << "closed by the user, the application discarded a book";
            break;
        case Op::ApplicationSessionEnds: {
            // The application holds the session up and asks about the
            // user's modified book itself; they keep it.
            const std::vector<StandinInstance> instances = StandinInstances();
            ASSERT_EQ(instances.size(), 1u);
            DWORD_PTR agreed = TRUE;
            EXPECT_TRUE(SendMessageTimeoutW(instances.front().window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL,
                                            5000, &agreed));
            EXPECT_EQ(agreed, static_cast<DWORD_PTR>(FALSE)) << "the application let the session end unasked";
            EXPECT_TRUE(AnswerWhenShown(step.answer)) << "the application did not ask about the user's book";
            // Its journal line may follow the question's window a moment later.
            EXPECT_TRUE(WaitFor(5000, [&] {
                const std::vector<std::string> lines = journal.Lines();
                return std::any_of(lines.begin() + static_cast<long>(std::min(from, lines.size())), lines.end(),
                                   [](const std::string& line) {
                                       return line.rfind("question\t", 0) == 0 &&
                                              line.find("\tsave\tuser.xls\t") != std::string::npos;
                                   });
            })) << "no save question about the user's book";
            EXPECT_FALSE(AnyDiscarded(journal, from)) << "the session's end discarded a book";
            break;
        }
        case Op::KillTool:
            ASSERT_TRUE(TerminateProcess(tool.process(), 9));
            ASSERT_EQ(WaitForSingleObject(tool.process(), 10000), WAIT_OBJECT_0);
            ended = true;
            break;
        case Op::EndSession: {
            ASSERT_NO_FATAL_FAILURE(EndSession(tool, step.answer ? step.answer : IDCANCEL,
                                               [&] { linesWhenAnswered = journal.Size(); }));
            const std::optional<DWORD> code = tool.WaitExit(10000);
            ASSERT_TRUE(code) << "the tool did not end with the session";
            EXPECT_EQ(*code, 0u);
            ended = true;
            break;
        }
        case Op::Exit: {
            tool.Close(step.way);
            DoPokes(tool, step.pokes);
            // Error boxes the shutdown shows are read and dismissed; the
            // window closes all the same.
            const std::optional<DWORD> code = WaitExitCollecting(tool, boxes);
            ASSERT_TRUE(code) << "the tool did not end";
            EXPECT_EQ(*code, 0u);
            ended = true;
            break;
        }
        }
        if (firstAnswer) {
            // The refused call is sent again at most the longest wait
            // (250 ms) apart, so the first one answered comes soon after
            // the spell's end (90 to 200 ms here, once 1.08 s on a loaded
            // machine). Loosely bounded; waits that kept growing (100, 200,
            // 400 ... ms) would come 2.3 s late after the 4 s spell.
            const ULONGLONG at = firstAnswer->At();
            ASSERT_NE(at, 0u) << "the application answered no call of the step";
            const long long late = static_cast<long long>(at - spellStart) - step.busyMs;
            EXPECT_GT(late, -100) << "the step did not meet the busy spell";
            EXPECT_LT(late, 1600) << "the first call answered came " << late << " ms after the spell's end";
            std::printf("e2e: step %zu: first call answered %lld ms after the spell's end of %lu ms\n", i, late,
                        static_cast<unsigned long>(step.busyMs));
        }
        if (step.op == Op::EndSession && !step.held.empty()) {
            // The shutdown's first call is journaled after the tool answered.
            const std::vector<std::string> lines = journal.Lines();
            size_t first = from;
            while (first < lines.size() && lines[first].rfind("call\t", 0) != 0) ++first;
            ASSERT_LT(first, lines.size()) << "the shutdown sent nothing";
            EXPECT_GE(first, linesWhenAnswered)
                << "the shutdown called the application before the system was answered: " << lines[first];
        }
        // A user's step with the tool's clicks in it is the tool's too.
        const bool usersOwn = UsersOwnStep(step.op) && step.pokes.empty();
        const bool toolStep = !usersOwn && !ended;
        if (toolStep) boxes = tool.ErrorBoxes();
        ExpectBox(boxes, step.error, scenario.errorCaption);
        if (toolStep) {
            for (const ErrorBox& box : boxes) tool.Dismiss(box);
            EXPECT_TRUE(tool.Usable()) << "the window is not usable after the step";
        }
        // What the user does in the application is not the tool's protocol.
        if (EndsSession(step.pokes)) {
            // Where the session's end met the command depends on timing:
            // some of its first calls, then the shutdown, nothing else.
            const Sequence got = journal.ProtocolFrom(from);
            const Sequence command = step.op == Op::Create ? CreateChart() : FormatChart();
            std::string entries;
            for (const Row& row : got) entries += "\n  " + row.Text();
            ASSERT_GE(got.size(), step.expected.size()) << "the shutdown did not run; the journal:" << entries;
            const size_t ran = got.size() - step.expected.size();
            ASSERT_LT(ran, command.size()) << "the command ran to its end";
            ExpectSequence(got, FailingAt(command, ran, "0x00000000") + step.expected);
        } else if (step.meanwhile) {
            Sequence got = WithoutUsersCall(journal.ProtocolFrom(from), step);
            if (step.upToHeld) got.resize(std::min(got.size(), step.expected.size()));
            ExpectSequence(got, step.expected);
        } else if (!usersOwn) {
            ExpectSequence(journal.ProtocolFrom(from), step.expected);
        }
        if (step.state) step.state(DumpState(journal));

        // Live objects: what the tool holds after an open is the baseline
        // every chart command returns to, failures included.
        // A later open that succeeds holds what the first one held.
        if (step.op == Op::Open && step.error.empty() && openBaseline >= 0 && !scenario.usersBook) {
            EXPECT_EQ(LiveObjects(), openBaseline) << "live objects after a later open";
        }
        if (step.op == Op::Open && step.error.empty() && openBaseline < 0) openBaseline = LiveObjects();
        if (step.op == Op::Open) baseline = LiveObjects();
        if (step.op == Op::Open || step.op == Op::Create || step.op == Op::Format) {
            const char* letter = step.op == Op::Open ? " o" : step.op == Op::Create ? " c" : " f";
            gLiveCounts += letter + std::to_string(LiveObjects());
        }
        if ((step.op == Op::Create || step.op == Op::Format) && baseline >= 0 && !ended) {
            EXPECT_EQ(LiveObjects(), baseline) << "live objects after the step";
        }
        if (step.op == Op::OpenCancel) {
            EXPECT_TRUE(StandinProcesses().empty()) << "the dialog started a server";
        }
    }

    ++gScenariosRun;
    gLiveCounts += " |";
    if (scenario.usersBook) {
        // Nothing of the user's changed, nothing of theirs discarded, and the
        // application, asked to quit, asks about their modified book instead.
        const std::string book = Utf8(kUsersBookName);
        const std::vector<std::string> changes = BookLines(journal, afterUsersSetUp, "change", book);
        if (scenario.toolTouchesUsersBook) {
            for (const std::string& change : changes) EXPECT_NE(change, "closed") << "the tool closed the user's book";
        } else if (scenario.macroChangesUsersBook) {
            EXPECT_EQ(changes, std::vector<std::string>{"changed-by-macro"});
        } else {
            EXPECT_TRUE(changes.empty()) << "the user's book changed: " << changes.front();
            gUsersBooksTouched += changes.empty() ? 0 : 1;
        }
        EXPECT_FALSE(AnyDiscarded(journal, afterUsersSetUp)) << "a workbook was discarded";
        EXPECT_FALSE(BookLines(journal, afterUsersSetUp, "prompt", book).empty()) << "no question about the user's book";
        const std::vector<StandinInstance> instances = StandinInstances();
        ASSERT_EQ(instances.size(), 1u) << "not just the user's application left";
        EXPECT_TRUE(instances.front().shown);
        EXPECT_EQ(StandinProcesses().size(), processesBefore) << "a process was started beside the user's";
        gStrayProcesses += StandinProcesses().size() - std::min(StandinProcesses().size(), processesBefore);
    } else if (scenario.left == Left::VisibleApplication) {
        const std::vector<StandinInstance> instances = StandinInstances();
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_TRUE(instances.front().shown) << "left behind hidden";
    } else {
        EXPECT_TRUE(WaitNoStandin(10000)) << "a stand-in process is left after the tool ended";
        gStrayProcesses += StandinProcesses().size();
    }
    gProcessesLeft += " " + std::to_string(StandinProcesses().size());
}

// A test's name: a letter, the row's number and the start of its text.
std::string TestName(char letter, size_t row, const char* text) {
    std::string name = letter + std::to_string(row) + "_";
    for (char c : std::string(text).substr(0, 40)) name += (isalnum(static_cast<unsigned char>(c)) ? c : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EndToEnd, ::testing::Range<size_t>(0, Scenarios().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return TestName('s', info.param, Scenarios()[info.param].name);
                         });

// --- Past the patience --------------------------------------------------------

// The box the tool shows when the application has kept it waiting: captioned
// like the error box, with a button to wait, one to switch and one to give up.
bool IsBusyBox(HWND box) { return GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && GetDlgItem(box, IDCANCEL); }

struct BusyCase {
    const char* name;
    Op command;                        // Open, Create, Format, Exit or EndSession
    StandinSettings busy;              // switched on as the command starts (journal and faults aside)
    std::vector<int> answers;          // the buttons pressed on the busy boxes, in turn
    Sequence expected;                 // the command's journal entries
    std::wstring error = L"";          // the error box's text; "" none
    bool closeDuringWait = false;      // the title bar's close clicked while the command waits
    StateCheck state = nullptr;        // checked after the command
    // Then, the application no longer busy: the same command again with
    // these entries and no box, and the exit's normal shutdown.
    Sequence next = {};
    // The tool works beside the user's own application, which holds a
    // modified book of theirs; once the tool has ended, the user closes it.
    bool usersBook = false;
    // Nobody answers the busy box: the session ends while it stands, or the
    // box is to go by itself.
    bool endSessionAtBox = false;
    bool boxGoesByItself = false;
    // Another program's instance, started hidden and the running object,
    // holds a modified book of its own with its alerts left off: the tool,
    // with nothing picked, attaches to it at the exit.
    bool programsHiddenBook = false;
    // The user closes the application while the busy box stands: the box
    // goes, and the application ends once the command has let it go.
    bool userClosesAtBox = false;
    // The journal and the state are read this long after the command
    // began (the application answering again meanwhile); 0: once it ends.
    DWORD readAtMs = 0;
    // With usersBook: before the command the user activates their book's
    // window and minimises the tool's; the box's いいえ is to bring the
    // tool's book's window forward, restored.
    bool usersWindowActive = false;
};


// Answers that are no posted click: Enter pressed on the busy box, and a
// person's click on its はい (real mouse input).
constexpr int kEnter = 0;
constexpr int kPersonClicksYes = -IDYES;

std::vector<BusyCase> BusyCases() {
    StandinSettings untilEnds, blocked, heldPastPatience, afterScreenUpdating, afterVisible;
    untilEnds.busyMs = 7000;
    blocked.blockMember = L"Chart.ChartWizard#1";
    blocked.blockMs = 10000;
    heldPastPatience = blocked;
    heldPastPatience.blockMs = 8000;
    // Busy from the answer of that call on, for longer than the patience;
    // what follows a give-up waits out the rest of the spell.
    afterScreenUpdating.busyAfter = L"Application.ScreenUpdating#1";
    afterScreenUpdating.busyMs = 8000;
    afterVisible.busyAfter = L"Application.Visible#1";
    afterVisible.busyMs = 8000;
    // The shutdown hangs at its first call; busy through two patiences, so
    // that anything sent after the give-up would meet the spell too.
    StandinSettings fromFirstCall = untilEnds, throughTwo = afterVisible;
    fromFirstCall.busyMs = 8000;
    throughTwo.busyMs = 12000;
    const std::wstring gaveUp = std::wstring(kGaveUp) + L".";
    const Sequence shutdownStarted = {Call("Application", "Application", "0x94", kGet, kNoLcid),
                                      Call("Application", "Visible", "0x22E", kGet, kLcid)};
    StandinSettings modalUntilEnds = untilEnds, modalInException = untilEnds, refusing;
    refusing.busy = true;
    modalUntilEnds.busyCode = 1;
    modalInException.busyCode = 2;
    StandinSettings always;
    always.busy = true;
    std::vector<BusyCase> cases = {
        {"busy past the patience, keep waiting: the command completes when the spell ends", Op::Create,
         untilEnds, {IDYES}, CreateChart()},
        {"0x800AC472 past the patience, keep waiting: the command completes when the spell ends", Op::Create,
         modalUntilEnds, {IDYES}, CreateChart()},
        {"0x800AC472 in DISP_E_EXCEPTION past the patience, give up: the next command and the exit run normally",
         Op::Create, modalInException, {IDCANCEL}, Sequence{}, gaveUp, false, nullptr, CreateChart()},
        {"busy past the patience in the open, give up: ended cleanly, screen updating back on", Op::Open,
         afterScreenUpdating, {IDCANCEL},
         FailingAt(OpenStart(true), 5, "0x00000000") + Sequence{kScreenUpdatingBackOn},
         gaveUp, false,
         [](const std::vector<StateLine>& s) {
             auto app = FindState(s, "app", "screenupdating", "1");
             EXPECT_TRUE(app) << "screen updating left off";
         }},
        {"a member that blocks 10 s: the window answers, the box offers a way out, a close waits for the end",
         Op::Create, blocked, {IDYES}, CreateChart() + kShutdownVisible, L"", true},
        // The tool never switches the alerts off: a given-up shutdown sends
        // nothing more for them, and they stay on.
        {"busy during the shutdown, give up: the window closes, the alerts still on", Op::Exit, afterVisible,
         {IDCANCEL},
         // The worksheet's unadvise waits on the busy application until the
         // user gives up; the close is then not sent, and the window's end
         // lets go of the rest once the spell is over.
         Sequence{Call("Application", "Application", "0x94", kGet, kNoLcid),
                  Call("Application", "Visible", "0x22E", kGet, kLcid), Unadvise("Workbook"),
                  Unadvise("Application")},
         gaveUp, false, ExpectAlertsOn},
        // Nobody may be there to answer: each call is given up after one
        // patience without a box, and the tool ends.
        {"the session ends while the application refuses every call: no box, the tool ends", Op::EndSession,
         refusing, {}, Sequence{}},
        {"beside the user's book: the exit hangs at its first call, given up: the alerts still on, the book asked about",
         Op::Exit, fromFirstCall, {IDCANCEL},
         Sequence{Unadvise("Worksheet"), Unadvise("Workbook"), Unadvise("Application")}, gaveUp,
         false, ExpectAlertsOn, {}, true},
        {"beside the user's book: busy through the shutdown, given up: one box saying only that, the book asked about",
         Op::Exit, throughTwo, {IDCANCEL}, shutdownStarted, gaveUp, false, ExpectAlertsOn, {}, true},
        // The session's end while the busy box stands: the box goes as a
        // give-up, the shutdown runs unattended, the tool ends; no box.
        {"busy for good, the busy box up when the session ends: no box left, the tool ends", Op::Create,
         always, {}, Sequence{}},
        // A call the application holds cannot be cancelled under Wine: it
        // returns once the application answers (here after 10 s), and the
        // tool ends only then, its shutdown run unattended.
        {"a call held 10 s, the busy box up when the session ends: the tool ends once the call returns",
         Op::Create, blocked, {}, CreateChart() + kShutdownVisible},
        // The box goes once the spell is over, the command goes on.
        {"busy past the patience, nobody answers: the box goes by itself once the spell is over", Op::Create,
         untilEnds, {}, CreateChart()},
        // Held with its window answering and no question of its own: only
        // the call's answer says that the application answers again.
        {"a call held 8 s, nobody answers: the box goes by itself once the call returns", Op::Create,
         heldPastPatience, {}, CreateChart()},
        {"a call held 8 s, a person clicks the box's Yes: it goes, the command completes", Op::Create,
         heldPastPatience, {kPersonClicksYes}, CreateChart()},
        {"busy past the patience in a chart command, give up: the next command and the exit run normally",
         // Every call of the command refused: nothing ran.
         Op::Create, untilEnds, {IDCANCEL}, Sequence{}, gaveUp, false, nullptr, CreateChart()},
        {"busy past the patience, the box's No (switch and wait) keeps waiting: the command completes",
         Op::Create, untilEnds, {IDNO}, CreateChart()},
        {"busy past the patience, Enter on the box keeps waiting: the command completes", Op::Create,
         untilEnds, {kEnter}, CreateChart()},
    };
    // The exit meets another program's hidden instance: alerts on before
    // Quit, so it asks about that program's book, hidden; past the patience
    // the box shows it (its No), and the question is answered Cancel.
    BusyCase hidden{"another program's hidden instance at the exit: its unsaved book asked about, kept",
                    Op::Exit, StandinSettings{}, {IDNO}, Shutdown(false, true, false, false)};
    hidden.programsHiddenBook = true;
    cases.push_back(hidden);
    // The application watched: gone while its busy box stands, or refusing
    // the put-back of the command it kept waiting past what the tool waits.
    // いいえ beside the user's books: the tool's book's window, not the
    // user's active one, restored from its minimised state.
    // Long enough to look at the window brought forward before the
    // command's own Activate runs, short of a second box.
    StandinSettings pastTheSwitch = untilEnds;
    pastTheSwitch.busyMs = 8500;
    BusyCase usersActive{"beside the user's book, theirs active and the tool's minimised: No brings the tool's book's "
                         "window forward, restored",
                         Op::Create, pastTheSwitch, {IDNO}, CreateChart()};
    usersActive.usersBook = true;
    usersActive.usersWindowActive = true;
    cases.push_back(usersActive);
    BusyCase closedAtBox{"busy for good, the user closes the application at the box: it goes, the command says so",
                         Op::Create, always, {}, Sequence{},
                         std::wstring(L"表計算アプリケーションが閉じられたため、操作を中止しました.")};
    closedAtBox.userClosesAtBox = true;
    cases.push_back(closedAtBox);
    StandinSettings pastThePutBack = afterScreenUpdating;
    pastThePutBack.busyMs = 20000;
    BusyCase owedSent{"busy past the open's put-back, give up: screen updating put back once the spell is over",
                      Op::Open, pastThePutBack, {IDCANCEL},
                      FailingAt(OpenStart(true), 5, "0x00000000") + Sequence{kScreenUpdatingBackOn}, gaveUp, false,
                      [](const std::vector<StateLine>& s) {
                          EXPECT_TRUE(FindState(s, "app", "screenupdating", "1")) << "screen updating left off";
                      }};
    owedSent.readAtMs = 24000;
    cases.push_back(owedSent);
    // Nobody answering, the session ends while the box stands for a call
    // refused for good or held 10 s.
    for (BusyCase& c : cases) {
        if (c.userClosesAtBox) continue;
        if (c.busy.busy || (c.answers.empty() && c.busy.blockMs >= blocked.blockMs)) c.endSessionAtBox = true;
        if (c.answers.empty() && !c.endSessionAtBox) c.boxGoesByItself = true;
    }
    return cases;
}

class BusyApplication : public EndToEnd {};

TEST_P(BusyApplication, Case) {
    const BusyCase c = BusyCases()[GetParam()];
    SCOPED_TRACE(c.name);
    KillStandins();
    Journal journal(NewTempDir(L"busy") + L"\\journal.txt");
    SCOPED_TRACE("journal " + Utf8(journal.path()));
    StandinSettings settings{journal.path(), L""};
    settings.runningWhenHidden = c.programsHiddenBook;
    ApplySettings(settings);
    if (c.usersBook) {
        ASSERT_TRUE(StartUsersApplication({{UsersBook(), true}}));
    }
    Microsoft::WRL::ComPtr<IDispatch> program;
    if (c.programsHiddenBook) {
        ASSERT_NO_FATAL_FAILURE(StartProgramsHiddenBook(program));
    }
    const size_t afterUsersSetUp = journal.Size();
    Tool tool;
    ASSERT_TRUE(tool.started());
    // The stage: the workbook opened and, for the chart commands, a chart;
    // another program's hidden instance is met with nothing picked.
    if (!c.programsHiddenBook) {
        for (Command step : CommandRow::Of(CommandOf(c.command)).stage)
            ASSERT_TRUE(tool.Run(step, SourcePath(kSample)));
    }
    if (c.usersWindowActive) {
        ASSERT_TRUE(UserActivatesWindow(kUsersBookName));
        ASSERT_TRUE(UserShowsWindow(L"sample.xls", SW_MINIMIZE));
    }
    const long held = LiveObjects();

    StandinSettings busy = c.busy;
    busy.journal = journal.path();
    ChangeSettings(busy);
    const size_t from = journal.Size();
    const ULONGLONG start = GetTickCount64();
    switch (c.command) {
    case Op::Open: tool.Post(ButtonOf(Command::Open)); ASSERT_TRUE(tool.PickFile(SourcePath(kSample))); break;
    case Op::Create:
    case Op::Format: tool.Post(ButtonOf(CommandOf(c.command))); break;
    case Op::Exit: tool.Close(CloseWay::Button); break;
    case Op::EndSession: ASSERT_NO_FATAL_FAILURE(EndSession(tool)); break;
    default: FAIL() << "not a command the busy cases run"; break;
    }
    // While the application keeps the tool waiting, the window answers.
    for (int i = 0; i < 4; ++i) {
        Sleep(500);
        EXPECT_TRUE(SendMessageTimeoutW(tool.form(), WM_NULL, 0, 0, SMTO_NORMAL, 2000, nullptr) || !IsWindow(tool.form()))
            << "the window did not answer while the tool waited";
    }
    if (c.closeDuringWait) PostMessageW(tool.form(), WM_SYSCOMMAND, SC_CLOSE, 0);

    // Each busy box is answered in turn; then the command ends (and, for the
    // shutdown or a close clicked meanwhile, the tool).
    std::vector<ErrorBox> errors;
    size_t answered = 0;
    const bool ends = c.command == Op::Exit || c.command == Op::EndSession || c.closeDuringWait ||
                      c.endSessionAtBox;
    size_t wentByItself = 0;
    for (int round = 0; round < 200; ++round) {
        if (ends && tool.WaitExit(0)) break;
        bool busyBoxSeen = false;
        for (const ErrorBox& box : tool.ErrorBoxes()) {
            if (!IsBusyBox(box.window)) continue;
            busyBoxSeen = true;
            EXPECT_EQ(box.caption, L"xlchart");
            EXPECT_GE(GetTickCount64() - start, 4000u) << "asked before the patience ran out";
            if (c.boxGoesByItself) {
                EXPECT_TRUE(WaitFor(10000, [&box] { return !IsWindow(box.window) || !IsWindowVisible(box.window); }))
                    << "the busy box stayed after the application answered again";
                ++wentByItself;
                continue;
            }
            if (c.userClosesAtBox) {
                ASSERT_TRUE(UserClosesApplication());
                EXPECT_TRUE(WaitFor(3000, [&box] { return !IsWindow(box.window) || !IsWindowVisible(box.window); }))
                    << "the busy box stayed after the user closed the application";
                ++wentByItself;
                continue;
            }
            if (c.endSessionAtBox) {
                const ULONGLONG told = GetTickCount64();
                ASSERT_NO_FATAL_FAILURE(EndSession(tool));
                ASSERT_TRUE(tool.WaitExit(30000, 0)) << "the tool did not end with the session";
                char figure[32];
                std::snprintf(figure, sizeof figure, " %.1f", (GetTickCount64() - told) / 1000.0);
                gSessionEndSeconds += figure;
                break;
            }
            ASSERT_LT(answered, c.answers.size()) << "one busy box too many";
            // The box for a held call is looked at every 250 ms: a click on
            // it is taken well before the call's end (3 s after the box).
            DWORD answerTakenMs = 5000;
            if (c.answers[answered] == kPersonClicksYes) {
                EXPECT_TRUE(ClickAsPerson(GetDlgItem(box.window, IDYES))) << "the click was not given";
                answerTakenMs = 2000;
            } else if (c.answers[answered] == kEnter) {
                // To the box, as a key its dialog loop turns into a click of
                // the default button.
                PostMessageW(box.window, WM_KEYDOWN, VK_RETURN, 1);
                PostMessageW(box.window, WM_KEYUP, VK_RETURN, 1 | (1u << 30) | (1u << 31));
            } else {
                PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(c.answers[answered], BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box.window, c.answers[answered])));
            }
            ++answered;
            EXPECT_TRUE(
                WaitFor(answerTakenMs, [&box] { return !IsWindow(box.window) || !IsWindowVisible(box.window); }))
                << "the busy box stayed after its answer";
            if (c.usersWindowActive && c.answers[answered - 1] == IDNO) {
                const HWND book = BookWindow(L"sample.xls");
                // Within the spell: the command's own Activate, once the
                // application answers, would bring it forward too.
                EXPECT_TRUE(WaitFor(2000, [book] { return book && GetForegroundWindow() == book && !IsIconic(book); }))
                    << "brought forward: " << GetForegroundWindow() << ", not the tool's book's window " << book
                    << (book && IsIconic(book) ? ", left minimised" : "");
            }
        }
        if (busyBoxSeen) continue;
        if (!ends && tool.WaitIdle(300)) {
            const std::vector<ErrorBox> boxes = tool.ErrorBoxes();
            if (boxes.empty() || !IsBusyBox(boxes.front().window)) break;
        }
        if (ends) {
            for (const ErrorBox& box : tool.ErrorBoxes()) {
                // A busy box that came up since the look above is answered
                // in the next round, never dismissed as an error.
                if (IsBusyBox(box.window)) continue;
                errors.push_back(box);
                tool.Dismiss(box);
            }
            tool.WaitExit(100);
        }
    }
    EXPECT_EQ(answered, c.answers.size()) << "busy boxes answered";
    if (c.boxGoesByItself) {
        EXPECT_EQ(wentByItself, 1u) << "busy boxes gone by themselves";
    }
    if (ends) {
        const std::optional<DWORD> code = tool.WaitExit(10000);
        ASSERT_TRUE(code) << "the tool did not end";
        EXPECT_EQ(*code, 0u);
        std::printf("e2e: %s: the tool ended %.1f s after the step began\n", c.name, (GetTickCount64() - start) / 1000.0);
    } else {
        errors = tool.ErrorBoxes();
    }
    ExpectBox(errors, c.error, L"xlchart");
    if (!ends) {
        for (const ErrorBox& box : errors) tool.Dismiss(box);
        EXPECT_TRUE(tool.Usable()) << "the window is not usable after the command";
        if (c.userClosesAtBox) {
            EXPECT_TRUE(WaitNoStandin(5000)) << "the application the user closed lives on";
        } else if (c.command != Op::Open) {
            EXPECT_EQ(LiveObjects(), held) << "live objects after the command";
        }
    }
    if (c.readAtMs) {
        const ULONGLONG at = start + c.readAtMs;
        if (GetTickCount64() < at) Sleep(static_cast<DWORD>(at - GetTickCount64()));
    }
    ExpectSequence(journal.ProtocolFrom(from), c.expected);
    if (c.state) c.state(DumpState(journal));
    if (!c.next.empty()) {
        // Nothing of the give-up is left over: the command runs as ever,
        // and so does the exit.
        ChangeSettings({journal.path(), L""});
        const size_t again = journal.Size();
        ASSERT_TRUE(c.command != Op::Exit && c.command != Op::EndSession) << "nothing follows the tool's end";
        ASSERT_TRUE(tool.Run(CommandOf(c.command), SourcePath(kSample)));
        ExpectBox(tool.ErrorBoxes(), L"", L"xlchart");
        ExpectSequence(journal.ProtocolFrom(again), c.next);
        const size_t exit = journal.Size();
        std::vector<ErrorBox> exitBoxes;
        tool.Close(CloseWay::Button);
        const std::optional<DWORD> code = WaitExitCollecting(tool, exitBoxes);
        ASSERT_TRUE(code) << "the tool did not end";
        EXPECT_EQ(*code, 0u);
        ExpectBox(exitBoxes, L"", L"xlchart");
        ExpectSequence(journal.ProtocolFrom(exit), kShutdownVisible);
    }
    if (c.usersBook) {
        // However the tool ended, the user's application asks about their
        // book when they close it, and nothing but it is left.
        EXPECT_EQ(UserClosesAndIsAsked(journal, afterUsersSetUp), "");
        ExpectUsersBookKept(DumpState(journal));
        EXPECT_EQ(StandinProcesses().size(), 1u) << "not just the user's application left";
    }
    if (c.programsHiddenBook) {
        // The program's book was asked about and kept, not discarded.
        EXPECT_FALSE(BookLines(journal, afterUsersSetUp, "prompt", Utf8(kProgramsBookName)).empty())
            << "Quit did not ask about the program's book";
        EXPECT_FALSE(AnyDiscarded(journal, afterUsersSetUp)) << "a workbook was discarded";
        auto book = FindState(DumpState(journal), "workbook", "name", Utf8(kProgramsBookName));
        ASSERT_TRUE(book) << "the program's book is gone";
        EXPECT_EQ(book->Get("saved"), "0") << "the program's changes";
        program.Reset();
    }
    ++gScenariosRun;
}

INSTANTIATE_TEST_SUITE_P(Cases, BusyApplication, ::testing::Range<size_t>(0, BusyCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return TestName('b', info.param, BusyCases()[info.param].name);
                         });

// --- Found by the explorer ---------------------------------------------------------

// Overlaps tools/explore found, each the shrunk sequence it printed, in its
// step language (tests/e2e/explorer.h): run from a clean slate with every
// invariant checked after every step and once more after the tool is closed.
// A row holds every invariant, or, for a fault known and not mended yet,
// fails the one it names with the journal lines it names among those the
// failure shows (in order, each without its process id; a part of a line is
// enough), in one of a few runs: so that a mend shows as a row that holds,
// and a fault that changes as a row that fails otherwise.
struct Expect {
    const char* invariant = nullptr;   // null: every invariant holds
    std::vector<const char*> lines = {};
    std::vector<std::string> also = {};   // invariants the same fault fails too
    Expect Also(std::vector<std::string> more) && {
        also = std::move(more);
        return std::move(*this);
    }
};
Expect Fails(const char* invariant, std::vector<const char*> lines) { return {invariant, std::move(lines)}; }

struct ExploredRow {
    const char* name;   // the invariant that failed, and how
    const char* steps;
    Expect expect = {};
    // Run with the application in its one main window of the versions
    // before 2013 (standin/README.md says which rows, and why).
    bool oneMainWindow = false;
};

const std::vector<ExploredRow>& ExploredRows() {
    static const std::vector<ExploredRow> rows = {
        // The user's close or Quit of the application after a pick that
        // failed, or was given up on, while it was busy: the tool never
        // showed it, so it does not watch it, and its objects keep it alive.
        {"nothing-left-behind: the application the user quit after a pick that failed lives on (held=4)",
         "user-starts modified; pick no-sheet1; user-quits no"},
        {"nothing-left-behind: the application the user closed after a pick given up on lives on (held=2)",
         "app-busy 9000 1 1 Workbooks._Default#1; pick second; busy-box cancel 300; leave-alone 6000; "
         "user-closes-app yes"},
        // A pick given up on, the user opening that file themselves, the
        // same file picked again: taken as the tool's (it holds no changes
        // then), so the user's edits after it are closed unsaved at the exit.
        {"users-books-kept: the user's book, picked again after a given-up pick, closed with their later changes",
         "app-busy 7000 1 1 Workbooks._Default#1; pick sample; busy-box cancel 300; user-opens sample; pick sample; "
         "user-changes sample"},
        // The user's close while the application refuses calls (busy as it
        // goes): the tool's unadvise calls were sent again until the spell
        // ended, keeping it running hidden, with the busy question after a
        // patience.
        {"nothing-left-behind: the application the user closed while busy ends at once (held=6 for the spell)",
         "pick elsewhere; app-busy 7000 1 0 -; user-closes-app yes"},
        // An exit given up on while the user's own Open waited on the
        // application's question: the objects their client held for that
        // call were counted as the tool's (the explorer's fault; the person
        // now answers, keeping their book, before anything is counted).
        {"nothing-left-behind: the user's call waiting on the application's question counted as the tool's (1 held)",
         "user-starts modified; user-opens user; exit-twice; busy-box cancel 300"},
        // The session's end beside the user's book: the shutdown ran inside
        // the system's sent message, where COM refused the releases of the
        // objects the application's events passed during Close. (Found with
        // an app-block of PlotArea.Top first, which a pick never meets.)
        {"nothing-left-behind: the objects the events passed during the shutdown at the session's end kept (2 held)",
         "user-starts modified; pick one-series; end-session"},
        // The session's end while the application refuses every call: the
        // shutdown is given up after one patience, with no box; the
        // application, shown, is left to the session's own end (the
        // explorer's invariant now says so), holding nothing of the tool's.
        {"nothing-left-behind: the shown application that refused the shutdown at the session's end taken for left behind",
         "pick sample; busy-box cancel 0; answer-question yes; app-busy 7000 2 1 -; end-session"},
        {"nothing-left-behind: the same, refusing from the shutdown's second call on",
         "pick second; busy-box cancel 4000; leave-alone 6000; app-busy 9000 2 1 Application.Application#1; end-session"},
        // The user's close while the error box of a failed pick stands (the
        // Open's question cancelled, then the window closed): the command's
        // calls are over, so the watch lets go as when idle.
        {"nothing-left-behind: the application the user closed while an Open's question stood ends while the tool's "
         "error box stands",
         "user-starts plain; app-question read-only sample -; pick sample; busy-box yes 0; user-closes-app cancel"},
        // The session's end after a failed pick left the tool's first book
        // open: closing the second activates it, and the objects that event
        // passes are let go, the shutdown running outside the system's message.
        // That first book (the open's, bound, its Sheet1 missing) was let go
        // of by the next pick without its Close, the application hidden
        // then, and stayed open once the pick showed the application (the
        // open's fault): the failed open now closes the book it opened,
        // unsaved, before it reports, and leaves nothing behind.
        {"nothing-left-behind: the application the tool started ends at the session's end after a failed and a good pick",
         "pick no-sheet1; pick one-series; end-session"},
        // The user's Quit while the tool's file dialog stands (their answer
        // not asked: the tool's book unmodified): the next pick, its
        // application hidden, lets go of that book without its Close and
        // showed the quit application again with it (the watch: the dialog's
        // return did not look whether the application was closed; it does,
        // since the watch follows the application's process and windows).
        {"own-books-bound: the application the user quit during the tool's file dialog, shown again by the pick with the "
         "tool's earlier book let go of",
         "pick sample; open-dialog; user-quits cancel; dialog-cancel; pick second"},
        // An Open held past the patience, nobody answering its box: the box,
        // shown from within the call's wait, stood until answered, long
        // after the application had answered the call.
        {"tool-answers: the busy box of a held Open goes once the Open returns",
         "app-block Workbooks.Open#1 9000; pick one-series; user-starts modified; app-calm; pick second; "
         "answer-question ok"},
        // An exit with nothing picked, attached to the user's application,
        // its Quit held by their save question and given up on: the tool
        // had never learned that application's window, so while its error
        // box stood it did not see the user close it, and held it alive.
        {"nothing-left-behind: the application the user closed after an exit given up on lives on (held=2)",
         "user-starts modified; title-close; busy-box cancel 1500; user-closes-app yes"},
        // A pick given up on while the user's own open waited on the
        // application's question: the put-back of screen updating, refused
        // while the question stood, was given up after what was left of one
        // patience, and the application stayed frozen once it was answered.
        {"screen-back-on: screen updating the application refused to take back put back once it answers again",
         "pick second; app-block Workbooks.Open#1 9000; pick elsewhere; user-opens sample; busy-box cancel 1500"},
        // The session's end while the application refuses the shutdown's
        // first call for longer than a patience: given up, the tool still
        // waited out what was left of one for its unadvise calls, and ran on
        // past the 10 s the system may wait.
        {"tool-answers: the tool ends within one patience of the session's end once the shutdown is given up",
         "app-busy 9000 1 2 Application.Visible#1; end-session"},
        // The same with the shutdown's Close held past the patience: given
        // up, the shown application is left to the session's own end (the
        // explorer counted only a refusal so).
        {"nothing-left-behind: the shown application that held the shutdown at the session's end taken for left behind",
         "pick one-series; app-block Workbook.Close#1 9000; end-session"},
        // A user's book quit with their answer はい (saved, the application
        // gone), then the same file picked: the tool's book in a new
        // application, closed unsaved at the exit. Taken for the user's book
        // by its name alone (the explorer's; their books are now known by
        // their application too).
        {"users-books-kept: the user's book user.xls closed with their changes without their answer",
         "user-starts modified; user-quits yes; pick user"},
        // The session's end told to the tool alone left the application it
        // had never reached refusing the shutdown, its screen updating off
        // (the explorer's; the session's end now reaches every application).
        {"screen-back-on: screen updating left off after the session's end that the application never got",
         "user-starts modified; app-calm; pick not-xls; app-busy 7000 2 1 -; end-session"},
        // A tool started after one that ended at a refused session's end
        // forgot that application was left to that end (the explorer's).
        {"nothing-left-behind: an application left at an earlier tool's session end taken for the new tool's",
         "pick user; app-busy 9000 2 2 Application.Application#1; end-session; app-block Workbook.Close#1 6000; "
         "user-opens second; start-tool"},

        // A command clicked while another program kept every window of the
        // application hidden is refused with the tool's own text, which the
        // explorer took for a box with no failure behind it (the explorer's).
        {"no-crash-no-stray-box: the refusal of a command while every window of the application is hidden",
         "user-starts modified; pick no-sheet1; window-show user hide; key enter"},

        // Known, not mended: rows that fail as shown until their cause is.
        //
        // Wine's: an Open the application holds, given up on, is cancelled by
        // Wine's COM on the tool's side only; the application still completes
        // it, and the workbook its reply carries is never released, since no
        // client unmarshals a cancelled call's reply. So the application,
        // closed by the user meanwhile and quit by the tool, never reaches its
        // last release (the Open answered S_OK after the give-up, the
        // Workbook still referenced after the tool has ended).
        {"nothing-left-behind: the reply of an Open given up on keeps the application (Wine)",
         "app-block Workbooks.Open#1 9000; pick one-series; busy-box cancel 300; user-closes-app cancel",
         Fails("nothing-left-behind", {"quit\theld="})},
        // The tool's watch: the application's window shown and closed inside
        // one command (a pick held by the application's question, given up
        // on or not, the question answered and the window closed at once):
        // the watch, which learned that the window was shown only on its
        // ticks between commands, took the hidden window for one it started
        // hidden, and never let go. The last three hold since the watch
        // follows the application's process and windows. What the first
        // still shows is Wine's, as in the row above: the journal has the
        // tool's Open given up (its box the give-up's text), the person's
        // yes to the not-xls question, the Open answered S_OK after it, the
        // macro security and screen updating put back and the application
        // let go (its unadvise); left are Workbook#1:4 and Application#1:1,
        // the workbook of the cancelled call's reply, which no client
        // unmarshals and so none releases, keeping the closed application.
        {"nothing-left-behind: the application closed inside a given-up pick of not-xls lives on (Wine)",
         "pick not-xls; busy-box cancel 300; user-closes-app yes", Fails("nothing-left-behind", {"quit\theld="})},
        {"nothing-left-behind: the same with a question refusing calls (the watch)",
         "app-question password second refusing; pick second; busy-box cancel 1500; user-closes-app cancel"},
        {"nothing-left-behind: the user's application closed as the Open's question is answered (the watch)",
         "user-starts modified; app-question read-only one-series refusing; pick one-series; user-closes-app yes"},
        {"nothing-left-behind: the same without a refusing question (the watch)",
         "user-starts plain; app-question read-only sample -; pick sample; user-closes-app cancel"},
        // Wine's: the tool's window not answering while every thread of the
        // application is suspended, when the tool first reaches it then. The
        // pick's GetActiveObject unmarshals the application's object, whose
        // RemAddRef binds a new RPC connection to it in I_RpcGetBuffer: on the
        // tool's thread, before the wait that serves its messages, and waiting
        // for the suspended application's answer to the bind (WINEDEBUG +rpc:
        // RpcAssoc_BindConnection's receive took 5.6 s, until the threads were
        // resumed; the call then waited in CoWaitForMultipleHandles). A tool
        // already connected waits in that wait, its window answering.
        {"tool-answers: the tool's window stalls in Wine's RPC bind to a suspended application (Wine)",
         "user-starts plain; app-suspend 6000; pick not-xls", Fails("tool-answers", {})},
        // The exit's connect: at the session's end the user's application
        // ended while the tool's shutdown attached to it; Wine's look-up then
        // answered success with no object, and the connect passed that null
        // to the event sink's advise, whose QueryInterface read address 0
        // (0xC0000005 in TOleServer::Advise, called from TOleServer::Connect).
        // Success with no object is now none running: the exit sends nothing,
        // and no null a call gives back is dereferenced. Run in the
        // one-main-window form it was found in (with one window per workbook
        // it held in 5 of 5 runs before the mend, the application's end then
        // answered from its hidden window).
        {"no-crash-no-stray-box: the shutdown at the session's end crashes attaching to the ending application",
         "user-starts modified; end-session", {}, true},
        // The busy box: a key the person typed while the command waited
        // answered the box the moment it came, before anybody saw it: Enter
        // kept waiting without the box, Esc gave the command up. The box
        // now drops the keys and clicks queued before it is shown, as the
        // command's end drops them, and answers only what is given while it
        // stands.
        {"busy-box-comes: Enter typed during a refused pick answers its busy box unseen (the busy box)",
         "app-busy 9000 2 0 -; pick one-series; key enter; leave-alone 6000"},
        {"error-boxes: Esc typed during a refused pick gives it up unseen (the busy box)",
         "app-busy 9000 2 0 -; pick one-series; key esc; leave-alone 6000"},
        // The same at the exit: the user's application asked about their
        // book at the shutdown's Quit, and Esc, typed meanwhile, answered
        // the tool's busy box of the held Quit unseen (mended as above).
        {"error-boxes: Esc typed during the exit's Quit held by the user's question gives it up unseen (the busy box)",
         "user-starts modified; click 2; key esc; app-event; start-tool; user-closes-app cancel"},
        // The watch of one window, until it followed the application's
        // process and windows: in the instance the tool started it learned
        // the application window before its first Open, which one window per
        // workbook never shows, so the user's Quit of that instance went
        // unseen and the tool's objects kept it alive; and with no workbook
        // open the application shows its empty frame, the window the tool
        // learned at its first pick: the next pick's book took the frame's
        // place, and the tool, seeing the frame hidden, let go of the
        // application while the book's window was shown, and of its book,
        // left open.
        {"nothing-left-behind: the application the user quit after the tool's pick lives on (the watch)",
         "pick sample; user-quits cancel"},
        {"holds-while-shown: the second pick into the user's empty application lets go of it as its book's window "
         "replaces the frame (the watch)",
         "user-starts plain; pick missing; pick sample"},
        // Codes where words belong: the boxes read the tool's table now.
        {"error-boxes: a picked book without Sheet1 said \"OLE error 0x8002000B.\"", "pick no-sheet1"},
        {"error-boxes: the application killed under a command said the system's RPC text",
         "user-starts modified; pick not-xls; user-kills-app"},
        // The user's close while a pick waited on the application's
        // question: the pick went on and its last call showed the closed
        // application again, holding the tool's book.
        {"nothing-left-behind: the application the user closed during a pick shown again by its end (held=3)",
         "user-starts modified; app-question links second shown-hidden; pick second; user-closes-app yes"},
    };
    return rows;
}

class Explored : public EndToEnd {};

// A journal line without its process id and the objects' serials, as the
// rows name them.
std::string WithoutPid(const std::string& line) {
    static const std::regex serial("#[0-9]+");
    const size_t first = line.find('\t');
    if (first == std::string::npos) return line;
    const size_t second = line.find('\t', first + 1);
    return std::regex_replace(line.substr(0, first) + (second == std::string::npos ? "" : line.substr(second)), serial,
                              "");
}

TEST_P(Explored, Row) {
    const ExploredRow& row = ExploredRows()[GetParam()];
    SCOPED_TRACE(row.name);
    std::string error;
    const std::optional<explore::Steps> steps = explore::Parse(row.steps, error);
    ASSERT_TRUE(steps) << error;
    const char* expected = row.expect.invariant;
    // A known fault that needs its overlap to come again (a race of the
    // tool's with the application) is given a few runs to show.
    constexpr int kRunsToShow = 5;
    // Run on past a failure: every other invariant holds meanwhile.
    for (int run = 1;; ++run) {
        const explore::Outcome outcome = explore::Run(*steps, false, true, row.oneMainWindow);
        std::string shown;
        for (const explore::Failure& f : outcome.failures) {
            shown += "\n" + f.invariant + " after step " + std::to_string(f.step) + ": " + f.message;
            for (const std::string& line : f.lines) shown += "\n  " + line;
        }
        for (const std::string& line : outcome.log) shown += "\n" + line;
        if (outcome.failures.empty()) {
            if (!expected) return;
            if (run < kRunsToShow) continue;
            FAIL() << "expected to fail " << expected << ", and every invariant held in " << kRunsToShow
                   << " runs: the fault seems mended; make the row one that holds" << shown;
        }
        const explore::Failure* failure = nullptr;
        for (const explore::Failure& f : outcome.failures) {
            if (expected && f.invariant == expected) {
                failure = &f;
                continue;
            }
            const std::vector<std::string>& also = row.expect.also;
            if (std::find(also.begin(), also.end(), f.invariant) != also.end()) continue;
            FAIL() << (expected ? "expected to fail " + std::string(expected) + " alone, but " : std::string())
                   << f.invariant << " after step " << f.step << ": " << f.message << shown;
        }
        if (!failure)
            FAIL() << "expected to fail " << expected << ", but only what it fails beside it failed" << shown;
        size_t found = 0;
        for (const std::string& line : failure->lines)
            if (found < row.expect.lines.size() && WithoutPid(line).find(row.expect.lines[found]) != std::string::npos)
                ++found;
        if (found < row.expect.lines.size())
            FAIL() << "failed " << expected << " as expected (" << failure->message << "), but its journal does not show \""
                   << row.expect.lines[found] << "\"" << shown;
        return;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Explored, ::testing::Range<size_t>(0, ExploredRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return TestName('x', info.param, ExploredRows()[info.param].name);
                         });

}  // namespace
}  // namespace e2e
