// The stand-in server seen from a client in another process, through real
// cross-process COM: the tool's four sequences with their exact flags, lcids
// and VARIANT types, the failures the tool relies on, reference counts back
// to baseline, process ends, connection points and injected faults.
#include <windows.h>
#include <objbase.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include "excel/owners.h"
#include "standin/ids.h"
#include "standin/instance_probe.h"
#include "standin/question_probe.h"
#include "standin/unknown.h"
#include "tests/standin/client.h"

using namespace client;
// Paths of this build (its generated paths source).
extern const char kSourceDirPath[];
// The path is a plain byte string that StandInExe widens one char to one wchar_t, so the build
// directory has to be spelled in ASCII for the result to name the same file. The same holds for
// kSourceDirPath in RepoPath.
extern const char kStandinExePath[];

namespace dispid = xlids::dispid;

namespace {

// The literal does not fit a signed 32-bit integer, hence the cast to HRESULT. Tests expect it in
// Result::scode, next to an hr of DISP_E_EXCEPTION, and not as the hr itself.
constexpr HRESULT kAppError = static_cast<HRESULT>(0x800A03EC);
// An upper bound for servers that are expected to end. Where a server must keep running, the tests
// wait 1500 or 2000 ms instead, because such a wait is spent in full whenever the test passes.
constexpr DWORD kExitWaitMs = 10000;

// The repository as the Windows side names it (Wine's Z: drive).
std::wstring RepoPath(const wchar_t* relative) {
    std::string root = kSourceDirPath;
    std::wstring path = L"Z:" + std::wstring(root.begin(), root.end()) + L"\\" + relative;
    // The root comes with forward slashes. They are turned because the text is compared as well as
    // opened: the FullName test expects exactly the spelling this function returns.
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// The pid starts at 0 so that a handle that no longer names a window yields 0, which is the pid of
// no server started here, instead of an undefined value.
DWORD ProcessOf(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid;
}

// Looks again every 20 ms, for at most ms: true once done() holds.
// Meanwhile the thread's messages are dispatched: the application's events
// come to this apartment's sinks as calls.
bool WaitFor(DWORD ms, const std::function<bool()>& done) {
    // The deadline is fixed once, before the first look. The condition is tested before the clock,
    // so something that already holds returns without a sleep, and one last look is taken after
    // the final sleep. With a condition that is false throughout, the function is a plain delay
    // that keeps dispatching messages, and some tests use it so.
    for (const ULONGLONG end = GetTickCount64() + ms;; Sleep(20)) {
        if (done()) return true;
        if (GetTickCount64() > end) return false;
        // PeekMessage is used because GetMessage would block when the queue is empty and the
        // deadline would pass unseen. Calls into a single-threaded apartment are delivered through
        // its message queue, so without this loop the server would hang inside the event call it
        // makes to a Sink.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
}

// Cuts the instance number off an object label: "Workbook#3" gives "Workbook". A label without '#'
// comes back whole, because find then returns npos and substr takes that as the full length.
std::string Kind(const std::string& label) { return label.substr(0, label.find('#')); }

// A `call` line reduced to what a row of the tables below says.
struct Row {
    // The fields keep the journal's own spelling, numbers included, so comparisons are between
    // texts: an hr is "0x80020009", an argument "3:2". CallRows fills them by position, so their
    // order here must stay that of the journal's fields 2 to 9.
    std::string object, member, dispid, flags, lcid, named, args, hr;
    bool operator==(const Row& o) const {
        return object == o.object && member == o.member && dispid == o.dispid && flags == o.flags &&
               lcid == o.lcid && named == o.named && args == o.args && hr == o.hr;
    }
};

std::vector<Row> CallRows(const Journal& journal) {
    std::vector<Row> rows;
    // Calls refused while the server is busy leave no `call` line, so the number of rows is also
    // the number of calls that ran. Several tests use it that way.
    for (const auto& f : journal.Lines("call")) {
        // Field 9 is the last one read below, so a line with fewer than ten fields is passed over
        // rather than indexed out of range.
        if (f.size() < 10) continue;
        rows.push_back({Kind(f[2]), f[3], f[4], f[5], f[6], f[7], f[8], f[9]});
    }
    return rows;
}

// The key=value fields of the `state` line of `what` whose `key` is `value`.
std::map<std::string, std::string> StateOf(const Journal& journal, const std::string& what, const std::string& key,
                                           const std::string& value) {
    // Starts empty and stays so when no line matches. Callers index the returned map directly,
    // which then yields an empty string and makes their comparison fail with a readable message.
    std::map<std::string, std::string> found;
    for (const auto& f : journal.Lines("state")) {
        // The size test comes first because f[2] is read right after it; a line cut short is
        // skipped.
        if (f.size() < 3 || f[2] != what) continue;
        std::map<std::string, std::string> fields;
        for (size_t i = 3; i < f.size(); ++i) {
            // The split is at the first '=', so a value may hold further ones. Fields without '='
            // are ignored.
            size_t eq = f[i].find('=');
            if (eq != std::string::npos) fields[f[i].substr(0, eq)] = f[i].substr(eq + 1);
        }
        // There is no break here on purpose of the result: a later match replaces an earlier one.
        // The journal gathers the dumps of several WriteState calls, and the caller wants the
        // newest. With an empty key the last line of that kind is taken whatever it holds.
        if (key.empty() || fields[key] == value) found = fields;
    }
    return found;
}

// An event sink that answers every event with success, and offers the event
// interface it is made for.
class Sink final : public standin::CountedUnknown<IDispatch, standin::AtLastRelease::Delete> {
public:
    // Both interface ids go to the base, which answers QueryInterface with them. The event id
    // matters: a sink made with IID_IDispatch alone is the one the connection point test expects
    // to be refused with CONNECT_E_CANNOTCONNECT.
    explicit Sink(const IID& events) : CountedUnknown(IID_IDispatch, events) {}
    STDMETHODIMP GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    // Consistent with GetTypeInfoCount, which reports that there is no type information to ask
    // for.
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
    // Arguments are ignored and the result is left alone. The success code is what the server
    // journals as the sink's answer, and CallsFireTheirEventsToEverySink checks it in each event
    // line.
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
private:
    // Private, so that a Sink cannot live on the stack or be deleted from outside: the last
    // Release ends it, and that may come from the server's side of the connection.
    ~Sink() override = default;
};

// An advise connection, undone on destruction, as the tool's handles keep.
class Advise {
public:
    // Stops at the first step that fails and leaves that step's code in hr, with the cookie still
    // 0. An object without connection points fails at QueryInterface, an event interface it does
    // not offer at FindConnectionPoint, an unsuitable sink at Advise.
    Advise(IUnknown* object, const IID& events) {
        ComPtr<IConnectionPointContainer> cpc;
        hr = object->QueryInterface(IID_PPV_ARGS(&cpc));
        if (FAILED(hr)) return;
        hr = cpc->FindConnectionPoint(events, &cp_);
        if (FAILED(hr)) return;
        // The local reference goes at the end of the constructor. From then on the sink lives by
        // the reference the connection point holds, until Unadvise drops it.
        const ComPtr<IDispatch> sink = xl::Adopt<IDispatch>(new Sink(events));
        hr = cp_->Advise(sink.Get(), &cookie);
    }
    ~Advise() {
        // A cookie of 0 means that no connection was made, so there is nothing to undo. The call
        // comes before cp_ is released, as members are destroyed after the destructor's body.
        if (cp_ && cookie) cp_->Unadvise(cookie);
    }
    // A copy would hold the same cookie and undo the connection a second time.
    Advise(const Advise&) = delete;
    Advise& operator=(const Advise&) = delete;
    HRESULT hr = E_FAIL;
    DWORD cookie = 0;
private:
    // Kept for the Unadvise in the destructor. While it is held the connection point counts among
    // the server's live objects, which is why ReferencesReturnToBaseline counts two more objects
    // than the client itself asked for.
    ComPtr<IConnectionPoint> cp_;
};

// Gives each test a journal of its own, clean settings and a list of the servers it started.
// Settings have to be written before StartApplication to act from the server's start; later ones
// are taken up when the server gets kMsgReloadSettings.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t dir[MAX_PATH];
        GetTempPathW(MAX_PATH, dir);
        // The running test's name goes into the file name, so two tests do not write to one
        // journal. The temp path already ends in a backslash, so none is added before "standin_".
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        journal_ = std::make_unique<Journal>(std::wstring(dir) + L"standin_" + std::wstring(name.begin(), name.end()) +
                                             L".txt");
        // The file may be left from an earlier run. An old "start" line in it would make the
        // counts wrong and could give LastStartedPid the pid of a process long gone.
        journal_->Clear();
        // The settings are in the registry and outlast the test process, so faults or delays left
        // by a run that was cut short would act on this test too. The Journal value is written
        // after the clearing, which would otherwise remove it.
        ClearSettings();
        SetSetting(L"Journal", journal_->path());
    }

    void TearDown() override {
        // References first, waiting second: a server goes on running while a client holds one of
        // its objects, so a wait before these two lines would run to its limit.
        objects_.clear();
        app_.Reset();
        for (auto& s : servers_) {
            if (!s->WaitForExit(kExitWaitMs)) {
                // A non-fatal failure, so that the remaining servers are still waited for. The one
                // that hangs is killed, as it would otherwise stay behind as a running process
                // during the tests that follow.
                ADD_FAILURE() << "server " << s->pid() << " did not end";
                s->Kill();
            }
        }
        ClearSettings();
    }

    // A new instance, as the tool's first use makes one when none runs.
    ComPtr<IDispatch> StartApplication() {
        // The object is asked for as IUnknown and then for IDispatch, which keeps a failed
        // creation apart from an object without the interface. Neither case stops the test here;
        // the caller gets a null pointer and has to check it.
        ComPtr<IUnknown> unknown;
        HRESULT hr = CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&unknown));
        EXPECT_EQ(hr, S_OK) << "is the stand-in registered? (xlstandin.exe /regserver)";
        ComPtr<IDispatch> app;
        if (unknown) unknown.As(&app);
        // The process is identified by the last "start" line, so this has to come right after the
        // creation, before another server starts. It is done even when the creation failed, so
        // that a process that did start is still waited for in TearDown.
        servers_.push_back(std::make_unique<ServerProcess>(LastStartedPid(*journal_)));
        return app;
    }

    // The server started last. A server has to be in the list: calling this before
    // StartApplication would take the back of an empty vector. Tests that start several go to
    // servers_ by index.
    ServerProcess& server() { return *servers_.back(); }
    const Journal& journal() const { return *journal_; }

    std::unique_ptr<Journal> journal_;
    std::vector<std::unique_ptr<ServerProcess>> servers_;
    // Tests that let go in the middle reset this themselves; otherwise TearDown does, before it
    // waits for the servers.
    ComPtr<IDispatch> app_;
    // Further references that have to outlive a step of the test, such as a workbook held across
    // the release of app_. TearDown drops them with app_.
    std::vector<ComPtr<IDispatch>> objects_;
};

// The tool's four commands, call for call.
struct Tool {
    // The application is held as a raw pointer without a reference of its own, so the caller must
    // keep its ComPtr until the last call. In return a Tool adds nothing to the application's
    // reference count.
    explicit Tool(IDispatch* application) : app(application) {}
    IDispatch* app;
    // The tool asks Open for no result. Wine's IDispatch proxy then keeps
    // the Workbook the server returns (it never clears its own stand-in for
    // the result), so a client that must end with no references asks.
    bool takeOpenResult = false;
    // Declared as IDispatch but filled with the Workbook and Worksheet interfaces, which are dual
    // and so begin with the methods of IDispatch.
    ComPtr<IDispatch> book, sheet;
    // Declared after the objects they listen to, and so destroyed before them: when a Tool goes
    // out of scope, the connections are undone first and the workbook and worksheet released
    // after.
    std::unique_ptr<Advise> bookEvents, sheetEvents;

    // The ASSERT macros leave this function, not the test that called it, so after a failure the
    // caller goes on with book or sheet unset. Tests that depend on them check the two pointers
    // themselves.
    void Open(const std::wstring& path) {
        EXPECT_EQ(Put(app, dispid::ScreenUpdating, Bool(false), kLcid).hr, S_OK);
        auto self = Get(app, dispid::Application).Object();
        ASSERT_TRUE(self);
        // Open itself ends with Visible put True, so a visible application at this point is taken
        // to mean that an earlier Open ran and its book is still held. A caller that shows the
        // application by other means must not reach this branch without a book.
        bool visible = Get(self.Get(), dispid::Visible, kLcid).Bool();
        if (visible) {
            // The worksheet's connection and reference go before the close, the workbook's after
            // it, so the workbook's sink can still be called while the book closes.
            sheetEvents.reset();
            sheet.Reset();
            EXPECT_EQ(Invoke(book.Get(), dispid::Close, DISPATCH_METHOD, kLcid, {Bool(false), Missing(), Bool(false)},
                             {}, false).hr, S_OK);
        }
        // Outside the branch, so it also covers a hidden application. On the first Open both are
        // empty and the lines do nothing. The connection goes before the object, as at
        // destruction.
        bookEvents.reset();
        book.Reset();
        // The inner Object() is a temporary ComPtr. It lives until the end of the full expression,
        // so the raw pointer taken from it is good for the whole call but must not be stored. The
        // same pattern recurs throughout these tests.
        auto workbooks = ByName(Get(app, dispid::Application).Object().Get(), L"Workbooks",
                                DISPATCH_METHOD | DISPATCH_PROPERTYGET).Object();
        ASSERT_TRUE(workbooks);
        // The path goes in as a named argument, so two names are resolved in one request, "Open"
        // and "FileName". ToolRoadLeavesTheStateItAsksFor looks for just that pair in the journal.
        Result open = ByName(workbooks.Get(), L"Open", DISPATCH_METHOD, {Str(path)}, {L"FileName"}, takeOpenResult);
        ASSERT_EQ(open.hr, S_OK) << open.description;
        // The book is taken from ActiveWorkbook and not from the result of Open, which by default
        // is not asked for. If another book were active after the Open, that one would be bound
        // here.
        auto active = Get(app, dispid::ActiveWorkbook).Object();
        ASSERT_TRUE(active);
        // The Workbook interface is requested by its own id, where IID_PPV_ARGS would ask for
        // IDispatch because of the pointer's type. This way the test also shows that the typed
        // interface crosses the process boundary.
        ASSERT_EQ(active->QueryInterface(xlids::IID_Workbook, reinterpret_cast<void**>(book.GetAddressOf())), S_OK);
        bookEvents = std::make_unique<Advise>(book.Get(), xlids::DIID_WorkbookEvents);
        auto sheets = Get(book.Get(), dispid::Worksheets).Object();
        ASSERT_TRUE(sheets);
        // Worksheets is fetched without arguments and the sheet through the collection's default
        // member, in two calls. In a workbook that has no "Sheet1" the Open ends at the next
        // check, with book set and sheet empty.
        auto found = Invoke(sheets.Get(), dispid::Default, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {Str(L"Sheet1")}).Object();
        ASSERT_TRUE(found);
        ASSERT_EQ(found->QueryInterface(xlids::IID_Worksheet, reinterpret_cast<void**>(sheet.GetAddressOf())), S_OK);
        sheetEvents = std::make_unique<Advise>(sheet.Get(), xlids::DIID_WorksheetEvents);
        EXPECT_EQ(Method(sheet.Get(), dispid::Activate, 0).hr, S_OK);
        // Alerts stay off after an Open. Later closes and quits in the tests rely on this: a
        // modified book is then let go without a question that nobody would answer.
        EXPECT_EQ(Put(app, dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
        EXPECT_EQ(Put(app, dispid::ScreenUpdating, Bool(true), kLcid).hr, S_OK);
        // Shown last, once the book is bound and screen updating is on again. Close and the next
        // Open read this property to decide whether there is a book to close.
        EXPECT_EQ(Put(app, dispid::Visible, Bool(true), kLcid).hr, S_OK);
    }

    void CreateChart() {
        // Read from the sheet rather than assumed, because Location below finds the target sheet
        // by the name it has at that moment.
        const std::wstring name = ByName(sheet.Get(), L"Name", DISPATCH_METHOD | DISPATCH_PROPERTYGET).Text();
        auto range = Get(sheet.Get(), dispid::Range, 0, {Str(L"A1"), Str(L"C4")}).Object();
        ASSERT_TRUE(range);
        auto charts = ByName(book.Get(), L"Charts", DISPATCH_METHOD | DISPATCH_PROPERTYGET).Object();
        ASSERT_TRUE(charts);
        // Adds one chart as a sheet of its own. The arguments are in call order, the count being
        // the third; the others are passed as missing, not left out.
        auto chart =
            Invoke(charts.Get(), dispid::Add, DISPATCH_METHOD, kLcid, {Missing(), Missing(), I4(1), Missing()}).Object();
        ASSERT_TRUE(chart);
        // Moves the chart from its sheet into the worksheet. The object it was called on is cut
        // off by the move, so everything after this line uses the chart that Location returns.
        auto embedded = Invoke(chart.Get(), dispid::Location, DISPATCH_METHOD, 0,
                               {I4(xlids::xlLocationAsObject), Str(name)}).Object();
        ASSERT_TRUE(embedded);
        // The range A1:C4 has four rows and three columns. With series in columns, one row of
        // series labels and one column of category labels, three rows of points and two series
        // remain, which is the "2" and "3,3" the state is checked for. The legend flag and the
        // three titles follow.
        Result wizard = Invoke(embedded.Get(), dispid::ChartWizard, DISPATCH_METHOD, kLcid,
                               {Disp(range.Get()), I4(xlids::xlColumn), Missing(), I4(xlids::xlColumns), I4(1), I4(1),
                                Bool(true), Str(L"グラフサンプル"), Str(L"製品名"), Str(L"出荷数"), Missing()},
                               {}, false);
        EXPECT_EQ(wizard.hr, S_OK) << wizard.description;
    }

    // Returns the result of the call the format command stops at, if any.
    HRESULT FormatChart() {
        // Looks for the first chart under its default name, so it formats that one however many
        // have been added since. With no such chart the failure is returned to the caller, who
        // decides whether it was expected.
        Result found = Invoke(sheet.Get(), dispid::ChartObjects, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {Str(L"グラフ 1")});
        if (FAILED(found.hr)) return found.hr;
        ComPtr<IDispatch> object;
        EXPECT_EQ(found.Object()->QueryInterface(xlids::IID_ChartObject, reinterpret_cast<void**>(object.GetAddressOf())), S_OK);
        // Sizes are passed as doubles, the font sizes and colours below as longs: the types are
        // part of what the calls are meant to reproduce. The four puts run in the order of this
        // table.
        const std::pair<DISPID, double> frame[] = {
            {dispid::Left, 20}, {dispid::Top, 100}, {dispid::Width, 400}, {dispid::Height, 300}};
        for (const auto& [id, value] : frame) EXPECT_EQ(Put(object.Get(), id, R8(value)).hr, S_OK);
        EXPECT_EQ(Invoke(object.Get(), dispid::Activate, DISPATCH_METHOD, 0, {}, {}, false).hr, S_OK);
        auto chart = ByName(object.Get(), L"Chart", DISPATCH_METHOD | DISPATCH_PROPERTYGET).Object();
        EXPECT_EQ(Put(Get(chart.Get(), dispid::PlotArea, kLcid).Object().Get(), dispid::Top, R8(20)).hr, S_OK);
        // Fetched a second time instead of keeping the object of the line before: every property
        // is reached by a call of its own, and each such call is a line in the journal.
        auto plot = Get(chart.Get(), dispid::PlotArea, kLcid).Object();
        EXPECT_EQ(Put(Get(plot.Get(), dispid::Interior).Object().Get(), dispid::ColorIndex, I4(xlids::xlNone)).hr, S_OK);
        auto area = Get(chart.Get(), dispid::ChartArea, kLcid).Object();
        EXPECT_EQ(Put(Get(area.Get(), dispid::Font).Object().Get(), dispid::Size, I4(12)).hr, S_OK);
        auto title = Get(chart.Get(), dispid::ChartTitle, kLcid).Object();
        EXPECT_EQ(Put(Get(title.Get(), dispid::Font).Object().Get(), dispid::Size, I4(20)).hr, S_OK);
        // Colours series 1 with index 35 and series 2 with 15. A chart with a single series gets
        // as far as the first colour and then returns the failure of SeriesCollection(2), with
        // everything before it already applied.
        for (const auto& [index, color] : {std::pair<long, long>{1, 35}, {2, 15}}) {
            Result series = Invoke(chart.Get(), dispid::SeriesCollection, DISPATCH_METHOD, kLcid, {I4(index)});
            if (FAILED(series.hr)) return series.hr;
            auto interior = ByName(series.Object().Get(), L"Interior", DISPATCH_METHOD | DISPATCH_PROPERTYGET).Object();
            EXPECT_EQ(ByName(interior.Get(), L"ColorIndex", DISPATCH_PROPERTYPUT, {I4(color)}, {}, false).hr, S_OK);
        }
        return S_OK;
    }

    void Close() {
        auto self = Get(app, dispid::Application).Object();
        // A visible application is taken as the sign that a book is open and bound. In a hidden
        // one the close is skipped and only Quit is called.
        if (Get(self.Get(), dispid::Visible, kLcid).Bool()) {
            // The sheet's connection goes before the close, the book's after it, so the book's
            // sink is still connected for the events of closing. With both connections and both
            // objects let go, this Tool holds nothing on the server when Quit comes.
            sheetEvents.reset();
            sheet.Reset();
            EXPECT_EQ(Invoke(book.Get(), dispid::Close, DISPATCH_METHOD, 0, {Bool(false), Missing(), Missing()}, {},
                             false).hr, S_OK);
            bookEvents.reset();
            book.Reset();
        }
        EXPECT_EQ(Method(app, dispid::Quit).hr, S_OK);
    }
};

// The four commands' road, made by a client like the tool: what the
// application shows after each. The tool's own calls, entry by entry, are
// the end-to-end tests' (tests/e2e/protocol.cpp against this server): no
// second copy of them here to drift.
TEST_F(StandIn, ToolRoadLeavesTheStateItAsksFor) {
    const std::wstring sample = RepoPath(L"samples\\sample.xls");
    app_ = StartApplication();
    ASSERT_TRUE(app_);
    ComPtr<IUnknown> typed;
    // Asks for the typed Application interface once, only to see that it can be marshaled. The
    // reference is dropped straight away, as it would keep the process running after Quit.
    ASSERT_EQ(app_->QueryInterface(xlids::IID_Application, reinterpret_cast<void**>(typed.GetAddressOf())), S_OK)
        << "the dual interface does not marshal";
    typed.Reset();
    Tool tool(app_.Get());
    // The process is to end once the client lets go after Quit.
    tool.takeOpenResult = true;

    tool.Open(sample);
    // Open cannot stop this test by its own assertions, so both pointers are checked before they
    // are used.
    ASSERT_TRUE(tool.book && tool.sheet);
    EXPECT_EQ(tool.bookEvents->hr, S_OK);
    EXPECT_EQ(tool.sheetEvents->hr, S_OK);
    // Asks the server to add `state` lines to the journal. Later dumps are appended, and StateOf
    // picks the newest, so each group of checks below needs a WriteState of its own before it.
    server().WriteState();
    auto state = StateOf(journal(), "app", "", "");
    EXPECT_EQ(state["visible"], "1");
    EXPECT_EQ(state["activeworkbook"], "sample.xls");
    EXPECT_EQ(state["displayalerts"], "0");

    tool.CreateChart();
    server().WriteState();
    EXPECT_EQ(StateOf(journal(), "workbook", "name", "sample.xls")["charts"], "0") << "a chart sheet was left behind";
    EXPECT_EQ(StateOf(journal(), "sheet", "name", "Sheet1")["charts"], "1");
    EXPECT_EQ(StateOf(journal(), "app", "", "")["activechart"], "Sheet1/グラフ 1");
    auto built = StateOf(journal(), "chart", "name", "グラフ 1");
    // Two series of three points each, as worked out for the range A1:C4 in CreateChart.
    EXPECT_EQ(built["series"], "2");
    EXPECT_EQ(built["points"], "3,3");
    EXPECT_EQ(built["legend"], "1");

    EXPECT_EQ(tool.FormatChart(), S_OK);
    server().WriteState();
    auto chart = StateOf(journal(), "chart", "name", "グラフ 1");
    // Everything FormatChart put, next to the titles and points that CreateChart set. The latter
    // are included to show that formatting left them as they were.
    const std::pair<const char*, const char*> formatted[] = {
        {"sheet", "Sheet1"}, {"left", "20"}, {"top", "100"}, {"width", "400"}, {"height", "300"},
        {"plottop", "20"}, {"plotfill", "none"}, {"areafont", "12"}, {"titlefont", "20"}, {"title", "グラフサンプル"},
        {"cattitle", "製品名"}, {"valtitle", "出荷数"}, {"colors", "35,15"}, {"points", "3,3"}};
    for (const auto& [key, value] : formatted) EXPECT_EQ(chart[key], value) << key;

    tool.Close();
    // The last reference this process holds: Tool::Close has already let go of the book and the
    // sheet, and the Tool itself has only a raw pointer. Without this line the server would hide
    // after Quit and go on running.
    app_.Reset();
    ASSERT_TRUE(server().WaitForExit(kExitWaitMs)) << "Quit did not end the server once it was let go";

    // Names resolved in the client's locale, named arguments included.
    bool openByName = false;
    for (const auto& f : journal().Lines("names"))
        openByName = openByName || (f.size() >= 6 && f[3] == "Open,FileName" && f[5] == "0x00000000");
    EXPECT_TRUE(openByName);
    // One connection for the workbook and one for the worksheet. An equal number of `unadvise`
    // lines shows that both were undone rather than cut off by the end of the process.
    EXPECT_EQ(journal().Lines("advise").size(), 2u);
    EXPECT_EQ(journal().Lines("unadvise").size(), 2u);
    EXPECT_EQ(journal().Lines("stats").size(), 1u);
    EXPECT_EQ(journal().Lines("exit").size(), 1u);
}

TEST_F(StandIn, NothingIsWrittenToTheWorkbookFile) {
    const std::wstring sample = RepoPath(L"samples\\sample.xls");
    // Reads the whole file as bytes, binary so that no line ends are translated and the comparison
    // is exact.
    auto read = [&] {
        std::ifstream in(sample.c_str(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string before = read();
    // A file that could not be read gives an empty string both times, and the comparison at the
    // end would then pass without having shown anything.
    ASSERT_FALSE(before.empty());
    app_ = StartApplication();
    Tool tool(app_.Get());
    tool.Open(sample);
    tool.CreateChart();
    // Even a close that asks to save leaves the file alone.
    EXPECT_EQ(Invoke(tool.book.Get(), dispid::Close, DISPATCH_METHOD, 0, {Bool(true), Str(sample), Missing()}, {}, false).hr,
              S_OK);
    EXPECT_EQ(read(), before);
    tool.sheetEvents.reset();
    tool.bookEvents.reset();
    tool.sheet.Reset();
    tool.book.Reset();
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// Each case runs on one instance, in order; table rows are independent.
struct FailureCase {
    // Printed with each failed check, as the loop has no other way to say which row it was on.
    const char* name;
    // Every row's call gets the same application, and what it opens stays open for the rows after
    // it.
    std::function<Result(IDispatch* app)> call;
    HRESULT hr;
    HRESULT scode;   // for DISP_E_EXCEPTION
};

ComPtr<IDispatch> Workbooks(IDispatch* app) { return Get(app, dispid::Workbooks).Object(); }

// Asks for the result, unlike Tool::Open by default. The reference to the opened workbook then
// belongs to the returned Result and goes with it, so a caller that ignores the return value holds
// nothing on the server.
Result OpenFile(IDispatch* app, const std::wstring& path) {
    return ByName(Workbooks(app).Get(), L"Open", DISPATCH_METHOD, {Str(path)}, {L"FileName"});
}

// Worksheets(index) of the active workbook.
Result SheetOfActive(IDispatch* app, VARIANT index) {
    // The index is handed on to Invoke, which takes arguments over and clears them, so the caller
    // must not use or clear the VARIANT again. An integer selects by position, a string by name.
    auto book = Get(app, dispid::ActiveWorkbook).Object();
    auto sheets = Get(book.Get(), dispid::Worksheets).Object();
    return Invoke(sheets.Get(), dispid::Default, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {index});
}

ComPtr<IDispatch> ActiveSheetNamed(IDispatch* app, const wchar_t* name) {
    return SheetOfActive(app, Str(name)).Object();
}

// Workbooks(index) of the application.
Result BookAt(IDispatch* app, VARIANT index) {
    // The default member is asked for explicitly, so a failure comes back as the collection's own
    // code. As in SheetOfActive, the VARIANT is consumed by the call.
    return Invoke(Workbooks(app).Get(), dispid::Default, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {index});
}

ComPtr<IDispatch> BookNamed(IDispatch* app, const wchar_t* name) { return BookAt(app, Str(name)).Object(); }

// The application shown, its alerts as given, holding sample.xls, modified
// (Saved = False) or not.
void ShowWithSample(IDispatch* app, bool alerts, bool modified) {
    // Shown before anything can be asked, because a question of a hidden application is hidden too
    // and Person could not answer it.
    EXPECT_EQ(Put(app, dispid::Visible, Bool(true), kLcid).hr, S_OK);
    EXPECT_EQ(Put(app, dispid::DisplayAlerts, Bool(alerts), kLcid).hr, S_OK);
    EXPECT_EQ(OpenFile(app, RepoPath(L"samples\\sample.xls")).hr, S_OK);
    if (modified) {
        // 0x12A is Saved, as the name table in WorkbookMembersOfThePersonsBooks pins down. Putting
        // it False marks the book modified without changing its contents, and leaves a "modified"
        // change line in the journal that callers have to count in.
        EXPECT_EQ(Put(BookNamed(app, L"sample.xls").Get(), 0x12A, Bool(false), kLcid).hr, S_OK);
    }
}

// The journal lines of one kind about one book: the <what> of change lines,
// the book's name for the others (prompt, discarded, activate).
std::vector<std::string> BookLinesOf(const Journal& journal, const char* kind, const std::string& book) {
    std::vector<std::string> out;
    for (const auto& f : journal.Lines(kind)) {
        if (f.size() < 3 || f[2] != book) continue;
        // For change lines the book is the filter and the kind of change the answer, so {"closed"}
        // means one change of that kind. A change line without a fourth field gives an empty
        // string and so still shows up in the count.
        out.push_back(std::string(kind) == "change" ? (f.size() > 3 ? f[3] : "") : f[2]);
    }
    return out;
}

// The book names of every line of one kind, in order.
std::vector<std::string> BooksOf(const Journal& journal, const char* kind) {
    std::vector<std::string> out;
    // Unlike BookLinesOf this does not filter: a short line gives an empty name, so the number of
    // names equals the number of lines of that kind.
    for (const auto& f : journal.Lines(kind)) out.push_back(f.size() > 2 ? f[2] : "");
    return out;
}

// A result as the journal writes values: VT_BOOL -1/0, numbers in decimal,
// text as it is.
std::wstring ValueText(const Result& r) {
    // Types other than these three, VT_EMPTY among them, give an empty text. Rows that expect no
    // value therefore have an empty string, and the variant type is compared separately so the two
    // cannot be confused.
    const VARIANT& v = r.value;
    switch (v.vt) {
    case VT_BOOL: return v.boolVal ? L"-1" : L"0";
    case VT_I4: return std::to_wstring(v.lVal);
    case VT_BSTR: return r.Text();
    default: return {};
    }
}

TEST_F(StandIn, FailuresAreTheApplicationsCodes) {
    app_ = StartApplication();
    ASSERT_TRUE(app_);
    // Without alerts, so that the text file is refused at once (its question
    // is OpenAsksWhatTheApplicationAsks's).
    ASSERT_EQ(Put(app_.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
    const FailureCase cases[] = {
        {"Charts.Add with no workbook open",
         [](IDispatch* a) { return Get(a, dispid::Charts); }, DISP_E_EXCEPTION, kAppError},
        {"Open of a missing file",
         [](IDispatch* a) { return OpenFile(a, RepoPath(L"tests\\fixtures\\no_such_file.xls")); },
         DISP_E_EXCEPTION, kAppError},
        {"Open of a text file named .xls: opened as text, the default answer Yes",
         [](IDispatch* a) { return OpenFile(a, RepoPath(L"tests\\fixtures\\not_xls.xls")); }, S_OK, 0},
        {"Open of a folder", [](IDispatch* a) { return OpenFile(a, RepoPath(L"tests\\fixtures")); },
         DISP_E_EXCEPTION, kAppError},
        {"Open without FileName",
         [](IDispatch* a) { return Invoke(Workbooks(a).Get(), dispid::Open, DISPATCH_METHOD, 0); },
         DISP_E_BADPARAMCOUNT, 0},
        {"Open with FileName missing",
         [](IDispatch* a) { return Invoke(Workbooks(a).Get(), dispid::Open, DISPATCH_METHOD, 0, {Missing()}); },
         DISP_E_PARAMNOTOPTIONAL, 0},
        {"Open with an object for FileName",
         [](IDispatch* a) { return Invoke(Workbooks(a).Get(), dispid::Open, DISPATCH_METHOD, 0, {Disp(a)}); },
         DISP_E_TYPEMISMATCH, 0},
        {"Open with sixteen arguments",
         [](IDispatch* a) {
             // Sixteen arguments, more than Open takes. The first is a valid file name, so the
             // count is the reason for the refusal and not the value.
             std::vector<VARIANT> args(16);
             for (auto& v : args) v = Missing();
             args[0] = Str(L"x.xls");
             // The vector is copied into the call, and both copies refer to the same BSTR. Invoke
             // clears its copy, and the local vector frees no VARIANT contents when it goes, so
             // the string is freed once. Clearing the elements here as well would free it twice.
             return Invoke(Workbooks(a).Get(), dispid::Open, DISPATCH_METHOD, 0, args);
         },
         DISP_E_BADPARAMCOUNT, 0},
        {"Open with a named DISPID it does not have",
         [](IDispatch* a) {
             // With named arguments args[0] goes with named[0], so the text is offered to a
             // parameter 42, which Open does not have.
             return Invoke(Workbooks(a).Get(), dispid::Open, DISPATCH_METHOD, 0, {Str(L"x.xls")}, {42});
         },
         DISP_E_PARAMNOTFOUND, 0},
        {"a DISPID the object does not have", [](IDispatch* a) { return Get(a, 0x7777); }, DISP_E_MEMBERNOTFOUND, 0},
        {"a put of a read-only property",
         [](IDispatch* a) { return Put(a, dispid::ActiveWorkbook, I4(1)); }, DISP_E_MEMBERNOTFOUND, 0},
        {"a method invoked as a property get", [](IDispatch* a) { return Get(a, dispid::Quit); }, DISP_E_MEMBERNOTFOUND, 0},
        {"a method given an argument it does not take",
         [](IDispatch* a) { return Invoke(a, dispid::Quit, DISPATCH_METHOD, 0, {I4(1)}); }, DISP_E_BADPARAMCOUNT, 0},
        {"a put of text that is no flag",
         [](IDispatch* a) { return Put(a, dispid::Visible, Str(L"abc"), kLcid); }, DISP_E_TYPEMISMATCH, 0},
        {"a put without DISPID_PROPERTYPUT",
         [](IDispatch* a) { return Invoke(a, dispid::Visible, DISPATCH_PROPERTYPUT, kLcid, {Bool(true)}); },
         DISP_E_PARAMNOTOPTIONAL, 0},
        {"the sample opens", [](IDispatch* a) { return OpenFile(a, RepoPath(L"samples\\sample.xls")); }, S_OK, 0},
        {"ChartObjects of a name that is not there",
         [](IDispatch* a) {
             // The sample has just been opened and no chart added, so even the name the first
             // chart would get has to fail.
             return Invoke(ActiveSheetNamed(a, L"Sheet1").Get(), dispid::ChartObjects, DISPATCH_METHOD, 0,
                           {Str(L"グラフ 1")});
         },
         DISP_E_EXCEPTION, kAppError},
        {"a workbook without Sheet1 opens",
         [](IDispatch* a) { return OpenFile(a, RepoPath(L"tests\\fixtures\\no_sheet1.xls")); }, S_OK, 0},
        {"its Worksheets(\"Sheet1\")", [](IDispatch* a) { return SheetOfActive(a, Str(L"Sheet1")); },
         DISP_E_BADINDEX, 0},
        {"its Worksheets(1)", [](IDispatch* a) { return SheetOfActive(a, I4(1)); }, S_OK, 0},
        {"its Worksheets(99)", [](IDispatch* a) { return SheetOfActive(a, I4(99)); }, DISP_E_BADINDEX, 0},

    };
    // The checks do not stop the loop, so one run reports all rows that differ. The order matters
    // to the last rows: Worksheets is asked of the active workbook, which is the one without
    // Sheet1 that the row before them opened.
    for (const FailureCase& c : cases) {
        Result r = c.call(app_.Get());
        EXPECT_EQ(r.hr, c.hr) << c.name;
        // Source, description and scode are filled for DISP_E_EXCEPTION; for the plain dispatch
        // errors there is nothing further to compare.
        if (c.hr != DISP_E_EXCEPTION) continue;
        EXPECT_EQ(r.scode, c.scode) << c.name;
        EXPECT_EQ(r.source, L"XlStandIn") << c.name;
        EXPECT_FALSE(r.description.empty()) << c.name;
    }
    // A failed Open names the file in its own words.
    Result missing = OpenFile(app_.Get(), L"Z:\\nowhere\\ない.xls");
    // The path contains Japanese characters, so finding it unchanged in the description also shows
    // that the text survived the way through the exception information.
    EXPECT_NE(missing.description.find(L"Z:\\nowhere\\ない.xls"), std::wstring::npos);
    EXPECT_NE(missing.description.find(L"見つかりません"), std::wstring::npos);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

TEST_F(StandIn, NamesAreResolvedLikeATypeLibrary) {
    app_ = StartApplication();
    ASSERT_TRUE(app_);
    struct NameCase {
        // The first entry is the member, the others are names of its parameters, in the layout
        // GetIDsOfNames expects.
        std::vector<const wchar_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    };
    const NameCase cases[] = {
        {{L"VISIBLE"}, S_OK, {dispid::Visible}},
        {{L"Quit"}, S_OK, {dispid::Quit}},
        {{L"Application"}, S_OK, {dispid::Application}},
        {{L"NoSuchMember"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const NameCase& c : cases) {
        std::vector<DISPID> ids(c.names.size());
        auto names = c.names;
        // The interface takes non-const strings although it only reads them, hence the cast. The
        // vector of pointers is copied first because the table is const.
        EXPECT_EQ(app_->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()),
                                      0, ids.data()),
                  c.hr) << Utf8(c.names[0]);
        // The ids are compared after failures as well. An unknown name has to come back as
        // DISPID_UNKNOWN, while the names that were found keep their ids.
        EXPECT_EQ(ids, c.ids) << Utf8(c.names[0]);
    }
    auto workbooks = Workbooks(app_.Get());
    const NameCase onWorkbooks[] = {
        {{L"Open", L"FileName", L"ReadOnly"}, S_OK, {dispid::Open, 0, 2}},
        {{L"Open", L"filename", L"Bogus"}, DISP_E_UNKNOWNNAME, {dispid::Open, 0, DISPID_UNKNOWN}},
    };
    // Parameter ids are positions: FileName is 0 and ReadOnly is 2. In the second row "filename"
    // is found in spite of its case and "Bogus" is not, so the call fails as a whole but the array
    // reads Open, 0, DISPID_UNKNOWN.
    for (const NameCase& c : onWorkbooks) {
        std::vector<DISPID> ids(c.names.size());
        auto names = c.names;
        EXPECT_EQ(workbooks->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()),
                                           static_cast<UINT>(names.size()), 0, ids.data()),
                  c.hr);
        EXPECT_EQ(ids, c.ids);
    }

    // Named arguments in any order reach the right parameters.
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    auto sheet = ActiveSheetNamed(app_.Get(), L"Sheet1");
    auto charts = Get(app_.Get(), dispid::Charts).Object();
    ASSERT_EQ(Invoke(charts.Get(), dispid::Add, DISPATCH_METHOD, kLcid).hr, S_OK);
    // Each argument goes with the id at the same place: "Sheet1" with parameter 1, the sheet's
    // name, and the 2 with parameter 0, the kind of location. This is the reverse of the declared
    // order, so mixing them up would make the move fail.
    auto chart = Invoke(Get(app_.Get(), dispid::ActiveChart).Object().Get(), dispid::Location, DISPATCH_METHOD, 0,
                        {Str(L"Sheet1"), I4(2)}, {1, 0}).Object();
    ASSERT_TRUE(chart);
    auto range = Get(sheet.Get(), dispid::Range, 0, {Str(L"A1:C4")}).Object();
    // Four of the wizard's arguments, by name and in an order that is not the declared one. The
    // state checked below has the title, the absent legend and two series, so each value must have
    // reached its own parameter.
    Result wizard = ByName(chart.Get(), L"ChartWizard", DISPATCH_METHOD,
                           {Str(L"題"), I4(2), Disp(range.Get()), Bool(false)},
                           {L"Title", L"PlotBy", L"Source", L"HasLegend"}, false);
    EXPECT_EQ(wizard.hr, S_OK) << wizard.description;
    server().WriteState();
    auto state = StateOf(journal(), "chart", "name", "グラフ 1");
    EXPECT_EQ(state["title"], "題");
    EXPECT_EQ(state["legend"], "0");
    EXPECT_EQ(state["series"], "2");
    // A property with arguments goes on to the default member of its value.
    Result byDefault = ByName(Get(app_.Get(), dispid::ActiveWorkbook).Object().Get(), L"Worksheets",
                              DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Str(L"Sheet1")});
    EXPECT_EQ(byDefault.hr, S_OK);
    EXPECT_EQ(ByName(byDefault.Object().Get(), L"Name", DISPATCH_PROPERTYGET).Text(), L"Sheet1");
    // The book now has a chart: without alerts Quit discards it and ends.
    EXPECT_EQ(Put(app_.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
    // Alerts were just put off. With them on, this Quit would ask about the modified book and not
    // return until somebody answered.
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// ChartObjects(name) finds that chart or fails: with charts on the sheet, a
// name that is not there is an error, not one of the others.
TEST_F(StandIn, ChartObjectsByNameFindsThatChartOnly) {
    app_ = StartApplication();
    Tool tool(app_.Get());
    tool.Open(RepoPath(L"samples\\sample.xls"));
    // Run twice, so the sheet holds two charts and a name that does not match has something it
    // could wrongly be given.
    tool.CreateChart();
    tool.CreateChart();
    struct Case {
        const wchar_t* name;
        HRESULT hr;
    };
    for (const Case& c : {Case{L"グラフ 1", S_OK}, Case{L"グラフ 2", S_OK}, Case{L"グラフ 3", DISP_E_EXCEPTION},
                          Case{L"グラフ", DISP_E_EXCEPTION}, Case{L"", DISP_E_EXCEPTION}}) {
        Result found = Invoke(tool.sheet.Get(), dispid::ChartObjects, DISPATCH_METHOD, 0, {Str(c.name)});
        EXPECT_EQ(found.hr, c.hr) << Utf8(c.name);
        // The rows expected to fail have no object to ask, so the name is read back only after a
        // success. It must equal the name asked for, which tells the right chart from the other
        // one.
        if (FAILED(found.hr)) continue;
        EXPECT_EQ(ByName(found.Object().Get(), L"Name", DISPATCH_PROPERTYGET).Text(), c.name);
    }
    tool.Close();
}

TEST_F(StandIn, OneSeriesChartFailsAtTheSecondSeries) {
    app_ = StartApplication();
    Tool tool(app_.Get());
    tool.Open(RepoPath(L"tests\\fixtures\\one_series.xls"));
    tool.CreateChart();
    // The failure has to come from the second pass of FormatChart's colour loop. The state read
    // next shows one colour, 35, so the first pass ran and took effect.
    EXPECT_EQ(tool.FormatChart(), DISP_E_EXCEPTION);
    server().WriteState();
    auto chart = StateOf(journal(), "chart", "name", "グラフ 1");
    EXPECT_EQ(chart["series"], "1");
    EXPECT_EQ(chart["colors"], "35") << "steps up to the first series ran";
    // Looks for the exact call that failed: SeriesCollection with "3:2", the variant type VT_I4
    // and the value 2, answered with 0x80020009, which is DISP_E_EXCEPTION.
    auto rows = CallRows(journal());
    bool failedAtTwo = false;
    for (const Row& r : rows)
        failedAtTwo = failedAtTwo || (r.member == "SeriesCollection" && r.args == "3:2" && r.hr == "0x80020009");
    EXPECT_TRUE(failedAtTwo);

    // Values out of the members' ranges fail as the application's do.
    auto active = Get(app_.Get(), dispid::ActiveChart).Object();
    auto plot = Get(active.Get(), dispid::PlotArea, kLcid).Object();
    auto interior = Get(plot.Get(), dispid::Interior).Object();
    auto font = Get(Get(active.Get(), dispid::ChartArea, kLcid).Object().Get(), dispid::Font).Object();
    struct ValueCase {
        // Not counted; interior and font above own the references.
        IDispatch* object;
        DISPID id;
        long value;
        HRESULT hr;
    };
    const ValueCase values[] = {
        {interior.Get(), dispid::ColorIndex, 57, DISP_E_EXCEPTION},
        {interior.Get(), dispid::ColorIndex, 0, DISP_E_EXCEPTION},
        {interior.Get(), dispid::ColorIndex, 56, S_OK},
        {interior.Get(), dispid::ColorIndex, xlids::xlNone, S_OK},
        {font.Get(), dispid::Size, 0, DISP_E_EXCEPTION},
        {font.Get(), dispid::Size, 410, DISP_E_EXCEPTION},
        {font.Get(), dispid::Size, 409, S_OK},
    };
    // Run in order on the same two objects. The highest accepted values, 56 and 409, stand beside
    // the first refused ones, 57 and 410, so a limit that is off by one shows.
    for (const ValueCase& v : values) EXPECT_EQ(Put(v.object, v.id, I4(v.value)).hr, v.hr) << v.value;
    // Each object's last row is an accepted put, so reading back gives xlNone and 409.
    EXPECT_EQ(Get(interior.Get(), dispid::ColorIndex).Long(), xlids::xlNone);
    EXPECT_EQ(Get(font.Get(), dispid::Size).Double(), 409);
    tool.Close();
}

TEST_F(StandIn, ReferencesReturnToBaseline) {
    // The running object from its start: the reference its registration
    // holds is in the baseline (the tool's open shows it).
    SetSetting(L"RunningWhenHidden", 1u);
    app_ = StartApplication();
    ASSERT_TRUE(app_);
    ASSERT_TRUE(server().Window());
    EXPECT_EQ(Get(app_.Get(), dispid::Visible).hr, S_OK);
    // Taken while the client holds the application and nothing else. Everything after this is
    // compared with these two numbers.
    long baseObjects = server().LiveObjects(), baseRefs = server().ExternalRefs();
    EXPECT_EQ(baseObjects, 1) << "only the Application lives";
    EXPECT_GT(baseRefs, 0);
    {
        Tool tool(app_.Get());
        tool.takeOpenResult = true;
        // The result of Open was asked for on the line before. Otherwise the proxy would keep the
        // returned workbook, and the counts could not come back to the baseline.
        tool.Open(RepoPath(L"samples\\sample.xls"));
        // One application, the workbook and the worksheet, and one connection point for each of
        // the latter two make five. The collections and temporaries used on the way must already
        // be gone.
        EXPECT_EQ(server().LiveObjects(), 5) << "the Application, the bound workbook and worksheet, their connection points";
        tool.CreateChart();
        EXPECT_EQ(tool.FormatChart(), S_OK);
        auto held = Get(app_.Get(), dispid::ActiveChart).Object();
        // The chart held is the sixth object. Dropping it has to show at once in the next count,
        // which proves that the count follows releases and not just creations.
        EXPECT_EQ(server().LiveObjects(), 6);
        held.Reset();
        EXPECT_EQ(server().LiveObjects(), 5);
    }
    // The Tool has been destroyed at the closing brace, undoing its connections and releasing the
    // book and sheet. Nothing was closed on the server, so this measures references alone.
    EXPECT_EQ(server().LiveObjects(), baseObjects);
    EXPECT_EQ(server().ExternalRefs(), baseRefs);
    // The book has a chart and is modified, but Tool::Open left alerts off, so Quit discards it
    // without asking.
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
    app_.Reset();
    ASSERT_TRUE(server().WaitForExit(kExitWaitMs));
    auto stats = journal().Lines("stats");
    ASSERT_EQ(stats.size(), 1u);
}

TEST_F(StandIn, ClosedWorkbooksObjectsAreCutOff) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    auto book = Get(app_.Get(), dispid::ActiveWorkbook).Object();
    auto sheet = ActiveSheetNamed(app_.Get(), L"Sheet1");
    // The application, the workbook and the worksheet; the collections used to find them were
    // temporaries.
    EXPECT_EQ(server().LiveObjects(), 3);
    EXPECT_EQ(Invoke(book.Get(), dispid::Close, DISPATCH_METHOD, 0, {Bool(false)}, {}, false).hr, S_OK);
    EXPECT_EQ(Get(app_.Get(), dispid::Visible).hr, S_OK);   // after the server's own follow-up
    // One is left although this process still holds its pointers to the book and the sheet: the
    // server lets go of them at the close and does not wait for the client.
    EXPECT_EQ(server().LiveObjects(), 1) << "proxies of a closed workbook's objects still count";
    // The proxies can still be called and released, but the calls no longer reach an object.
    // RPC_E_DISCONNECTED is the answer a client has to be ready for after a person closes its
    // book.
    EXPECT_EQ(ByName(book.Get(), L"Name", DISPATCH_PROPERTYGET).hr, RPC_E_DISCONNECTED);
    EXPECT_EQ(Get(sheet.Get(), dispid::Range, 0, {Str(L"A1")}).hr, RPC_E_DISCONNECTED);
    // One change in all: opening the book is not journaled as one.
    EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls"), std::vector<std::string>{"closed"});
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// Location moves the chart: the chart object it was called on, and its
// parts, are no longer valid (the application documents it), whichever way
// it moves; the chart it returns is.
TEST_F(StandIn, LocationCutsOffTheChartItMoved) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    auto charts = Get(app_.Get(), dispid::Charts).Object();
    ASSERT_EQ(Invoke(charts.Get(), dispid::Add, DISPATCH_METHOD, kLcid).hr, S_OK);
    // The collection is let go here so that the counts in the loop concern the charts and not this
    // reference.
    charts.Reset();
    struct Move {
        const char* name;
        // The arguments are moved out of the table, since Invoke consumes them. That is why the
        // table is not const and why each row can be run once.
        std::vector<VARIANT> args;
    };
    Move moves[] = {
        {"a chart sheet onto Sheet1", {I4(xlids::xlLocationAsObject), Str(L"Sheet1")}},
        {"an embedded chart onto a chart sheet", {I4(1)}},
    };
    for (Move& m : moves) {
        // The second row moves the chart the first one placed: it is the active chart after the
        // move, now embedded in Sheet1.
        auto old = Get(app_.Get(), dispid::ActiveChart).Object();
        ASSERT_TRUE(old) << m.name;
        auto oldPlot = Get(old.Get(), dispid::PlotArea, kLcid).Object();
        // Counted with the old chart and its plot area held, both of which the move is going to
        // cut off.
        const long held = server().LiveObjects();
        Result moved = Invoke(old.Get(), dispid::Location, DISPATCH_METHOD, 0, std::move(m.args));
        ASSERT_EQ(moved.hr, S_OK) << m.name << ": " << Utf8(moved.description);
        EXPECT_EQ(ByName(moved.Object().Get(), L"Name", DISPATCH_PROPERTYGET).hr, S_OK) << m.name;
        EXPECT_EQ(ByName(old.Get(), L"Name", DISPATCH_PROPERTYGET).hr, RPC_E_DISCONNECTED) << m.name;
        EXPECT_EQ(Get(oldPlot.Get(), dispid::Top).hr, RPC_E_DISCONNECTED) << m.name;
        EXPECT_EQ(Method(old.Get(), dispid::Activate, kLcid).hr, RPC_E_DISCONNECTED) << m.name;
        // The old chart and its plot area leave the count, minus two, and the chart held by
        // `moved` joins it, plus one. That makes held - 1 although none of the three references
        // has been released here.
        EXPECT_EQ(server().LiveObjects(), held - 1) << m.name << ": the old chart and its plot area still count";
    }
    // Moving charts modified the book, and a question at Quit would find nobody to answer it.
    EXPECT_EQ(Put(app_.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// The members through which the tool reaches its own chart, as the
// application documents them: a workbook's Charts are the chart sheets of
// that workbook, whichever one is active, and Add creates one and returns
// its chart (Workbook.Charts, Charts.Add); a worksheet's Name reads and
// renames it (Worksheet.Name), and Location finds the sheet by the name it
// has now; a chart object's Chart is the chart it holds (ChartObject.Chart).
TEST_F(StandIn, WorkbookChartsSheetNameAndChartObjectChartAsDocumented) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);  // the active one now
    auto book = BookNamed(app_.Get(), L"sample.xls");
    auto other = BookNamed(app_.Get(), L"one_series.xls");
    ASSERT_TRUE(book && other);
    // Both helpers take a raw pointer for the length of one call, so a temporary from an
    // expression such as chartsOf(...) may be passed as long as it is in the same statement.
    auto chartsOf = [](IDispatch* b) { return ByName(b, L"Charts", DISPATCH_PROPERTYGET).Object(); };
    auto nameOf = [](IDispatch* o) { return ByName(o, L"Name", DISPATCH_PROPERTYGET).Text(); };
    auto charts = chartsOf(book.Get());
    Result added = Invoke(charts.Get(), dispid::Add, DISPATCH_METHOD, kLcid, {Missing(), Missing(), I4(1), Missing()});
    ASSERT_EQ(added.hr, S_OK);
    ASSERT_TRUE(added.Object()) << "Add returned no chart";
    EXPECT_EQ(Get(charts.Get(), dispid::Count).Long(), 1) << "the chart sheet is not the workbook's";
    // This workbook is the active one, so a server that put new charts into the active book would
    // show a 1 here and a 0 in the line before.
    EXPECT_EQ(Get(chartsOf(other.Get()).Get(), dispid::Count).Long(), 0) << "the chart sheet went into the active book";
    auto first = Invoke(charts.Get(), dispid::Default, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {I4(1)}).Object();
    EXPECT_EQ(nameOf(added.Object().Get()), nameOf(first.Get())) << "Add returned another chart";

    auto sheet = Invoke(Get(book.Get(), dispid::Worksheets).Object().Get(), dispid::Default,
                        DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {Str(L"Sheet1")}).Object();
    // Renames the sheet through the object already held. The steps after it show that the object
    // follows the new name and that lookups by the old one fail.
    ASSERT_EQ(ByName(sheet.Get(), L"Name", DISPATCH_PROPERTYPUT, {Str(L"売上")}, {}, false).hr, S_OK);
    EXPECT_EQ(nameOf(sheet.Get()), L"売上");
    // The refused move must leave the chart as it was, because the next call uses the same object
    // again and has to succeed.
    Result byOldName = Invoke(added.Object().Get(), dispid::Location, DISPATCH_METHOD, 0,
                              {I4(xlids::xlLocationAsObject), Str(L"Sheet1")});
    EXPECT_EQ(byOldName.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(byOldName.scode, kAppError);
    Result placed = Invoke(added.Object().Get(), dispid::Location, DISPATCH_METHOD, 0,
                           {I4(xlids::xlLocationAsObject), Str(L"売上")});
    ASSERT_EQ(placed.hr, S_OK) << Utf8(placed.description);

    auto object = Invoke(sheet.Get(), dispid::ChartObjects, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {I4(1)}).Object();
    ASSERT_TRUE(object);
    auto held = ByName(object.Get(), L"Chart", DISPATCH_PROPERTYGET).Object();
    ASSERT_TRUE(held);
    // The name of an embedded chart is its sheet's name, a space and the chart object's name, so
    // it also reflects the rename above.
    EXPECT_EQ(nameOf(held.Get()), L"売上 グラフ 1");
    // Put through the chart object's Chart and read through the chart that Location returned. Both
    // references have to lead to the same chart for the value to come back.
    ASSERT_EQ(ByName(held.Get(), L"HasTitle", DISPATCH_PROPERTYPUT, {Bool(true)}, {}, false).hr, S_OK);
    EXPECT_TRUE(ByName(placed.Object().Get(), L"HasTitle", DISPATCH_PROPERTYGET).Bool())
        << "the chart object holds another chart than the one Location returned";
    EXPECT_EQ(Put(app_.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// As the application does once it has quit: it hides and goes on running for
// as long as a client holds one of its objects, so a reference forgotten
// after Quit shows as a process left running; the last release ends it.
TEST_F(StandIn, QuitHidesTheServerUntilTheLastReferenceGoes) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    // Kept in objects_ and not in a local variable so that the reference can be dropped on its own
    // later, after app_, and is dropped by TearDown if the test stops early.
    objects_.push_back(Get(app_.Get(), dispid::ActiveWorkbook).Object());
    EXPECT_EQ(Put(app_.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
    // Spends the whole 1500 ms when the server behaves. Both the application and the workbook are
    // held at this point.
    EXPECT_FALSE(server().WaitForExit(1500)) << "ended while a client holds its objects";
    EXPECT_FALSE(server().Shown()) << "still shown after Quit";
    EXPECT_EQ(journal().Lines("quit").size(), 1u);
    ComPtr<IUnknown> running;
    // A server that has quit must not be offered to the next client that looks for a running
    // application, although its process is still there.
    EXPECT_EQ(GetActiveObject(xlids::CLSID_Application, nullptr, &running), MK_E_UNAVAILABLE)
        << "still the running object after Quit";
    // Leaves the workbook as the one object held. The process must survive this release and end
    // with the following one.
    app_.Reset();
    EXPECT_FALSE(server().WaitForExit(1500)) << "ended while a client holds a workbook";
    objects_.clear();
    EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << "the last release did not end it";
    EXPECT_EQ(journal().Lines("exit").size(), 1u);
}

TEST_F(StandIn, HiddenInstanceEndsWithTheLastRelease) {
    app_ = StartApplication();
    auto workbooks = Workbooks(app_.Get());
    ASSERT_TRUE(workbooks);
    app_.Reset();
    EXPECT_FALSE(server().WaitForExit(1500)) << "a client still holds the workbooks collection";
    // The collection was the last object held, and nobody has called Quit: for a hidden instance
    // the last release is enough.
    workbooks.Reset();
    EXPECT_TRUE(server().WaitForExit(kExitWaitMs));
    auto stats = journal().Lines("stats");
    ASSERT_EQ(stats.size(), 1u);
    // The final counts the server writes as it ends. Both at zero means that it ended because
    // everything was released, not while something was still counted.
    EXPECT_EQ(stats[0][2], "objects=0");
    EXPECT_EQ(stats[0][3], "refs=0");
}

TEST_F(StandIn, VisibleInstanceStaysUntilQuit) {
    app_ = StartApplication();
    EXPECT_EQ(Put(app_.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
    EXPECT_TRUE(server().Shown());
    // Takes away the last client. The next wait is expected to run out, unlike for a hidden
    // instance.
    app_.Reset();
    EXPECT_FALSE(server().WaitForExit(2000)) << "a visible instance ended with its last client";
    // A client attaches to it as the tool does, and quits it.
    ComPtr<IUnknown> running;
    ASSERT_EQ(GetActiveObject(xlids::CLSID_Application, nullptr, &running), S_OK);
    ASSERT_EQ(running.As(&app_), S_OK);
    // A second "start" line would mean that the client was given a new process instead of the one
    // on the screen.
    EXPECT_EQ(journal().Lines("start").size(), 1u) << "attaching started another process";
    EXPECT_TRUE(Get(app_.Get(), dispid::Visible).Bool());
    // Needed for the visible instance to end at all; TearDown then releases app_ and waits.
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

TEST_F(StandIn, EachCreationStartsAProcessOfItsOwn) {
    // The first of four instances. It is left to TearDown, while the other references are dropped
    // at the end of the test.
    app_ = StartApplication();
    auto second = StartApplication();
    ASSERT_TRUE(second);
    EXPECT_NE(servers_[0]->pid(), servers_[1]->pid());
    // The Workbook and Worksheet classes give a blank book in a hidden instance.
    ComPtr<IDispatch> book, sheet;
    ASSERT_EQ(CoCreateInstance(xlids::CLSID_Workbook, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&book)), S_OK);
    // These classes are not created through StartApplication, so their processes are entered in
    // the list by hand. It has to happen before the next creation, since the pid is taken from the
    // newest "start" line.
    servers_.push_back(std::make_unique<ServerProcess>(LastStartedPid(journal())));
    ASSERT_EQ(CoCreateInstance(xlids::CLSID_Worksheet, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&sheet)), S_OK);
    servers_.push_back(std::make_unique<ServerProcess>(LastStartedPid(journal())));
    EXPECT_EQ(journal().Lines("start").size(), 4u);
    EXPECT_EQ(ByName(book.Get(), L"Name", DISPATCH_PROPERTYGET).Text(), L"Book1");
    EXPECT_EQ(ByName(sheet.Get(), L"Name", DISPATCH_PROPERTYGET).Text(), L"Sheet1");
    // Reaches the hidden instance behind the document through the book's Application property, as
    // the client was given the document alone.
    EXPECT_FALSE(Get(Get(book.Get(), dispid::Application).Object().Get(), dispid::Visible).Bool());
    second.Reset();
    book.Reset();
    sheet.Reset();
    // app_ is released in TearDown: every one of the four then ends.
}

TEST_F(StandIn, ConnectionPointsOfTheThreeEventInterfaces) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    auto book = Get(app_.Get(), dispid::ActiveWorkbook).Object();
    auto sheet = ActiveSheetNamed(app_.Get(), L"Sheet1");
    {
        // The three connections are undone in reverse order at the end of the block, and the
        // `unadvise` lines are counted after it.
        Advise onApp(app_.Get(), xlids::DIID_AppEvents), onBook(book.Get(), xlids::DIID_WorkbookEvents),
            onSheet(sheet.Get(), xlids::DIID_WorksheetEvents);
        EXPECT_EQ(onApp.hr, S_OK);
        EXPECT_EQ(onBook.hr, S_OK);
        EXPECT_EQ(onSheet.hr, S_OK);
        EXPECT_NE(onApp.cookie, onBook.cookie);
        auto advises = journal().Lines("advise");
        ASSERT_EQ(advises.size(), 3u);
        // In the order the connections were made, so the first line is the application's and
        // carries the id of its event interface.
        EXPECT_EQ(advises[0][3], "{00024413-0000-0000-C000-000000000046}");
        EXPECT_EQ(advises[0][5], "0x00000000");
        // The wrong event interface is not offered.
        Advise wrong(sheet.Get(), xlids::DIID_AppEvents);
        EXPECT_EQ(wrong.hr, CONNECT_E_NOCONNECTION);
    }
    auto unadvises = journal().Lines("unadvise");
    ASSERT_EQ(unadvises.size(), 3u);
    for (const auto& f : unadvises) EXPECT_EQ(f[4], "0x00000000");

    // A sink without the event interface is refused, and an unknown cookie.
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(app_.As(&cpc), S_OK);
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(xlids::DIID_AppEvents, &cp), S_OK);
    // Offers IDispatch and IUnknown but no event interface, so the connection point exists and
    // accepts the call but has to refuse the sink.
    const ComPtr<IDispatch> plain = xl::Adopt<IDispatch>(new Sink(IID_IDispatch));
    DWORD cookie = 0;
    EXPECT_EQ(cp->Advise(plain.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cp->Unadvise(12345), CONNECT_E_NOCONNECTION);
    // Released before Quit so that these references do not keep the process running.
    cp.Reset();
    cpc.Reset();
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// The members a client of a person's own uses on their books.
TEST_F(StandIn, WorkbookMembersOfThePersonsBooks) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);
    auto workbooks = Workbooks(app_.Get());
    // Asked for in capitals, while the file's name is in lower case.
    auto sample = BookNamed(app_.Get(), L"SAMPLE.XLS");
    ASSERT_TRUE(sample) << "Workbooks(name) is not blind to case";
    auto other = BookNamed(app_.Get(), L"one_series.xls");
    ASSERT_TRUE(other);

    struct NameCase {
        // Owned by the ComPtrs above, which live until the end of the test.
        IDispatch* object;
        const wchar_t* name;
        DISPID id;
    };
    // This table ties the numbers to the names. Other tests use 0x12A for Saved, 0x6E for Name and
    // 0x76 for Count directly, so a change of these ids has to be made there too.
    const NameCase names[] = {
        {sample.Get(), L"Saved", 0x12A},     {sample.Get(), L"Activate", 0x130}, {sample.Get(), L"Name", 0x6E},
        {sample.Get(), L"FullName", 0x121},  {sample.Get(), L"Close", 0x115},    {workbooks.Get(), L"Count", 0x76},
        {workbooks.Get(), L"Item", 0xAA},    {workbooks.Get(), L"_Default", 0},
    };
    for (const NameCase& n : names) {
        DISPID id = DISPID_UNKNOWN;
        // GetIDsOfNames takes an array of names; the address of this single pointer serves as an
        // array of one.
        LPOLESTR name = const_cast<LPOLESTR>(n.name);
        EXPECT_EQ(n.object->GetIDsOfNames(IID_NULL, &name, 1, kLcid, &id), S_OK) << Utf8(n.name);
        EXPECT_EQ(id, n.id) << Utf8(n.name);
    }

    struct MemberCase {
        const char* name;
        // The calls capture the local pointers by reference, so the rows have to be run within
        // this test.
        std::function<Result()> call;
        HRESULT hr;
        // Compared along with the value, so an integer returned where a flag belongs is noticed
        // even if both print alike.
        VARTYPE vt;
        std::wstring value;
    };
    // The rows form a sequence and cannot be reordered. Activate changes the active workbook that
    // the next row reads, and the puts of Saved set up the reads that follow them; the refused
    // ones come last and must change nothing.
    const MemberCase cases[] = {
        {"Workbooks.Count", [&] { return Get(workbooks.Get(), 0x76); }, S_OK, VT_I4, L"2"},
        {"Workbooks(2).Name", [&] { return Get(BookAt(app_.Get(), I4(2)).Object().Get(), 0x6E); }, S_OK, VT_BSTR,
         L"one_series.xls"},
        {"Workbooks.Item(\"sample.xls\").Name",
         [&] { return Get(Get(workbooks.Get(), 0xAA, 0, {Str(L"sample.xls")}).Object().Get(), 0x6E); }, S_OK,
         VT_BSTR, L"sample.xls"},
        {"Workbooks(3)", [&] { return BookAt(app_.Get(), I4(3)); }, DISP_E_BADINDEX, VT_EMPTY, L""},
        {"Workbooks(\"user.xls\")", [&] { return BookAt(app_.Get(), Str(L"user.xls")); }, DISP_E_BADINDEX,
         VT_EMPTY, L""},
        {"Name", [&] { return Get(sample.Get(), 0x6E); }, S_OK, VT_BSTR, L"sample.xls"},
        {"FullName", [&] { return Get(sample.Get(), 0x121); }, S_OK, VT_BSTR, RepoPath(L"samples\\sample.xls")},
        {"Saved once opened", [&] { return Get(sample.Get(), 0x12A, kLcid); }, S_OK, VT_BOOL, L"-1"},
        {"the last opened is active", [&] { return Get(Get(app_.Get(), dispid::ActiveWorkbook).Object().Get(), 0x6E); },
         S_OK, VT_BSTR, L"one_series.xls"},
        {"Activate", [&] { return Method(sample.Get(), 0x130, kLcid); }, S_OK, VT_EMPTY, L""},
        {"... makes it the active workbook",
         [&] { return Get(Get(app_.Get(), dispid::ActiveWorkbook).Object().Get(), 0x6E); }, S_OK, VT_BSTR,
         L"sample.xls"},
        {"Worksheet.Activate of the other book",
         [&] {
             // Activates a sheet of the book that is not active at this point, to see that its
             // workbook becomes the active one along with it.
             auto sheets = Get(other.Get(), dispid::Worksheets).Object();
             auto first = Invoke(sheets.Get(), dispid::Default, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {I4(1)});
             return Method(first.Object().Get(), dispid::Activate, kLcid);
         },
         S_OK, VT_EMPTY, L""},
        {"... makes its book the active one",
         [&] { return Get(Get(app_.Get(), dispid::ActiveWorkbook).Object().Get(), 0x6E); }, S_OK, VT_BSTR,
         L"one_series.xls"},
        {"Saved = False", [&] { return Put(sample.Get(), 0x12A, Bool(false), kLcid); }, S_OK, VT_EMPTY, L""},
        {"... reads back", [&] { return Get(sample.Get(), 0x12A, kLcid); }, S_OK, VT_BOOL, L"0"},
        {"Saved = True", [&] { return Put(sample.Get(), 0x12A, Bool(true), kLcid); }, S_OK, VT_EMPTY, L""},
        {"... reads back", [&] { return Get(sample.Get(), 0x12A, kLcid); }, S_OK, VT_BOOL, L"-1"},
        {"Saved = text", [&] { return Put(sample.Get(), 0x12A, Str(L"abc"), kLcid); }, DISP_E_TYPEMISMATCH,
         VT_EMPTY, L""},
        {"FullName is read-only", [&] { return Put(sample.Get(), 0x121, Str(L"x.xls")); }, DISP_E_MEMBERNOTFOUND,
         VT_EMPTY, L""},
    };
    for (const MemberCase& c : cases) {
        Result r = c.call();
        EXPECT_EQ(r.hr, c.hr) << c.name;
        EXPECT_EQ(r.value.vt, c.vt) << c.name;
        EXPECT_EQ(ValueText(r), c.value) << c.name;
    }
    // Activation is journaled, not counted as a change; Saved puts are.
    EXPECT_EQ(BookLinesOf(journal(), "activate", "sample.xls").size(), 1u);
    EXPECT_EQ(BookLinesOf(journal(), "activate", "one_series.xls").size(), 1u);
    // The two accepted puts of Saved in order, False and then True. The refused put of a text and
    // the two activations add nothing to the list.
    EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls"), (std::vector<std::string>{"modified", "saved"}));
    EXPECT_TRUE(BookLinesOf(journal(), "change", "one_series.xls").empty());
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// ActivateAfterOpen: after an Open, another open workbook is the active one,
// as a macro of the opened file can make it; the Open still returns the
// book it opened.
TEST_F(StandIn, OpenMayLeaveAnotherBookActive) {
    app_ = StartApplication();
    // Opened first, so that there is another book for the setting to activate when sample.xls is
    // opened.
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);
    struct ActivateCase {
        const char* name;
        // Names the workbook to make active. The rows show that case does not matter and that a
        // name that is not open has no effect, leaving the opened file active.
        const wchar_t* setting;   // empty: no value
        const wchar_t* active;
    };
    const ActivateCase cases[] = {
        {"named in another case", L"ONE_SERIES.XLS", L"one_series.xls"},
        {"the file already open", L"one_series.xls", L"one_series.xls"},
        {"a book that is not open", L"nothing.xls", L"sample.xls"},
        {"no value", L"", L"sample.xls"},
    };
    for (const ActivateCase& c : cases) {
        // An empty entry removes the value instead of storing an empty one, as the row is about
        // the setting being absent. Without this the value of the row before would still be there.
        if (*c.setting) SetSetting(L"ActivateAfterOpen", std::wstring(c.setting));
        else ClearSetting(L"ActivateAfterOpen");
        // The server reads its settings again and answers 1 when it has done so. SendMessage waits
        // for that answer, so the following Open already runs under the new value.
        EXPECT_EQ(SendMessageW(server().Window(), standin::kMsgReloadSettings, 0, 0), 1);
        Result open = OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls"));
        ASSERT_EQ(open.hr, S_OK) << c.name;
        // The result of Open is the file asked for in each row, whichever book ends up active. A
        // client that takes ActiveWorkbook instead can get another book.
        EXPECT_EQ(Get(open.Object().Get(), 0x6E).Text(), L"sample.xls") << c.name;
        EXPECT_EQ(Get(Get(app_.Get(), dispid::ActiveWorkbook).Object().Get(), 0x6E).Text(), c.active) << c.name;
    }
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// The tool's road on its own book beside a book of the person's: every change
// is journaled with the book's name, the other book is left alone.
TEST_F(StandIn, ChangesAreJournaledWithTheBooksName) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);
    // Opened while the application is still hidden, so Tool::Open does not try to close a book it
    // does not hold.
    Tool tool(app_.Get());
    tool.Open(RepoPath(L"samples\\sample.xls"));
    EXPECT_TRUE(BookLinesOf(journal(), "change", "sample.xls").empty()) << "opening is no change";
    tool.CreateChart();
    // One line for each of three calls in CreateChart: Add, Location and ChartWizard.
    const std::vector<std::string> created = {"chart-sheet-added", "chart-embedded", "chart-changed"};
    EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls"), created);
    EXPECT_EQ(tool.FormatChart(), S_OK);
    std::vector<std::string> formatted = created;
    // Left, Top, Width, Height; PlotArea.Top, its fill; two font sizes; two series fills.
    formatted.insert(formatted.end(), 10, "chart-changed");
    EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls"), formatted);
    // A call that fails changes nothing.
    auto chart = Get(app_.Get(), dispid::ActiveChart).Object();
    auto interior = Get(Get(chart.Get(), dispid::PlotArea, kLcid).Object().Get(), dispid::Interior).Object();
    // Index 57 is out of range, so the put fails and the number of change lines has to stay as it
    // was.
    EXPECT_EQ(Put(interior.Get(), dispid::ColorIndex, I4(57)).hr, DISP_E_EXCEPTION);
    EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls").size(), formatted.size());
    // Both would otherwise keep the server running after Quit, and the wait below would fail.
    interior.Reset();
    chart.Reset();

    server().WriteState();
    EXPECT_EQ(StateOf(journal(), "workbook", "name", "sample.xls")["saved"], "0");
    EXPECT_EQ(StateOf(journal(), "workbook", "name", "one_series.xls")["saved"], "1");
    tool.Close();
    app_.Reset();
    EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << "the other book was not modified: Quit ends";
    // The close is the last change. It was made with SaveChanges False, and the empty list checked
    // at the end shows that such a close is not journaled as `discarded`.
    formatted.push_back("closed");
    EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls"), formatted);
    EXPECT_TRUE(BookLinesOf(journal(), "change", "one_series.xls").empty());
    EXPECT_TRUE(journal().Lines("prompt").empty());
    EXPECT_TRUE(journal().Lines("discarded").empty());
}

// A person beside the client: waits for the application's question, notes
// how it stands, and answers it with a button as they would (when it is
// shown: a hidden question nobody can answer; `showWindow` shows the
// application's window first, from outside, as the tool's busy box does).
class Person {
public:
    // Make it before the call that raises the question. The constructor notes how many `question`
    // lines there are and starts the thread at once, so the call itself can block this thread
    // while the other one answers.
    Person(HWND xlmain, const Journal& journal, int answer, bool showWindow = false)
        : journal_(journal), questionsBefore_(journal.Lines("question").size()),
          thread_([=] { Run(xlmain, answer, showWindow); }) {}
    // A thread still joinable at destruction would end the process, so the destructor joins even
    // when a test stops early.
    ~Person() { Join(); }
    Person(const Person&) = delete;
    Person& operator=(const Person&) = delete;
    // The call has returned: no question is coming any more.
    void Join() {
        // Ends the search for a question that has not come. A question already found is still
        // carried through to its answer, since the flag is read by the search loop alone.
        done_ = true;
        // The test joins to read the results and the destructor joins again, hence the check.
        // Joining also makes what the thread wrote to the plain fields below visible to the test.
        if (thread_.joinable()) thread_.join();
    }
    // Stay false as far as Run did not get: no question leaves the three unset, and one that
    // nobody could see leaves `answered` false.
    bool asked = false, shownWhenAsked = false, answered = false;
    std::wstring caption;
    HWND owner = nullptr;
    bool windowsDisabled = false;   // every window of the application, while it stands
    // Keeps S_OK when no running application was found to call. Tests that expect a refusal with a
    // hidden instance therefore have to set RunningWhenHidden.
    HRESULT callMeanwhile = S_OK;   // another client's call while it stands

private:
    void Run(HWND xlmain, int answer, bool showWindow) {
        HWND box = nullptr;
        // Looks every 20 ms for up to 500 rounds, about ten seconds, or until Join reports that
        // the call has returned. The question is found by process, so it does not matter which
        // window owns it.
        for (int i = 0; i < 500 && !box && !done_; ++i) {
            box = standin::FindQuestion(ProcessOf(xlmain));
            if (!box) Sleep(20);
        }
        if (!box) return;
        asked = true;
        // The box is made hidden and then shown or left hidden as the
        // application is: its journal's `question` line says it is settled.
        for (int i = 0; i < 500 && journal_.Lines("question").size() <= questionsBefore_; ++i) Sleep(20);
        // The visibility is read after this pause, when the `question` line has been written and
        // the box is in its final state.
        Sleep(100);   // as long as a person reads
        shownWhenAsked = IsWindowVisible(box) != FALSE;
        wchar_t text[64] = {};
        GetWindowTextW(box, text, 64);
        caption = text;
        owner = GetWindow(box, GW_OWNER);
        // Starts true and is cleared by the first window found enabled. Noted now because the
        // windows are enabled again once the question is answered.
        windowsDisabled = true;
        for (HWND window : standin::XlmainWindowsOf(ProcessOf(xlmain))) windowsDisabled &= !IsWindowEnabled(window);
        // This thread needs an apartment of its own to act as another client. Its call is made
        // while the test's thread is waiting in the call that raised the question.
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            ComPtr<IUnknown> running;
            ComPtr<IDispatch> app;
            if (SUCCEEDED(GetActiveObject(xlids::CLSID_Application, nullptr, &running)) && SUCCEEDED(running.As(&app)))
                callMeanwhile = Get(app.Get(), dispid::Visible, kLcid).hr;
            // Both references have to go before CoUninitialize closes the apartment they belong
            // to.
            app.Reset();
            running.Reset();
            CoUninitialize();
        }
        // Shows the application's window from this process, without a call to the object model,
        // which is being refused at this moment.
        if (showWindow) ShowWindow(xlmain, SW_SHOWNORMAL);
        // Gives the application up to about two seconds to show its question after the window was
        // shown. For a question that is visible already the loop ends at once.
        for (int i = 0; i < 100 && !IsWindowVisible(box); ++i) Sleep(20);
        if (!IsWindowVisible(box)) return;   // nobody can answer what nobody sees
        answered = standin::AnswerQuestion(box, answer);
    }
    // Not owned, so the Journal has to outlive the Person.
    const Journal& journal_;
    const size_t questionsBefore_;
    // Written by the test's thread and read by Run, hence atomic.
    std::atomic<bool> done_{false};
    // Declared last because members are set up in this order: the thread starts running as soon as
    // it is constructed and reads the members before it. Moving it up would let Run see them
    // before they have their values.
    std::thread thread_;
};

// Quit as the application answers it: with alerts on it asks about every
// modified book in turn, the call held until the person answers: [キャンセル]
// keeps everything, [いいえ] lets the book go unsaved, [はい] saves it. With
// alerts off it discards them and ends.
TEST_F(StandIn, QuitAsksAboutModifiedBooksOrDiscardsThem) {
    struct QuitCase {
        const char* name;
        bool alerts;
        bool modified;           // Saved = False on sample.xls
        int answer;              // 0: nobody is asked
        // The books expected in `discarded` lines, and the "saved" changes expected of sample.xls.
        std::vector<std::string> discarded, saved;
        bool ends;
    };
    const QuitCase cases[] = {
        {"alerts on, nothing modified", true, false, 0, {}, {}, true},
        {"alerts on, modified, [キャンセル]", true, true, IDCANCEL, {}, {}, false},
        {"alerts on, modified, [いいえ]", true, true, IDNO, {"sample.xls"}, {}, true},
        {"alerts on, modified, [はい]", true, true, IDYES, {}, {"saved"}, true},
        {"alerts off, modified", false, true, 0, {"sample.xls"}, {}, true},
    };
    for (const QuitCase& c : cases) {
        // Each case starts from an empty journal, because the checks count lines and one case's
        // questions or discards must not be taken for the next one's.
        journal().Clear();
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        ShowWithSample(app.Get(), c.alerts, c.modified);
        {
            // A Person is there even when no question is expected. Should one come all the same,
            // it is cancelled and reported through `asked`, instead of leaving the Quit below
            // waiting without end.
            Person person(server().Window(), journal(), c.answer ? c.answer : IDCANCEL);
            // Succeeds in every row, the cancelled one included. Whether the application really
            // quit is read from the journal afterwards.
            EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK) << c.name;
            person.Join();
            EXPECT_EQ(person.asked, c.answer != 0) << c.name;
            if (c.answer) {
                EXPECT_TRUE(person.shownWhenAsked) << c.name;
                EXPECT_EQ(person.caption, L"XlStandIn") << c.name;
                // A call from elsewhere is refused while the question stands, with this code as
                // its result.
                EXPECT_EQ(person.callMeanwhile, static_cast<HRESULT>(0x800AC472)) << c.name;
                EXPECT_TRUE(person.answered) << c.name;
            }
        }
        const bool quit = !journal().Lines("quit").empty();
        EXPECT_EQ(quit, c.ends) << c.name;
        EXPECT_EQ(BooksOf(journal(), "discarded"), c.discarded) << c.name;
        std::vector<std::string> saved;
        // The change lines also hold the "modified" that ShowWithSample caused, so "saved" is
        // picked out instead of comparing the whole list.
        for (const std::string& what : BookLinesOf(journal(), "change", "sample.xls"))
            if (what == "saved") saved.push_back(what);
        EXPECT_EQ(saved, c.saved) << c.name;
        if (!quit) {
            // Kept: every book still there, still the running instance.
            EXPECT_EQ(Get(Workbooks(app.Get()).Get(), 0x76).Long(), 1) << c.name;
            ComPtr<IUnknown> running;
            EXPECT_EQ(GetActiveObject(xlids::CLSID_Application, nullptr, &running), S_OK) << c.name;
            running.Reset();
            // The book is still modified after the cancelled Quit. Alerts off lets the second one
            // go through without a question.
            EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
            EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        }
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

// The session's end as the application takes it: with alerts on and a
// modified book it asks its save question, as at a person's close, and holds
// the session up (FALSE) while the question stands; WM_ENDSESSION ends it
// whoever holds its objects, discarding what is unsaved.
TEST_F(StandIn, SessionEndAsksItsSaveQuestion) {
    struct SessionCase {
        const char* name;
        bool alerts, modified;
        LRESULT agreed;               // WM_QUERYENDSESSION's answer
        int answer;                   // 0: nobody answers the question (or none is asked)
        bool endSession;              // WM_ENDSESSION follows
        const char* answerLine;       // the `answer` line's last field, or null: none
        std::vector<std::string> discarded;
        bool runsOn;
    };
    const SessionCase cases[] = {
        {"nothing modified", true, false, TRUE, 0, true, nullptr, {}, false},
        {"modified, [キャンセル]", true, true, FALSE, IDCANCEL, false, "cancel", {}, true},
        {"modified, [いいえ]", true, true, FALSE, IDNO, false, "no", {"sample.xls"}, false},
        {"modified, the session ends while it asks", true, true, FALSE, 0, true, "ended", {"sample.xls"}, false},
        {"modified, alerts off", false, true, TRUE, 0, true, nullptr, {"sample.xls"}, false},
    };
    for (const SessionCase& c : cases) {
        journal().Clear();
        // A local variable and not app_, so that it can be reset and the process waited for within
        // the same round of the loop.
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        HWND window = server().Window();
        EXPECT_EQ(Put(app.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
        ASSERT_EQ(OpenFile(app.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
        if (c.modified) {
            EXPECT_EQ(Put(BookNamed(app.Get(), L"sample.xls").Get(), 0x12A, Bool(false), kLcid).hr, S_OK);
        }
        EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(c.alerts), kLcid).hr, S_OK);
        // Someone at the screen answers, or nobody does.
        std::unique_ptr<Person> person;
        if (c.answer) person = std::make_unique<Person>(window, journal(), c.answer);
        // A value that is neither TRUE nor FALSE, so a message that was never answered cannot pass
        // for a refusal.
        DWORD_PTR agreed = 99;
        // The question must not be asked from inside this message: the answer has to come within
        // five seconds while the question is still standing. A session end cannot wait for a
        // person.
        ASSERT_TRUE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &agreed))
            << c.name << ": the system was not answered";
        EXPECT_EQ(static_cast<LRESULT>(agreed), c.agreed) << c.name;
        // The row in which nobody answers. The question's window is asked for by message until it
        // exists, for up to about five seconds, and then a second WM_QUERYENDSESSION must be
        // refused like the first.
        if (c.agreed == FALSE && !c.answer) {
            HWND box = nullptr;
            for (int i = 0; i < 250 && !box; ++i, Sleep(20))
                box = reinterpret_cast<HWND>(SendMessageW(window, standin::kMsgQuestion, 0, 0));
            ASSERT_TRUE(box) << c.name << ": no question";
            agreed = 99;
            SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &agreed);
            EXPECT_EQ(agreed, static_cast<DWORD_PTR>(FALSE)) << c.name << ": agreed while its question stands";
        }
        if (person) {
            // Answered once the `answer` line is there.
            for (int i = 0; i < 500 && journal().Lines("answer").empty(); ++i) Sleep(20);
            person->Join();
            EXPECT_TRUE(person->answered) << c.name;
            EXPECT_TRUE(person->shownWhenAsked) << c.name;
        }
        if (c.endSession) {
            // No result is asked for, as the process may end while handling the message. The
            // client still holds `app`, which must not keep the server alive this time.
            SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, nullptr);
            EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name << ": ran on after the session's end, still held";
        }
        const auto answers = journal().Lines("answer");
        if (c.answerLine) {
            ASSERT_EQ(answers.size(), 1u) << c.name;
            // The last field says how the question ended: the button, or "ended" when the
            // session's end took it away unanswered.
            EXPECT_EQ(answers[0].back(), c.answerLine) << c.name;
            EXPECT_EQ(BooksOf(journal(), "prompt"), std::vector<std::string>{"sample.xls"}) << c.name;
        } else {
            EXPECT_TRUE(answers.empty()) << c.name;
        }
        if (c.runsOn) {
            EXPECT_EQ(Get(Workbooks(app.Get()).Get(), 0x76).Long(), 1) << c.name;
            // After [キャンセル] the book is still open and modified. Putting Saved True lets the Quit
            // below pass without asking, although alerts are on.
            EXPECT_EQ(Put(BookNamed(app.Get(), L"sample.xls").Get(), 0x12A, Bool(true), kLcid).hr, S_OK);
            EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        }
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
        // Read after the process has ended, so that books discarded on its way out are included.
        EXPECT_EQ(BooksOf(journal(), "discarded"), c.discarded) << c.name;
    }
}

// The questions Open asks, each answered every way a person can, and the
// default taken without alerts: what the call returns, what it did to the
// book already open.
TEST_F(StandIn, OpenAsksWhatTheApplicationAsks) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring otherFolder = std::wstring(temp) + L"standin_other";
    CreateDirectoryW(otherFolder.c_str(), nullptr);
    const std::wstring sample = RepoPath(L"samples\\sample.xls");
    // A second file with the same name in another folder, which the application cannot hold open
    // beside the first.
    const std::wstring sameName = otherFolder + L"\\sample.xls";
    ASSERT_TRUE(CopyFileW(sample.c_str(), sameName.c_str(), FALSE));
    const std::wstring notXls = RepoPath(L"tests\\fixtures\\not_xls.xls");
    const std::wstring oneSeries = RepoPath(L"tests\\fixtures\\one_series.xls");
    // Pairs a file with the question its opening raises, separated by semicolons. It is set once,
    // before the loop, and read by each server as it starts.
    SetSetting(L"OpenQuestions", L"password=one_series.xls;read-only=kinds.xls;links=no_sheet1.xls");
    // The person's own client attaches to the instance as the running one,
    // hidden too.
    SetSetting(L"RunningWhenHidden", 1u);
    constexpr HRESULT kOk = S_OK;
    constexpr HRESULT kFails = DISP_E_EXCEPTION;
    struct OpenCase {
        const char* name;
        bool alerts, visible;
        // In these rows sample.xls is opened and marked modified before the Open under test, so
        // that there is something to lose.
        bool sampleModified;        // sample.xls open and modified first
        std::wstring file;
        int answer;                 // 0: no question
        HRESULT hr;
        const char* description;    // part of the failure's text
        // With alerts off nobody is asked, but the default is journaled all the same, as
        // "default:" and the button it stands for.
        const char* answerLine;     // the `answer` line's last field
        bool discarded;             // the open sample.xls reverted
    };
    const OpenCase cases[] = {
        {"reopen of a modified book, [はい]", true, true, true, sample, IDYES, kOk, "", "yes", true},
        {"reopen of a modified book, [いいえ]", true, true, true, sample, IDNO, kOk, "", "no", false},
        {"reopen without alerts: the harmful default", false, true, true, sample, 0, kOk, "", "default:yes", true},
        {"same name from another folder, [OK]", true, true, true, sameName, IDOK, kFails, "同じ名前", "ok", false},
        {"same name from another folder without alerts", false, true, true, sameName, 0, kFails, "同じ名前",
         "default:ok", false},
        {"not an .xls, [いいえ]", true, true, false, notXls, IDNO, kFails, "取り消しました", "no", false},
        {"not an .xls, [はい]: opened as text", true, true, false, notXls, IDYES, kOk, "", "yes", false},
        {"not an .xls, hidden, shown from outside", true, false, false, notXls, IDYES, kOk, "", "yes", false},
        {"not an .xls without alerts", false, true, false, notXls, 0, kOk, "", "default:yes", false},
        {"password, [OK]", true, true, false, oneSeries, IDOK, kFails, "パスワードが正しくありません", "ok", false},
        {"password, [キャンセル]", true, true, false, oneSeries, IDCANCEL, kFails, "取り消されました", "cancel",
         false},
        {"read-only recommended, [キャンセル]", true, true, false, RepoPath(L"tests\\fixtures\\kinds.xls"),
         IDCANCEL, kFails, "取り消しました", "cancel", false},
        {"read-only recommended, [いいえ]", true, true, false, RepoPath(L"tests\\fixtures\\kinds.xls"), IDNO,
         kOk, "", "no", false},
        {"links, [いいえ]", true, true, false, RepoPath(L"tests\\fixtures\\no_sheet1.xls"), IDNO, kOk, "", "no",
         false},
    };
    for (const OpenCase& c : cases) {
        journal().Clear();
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        if (c.visible) {
            EXPECT_EQ(Put(app.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
        }
        // The preparation comes before alerts are set for the row, and it raises no question
        // itself: the book is not open yet and has no entry in OpenQuestions.
        if (c.sampleModified) {
            ASSERT_EQ(OpenFile(app.Get(), sample).hr, S_OK);
            EXPECT_EQ(Put(BookNamed(app.Get(), L"sample.xls").Get(), 0x12A, Bool(false), kLcid).hr, S_OK);
        }
        EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(c.alerts), kLcid).hr, S_OK);
        // Declared outside the block because the result is examined after the Person is gone.
        Result open;
        {
            // For a hidden application the Person shows its window first, since the question is
            // hidden with it and could not be answered. The button given for rows without a
            // question is a way out should one come unexpectedly.
            Person person(server().Window(), journal(), c.answer ? c.answer : IDCANCEL, !c.visible);
            open = OpenFile(app.Get(), c.file);
            person.Join();
            EXPECT_EQ(person.asked, c.answer != 0) << c.name;
            if (c.answer != 0) {
                EXPECT_EQ(person.shownWhenAsked, c.visible) << c.name << ": a hidden application's question is hidden";
                EXPECT_EQ(person.callMeanwhile, static_cast<HRESULT>(0x800AC472)) << c.name;
                EXPECT_TRUE(person.answered) << c.name;
            }
        }
        EXPECT_EQ(open.hr, c.hr) << c.name;
        if (FAILED(open.hr)) {
            EXPECT_EQ(open.scode, kAppError) << c.name;
            // The descriptions are Japanese sentences; a characteristic part is looked for instead
            // of the whole text.
            EXPECT_NE(Utf8(open.description).find(c.description), std::string::npos) << c.name << ": "
                                                                                       << Utf8(open.description);
        }
        const auto answers = journal().Lines("answer");
        if (c.answerLine) {
            ASSERT_EQ(answers.size(), 1u) << c.name;
            EXPECT_EQ(answers[0].back(), c.answerLine) << c.name;
        } else {
            EXPECT_TRUE(answers.empty()) << c.name;
        }
        EXPECT_EQ(BooksOf(journal(), "discarded"), c.discarded ? std::vector<std::string>{"sample.xls"}
                                                               : std::vector<std::string>{})
            << c.name;
        if (c.sampleModified && SUCCEEDED(open.hr)) {
            // After [はい] the book was read from its file again, so Saved is True and the old
            // changes are journaled as discarded. After [いいえ] it keeps its changes and Saved is
            // still False. One flag thus gives both expectations.
            EXPECT_EQ(Get(BookNamed(app.Get(), L"sample.xls").Get(), 0x12A, kLcid).Bool(), c.discarded)
                << c.name << ": Saved after the open";
        }
        EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        // Drops the workbook that Open returned. It is a reference like app's, and the server
        // would not end while it is held.
        open = Result();
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
    // The files go after the last server has ended, when nothing can have them open any more.
    DeleteFileW(sameName.c_str());
    RemoveDirectoryW(otherFolder.c_str());
}

// The settings that change how a question stands: shown although the
// application is hidden (QuestionsWhenHidden), and calls meanwhile refused
// by the message filter rather than answered 0x800AC472 (QuestionRefusal).
TEST_F(StandIn, QuestionSettings) {
    struct SettingCase {
        const char* name;
        const wchar_t* setting;
        bool visible;
        bool shown;                  // the question as the person finds it
        HRESULT callMeanwhile;
        const char* rejected;        // the `rejected` line's last field
    };
    const SettingCase cases[] = {
        {"hidden, QuestionsWhenHidden", L"QuestionsWhenHidden", false, true, static_cast<HRESULT>(0x800AC472),
         "question"},
        {"QuestionRefusal", L"QuestionRefusal", true, true, RPC_E_CALL_REJECTED, "question"},
    };
    for (const SettingCase& c : cases) {
        journal().Clear();
        // The rows must not add up, so each one starts from no settings. That removes the Journal
        // value too, which has to be written again before the server starts.
        ClearSettings();
        SetSetting(L"Journal", journal().path());
        SetSetting(c.setting, 1u);
        SetSetting(L"RunningWhenHidden", 1u);   // the person's client attaches to it hidden
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        if (c.visible) {
            EXPECT_EQ(Put(app.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
        }
        Result open;
        {
            // Does not ask for the window to be shown: in the first row the setting alone has to
            // make the question visible, so that it can be answered.
            Person person(server().Window(), journal(), IDNO);
            open = OpenFile(app.Get(), RepoPath(L"tests\\fixtures\\not_xls.xls"));
            person.Join();
            EXPECT_TRUE(person.asked) << c.name;
            EXPECT_EQ(person.shownWhenAsked, c.shown) << c.name;
            // In the second row the refusal comes from COM's message filter, so the caller sees
            // RPC_E_CALL_REJECTED in place of the application's own code.
            EXPECT_EQ(person.callMeanwhile, c.callMeanwhile) << c.name;
            EXPECT_TRUE(person.answered) << c.name;
        }
        EXPECT_EQ(open.hr, DISP_E_EXCEPTION) << c.name;
        const auto questions = journal().Lines("question");
        ASSERT_EQ(questions.size(), 1u) << c.name;
        EXPECT_EQ(questions[0].back(), c.shown ? "shown" : "hidden") << c.name;
        const auto rejected = journal().Lines("rejected");
        ASSERT_FALSE(rejected.empty()) << c.name;
        EXPECT_EQ(rejected.back().back(), c.rejected) << c.name;
        // The question may be on the screen while the application's windows stay hidden.
        EXPECT_FALSE(server().Shown() && !c.visible) << c.name << ": the question showed the application";
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK) << c.name;
        open = Result();
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

// A workbook is named after its file in the form of the path it was opened
// by (drive or UNC path, short names and case as given; a synced folder's
// address), its Name with the file's brackets as parentheses; and a file
// open already, by whatever path, is that book.
TEST_F(StandIn, WorkbooksAreNamedAfterTheFileAsOpened) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"standin_names_of_files";
    const std::wstring synced = folder + L"\\OneDrive";
    // From the outside in, because CreateDirectory makes one level at a time. A folder left by an
    // earlier run is fine, as the result is not looked at.
    for (const std::wstring& f : {folder, synced, synced + L"\\sub"}) CreateDirectoryW(f.c_str(), nullptr);
    const std::wstring sample = RepoPath(L"samples\\sample.xls");
    for (const wchar_t* name : {L"drive.xls", L"short_name_book.xls", L"case.xls", L"unc.xls", L"見積[2026].xls"})
        ASSERT_TRUE(CopyFileW(sample.c_str(), (folder + L"\\" + name).c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(sample.c_str(), (synced + L"\\sub\\synced.xls").c_str(), FALSE));
    wchar_t shortBuffer[MAX_PATH] = {};
    ASSERT_TRUE(GetShortPathNameW((folder + L"\\short_name_book.xls").c_str(), shortBuffer, MAX_PATH));
    // The expected names are cut from what the system returned, at the last backslash, so the test
    // does not have to know how the short name is formed.
    const std::wstring shortPath = shortBuffer, shortFolder = shortPath.substr(0, shortPath.rfind(L'\\'));
    // Spelled in capitals throughout, folder included. The expected Name and Path are in capitals
    // too, since the book is named as it was opened and not as the file is stored.
    std::wstring upper = folder + L"\\CASE.XLS";
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    // The drive C: as the share \\localhost\c, which the test prefixes map.
    const std::wstring unc = L"\\\\localhost\\c" + folder.substr(2);
    // What Path is expected to be for the file in the subfolder of the synced one: the local
    // folder replaced by an address, and forward slashes after it.
    const std::wstring address = L"https://d.docs.live.net/5e1f0c2a9b3d4e6f/sub";
    struct NameCase {
        const char* name;
        std::wstring open, bookName, path, fullName;
    };
    const NameCase cases[] = {
        {"a drive path", folder + L"\\drive.xls", L"drive.xls", folder, folder + L"\\drive.xls"},
        {"an 8.3 short path, as given", shortPath, shortPath.substr(shortPath.rfind(L'\\') + 1), shortFolder, shortPath},
        {"another case, as given", upper, L"CASE.XLS", upper.substr(0, upper.rfind(L'\\')), upper},
        {"a UNC path", unc + L"\\unc.xls", L"unc.xls", unc, unc + L"\\unc.xls"},
        {"brackets: parentheses in the Name only", folder + L"\\見積[2026].xls", L"見積(2026).xls", folder,
         folder + L"\\見積[2026].xls"},
        {"a synced folder: its address", synced + L"\\sub\\synced.xls", L"synced.xls", address,
         address + L"/synced.xls"},
    };
    // Set before the start, so the server knows from its first Open which local folder stands for
    // an address.
    SetSetting(L"SyncedFolder", synced);
    app_ = StartApplication();
    ASSERT_TRUE(app_);
    for (const NameCase& c : cases) {
        const Result opened = OpenFile(app_.Get(), c.open);
        ASSERT_EQ(opened.hr, S_OK) << c.name;
        // The temporary ComPtr is gone after this line, but `opened` keeps its own reference in
        // its VARIANT, so the raw pointer is good until the end of the round.
        IDispatch* book = opened.Object().Get();
        EXPECT_EQ(ByName(book, L"Name", DISPATCH_PROPERTYGET).Text(), c.bookName) << c.name;
        EXPECT_EQ(ByName(book, L"Path", DISPATCH_PROPERTYGET).Text(), c.path) << c.name;
        EXPECT_EQ(ByName(book, L"FullName", DISPATCH_PROPERTYGET).Text(), c.fullName) << c.name;
        EXPECT_EQ(BookAt(app_.Get(), Str(c.bookName)).hr, S_OK) << c.name << ": Workbooks(Name)";
    }
    // The file's name has brackets and the book's Name has parentheses, so a lookup with the
    // brackets finds nothing.
    EXPECT_EQ(BookAt(app_.Get(), Str(L"見積[2026].xls")).hr, DISP_E_BADINDEX) << "Workbooks(the file's own name)";
    // The same files by other spellings: the books open, activated, none
    // added.
    for (const std::wstring& again : {folder + L"\\DRIVE.XLS.", unc + L"\\short_name_book.xls", folder + L"\\unc.xls"})
        EXPECT_EQ(OpenFile(app_.Get(), again).hr, S_OK) << Utf8(again);
    // Still one book per row after three more opens. Those spelled files already open in other
    // ways: in capitals with a dot at the end, by share instead of drive, and by drive instead of
    // share.
    EXPECT_EQ(Get(Workbooks(app_.Get()).Get(), 0x76).Long(), static_cast<long>(std::size(cases)));
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// AutomationSecurity: Low at every start, ByUI and ForceDisable taken,
// other values refused; an application from before 2002 has no such member.
TEST_F(StandIn, AutomationSecurityIsLowAtEveryStart) {
    app_ = StartApplication();
    LPOLESTR name = const_cast<LPOLESTR>(L"AutomationSecurity");
    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(app_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(Get(app_.Get(), id).Long(), 1);
    // The accepted values end with 1 and are followed by the two refused ones. Reading 1 after the
    // loop shows that a refused put leaves the value alone.
    const struct {
        long value;
        HRESULT hr;
    } puts[] = {{2, S_OK}, {3, S_OK}, {1, S_OK}, {0, DISP_E_EXCEPTION}, {4, DISP_E_EXCEPTION}};
    for (const auto& put : puts) EXPECT_EQ(Put(app_.Get(), id, I4(put.value)).hr, put.hr) << put.value;
    EXPECT_EQ(Get(app_.Get(), id).Long(), 1);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
    app_.Reset();
    // The member's absence is tried on a second process, so the first is let go and waited for
    // before the setting is written.
    ASSERT_TRUE(server().WaitForExit(kExitWaitMs));
    SetSetting(L"NoAutomationSecurity", 1u);
    app_ = StartApplication();
    EXPECT_EQ(app_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// The code of a file named in OpenMacros runs at its Open as the macro
// security lets it: it changes the workbook active before the Open and
// activates it; a `macro` line says what became of it.
TEST_F(StandIn, AnOpenedFilesCodeRunsAsTheMacroSecurityLetsIt) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A copy under a name of its own, so that the list of files with code can name it without
    // touching the sample that is opened beside it.
    const std::wstring macro = std::wstring(temp) + L"standin_macro.xls";
    ASSERT_TRUE(CopyFileW(RepoPath(L"samples\\sample.xls").c_str(), macro.c_str(), FALSE));
    struct MacroCase {
        const char* name;
        // Zero means that the test makes no put. It is not itself a value of the property, which
        // refuses it.
        long security;       // put before the Open; 0: left at its start's value
        DWORD trustCenter;   // TrustCenterMacros
        const char* fate;    // the `macro` line's last field
    };
    const MacroCase cases[] = {
        {"Low, as at every start", 0, 0, "ran"},
        {"ByUI, the Trust Center's default: disabled with a notice", 2, 0, "disabled-notice"},
        {"ByUI, macros enabled in the Trust Center", 2, 1, "ran"},
        {"ByUI, macros disabled without a notice", 2, 2, "disabled"},
        {"ForceDisable", 3, 1, "disabled"},
    };
    for (const MacroCase& c : cases) {
        journal().Clear();
        // The file is listed in capitals and second, so both the comparison without regard to case
        // and the splitting of the list are used.
        SetSetting(L"OpenMacros", L"other.xls;STANDIN_MACRO.XLS");
        SetSetting(L"TrustCenterMacros", c.trustCenter);
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        ASSERT_EQ(OpenFile(app.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK) << c.name;
        if (c.security) {
            // Looked up by name here, because this test has no constant for the id.
            LPOLESTR name = const_cast<LPOLESTR>(L"AutomationSecurity");
            DISPID id = DISPID_UNKNOWN;
            ASSERT_EQ(app->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
            EXPECT_EQ(Put(app.Get(), id, I4(c.security)).hr, S_OK) << c.name;
        }
        // Counted after the first book has been opened, so the difference below belongs to the
        // second Open alone.
        const size_t before = journal().Lines("activate").size();
        ASSERT_EQ(OpenFile(app.Get(), macro).hr, S_OK) << c.name;
        const auto macros = journal().Lines("macro");
        ASSERT_EQ(macros.size(), 1u) << c.name;
        EXPECT_EQ(macros[0][2], "standin_macro.xls") << c.name;
        EXPECT_EQ(macros[0].back(), c.fate) << c.name;
        // The three checks that follow hang on this: code that ran changed sample.xls, which was
        // active before the Open, and activated it with one more `activate` line. Otherwise
        // sample.xls is untouched and the opened file is the active book.
        const bool ran = std::string(c.fate) == "ran";
        EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls"),
                  ran ? std::vector<std::string>{"changed-by-macro"} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(journal().Lines("activate").size(), before + (ran ? 1 : 0)) << c.name;
        EXPECT_EQ(ByName(Get(app.Get(), dispid::ActiveWorkbook).Object().Get(), L"Name", DISPATCH_PROPERTYGET).Text(),
                  ran ? L"sample.xls" : L"standin_macro.xls")
            << c.name;
        EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

HWND BookWindowOf(const ServerProcess& server, const std::string& caption);  // (The windows, below)

// An instance a program started is the running object once a window of it
// is shown (by Visible, or a workbook's window shown by another process),
// or from its start with RunningWhenHidden.
TEST_F(StandIn, AHiddenInstanceIsTheRunningObjectOnceShown) {
    const struct {
        const char* name;
        bool runningWhenHidden;
        bool bookWindowFromOutside;   // else Visible put True with no workbook open
        HRESULT hidden;
    } cases[] = {
        {"by default", false, false, MK_E_UNAVAILABLE},
        {"RunningWhenHidden", true, false, S_OK},
        {"a workbook's window shown from outside", false, true, MK_E_UNAVAILABLE},
    };
    for (const auto& c : cases) {
        // Written in each round, as 0 too, because the value of the round before would otherwise
        // still be in the registry.
        SetSetting(L"RunningWhenHidden", c.runningWhenHidden ? 1u : 0u);
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        if (c.bookWindowFromOutside) {
            // Gives the instance a workbook window for the step below to show from outside. The
            // other rows have no book open.
            ASSERT_EQ(OpenFile(app.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK) << c.name;
        }
        ComPtr<IUnknown> running;
        EXPECT_EQ(GetActiveObject(xlids::CLSID_Application, nullptr, &running), c.hidden) << c.name << ", hidden";
        running.Reset();
        if (c.bookWindowFromOutside) {
            const HWND book = BookWindowOf(server(), "sample.xls");
            ASSERT_TRUE(book) << c.name;
            ShowWindow(book, SW_SHOWNORMAL);
            // The server learns of the change in its own message loop, some time after ShowWindow.
            // The result of the wait is not checked, since the next expectation asks the same
            // question and reports the code.
            WaitFor(2000, [&] { return SUCCEEDED(GetActiveObject(xlids::CLSID_Application, nullptr, &running)); });
        } else {
            EXPECT_EQ(Put(app.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
        }
        running.Reset();
        EXPECT_EQ(GetActiveObject(xlids::CLSID_Application, nullptr, &running), S_OK) << c.name << ", shown";
        running.Reset();
        EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

// A sheet read from a file keeps the embedded charts it holds, named as the
// application names them; a new chart is numbered after them.
TEST_F(StandIn, NewChartsAreNumberedAfterTheFilesCharts) {
    app_ = StartApplication();
    Tool tool(app_.Get());
    tool.Open(RepoPath(L"tests\\fixtures\\with_chart.xls"));
    ASSERT_TRUE(tool.sheet);
    // Without an argument ChartObjects gives the collection, which is kept here to be counted
    // again after a chart has been added.
    auto charts = Invoke(tool.sheet.Get(), dispid::ChartObjects, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0).Object();
    EXPECT_EQ(Get(charts.Get(), dispid::Count).Long(), 1);
    auto first = Invoke(charts.Get(), dispid::Default, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {I4(1)}).Object();
    EXPECT_EQ(ByName(first.Get(), L"Name", DISPATCH_PROPERTYGET).Text(), L"グラフ 1");
    auto chart = ByName(first.Get(), L"Chart", DISPATCH_PROPERTYGET).Object();
    auto series = Invoke(chart.Get(), dispid::SeriesCollection, DISPATCH_METHOD | DISPATCH_PROPERTYGET, kLcid).Object();
    EXPECT_EQ(Get(series.Get(), dispid::Count).Long(), 2) << "the file's chart has two series";
    series.Reset();
    chart.Reset();
    first.Reset();
    // The file already has "グラフ 1", so the new chart has to become "グラフ 2" and the active one,
    // which the state below confirms.
    tool.CreateChart();
    // The collection object fetched before the chart was added must count it, so it cannot be a
    // copy of the list made when it was fetched.
    EXPECT_EQ(Get(charts.Get(), dispid::Count).Long(), 2);
    charts.Reset();
    server().WriteState();
    EXPECT_EQ(StateOf(journal(), "app", "", "")["activechart"], "Sheet1/グラフ 2");
    EXPECT_EQ(StateOf(journal(), "sheet", "name", "Sheet1")["charts"], "2");
    EXPECT_EQ(StateOf(journal(), "chart", "name", "グラフ 2")["title"], "グラフサンプル");
    tool.Close();
}

// A busy spell of BusyCode 1 or 2 answers calls with 0x800AC472, bare or as
// DISP_E_EXCEPTION's scode, without running them.
TEST_F(StandIn, BusyCodeAnswersTheModalStateCode) {
    for (DWORD code : {1u, 2u}) {
        journal().Clear();
        SetSetting(L"BusyCode", code);
        // Busy from the start. The creation itself must still succeed; it is the calls on the
        // object that are refused.
        SetSetting(L"Busy", 1u);
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app);
        Result r = Get(app.Get(), dispid::Visible, kLcid);
        // With code 1 the number is the call's own result; with 2 the call fails with
        // DISP_E_EXCEPTION and the number is found in scode.
        EXPECT_EQ(r.hr, code == 1 ? static_cast<HRESULT>(0x800AC472) : DISP_E_EXCEPTION) << code;
        if (code == 2) {
            EXPECT_EQ(r.scode, static_cast<SCODE>(0x800AC472));
        }
        EXPECT_TRUE(journal().Lines("call").empty()) << code << ": a refused call ran";
        EXPECT_EQ(journal().Lines("rejected").size(), 1u) << code;
        SetSetting(L"Busy", 0u);
        // Ends the busy spell by a window message, which gets through while calls are refused.
        // Without it the Quit below would be refused as well.
        EXPECT_EQ(SendMessageW(server().Window(), standin::kMsgReloadSettings, 0, 0), 1);
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs));
    }
}

// Events the calls cause reach every advised sink from inside the call,
// each journaled with the sink's answer.
TEST_F(StandIn, CallsFireTheirEventsToEverySink) {
    app_ = StartApplication();
    ASSERT_TRUE(app_);
    // Stays connected to the end of the test, so it sees what both workbooks do.
    Advise onApp(app_.Get(), xlids::DIID_AppEvents);
    ASSERT_EQ(onApp.hr, S_OK);
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    auto book = BookNamed(app_.Get(), L"sample.xls");
    // Connected after sample.xls was opened, so that Open appears in the list with the
    // application's events alone. The second file has no sink of its own, and its events are the
    // application's only as well.
    Advise onBook(book.Get(), xlids::DIID_WorkbookEvents);
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);
    EXPECT_EQ(Method(book.Get(), dispid::Activate, kLcid).hr, S_OK);
    auto charts = Get(app_.Get(), dispid::Charts).Object();
    EXPECT_EQ(Invoke(charts.Get(), dispid::Add, DISPATCH_METHOD, kLcid).hr, S_OK);
    charts.Reset();
    // SaveChanges is False, so the added chart sheet raises no question although alerts are on.
    EXPECT_EQ(Invoke(book.Get(), dispid::Close, DISPATCH_METHOD, 0, {Bool(false)}).hr, S_OK);
    std::vector<std::string> events;
    // No messages are pumped here: COM takes incoming calls while this thread waits in an outgoing
    // one, so each event has been answered by the time the call that caused it returns.
    for (const auto& f : journal().Lines("event")) {
        ASSERT_GE(f.size(), 7u);
        EXPECT_EQ(f[6], "0x00000000") << f[3] << ": the sink's answer";
        // Joined to "object.event", so that the order across the two sinks is compared and not
        // just the order within each.
        events.push_back(f[2] + "." + f[3]);
    }
    const std::vector<std::string> expected = {
        // Open of sample.xls, of one_series.xls
        "Application.WorkbookActivate", "Application.SheetActivate",
        "Application.WorkbookActivate", "Application.SheetActivate",
        // sample.xls activated again
        "Application.WorkbookActivate", "Workbook.Activate", "Application.SheetActivate", "Workbook.SheetActivate",
        // a chart sheet added and activated
        "Application.WorkbookNewSheet", "Workbook.NewSheet", "Application.SheetActivate", "Workbook.SheetActivate",
        // closed: one_series.xls becomes active
        "Application.WorkbookBeforeClose", "Workbook.BeforeClose", "Application.WorkbookActivate",
        "Application.SheetActivate"};
    EXPECT_EQ(events, expected);
    book.Reset();
    EXPECT_EQ(Put(app_.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

TEST_F(StandIn, SettingsAreReadAgainOnTheReloadMessage) {
    // Member, call number and result: the second Visible is to fail with 0x80004005, which is
    // E_FAIL. The count belongs to the server and starts again when the settings are read.
    SetSetting(L"Faults", L"Application.Visible#2=0x80004005");
    app_ = StartApplication();
    ASSERT_TRUE(app_);
    EXPECT_EQ(Get(app_.Get(), dispid::Visible).hr, S_OK);
    // A second journal path, used to show that the server does not change files while it runs.
    const std::wstring elsewhere = journal().path() + L".other";
    DeleteFileW(elsewhere.c_str());
    SetSetting(L"Journal", elsewhere);
    EXPECT_EQ(SendMessageW(server().Window(), standin::kMsgReloadSettings, 0, 0), 1);
    // This is the second Visible since the start but the first since the reload, so it succeeds,
    // and the one after it meets the fault.
    EXPECT_EQ(Get(app_.Get(), dispid::Visible).hr, S_OK) << "the call count did not start again";
    EXPECT_EQ(Get(app_.Get(), dispid::Visible).hr, E_FAIL);

    // Another fault, a delay and no connection points, all at once.
    SetSetting(L"Faults", L"Workbooks=0x80010001");
    SetSetting(L"DelayMs", 300);
    SetSetting(L"NoConnectionPoints", 1);
    EXPECT_EQ(SendMessageW(server().Window(), standin::kMsgReloadSettings, 0, 0), 1);
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Get(app_.Get(), dispid::Visible).hr, S_OK) << "the fault of before is still there";
    // Ten milliseconds less than the delay of 300, because the tick count advances in coarse steps
    // and may show slightly less than the time that passed.
    EXPECT_GE(GetTickCount64() - start, 290u) << "the delay was not read again";
    EXPECT_EQ(Get(app_.Get(), dispid::Workbooks).hr, static_cast<HRESULT>(0x80010001));
    ComPtr<IConnectionPointContainer> cpc;
    // The setting acts on new requests for the interface, even on an application object that has
    // existed since before the reload.
    EXPECT_EQ(app_.As(&cpc), E_NOINTERFACE);
    // The journal stays where it was.
    EXPECT_EQ(CallRows(journal()).size(), 5u);
    // The five calls counted just before, four reads of Visible and one of Workbooks, are in the
    // first journal, the failed ones included. The second path must have stayed empty although the
    // setting named it.
    EXPECT_TRUE(Journal(elsewhere).Lines().empty());
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
    DeleteFileW(elsewhere.c_str());
}

// Whether the window repaints within `ms` of being invalidated: it does while
// its thread runs a message loop, not while it sleeps.
bool Repaints(HWND hwnd, DWORD ms) {
    // Marks the whole window as needing paint without painting it from here. The window has to be
    // shown, so callers put Visible True first.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE);
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        // An empty update region means that the window's own thread has handled its paint message
        // since. FALSE leaves the background alone, so looking does not disturb what is measured.
        if (!GetUpdateRect(hwnd, nullptr, FALSE)) return true;
        if (GetTickCount64() > end) return false;
        Sleep(20);
    }
}

// Busy as the application is busy: every call of the object model refused
// without running, COM's own releases let through, the window painting.
TEST_F(StandIn, BusyRefusesCallsWithoutRunningThem) {
    struct BusyCase {
        const char* name;
        std::vector<std::pair<const wchar_t*, DWORD>> values;
        const wchar_t* busyAfter;   // BusyAfter, or null
        bool atStart;               // set before the instance starts, else read again on the reload message
        // Also the number in the BusyAfter rows: the spell begins after the second Visible, so two
        // reads are answered and the third is refused.
        int answeredFirst;          // Visible gets answered before the busy spell starts
        HRESULT refused;
        bool endsByItself;          // a BusyMs spell, else ended by a reload with Busy 0
    };
    const BusyCase cases[] = {
        {"Busy", {{L"Busy", 1}}, nullptr, false, 0, RPC_E_CALL_REJECTED, false},
        {"Busy, BusyReply 2", {{L"Busy", 1}, {L"BusyReply", 2}}, nullptr, false, 0, RPC_E_SERVERCALL_RETRYLATER,
         false},
        {"BusyMs from the reload", {{L"BusyMs", 4000}}, nullptr, false, 0, RPC_E_CALL_REJECTED, true},
        {"BusyMs from start-up", {{L"BusyMs", 6000}}, nullptr, true, 0, RPC_E_CALL_REJECTED, true},
        {"BusyMs after the second Visible", {{L"BusyMs", 4000}}, L"Application.Visible#2", false, 2,
         RPC_E_CALL_REJECTED, true},
        // No time at all: the spell lasts for the two refusals, however late the calls come.
        {"BusyCalls 2 after the second Visible", {{L"BusyCalls", 2}}, L"Application.Visible#2", false, 2,
         RPC_E_CALL_REJECTED, true},
    };
    for (const BusyCase& c : cases) {
        journal().Clear();
        // Leaves nothing of the round before, whose BusyMs or BusyCalls would start another spell.
        // The journal's path has to be put back before the server starts.
        ClearSettings();
        SetSetting(L"Journal", journal().path());
        // The same settings are written either before the server exists or while it runs,
        // depending on the row; a running server also needs the reload message.
        auto apply = [&c] {
            for (const auto& [name, value] : c.values) SetSetting(name, value);
            if (c.busyAfter) SetSetting(L"BusyAfter", std::wstring(c.busyAfter));
        };
        if (c.atStart) apply();
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name << ": the creation itself was refused";
        HWND window = server().Window();
        ComPtr<IDispatch> held;
        // The window is shown and the collection fetched before the settings are applied, since
        // both calls would be refused afterwards. The reload then starts the call count anew, so
        // these calls do not count towards "Visible#2".
        if (!c.atStart) {
            EXPECT_EQ(Put(app.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
            held = Workbooks(app.Get());
            apply();
            EXPECT_EQ(SendMessageW(window, standin::kMsgReloadSettings, 0, 0), 1);
        }
        for (int i = 0; i < c.answeredFirst; ++i) EXPECT_EQ(Get(app.Get(), dispid::Visible).hr, S_OK) << c.name;

        const size_t calls = CallRows(journal()).size();
        EXPECT_EQ(Get(app.Get(), dispid::Visible).hr, c.refused) << c.name;
        // Fails while the name is being looked up, so no Invoke follows. Together with the read
        // before it that makes exactly two refused requests, the number the `rejected` lines and
        // the BusyCalls row depend on.
        EXPECT_EQ(ByName(app.Get(), L"Visible", DISPATCH_PROPERTYGET).hr, c.refused) << c.name << ": GetIDsOfNames";
        // A release in the middle of the busy spell. It must not be refused or lost, which the
        // count of live objects shows once the spell is over. In the row set at start nothing is
        // held, and this does nothing.
        held.Reset();
        EXPECT_EQ(CallRows(journal()).size(), calls) << c.name << ": a refused call ran";
        EXPECT_EQ(journal().Lines("rejected").size(), 2u) << c.name;
        // In the row set before the start the window was not shown, as the put of Visible would
        // have been refused, so there is no painting to probe.
        if (!c.atStart) {
            EXPECT_TRUE(Repaints(window, 5000)) << c.name << ": the window stopped painting";
        }

        Result answered;
        if (c.endsByItself) {
            // Asks every 100 ms until the first success, for at most 30 seconds, well above the
            // longest spell of 6000 ms. `answered` keeps the last result, so a spell that does not
            // end is reported by the check after it.
            for (ULONGLONG end = GetTickCount64() + 30000; GetTickCount64() < end; Sleep(100))
                if ((answered = Get(app.Get(), dispid::Visible)).hr == S_OK) break;
        } else {
            SetSetting(L"Busy", 0);
            EXPECT_EQ(SendMessageW(window, standin::kMsgReloadSettings, 0, 0), 1);
            answered = Get(app.Get(), dispid::Visible);
        }
        EXPECT_EQ(answered.hr, S_OK) << c.name << ": still busy";
        EXPECT_EQ(server().LiveObjects(), 1) << c.name << ": the release made while busy was lost";
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK) << c.name;
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

// A call that takes long, as one the application answers after a dialog of
// its own: the caller waits, the window goes on painting and answering. A
// DelayMs sleep does neither, which shows that the probe tells them apart.
TEST_F(StandIn, BlockedCallWaitsWithItsWindowPainting) {
    struct BlockCase {
        const char* name;
        const wchar_t* blockMember;   // BlockMember, or null
        std::vector<std::pair<const wchar_t*, DWORD>> values;
        bool paints;
    };
    const BlockCase cases[] = {
        {"BlockMember", L"Application.Visible#1", {{L"BlockMs", 3000}}, true},
        {"DelayMs", nullptr, {{L"DelayMs", 3000}}, false},
    };
    for (const BlockCase& c : cases) {
        journal().Clear();
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        // Put before the settings of the row are applied, so that this call is not itself delayed.
        // It also gives the probe a window that can paint.
        EXPECT_EQ(Put(app.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
        HWND window = server().Window();
        if (c.blockMember) SetSetting(L"BlockMember", std::wstring(c.blockMember));
        for (const auto& [name, value] : c.values) SetSetting(name, value);
        EXPECT_EQ(SendMessageW(window, standin::kMsgReloadSettings, 0, 0), 1);

        // Written by the watcher and read after the join, so they need no lock.
        bool painted = false, answered = false;
        std::thread watcher([&] {
            // Half a second for the call below to reach the server. With one second at most for
            // each of the two probes the watcher is done after 2500 ms, inside the 3000 ms the
            // call waits.
            Sleep(500);
            painted = Repaints(window, 1000);
            DWORD_PTR ignored = 0;   // a state dump while the call waits
            // The timeout keeps the probe from waiting for the call's end: a server asleep in
            // DelayMs does not answer in time and gives zero.
            answered = SendMessageTimeoutW(window, standin::kMsgWriteState, 0, 0, SMTO_NORMAL, 1000, &ignored) != 0;
        });
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(Get(app.Get(), dispid::Visible).hr, S_OK) << c.name;
        EXPECT_GE(GetTickCount64() - start, 2900u) << c.name << ": the call did not wait";
        watcher.join();
        EXPECT_EQ(painted, c.paints) << c.name;
        EXPECT_EQ(answered, c.paints) << c.name;
        if (c.paints) {
            // The call ran after the wait: its line follows the state dumped meanwhile.
            auto lines = journal().Lines();
            // The starting values make the comparison fail when either line is absent: `state` is
            // past the end and `call` at the front.
            size_t state = lines.size(), call = 0;
            for (size_t i = 0; i < lines.size(); ++i) {
                if (lines[i][0] == "state" && state == lines.size()) state = i;
                // Flags "2" is a property get, which leaves out the put of Visible made earlier
                // with flags "4". The first `state` line and the last such call are the ones
                // compared.
                if (lines[i][0] == "call" && lines[i].size() > 5 && lines[i][3] == "Visible" && lines[i][5] == "2")
                    call = i;
            }
            EXPECT_LT(state, call) << c.name;
        }
        // Removes the delay before Quit is called, and has to be followed by the reload to take
        // effect in the running server.
        ClearSettings();
        SetSetting(L"Journal", journal().path());
        SendMessageW(window, standin::kMsgReloadSettings, 0, 0);
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK) << c.name;
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

// Faults from the settings, read at start-up.
struct FaultCase {
    // The setting's text, in UTF-8 because the same string is streamed into the test's messages.
    const char* faults;
    std::function<void(IDispatch* app)> check;
};

TEST_F(StandIn, FaultsFromSettings) {
    const FaultCase cases[] = {
        {"Open#1=0x800A03EC:ファイルを開けません",
         [](IDispatch* app) {
             // The rule names call 1 and adds a text after the colon, which must arrive as the
             // description. The second Open of the same file then succeeds.
             Result first = OpenFile(app, RepoPath(L"samples\\sample.xls"));
             EXPECT_EQ(first.hr, DISP_E_EXCEPTION);
             EXPECT_EQ(first.scode, kAppError);
             EXPECT_EQ(first.description, L"ファイルを開けません");
             EXPECT_EQ(first.source, L"XlStandIn");
             EXPECT_EQ(OpenFile(app, RepoPath(L"samples\\sample.xls")).hr, S_OK) << "only the first call fails";
         }},
        {"Interior.ColorIndex#2=0x80004005;Workbooks=0x80010001",
         [](IDispatch* app) {
             // A rule without '#' applies to each call of the member, so two in a row fail. Other
             // members are not affected, as the read of Visible shows.
             EXPECT_EQ(Get(app, dispid::Workbooks).hr, static_cast<HRESULT>(0x80010001));
             EXPECT_EQ(Get(app, dispid::Workbooks).hr, static_cast<HRESULT>(0x80010001)) << "every call";
             EXPECT_EQ(Get(app, dispid::Visible).hr, S_OK);
         }},
    };
    for (const FaultCase& c : cases) {
        std::string text = c.faults;
        int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
        // With -1 as the length the count n includes the terminating zero, so the buffer has room
        // for it and the resize below cuts it off again. Left in, it would become part of the
        // string that is stored.
        std::wstring wide(static_cast<size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
        wide.resize(wcslen(wide.c_str()));
        // Replaces the rule of the round before and has to precede the start, when the server
        // reads it.
        SetSetting(L"Faults", wide);
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.faults;
        c.check(app.Get());
        // `app` is released at the end of the round, and TearDown waits for both processes.
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
    }
}

TEST_F(StandIn, TypedFaultHitsOnlyItsKind) {
    // Limited to the plot area's Top. ChartObject has a property of the same name, which
    // FormatChart puts first and which must not be counted.
    SetSetting(L"Faults", L"PlotArea.Top#2=0x80004005");
    app_ = StartApplication();
    Tool tool(app_.Get());
    tool.Open(RepoPath(L"samples\\sample.xls"));
    tool.CreateChart();
    EXPECT_EQ(tool.FormatChart(), S_OK) << "ChartObject.Top and the first PlotArea.Top run";
    auto chart = Get(app_.Get(), dispid::ActiveChart).Object();
    auto plot = Get(chart.Get(), dispid::PlotArea, kLcid).Object();
    // FormatChart made the first put of PlotArea.Top, so this is the second and fails. The next is
    // the third and passes, so the rule hits one call and not those after it.
    EXPECT_EQ(Put(plot.Get(), dispid::Top, R8(30)).hr, E_FAIL);
    EXPECT_EQ(Put(plot.Get(), dispid::Top, R8(30)).hr, S_OK);
    tool.Close();
}

TEST_F(StandIn, NoConnectionPointsAndDelay) {
    // Both settings are in place before the server starts, where
    // SettingsAreReadAgainOnTheReloadMessage applies them to a running one.
    SetSetting(L"NoConnectionPoints", 1);
    SetSetting(L"DelayMs", 300);
    app_ = StartApplication();
    ComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(app_.As(&cpc), E_NOINTERFACE);
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Get(app_.Get(), dispid::Visible).hr, S_OK);
    EXPECT_GE(GetTickCount64() - start, 290u) << "the delay setting was not applied";
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// The exe as the Windows side names it.
std::wstring StandInExe() {
    // Built like RepoPath, from the path of this build. The result is compared with the registered
    // command, so its spelling matters and not only the file it leads to.
    std::string exe = kStandinExePath;
    std::wstring path = L"Z:" + std::wstring(exe.begin(), exe.end());
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

DWORD RunStandIn(const wchar_t* option) {
    // The quotes keep a path with spaces in one piece. The string is a local copy because
    // CreateProcessW may write to its command line, so it needs a buffer that can be changed.
    std::wstring command = L"\"" + StandInExe() + L"\" " + option;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // 999 stands for a program that could not be started; callers compare with 0 and fail on it.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 999;
    // Owns both handles, so they are closed on the way out. The process handle is still needed for
    // the wait and the exit code.
    const xl::KernelHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), 30000);
    DWORD code = 999;
    // If the wait ran out, the code read here is STILL_ACTIVE, which is not 0 either, so a program
    // that hangs is reported as a failure too.
    GetExitCodeProcess(process.get(), &code);
    return code;
}

std::wstring ClassesValue(const std::wstring& key, const wchar_t* name = nullptr) {
    wchar_t buf[512];
    // The size is in bytes, not characters. RegGetValue makes sure that the text is terminated, so
    // the buffer can be returned as a string.
    DWORD bytes = sizeof buf;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buf, &bytes) != ERROR_SUCCESS)
        return L"<none>";
    return buf;
}

// For a moment its prefix has no stand-in: harmless, as every test has a
// prefix of its own.
TEST(Registration, TakenOutAndPutBack) {
    const std::wstring app = L"CLSID\\{00024500-0000-0000-C000-000000000046}";
    const std::wstring dual = L"Interface\\{000208D5-0000-0000-C000-000000000046}";
    const std::wstring events = L"Interface\\{00024413-0000-0000-C000-000000000046}";
    // Everything after this relies on the entries being gone, so a failure ends the test here.
    ASSERT_EQ(RunStandIn(L"/unregserver"), 0u);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(L"Excel.Application", &clsid), CO_E_CLASSSTRING);
    for (const std::wstring& key : {app + L"\\LocalServer32", dual + L"\\ProxyStubClsid32", events + L"\\TypeLib"})
        EXPECT_EQ(ClassesValue(key), L"<none>") << Utf8(key);

    ASSERT_EQ(RunStandIn(L"/regserver"), 0u);
    EXPECT_EQ(CLSIDFromProgID(L"Excel.Application", &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, xlids::CLSID_Application));
    // The command is registered in quotes, with the same spelling StandInExe gives.
    EXPECT_EQ(ClassesValue(app + L"\\LocalServer32"), L"\"" + StandInExe() + L"\"");
    for (const std::wstring& key : {dual, events}) {
        // The id of the system's own marshaler for interfaces described by a type library. It
        // finds the library through the TypeLib key beside it, so both entries and the version
        // have to be right for calls to cross processes.
        EXPECT_EQ(ClassesValue(key + L"\\ProxyStubClsid32"), L"{00020424-0000-0000-C000-000000000046}");
        EXPECT_EQ(ClassesValue(key + L"\\TypeLib"), L"{5E1A0C3D-2B7F-4C1E-9A3B-7D4F1E2C6B90}");
        EXPECT_EQ(ClassesValue(key + L"\\TypeLib", L"Version"), L"1.0");
    }
    ComPtr<ITypeLib> lib;
    // Loads the library through its registration, version 1.0, which also shows that the
    // registered path leads to a usable file.
    EXPECT_EQ(LoadRegTypeLib(GUID{0x5E1A0C3D, 0x2B7F, 0x4C1E, {0x9A, 0x3B, 0x7D, 0x4F, 0x1E, 0x2C, 0x6B, 0x90}}, 1, 0,
                             0, &lib), S_OK);
}

// As on a machine where only the application is registered. The
// registration is put back as it was, whatever happens.
TEST_F(StandIn, WithoutDocumentClassesOnlyTheApplicationIsCreated) {
    const std::wstring workbookServer = L"CLSID\\{00020819-0000-0000-C000-000000000046}\\LocalServer32";
    {
        // The destructor puts the registration back when the block is left, also when an ASSERT
        // returns from the middle of it. The order inside matters: the setting has to be gone
        // before /regserver runs, or the document classes would be left out again.
        struct Restore {
            ~Restore() {
                RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\XlStandIn", L"NoDocumentClasses");
                EXPECT_EQ(RunStandIn(L"/regserver"), 0u);
            }
        } restore;
        // Read by the registration run that follows, so it has to be written first.
        SetSetting(L"NoDocumentClasses", 1);
        ASSERT_EQ(RunStandIn(L"/regserver"), 0u);
        EXPECT_EQ(ClassesValue(workbookServer), L"<none>");
        for (const CLSID* clsid : {&xlids::CLSID_Workbook, &xlids::CLSID_Worksheet}) {
            ComPtr<IDispatch> document;
            EXPECT_EQ(CoCreateInstance(*clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&document)),
                      REGDB_E_CLASSNOTREG);
        }
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(L"Excel.Sheet", &clsid), CO_E_CLASSSTRING);
        // The failed creations must have been refused from the registry, without a server having
        // been launched to find out.
        EXPECT_EQ(journal().Lines("start").size(), 0u) << "a document class started a server";

        app_ = StartApplication();
        ASSERT_TRUE(app_);
        {
            // The application still makes books of its own.
            Result added = ByName(Workbooks(app_.Get()).Get(), L"Add", DISPATCH_METHOD);
            // `added` sits in a block of its own so that the new workbook is released before the
            // wait below; held, it would keep the server running.
            EXPECT_EQ(added.hr, S_OK);
            EXPECT_EQ(Get(added.Object().Get(), 0x6E).Text(), L"Book1");
        }
        EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
        app_.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs));
    }
    // Checked after the block, when Restore has run.
    EXPECT_EQ(ClassesValue(workbookServer), L"\"" + StandInExe() + L"\"") << "not registered again";
}

// ---------------------------------------------------------------------------
// The windows: one a workbook by default, the one main window of the
// versions before 2013 with OneMainWindow.

HWND HwndOf(IDispatch* app) {
    // The property is a 32-bit integer. Window handles have 32 significant bits, so widening it
    // with its sign through LONG_PTR gives the handle on 64-bit Windows too.
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(ByName(app, L"Hwnd", DISPATCH_PROPERTYGET).Long()));
}

std::string CaptionOf(HWND window) {
    // Captions longer than 127 characters would be cut, which the short names used here do not
    // reach.
    wchar_t text[128] = {};
    GetWindowTextW(window, text, 128);
    return Utf8(text);
}

// The server's XLMAIN windows by caption, its application window first, the
// others in order, each shown one marked "+": "XlStandIn | sample.xls+".
std::string WindowsOf(const ServerProcess& server) {
    // Sorted further down, because the order in which the windows are found changes as they are
    // activated. The tests can then compare one fixed text, whatever is in front.
    std::vector<std::string> books;
    std::string application = "(none)";
    for (HWND window : server.Windows()) {
        // The mark is added to the caption, so "sample.xls+" and "sample.xls" are different texts
        // and a window in the wrong state shows in the comparison.
        const std::string text = CaptionOf(window) + (IsWindowVisible(window) ? "+" : "");
        if (window == server.Window()) application = text;
        else books.push_back(text);
    }
    std::sort(books.begin(), books.end());
    for (const std::string& book : books) application += " | " + book;
    return application;
}

HWND BookWindowOf(const ServerProcess& server, const std::string& caption) {
    // Compares the plain caption, without the "+" that WindowsOf adds. The application window is
    // passed over, so with OneMainWindow there is nothing to find and the result is null.
    for (HWND window : server.Windows())
        if (window != server.Window() && CaptionOf(window) == caption) return window;
    return nullptr;
}

// Hwnd is the active workbook's window, or the application window when none
// is open; the windows follow the workbooks, shown while the application is
// visible (its application window then the empty frame of no workbook).
TEST_F(StandIn, HwndIsTheActiveWorkbooksWindow) {
    struct Step {
        const char* name;
        // Acts on the application left by the steps before it, so the steps of a form have to run
        // in order.
        std::function<HRESULT(IDispatch* app)> act;
        std::string hwnd;      // the caption of the window Hwnd names
        std::string windows;   // WindowsOf after it
    };
    // Returns a closure that keeps the pointer and not the text, so it must be given string
    // literals.
    const auto open = [](const wchar_t* file) {
        return [file](IDispatch* app) { return OpenFile(app, RepoPath(file)).hr; };
    };
    const auto close = [](const wchar_t* book) {
        return [book](IDispatch* app) {
            return Invoke(BookNamed(app, book).Get(), dispid::Close, DISPATCH_METHOD, 0, {Bool(false)}, {}, false).hr;
        };
    };
    const auto none = [](IDispatch*) { return S_OK; };
    const auto visible = [](IDispatch* app) { return Put(app, dispid::Visible, Bool(true), kLcid).hr; };
    const auto activate = [](IDispatch* app) { return Method(BookNamed(app, L"sample.xls").Get(), dispid::Activate, kLcid).hr; };
    struct Form {
        const char* name;
        bool oneMainWindow;
        std::vector<Step> steps;
    };
    const Form forms[] = {
        {"a window per workbook", false,
         {{"started", none, "XlStandIn", "XlStandIn"},
          {"shown", visible, "XlStandIn", "XlStandIn+"},
          {"sample.xls opened", open(L"samples\\sample.xls"), "sample.xls", "XlStandIn | sample.xls+"},
          {"one_series.xls opened", open(L"tests\\fixtures\\one_series.xls"), "one_series.xls",
           "XlStandIn | one_series.xls+ | sample.xls+"},
          {"sample.xls activated", activate, "sample.xls", "XlStandIn | one_series.xls+ | sample.xls+"},
          {"sample.xls closed", close(L"sample.xls"), "one_series.xls", "XlStandIn | one_series.xls+"},
          {"one_series.xls closed", close(L"one_series.xls"), "XlStandIn", "XlStandIn+"}}},
        {"one main window", true,
         {{"started", none, "XlStandIn", "XlStandIn"},
          {"sample.xls opened hidden", open(L"samples\\sample.xls"), "XlStandIn - sample.xls", "XlStandIn - sample.xls"},
          {"shown", visible, "XlStandIn - sample.xls", "XlStandIn - sample.xls+"},
          {"one_series.xls opened", open(L"tests\\fixtures\\one_series.xls"), "XlStandIn - one_series.xls",
           "XlStandIn - one_series.xls+"},
          {"one_series.xls closed", close(L"one_series.xls"), "XlStandIn - sample.xls", "XlStandIn - sample.xls+"}}},
    };
    for (const Form& form : forms) {
        journal().Clear();
        // Has to be set before the start. It is cleared again at the end of the round, and the
        // form without it comes first.
        if (form.oneMainWindow) SetSetting(L"OneMainWindow", 1u);
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << form.name;
        for (const Step& step : form.steps) {
            // Stops at a step that fails, since the later ones build on it and would only report
            // the same trouble again.
            ASSERT_EQ(step.act(app.Get()), S_OK) << form.name << ", " << step.name;
            const HWND hwnd = HwndOf(app.Get());
            // Hwnd comes back as a number. That it belongs to the server's process and is a main
            // window is checked before its caption, so that a stray handle with a fitting title
            // does not pass.
            EXPECT_EQ(ProcessOf(hwnd), server().pid()) << form.name << ", " << step.name;
            EXPECT_TRUE(standin::IsXlmain(hwnd)) << form.name << ", " << step.name;
            EXPECT_EQ(CaptionOf(hwnd), step.hwnd) << form.name << ", " << step.name;
            EXPECT_EQ(WindowsOf(server()), step.windows) << form.name << ", " << step.name;
        }
        EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << form.name;
        ClearSetting(L"OneMainWindow");
    }
}

// Visible reads False once every window is hidden, by whoever hides them,
// and True while one is shown; putting it True shows every hidden window.
// The application window shown from outside (as the tool's busy box shows
// the window it knows) shows the workbooks' windows.
TEST_F(StandIn, VisibleFollowsTheWindows) {
    app_ = StartApplication();
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);
    // Found while the windows are still hidden. The handles stay good through the whole table,
    // which hides and shows the windows but closes none.
    const HWND sample = BookWindowOf(server(), "sample.xls"), other = BookWindowOf(server(), "one_series.xls");
    ASSERT_TRUE(sample && other);
    const HWND application = server().Window();
    struct Step {
        const char* name;
        std::function<void()> act;
        bool visible;
        std::string windows;
    };
    // The flag is captured by value, since the parameter is gone when the closure runs; the rest
    // is taken by reference and outlives the table.
    const auto put = [&](bool on) { return [&, on] { EXPECT_EQ(Put(app_.Get(), dispid::Visible, Bool(on), kLcid).hr, S_OK); }; };
    const auto show = [](HWND window, int how) { return [=] { ShowWindow(window, how); }; };
    // Every row starts from the windows as the one before left them. Minimising is among the steps
    // because a minimised window still counts as shown: it keeps its "+" and Visible stays True.
    const Step steps[] = {
        {"opened hidden", [] {}, false, "XlStandIn | one_series.xls | sample.xls"},
        {"Visible True", put(true), true, "XlStandIn | one_series.xls+ | sample.xls+"},
        {"one window hidden from outside", show(sample, SW_HIDE), true, "XlStandIn | one_series.xls+ | sample.xls"},
        {"the other minimised", show(other, SW_MINIMIZE), true, "XlStandIn | one_series.xls+ | sample.xls"},
        {"the other hidden too", show(other, SW_HIDE), false, "XlStandIn | one_series.xls | sample.xls"},
        {"one shown from outside", show(sample, SW_SHOWNORMAL), true, "XlStandIn | one_series.xls | sample.xls+"},
        {"Visible True", put(true), true, "XlStandIn | one_series.xls+ | sample.xls+"},
        {"Visible False", put(false), false, "XlStandIn | one_series.xls | sample.xls"},
        {"the application window shown from outside", show(application, SW_SHOWNORMAL), true,
         "XlStandIn | one_series.xls+ | sample.xls+"},
    };
    for (const Step& step : steps) {
        step.act();
        // What another process shows is taken from the application's loop.
        WaitFor(2000, [&] { return WindowsOf(server()) == step.windows; });
        // The wait's result is ignored in favour of this check, which prints both texts when they
        // differ.
        EXPECT_EQ(WindowsOf(server()), step.windows) << step.name;
        EXPECT_EQ(Get(app_.Get(), dispid::Visible, kLcid).Bool(), step.visible) << step.name;
    }
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// A person's close of one workbook's window closes that book alone: its
// window is activated (the click on its close box does), its save question
// asked when it is modified, owned by that window; the last window shown
// closes the application as Quit does.
TEST_F(StandIn, PersonsCloseOfAWorkbooksWindow) {
    struct CloseCase {
        const char* name;
        // `besideAnother` opens a second book, which leaves sample.xls inactive before its window
        // is closed. Without it the window is the last one shown, and closing it quits the
        // application.
        bool alerts, modified, besideAnother;
        int answer;                                // 0: nobody is asked
        // Starts with the "modified" that ShowWithSample causes in the modified rows. When the
        // application quits, no "closed" follows for the book.
        std::vector<std::string> changes;          // of sample.xls, after the close
        std::vector<std::string> discarded;
        bool quits;
    };
    const CloseCase cases[] = {
        {"unmodified", true, false, true, 0, {"closed"}, {}, false},
        {"modified, [キャンセル]", true, true, true, IDCANCEL, {"modified"}, {}, false},
        {"modified, [いいえ]", true, true, true, IDNO, {"modified", "closed"}, {"sample.xls"}, false},
        {"modified, [はい]", true, true, true, IDYES, {"modified", "saved", "closed"}, {}, false},
        {"modified, alerts off", false, true, true, 0, {"modified", "closed"}, {"sample.xls"}, false},
        {"the last window, modified, [いいえ]", true, true, false, IDNO, {"modified"}, {"sample.xls"}, true},
    };
    for (const CloseCase& c : cases) {
        journal().Clear();
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        ShowWithSample(app.Get(), c.alerts, c.modified);
        if (c.besideAnother) {
            ASSERT_EQ(OpenFile(app.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);
        }
        const HWND window = BookWindowOf(server(), "sample.xls");
        ASSERT_TRUE(window) << c.name;
        // The events of this close are told from earlier ones by position: the lines from this
        // index on.
        const size_t eventsBefore = journal().Lines("event").size();
        {
            // In the block with the Person, so that the connection is undone before the
            // application is told to quit.
            Advise onApp(app.Get(), xlids::DIID_AppEvents);
            std::unique_ptr<Person> person;
            // Without an expected question there is no Person; an unexpected one would leave the
            // window open and fail the wait below.
            if (c.answer) person = std::make_unique<Person>(server().Window(), journal(), c.answer);
            // This is the message a click on the close box sends. It is posted, not sent, because
            // a question would hold a sent message until it was answered, while this thread has to
            // go on and dispatch the events that call into its sink.
            ASSERT_TRUE(PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0)) << c.name;
            const bool done = WaitFor(10000, [&] {
                // Two ways to be finished: the window is gone or hidden, or the person has
                // answered and the question has disappeared. The second is needed for [キャンセル],
                // after which the window stays.
                return !IsWindow(window) || !IsWindowVisible(window) || (person && person->answered && !standin::FindQuestion(server().pid()));
            });
            EXPECT_TRUE(done) << c.name << ": the close did not end";
            if (person) {
                person->Join();
                EXPECT_TRUE(person->answered) << c.name;
                EXPECT_EQ(person->owner, window) << c.name << ": the question's owner";
                EXPECT_TRUE(person->windowsDisabled) << c.name;
            }
            // A quiet spell with messages dispatched, so that what the server still does after the
            // window has gone is in the journal before it is read.
            WaitFor(300, [] { return false; });   // its events and journal lines, from the application's loop
        }
        EXPECT_EQ(journal().Lines("prompt").size(), c.alerts && c.modified ? 1u : 0u) << c.name;
        EXPECT_EQ(BookLinesOf(journal(), "change", "sample.xls"), c.changes) << c.name;
        EXPECT_EQ(BooksOf(journal(), "discarded"), c.discarded) << c.name;
        EXPECT_EQ(!journal().Lines("quit").empty(), c.quits) << c.name;
        if (!c.quits) {
            const bool closed = std::find(c.changes.begin(), c.changes.end(), "closed") != c.changes.end();
            // Two books were open, so one is left after the close and two after a cancelled one.
            EXPECT_EQ(Get(Workbooks(app.Get()).Get(), 0x76).Long(), closed ? 1 : 2) << c.name;
            EXPECT_EQ(IsWindow(window) != FALSE, !closed) << c.name;
            EXPECT_TRUE(server().Shown()) << c.name;
            // Activated by the click, then, closed, the other book activated again.
            std::vector<std::string> events;
            const auto lines = journal().Lines("event");
            // Only these two kinds are kept. For a closed book the list is its activation by the
            // click, the event before the close, and the activation of the book that remains; when
            // cancelled, only the first.
            for (size_t i = eventsBefore; i < lines.size(); ++i)
                if (lines[i][3] == "WorkbookActivate" || lines[i][3] == "WorkbookBeforeClose") events.push_back(lines[i][3]);
            const std::vector<std::string> expected =
                closed ? std::vector<std::string>{"WorkbookActivate", "WorkbookBeforeClose", "WorkbookActivate"}
                       : std::vector<std::string>{"WorkbookActivate"};
            EXPECT_EQ(events, expected) << c.name;
            EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
            EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        }
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

// A person's activation of another workbook's window makes its book the
// active one, with the activation events; of the active one's, nothing.
TEST_F(StandIn, PersonsActivationOfAWindow) {
    app_ = StartApplication();
    EXPECT_EQ(Put(app_.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"samples\\sample.xls")).hr, S_OK);
    ASSERT_EQ(OpenFile(app_.Get(), RepoPath(L"tests\\fixtures\\one_series.xls")).hr, S_OK);
    Advise onApp(app_.Get(), xlids::DIID_AppEvents);
    // Asked through the object model, so it also works as a probe that the server is answering.
    const auto activeName = [&] { return Get(Get(app_.Get(), dispid::ActiveWorkbook).Object().Get(), 0x6E).Text(); };
    // one_series.xls was opened last and is active at first. The rounds are therefore a change to
    // sample.xls, the same window again without a change, and a change back.
    for (const char* caption : {"sample.xls", "sample.xls", "one_series.xls"}) {
        const size_t eventsBefore = journal().Lines("event").size();
        // Worked out before the window is activated, since afterwards the name fits in each round.
        const bool changes = Utf8(activeName()) != caption;
        const HWND window = BookWindowOf(server(), caption);
        ASSERT_TRUE(window) << caption;
        SetForegroundWindow(window);
        EXPECT_TRUE(WaitFor(3000, [&] { return Utf8(activeName()) == caption; })) << caption;
        EXPECT_EQ(CaptionOf(HwndOf(app_.Get())), caption);
        // In the round without a change the wait before it ends at once, so this spell is what
        // gives an unwanted event the time to appear.
        WaitFor(300, [] { return false; });
        std::vector<std::string> events;
        const auto lines = journal().Lines("event");
        for (size_t i = eventsBefore; i < lines.size(); ++i) events.push_back(lines[i][2] + "." + lines[i][3]);
        const std::vector<std::string> expected =
            changes ? std::vector<std::string>{"Application.WorkbookActivate", "Application.SheetActivate"}
                    : std::vector<std::string>{};
        EXPECT_EQ(events, expected) << caption;
    }
    std::vector<std::string> byWindow;
    // Field 3 tells how the book became active. The two entries are the two real changes; the
    // repeated activation of sample.xls leaves none.
    for (const auto& f : journal().Lines("activate"))
        if (f.size() > 3 && f[3] == "window") byWindow.push_back(f[2]);
    EXPECT_EQ(byWindow, (std::vector<std::string>{"sample.xls", "one_series.xls"}));
    EXPECT_EQ(Put(app_.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
    EXPECT_EQ(Method(app_.Get(), dispid::Quit).hr, S_OK);
}

// A question is owned by the active workbook's window (the application
// window with none open), and every window is disabled while it stands.
TEST_F(StandIn, QuestionIsOwnedByTheActiveWorkbooksWindow) {
    struct OwnerCase {
        const char* name;
        std::vector<const wchar_t*> open;
        // Makes the book opened first the active one, so that the owner follows activation and not
        // the order of opening.
        const wchar_t* activate;   // made active before the question; null: the last opened
        std::string owner;
    };
    const OwnerCase cases[] = {
        {"no workbook open", {}, nullptr, "XlStandIn"},
        {"two open, the last active", {L"samples\\sample.xls", L"tests\\fixtures\\one_series.xls"}, nullptr,
         "one_series.xls"},
        {"two open, the first activated", {L"samples\\sample.xls", L"tests\\fixtures\\one_series.xls"}, L"sample.xls",
         "sample.xls"},
    };
    for (const OwnerCase& c : cases) {
        journal().Clear();
        ComPtr<IDispatch> app = StartApplication();
        ASSERT_TRUE(app) << c.name;
        EXPECT_EQ(Put(app.Get(), dispid::Visible, Bool(true), kLcid).hr, S_OK);
        for (const wchar_t* file : c.open) ASSERT_EQ(OpenFile(app.Get(), RepoPath(file)).hr, S_OK) << c.name;
        if (c.activate) {
            EXPECT_EQ(Method(BookNamed(app.Get(), c.activate).Get(), dispid::Activate, kLcid).hr, S_OK);
        }
        {
            Person person(server().Window(), journal(), IDNO);
            // The text file named .xls raises the question, and [いいえ] refuses it, so no further
            // book is opened and the set of windows stays as prepared.
            EXPECT_EQ(OpenFile(app.Get(), RepoPath(L"tests\\fixtures\\not_xls.xls")).hr, DISP_E_EXCEPTION) << c.name;
            person.Join();
            ASSERT_TRUE(person.answered) << c.name;
            // The owner's handle was noted while the question stood; its window is still there, so
            // the caption can be read now.
            EXPECT_EQ(CaptionOf(person.owner), c.owner) << c.name;
            EXPECT_TRUE(person.windowsDisabled) << c.name;
        }
        // The counterpart of the check before it: a window left disabled would take no input from
        // the person after the question is gone.
        for (HWND window : server().Windows()) EXPECT_TRUE(IsWindowEnabled(window)) << c.name << ": still disabled";
        EXPECT_EQ(Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid).hr, S_OK);
        EXPECT_EQ(Method(app.Get(), dispid::Quit).hr, S_OK);
        app.Reset();
        EXPECT_TRUE(server().WaitForExit(kExitWaitMs)) << c.name;
    }
}

class ComEnvironment : public ::testing::Environment {
public:
    // A single-threaded apartment for the thread that runs the tests, which is why WaitFor has to
    // dispatch messages for the sinks. It is set up once for the whole run, before the first test,
    // as the fixtures use COM but do not initialize it.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    // Runs after the last test, when the fixtures have released their objects. A proxy released
    // later than this would belong to an apartment that no longer exists.
    void TearDown() override { CoUninitialize(); }
};

// The variable exists for its initializer, which registers the environment before main starts the
// tests. GoogleTest owns the object from then on and deletes it, so it must not be deleted here.
const auto* const g_com = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
