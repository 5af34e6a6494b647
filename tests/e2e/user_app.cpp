/*
 * Plays the user of the automated application: starts it, opens, edits and closes books, and
 * answers its questions, partly by COM calls made by member name and partly by window messages.
 * Apart from the start, the COM actions reach the application through GetActiveObject, so it has
 * to be running and registered first. Such an action opens a ComScope before it takes interface
 * pointers, and a failing call is usually reported through Fail. Closing and quitting can wait for
 * an answer, so the request runs on a second thread or is posted while the caller answers. The
 * journal readers take a starting line index, which lets a test look only at what was written
 * after a given moment.
 */
#include "user_app.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "excel/excel_ids.h"
#include "standin/instance_probe.h"
#include "tests/standin/client.h"

namespace e2e {

namespace {

using Microsoft::WRL::ComPtr;

// Silences the message in Fail but not its result. It stays as set until QuietUserFailures is
// called again, and the thread of a TimedUserCall reads it too, so set it before such an object is
// made.
bool gQuiet = false;

// The result is false on both paths, so a caller can write "return Fail(...)" or "SUCCEEDED(hr) ||
// Fail(...)" and report and return in one step.
bool Fail(const std::string& what, HRESULT hr) {
    if (gQuiet) return false;
    std::fprintf(stderr, "user's application: %s failed (0x%08lX)\n", what.c_str(), static_cast<unsigned long>(hr));
    return false;
}

// COM for the length of one of the user's actions. A thread already in
// another apartment is used as it is.
class ComScope {
public:
    // S_OK and S_FALSE (this thread was already initialised the same way) both count as success
    // and each needs its own CoUninitialize. RPC_E_CHANGED_MODE takes no reference, so the
    // destructor must leave that thread's COM alone.
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    // A copy would call CoUninitialize a second time for one initialisation.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

// Workbooks(name) of the running application.
HRESULT RunningBook(const std::wstring& bookName, ComPtr<IDispatch>& book) {
    // GetActiveObject only finds an instance that has registered itself; it starts none. With no
    // application running, its error is what the caller gets.
    ComPtr<IUnknown> running;
    HRESULT hr = GetActiveObject(xlids::CLSID_Application, nullptr, &running);
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> app;
    if (FAILED(hr = running.As(&app))) return hr;
    // Workbooks is asked for with an argument, and automation lets a client mark such a call as
    // method and property get at once, since the syntax does not tell which it is.
    const client::Result found =
        client::ByName(app.Get(), L"Workbooks", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {client::Str(bookName)});
    if (FAILED(found.hr)) return found.hr;
    book = found.Object();
    // A call can succeed and still bring no object; that becomes E_NOINTERFACE, so a success code
    // from here means that book is set.
    return book ? S_OK : E_NOINTERFACE;
}

// Empty fields in the middle of a line are kept, but one after a final tab is not: "change", "12",
// "Book" and a trailing tab give three fields, not four. An empty line gives none.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

}  // namespace

// Makes the instance visible before opening books; UserClosesApplication later passes over
// instances that are not shown. The first failure ends the set-up, and books opened before it are
// not closed here.
bool StartUsersApplication(const std::vector<UserBook>& books) {
    // Declared before the interface pointers so that it is destroyed after them: they must be
    // released before CoUninitialize. The other functions here keep the same order.
    ComScope com;
    if (!com.usable()) return Fail("CoInitializeEx", com.hr());
    ComPtr<IDispatch> app;
    HRESULT hr = CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&app));
    if (FAILED(hr)) return Fail("CoCreateInstance of the Application class", hr);
    // A result is always asked for, so that Wine's proxy keeps no object of
    // the server's after a call.
    if (FAILED(hr = client::ByName(app.Get(), L"Visible", DISPATCH_PROPERTYPUT, {client::Bool(true)}).hr))
        return Fail("Visible = True", hr);
    const client::Result workbooks = client::ByName(app.Get(), L"Workbooks", DISPATCH_PROPERTYGET);
    if (FAILED(workbooks.hr) || !workbooks.Object()) return Fail("Workbooks", workbooks.hr);
    for (const UserBook& book : books) {
        const client::Result opened =
            client::ByName(workbooks.Object().Get(), L"Open", DISPATCH_METHOD, {client::Str(book.path)}, {L"FileName"});
        if (FAILED(opened.hr) || !opened.Object()) return Fail("Workbooks.Open " + Utf8(book.path), opened.hr);
        // Saved = False marks the book as modified without touching a cell, which is enough to
        // make the application ask about it when it closes.
        if (!book.modified) continue;
        if (FAILED(hr = client::ByName(opened.Object().Get(), L"Saved", DISPATCH_PROPERTYPUT, {client::Bool(false)}).hr))
            return Fail("Saved = False of " + Utf8(book.path), hr);
    }
    return true;
}

namespace {

// One call by name on the user's book of that name, as the user makes it.
bool OnUsersBook(const std::wstring& bookName, const wchar_t* member, std::vector<VARIANT> args,
                 std::vector<const wchar_t*> names, const std::string& what) {
    // Callers need no ComScope of their own. UserAddsChart calls this before it opens one.
    ComScope com;
    if (!com.usable()) return Fail("CoInitializeEx", com.hr());
    ComPtr<IDispatch> book;
    HRESULT hr = RunningBook(bookName, book);
    if (FAILED(hr)) return Fail("Workbooks(\"" + Utf8(bookName) + "\")", hr);
    if (FAILED(hr = client::ByName(book.Get(), member, DISPATCH_METHOD, std::move(args), std::move(names)).hr))
        return Fail(what + " of " + Utf8(bookName), hr);
    return true;
}

}  // namespace

bool UserActivates(const std::wstring& bookName) { return OnUsersBook(bookName, L"Activate", {}, {}, "Activate"); }

// SaveChanges is passed so that Close has nothing to ask. The call blocks this thread, which could
// not answer a question meanwhile; UserClosesWindow is the way that does get asked.
bool UserCloses(const std::wstring& bookName) {
    return OnUsersBook(bookName, L"Close", {client::Bool(false)}, {L"SaveChanges"}, "Close SaveChanges:=False");
}

namespace {

// The running application, as the user reaches it.
HRESULT RunningApplication(ComPtr<IDispatch>& app) {
    ComPtr<IUnknown> running;
    const HRESULT hr = GetActiveObject(xlids::CLSID_Application, nullptr, &running);
    return FAILED(hr) ? hr : running.As(&app);
}

}  // namespace

// Marks the book as modified, opening it only when it is not open yet. The edit is just Saved =
// False; no cell changes.
bool UserOpensAndEdits(const std::wstring& path) {
    ComScope com;
    if (!com.usable()) return Fail("CoInitializeEx", com.hr());
    // The open book is looked up by file name alone: "C:\t\a.xls" gives "a.xls". Without a
    // backslash find_last_of returns npos, which plus 1 is 0, so the whole string is taken.
    const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
    ComPtr<IDispatch> book;
    // Any failure counts as "not open yet". If the real reason is that no application runs,
    // RunningApplication fails next and reports it.
    if (FAILED(RunningBook(name, book))) {
        ComPtr<IDispatch> app;
        HRESULT hr = RunningApplication(app);
        if (FAILED(hr)) return Fail("GetActiveObject", hr);
        const client::Result workbooks = client::ByName(app.Get(), L"Workbooks", DISPATCH_PROPERTYGET);
        if (FAILED(workbooks.hr) || !workbooks.Object()) return Fail("Workbooks", workbooks.hr);
        const client::Result opened =
            client::ByName(workbooks.Object().Get(), L"Open", DISPATCH_METHOD, {client::Str(path)}, {L"FileName"});
        if (FAILED(opened.hr) || !opened.Object()) return Fail("Workbooks.Open " + Utf8(path), opened.hr);
        book = opened.Object();
    }
    const HRESULT hr = client::ByName(book.Get(), L"Saved", DISPATCH_PROPERTYPUT, {client::Bool(false)}).hr;
    return SUCCEEDED(hr) || Fail("Saved = False of " + Utf8(path), hr);
}

// Puts DisplayAlerts to the given value; it does not read the setting.
bool AlertsLeft(bool on) {
    ComScope com;
    if (!com.usable()) return Fail("CoInitializeEx", com.hr());
    ComPtr<IDispatch> app;
    HRESULT hr = RunningApplication(app);
    if (FAILED(hr)) return Fail("GetActiveObject", hr);
    hr = client::ByName(app.Get(), L"DisplayAlerts", DISPATCH_PROPERTYPUT, {client::Bool(on)}).hr;
    return SUCCEEDED(hr) || Fail("DisplayAlerts", hr);
}

// Closes the instances that are shown, one after another. The result is true as soon as one of
// them handled its WM_CLOSE in time, even if another did not.
bool UserClosesApplication(int answer) {
    bool answered = false;
    for (const StandinInstance& instance : StandinInstances()) {
        if (!instance.shown) continue;
        // The close returns once the person has answered its questions.
        std::atomic<bool> closed{false}, ok{false};
        // SendMessageTimeoutW blocks until the window has handled the close, and that includes its
        // questions. It therefore runs on its own thread while this one answers them. The 20 s
        // limit also ends the loop below: on a timeout ok is false, but closed still becomes true.
        std::thread close([&] {
            DWORD_PTR result = 0;
            ok = SendMessageTimeoutW(instance.window, WM_CLOSE, 0, 0, SMTO_NORMAL, 20000, &result) != 0;
            closed = true;
        });
        while (!closed) {
            // The longer pause after an answer gives that question time to go before the next
            // look.
            if (AnswerShownQuestion(answer)) Sleep(100);
            Sleep(20);
        }
        close.join();
        answered |= ok;
    }
    if (!answered) return Fail("closing the application's window", E_FAIL);
    return true;
}

// Returns an empty string on success and otherwise the reason as text, so that a test's EXPECT_EQ
// against "" prints it.
std::string UserClosesAndIsAsked(const Journal& journal, size_t since) {
    // The faults and busy spells of the case just run would disturb the closing, so they are
    // cleared, and the running instances told so, before anything is asked of them.
    ClearSettings();
    ReloadSettings();
    // Only a question written after this point counts: an earlier prompt, such as one at the
    // tool's Quit, must not pass for this one. Discarded books are looked for from the earlier
    // index since.
    const size_t beforeClose = journal.Size();
    if (!UserClosesApplication()) return "the user's application did not answer the close";
    if (BookLines(journal, beforeClose, "prompt", Utf8(kUsersBookName)).empty())
        return "closed by the user, the application did not ask about their book";
    if (AnyDiscarded(journal, since)) return "a workbook was discarded";
    return "";
}

// For "change" the result holds what changed; for the other kinds it holds the book's name once
// per line, so there only the number of entries matters. The name must match exactly, and a from
// at or past the journal's end gives an empty list.
std::vector<std::string> BookLines(const Journal& journal, size_t from, const std::string& kind,
                                   const std::string& bookUtf8) {
    // change <pid> <book> <what>; prompt, discarded, activate <pid> <book>
    std::vector<std::string> found;
    const std::vector<std::string> lines = journal.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() < 3 || f[0] != kind || f[2] != bookUtf8) continue;
        if (kind == "change") {
            if (f.size() >= 4) found.push_back(f[3]);
        } else {
            found.push_back(f[2]);
        }
    }
    return found;
}

const std::wstring& UsersBook() {
    // The copy is made on the first call and its path reused for the rest of the process. Tests in
    // one process therefore share one file, and the sample itself is never opened as the user's
    // book.
    static const std::wstring path = [] {
        const std::wstring file = NewTempDir(L"user") + L"\\" + kUsersBookName;
        CopyFileW(SourcePath(L"samples\\sample.xls").c_str(), file.c_str(), FALSE);
        return file;
    }();
    return path;
}

// Looks for a discarded line of any workbook, not just the user's. The tab in the prefix keeps a
// longer word starting with "discarded" from matching.
bool AnyDiscarded(const Journal& journal, size_t from) {
    const std::vector<std::string> lines = journal.Lines();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind("discarded\t", 0) == 0) return true;
    return false;
}

// The message is sent, not posted, so an instance that responds has handled it by the time this
// returns, and the next step meets the new settings. Hidden instances get it as well; one that
// hangs is given up.
void ReloadSettings() {
    for (const StandinInstance& instance : StandinInstances()) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(instance.window, standin::kMsgReloadSettings, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    }
}

// Finds a book's window by its whole title, ignoring case, and passes over the application's main
// windows. Returns null when no title matches.
HWND BookWindow(const std::wstring& bookName) {
    for (HWND hwnd : StandinWindows()) {
        if (standin::IsApplicationWindow(hwnd)) continue;
        wchar_t title[MAX_PATH] = {};
        GetWindowTextW(hwnd, title, MAX_PATH);
        if (CompareStringOrdinal(title, -1, bookName.c_str(), -1, TRUE) == CSTR_EQUAL) return hwnd;
    }
    return nullptr;
}

bool UserClosesWindow(const std::wstring& bookName, int answer) {
    const HWND window = BookWindow(bookName);
    if (!window) return Fail("finding the window of " + Utf8(bookName), E_FAIL);
    // The close box's click: the application carries it out from its
    // message loop, asking its question meanwhile.
    if (!PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0)) return Fail("closing the window of " + Utf8(bookName), E_FAIL);
    bool answered = false;
    // Two outcomes end the wait: the window is gone or hidden, or a question was answered and none
    // is showing any more. The second covers an answer that keeps the book open, where the window
    // would never go.
    const bool done = WaitFor(20000, [&] {
        if (!IsWindow(window) || !IsWindowVisible(window)) return true;
        if (AnswerShownQuestion(answer)) {
            answered = true;
            Sleep(100);
        }
        return answered && !StandinQuestion();
    });
    return done || Fail("closing the window of " + Utf8(bookName) + " (no end within 20 s)", E_FAIL);
}

// Success means that the application itself reports the book as ActiveWorkbook, not merely that
// the window was brought forward.
bool UserActivatesWindow(const std::wstring& bookName) {
    const HWND window = BookWindow(bookName);
    if (!window) return Fail("finding the window of " + Utf8(bookName), E_FAIL);
    // SetForegroundWindow does not restore a minimised window, so that is done first.
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    // The application takes the activation from its message loop.
    ComScope com;
    // A failing call inside the poll only means "not yet" and is tried again until the 5 s are
    // over, so a single failure prints nothing.
    const bool taken = WaitFor(5000, [&] {
        ComPtr<IDispatch> app;
        if (FAILED(RunningApplication(app))) return false;
        const client::Result active = client::ByName(app.Get(), L"ActiveWorkbook", DISPATCH_PROPERTYGET);
        if (FAILED(active.hr) || !active.Object()) return false;
        const client::Result name = client::ByName(active.Object().Get(), L"Name", DISPATCH_PROPERTYGET);
        return SUCCEEDED(name.hr) && CompareStringOrdinal(name.Text().c_str(), -1, bookName.c_str(), -1, TRUE) == CSTR_EQUAL;
    });
    return taken || Fail("activating the window of " + Utf8(bookName), E_FAIL);
}

bool UserShowsWindow(const std::wstring& bookName, int how) {
    const HWND window = BookWindow(bookName);
    if (!window) return Fail("finding the window of " + Utf8(bookName), E_FAIL);
    // ShowWindow returns whether the window was visible before, not whether it succeeded, so its
    // result says nothing here.
    ShowWindow(window, how);
    return true;
}

// The setting is written before the registration run and stays in place afterwards. A test that
// passes true has to call again with false, which removes it and registers once more.
bool RegisterWithoutDocumentClasses(bool without) {
    if (without) {
        client::SetSetting(L"NoDocumentClasses", DWORD{1});
    } else {
        client::ClearSetting(L"NoDocumentClasses");
    }
    if (!RunStandin(L"/regserver")) return Fail("xlstandin.exe /regserver", E_FAIL);
    return true;
}

void QuietUserFailures(bool quiet) { gQuiet = quiet; }

namespace {

// The running application's member, by name, as the user's client calls it.
client::Result OnApplication(const wchar_t* member, WORD flags, std::vector<VARIANT> args = {},
                             std::vector<const wchar_t*> names = {}) {
    // The caller must hold a ComScope. A failure to reach the application is returned inside a
    // Result, so callers check one hr for both the look-up and the call.
    ComPtr<IDispatch> app;
    const HRESULT hr = RunningApplication(app);
    if (FAILED(hr)) {
        client::Result failed;
        failed.hr = hr;
        return failed;
    }
    return client::ByName(app.Get(), member, flags, std::move(args), std::move(names));
}

bool Check(const client::Result& result, const std::string& what) {
    if (FAILED(result.hr)) return Fail(what, result.hr);
    return true;
}

}  // namespace

// False also when no application can be reached; nothing is printed, since that can be the answer
// a test expects.
bool RunningApplicationVisible() {
    ComScope com;
    const client::Result visible = OnApplication(L"Visible", DISPATCH_PROPERTYGET);
    return SUCCEEDED(visible.hr) && visible.Bool();
}

// Returns 0 when the application cannot be reached or its window handle names no window.
DWORD RunningApplicationPid() {
    ComScope com;
    const client::Result hwnd = OnApplication(L"Hwnd", DISPATCH_PROPERTYGET);
    if (FAILED(hwnd.hr)) return 0;
    DWORD pid = 0;
    GetWindowThreadProcessId(reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwnd.Long())), &pid);
    return pid;
}

// Unlike UserOpensAndEdits, this calls Open even if the book is already open, and leaves its Saved
// state alone.
bool UserOpens(const std::wstring& path) {
    ComScope com;
    const client::Result workbooks = OnApplication(L"Workbooks", DISPATCH_PROPERTYGET);
    if (FAILED(workbooks.hr) || !workbooks.Object()) return Fail("Workbooks", workbooks.hr);
    return Check(client::ByName(workbooks.Object().Get(), L"Open", DISPATCH_METHOD, {client::Str(path)}, {L"FileName"}),
                 "Workbooks.Open " + Utf8(path));
}

bool UserSetsSaved(const std::wstring& bookName, bool saved) {
    ComScope com;
    ComPtr<IDispatch> book;
    const HRESULT hr = RunningBook(bookName, book);
    if (FAILED(hr)) return Fail("Workbooks(\"" + Utf8(bookName) + "\")", hr);
    return Check(client::ByName(book.Get(), L"Saved", DISPATCH_PROPERTYPUT, {client::Bool(saved)}), "Saved put");
}

bool UserAddsChart(const std::wstring& bookName) {
    // Charts and ActiveChart are asked of the application and mean the active workbook, so the
    // book has to be activated first or the chart could land in another one.
    if (!OnUsersBook(bookName, L"Activate", {}, {}, "Activate")) return false;
    ComScope com;
    const client::Result charts = OnApplication(L"Charts", DISPATCH_PROPERTYGET);
    if (FAILED(charts.hr) || !charts.Object()) return Fail("Charts", charts.hr);
    if (!Check(client::ByName(charts.Object().Get(), L"Add", DISPATCH_METHOD), "Charts.Add")) return false;
    // Charts.Add makes a chart sheet, which becomes the active chart. Location then moves it onto
    // Sheet1 as an embedded object, so the book must still have a sheet of that name.
    const client::Result chart = OnApplication(L"ActiveChart", DISPATCH_PROPERTYGET);
    if (FAILED(chart.hr) || !chart.Object()) return Fail("ActiveChart", chart.hr);
    return Check(client::ByName(chart.Object().Get(), L"Location", DISPATCH_METHOD,
                                {client::I4(2), client::Str(L"Sheet1")}, {L"Where", L"Name"}),
                 "Location xlLocationAsObject");
}

namespace {

// The "Sheet1" of the book of that name, and the first chart on it, as the
// user's client reaches them; failures are said on stderr.
HRESULT Sheet1OfBook(const std::wstring& bookName, ComPtr<IDispatch>& sheet) {
    ComPtr<IDispatch> book;
    HRESULT hr = RunningBook(bookName, book);
    if (FAILED(hr)) {
        Fail("Workbooks(\"" + Utf8(bookName) + "\")", hr);
        return hr;
    }
    const client::Result sheets = client::ByName(book.Get(), L"Worksheets", DISPATCH_PROPERTYGET);
    if (FAILED(sheets.hr) || !sheets.Object()) {
        Fail("Worksheets", sheets.hr);
        // The call may have succeeded without giving an object, and returning its hr would then
        // look like success; hence E_FAIL. The same holds for the other object checks here and in
        // FirstChartOfSheet1.
        return E_FAIL;
    }
    const client::Result found =
        client::ByName(sheets.Object().Get(), L"Item", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {client::Str(L"Sheet1")});
    if (FAILED(found.hr) || !found.Object()) {
        Fail("Worksheets(\"Sheet1\")", found.hr);
        return E_FAIL;
    }
    sheet = found.Object();
    return S_OK;
}

// ChartObjects counts from 1, and its item is only the frame on the sheet; the chart that has
// Location is behind the frame's Chart property. The out parameter is set on success only.
HRESULT FirstChartOfSheet1(const std::wstring& bookName, ComPtr<IDispatch>& chart) {
    ComPtr<IDispatch> sheet;
    if (const HRESULT hr = Sheet1OfBook(bookName, sheet); FAILED(hr)) return hr;
    const client::Result first =
        client::ByName(sheet.Get(), L"ChartObjects", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {client::I4(1)});
    if (FAILED(first.hr) || !first.Object()) {
        Fail("ChartObjects(1)", first.hr);
        return E_FAIL;
    }
    const client::Result found = client::ByName(first.Object().Get(), L"Chart", DISPATCH_PROPERTYGET);
    if (FAILED(found.hr) || !found.Object()) {
        Fail("ChartObject.Chart", found.hr);
        return E_FAIL;
    }
    chart = found.Object();
    return S_OK;
}

}  // namespace

// Moves the first embedded chart to a chart sheet of its own. ChartObjects(1) then no longer means
// this chart, so a second call takes the next one or fails if there is none.
bool UserMovesChartOff(const std::wstring& bookName) {
    ComScope com;
    ComPtr<IDispatch> chart;
    if (FAILED(FirstChartOfSheet1(bookName, chart))) return false;
    return Check(client::ByName(chart.Get(), L"Location", DISPATCH_METHOD, {client::I4(1)}, {L"Where"}),
                 "Location xlLocationAsNewSheet");
}

// After this, Sheet1OfBook finds nothing in the book unless the new name is again "Sheet1", so the
// chart helpers that go through it fail as well.
bool UserRenamesSheet1(const std::wstring& bookName, const std::wstring& newName) {
    ComScope com;
    ComPtr<IDispatch> sheet;
    if (FAILED(Sheet1OfBook(bookName, sheet))) return false;
    return Check(client::ByName(sheet.Get(), L"Name", DISPATCH_PROPERTYPUT, {client::Str(newName)}),
                 "Worksheet.Name put");
}

bool UserSetsAlerts(bool on) {
    ComScope com;
    return Check(OnApplication(L"DisplayAlerts", DISPATCH_PROPERTYPUT, {client::Bool(on)}), "DisplayAlerts put");
}

bool UserQuits(int answer) {
    // Quit returns once the person has answered its questions: sent from a
    // thread of its own, answered from here.
    std::atomic<bool> done{false};
    // Written by the thread and read only after join, so it needs no atomic.
    HRESULT hr = E_FAIL;
    std::thread quit([&] {
        {
            // COM is initialised per thread, so this thread opens its own scope and fetches its
            // own application pointer instead of borrowing one from the caller's apartment.
            ComScope com;
            hr = OnApplication(L"Quit", DISPATCH_METHOD).hr;
        }
        done = true;
    });
    // There is no time limit here, unlike in UserClosesApplication: the loop runs until Quit
    // returns, answering each question it finds.
    while (!done) {
        if (AnswerShownQuestion(answer)) Sleep(100);
        Sleep(20);
    }
    quit.join();
    if (FAILED(hr)) return Fail("Quit", hr);
    return true;
}

// Shared by the caller and the thread. The mutex guards ready, done and go; one condition variable
// serves all three, so each wait checks its own predicate and each change notifies everyone.
struct TimedUserCall::State {
    std::mutex mutex;
    std::condition_variable changed;
    // Empty means not finished yet; false means finished and failed.
    std::optional<bool> ready, done;
    bool go = false;
    std::thread thread;
};

// Does the slow part, finding the target and its dispatch ids, ahead of time, so that Make has
// little more than the Invoke left and the test can place the call precisely. The thread keeps a
// reference to State, which therefore has to outlive it; the destructor's join sees to that.
TimedUserCall::TimedUserCall(UserCall call, std::wstring bookName) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.thread = std::thread([&state, call, bookName = std::move(bookName)] {
        auto tell = [&state](std::optional<bool>& what, bool value) {
            std::lock_guard<std::mutex> lock(state.mutex);
            what = value;
            state.changed.notify_all();
        };
        // The member, its named argument and its value.
        const wchar_t* names[2] = {L"Activate", nullptr};
        std::vector<VARIANT> args;
        if (call == UserCall::Close) {
            names[0] = L"Close";
            names[1] = L"SaveChanges";
            args.push_back(client::Bool(false));
        } else if (call == UserCall::MoveChartOff) {
            names[0] = L"Location";
            names[1] = L"Where";
            args.push_back(client::I4(1));
        }
        ComScope com;
        ComPtr<IDispatch> target;
        HRESULT hr = !com.usable()                   ? com.hr()
                     : call == UserCall::MoveChartOff ? FirstChartOfSheet1(bookName, target)
                                                      : RunningBook(bookName, target);
        // One GetIDsOfNames call resolves the member and its argument: ids[0] is the method,
        // ids[1] the named argument. Activate has no argument, so only one name is passed.
        DISPID ids[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
        if (SUCCEEDED(hr))
            hr = target->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names), names[1] ? 2 : 1, GetThreadLocale(), ids);
        if (FAILED(hr)) Fail("the look-up for the user's call on " + Utf8(bookName), hr);
        // Told on failure too, otherwise Ready would wait for ever.
        tell(state.ready, SUCCEEDED(hr));
        {
            std::unique_lock<std::mutex> lock(state.mutex);
            // The thread waits here even after a failed look-up. If go was set before it arrived,
            // the predicate is already true and no wake-up is lost. The lock ends with this block,
            // because tell takes the same mutex.
            state.changed.wait(lock, [&state] { return state.go; });
        }
        if (FAILED(hr)) return tell(state.done, false);
        const client::Result made = client::Invoke(target.Get(), ids[0], DISPATCH_METHOD, 0, std::move(args),
                                                   names[1] ? std::vector<DISPID>{ids[1]} : std::vector<DISPID>{});
        if (FAILED(made.hr)) Fail("the user's call on " + Utf8(bookName), made.hr);
        // The thread's reference to the target is let go before done is told, so it no longer
        // counts on the server when Make returns.
        target.Reset();
        tell(state.done, SUCCEEDED(made.hr));
    });
}

// Sets go so that the thread can end, then joins it. If Make was never called, a call whose
// look-up succeeded is therefore still made here, and the destructor waits for it.
TimedUserCall::~TimedUserCall() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->go = true;
        state_->changed.notify_all();
    }
    state_->thread.join();
}

// Blocks until the look-up is over. The answer is kept, so asking again gives the same one at
// once.
bool TimedUserCall::Ready() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->ready.has_value(); });
    return *state_->ready;
}

// Blocks until the call has returned, and gives false if the look-up or the call failed. A second
// Make repeats the first result without calling again, and calling Ready beforehand is not
// required.
bool TimedUserCall::Make() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->go = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [this] { return state_->done.has_value(); });
    return *state_->done;
}

}  // namespace e2e
