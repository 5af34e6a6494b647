// The person beside the tool: the spreadsheet application they already work
// in, with books of their own, driven as they would through the object model
// (a client of the test's own, not the tool), and the journal lines that show
// what happened to those books.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "driver.h"

namespace e2e {

// The user's own application and books, driven as a person would, through a
// client of the test's own (it holds no reference once a call returns).
struct UserBook { std::wstring path; bool modified = false; };
// Starts a visible instance (CoCreateInstance of the Application class, Visible = true),
// opens each book with Workbooks.Open and, for the modified ones, puts Saved = false.
// The last opened book is the active one. False (with a gtest-free message on stderr) on any failure.
bool StartUsersApplication(const std::vector<UserBook>& books);
// Workbooks(name).Activate / Workbooks(name).Close SaveChanges:=False, through
// GetActiveObject of the running application. name: the book's file name, e.g. L"user.xls".
bool UserActivates(const std::wstring& bookName);
bool UserCloses(const std::wstring& bookName);
// Workbooks.Open of a book of the user's (left unmodified) in the running
// application, as the user opens one there.
bool UserOpens(const std::wstring& path);
// The user opens the file in the running application, unless it is open
// there already, and edits it (Saved = False).
bool UserOpensAndEdits(const std::wstring& path);
// Another program leaves the running application's alerts on or off.
bool AlertsLeft(bool on);
// The user closes the application, as a person does at the end of the day
// (its close, answered before this returns: every window of it goes), and
// answers each question it asks about a modified book with `answer`
// (IDCANCEL keeps the application and the book). False when no visible
// application answered.
bool UserClosesApplication(int answer = IDCANCEL);
// The user's actions on one workbook's window (the default form's: the
// window captioned with the book's name). Each is false when there is no
// such window.
HWND BookWindow(const std::wstring& bookName);
// Its close box: the book closes, its save question (when modified)
// answered with `answer`; [キャンセル] keeps it. The last window shown closes
// the application, each question answered so. Returns once the window has
// gone or hidden, or its question was answered and none stands.
bool UserClosesWindow(const std::wstring& bookName, int answer = IDCANCEL);
// Brings it to the front, as a click on it does, and waits until the
// application has made its book the active one.
bool UserActivatesWindow(const std::wstring& bookName);
// ShowWindow with `how` (SW_MINIMIZE, SW_HIDE, SW_RESTORE), as a person
// minimises the window, or another program hides it.
bool UserShowsWindow(const std::wstring& bookName, int how);
// Once the tool has ended, however it ended: the settings cleared, the user
// closes their application. What went wrong, or "" when it asked about their
// book and no book was discarded from journal line `since` on.
std::string UserClosesAndIsAsked(const Journal& journal, size_t since);
// Journal lines of the new kinds for one book (UTF-8 name), from line `from` on:
// kind "change" / "prompt" / "discarded" / "activate"; each result is the line's <what> field for
// change lines and the book name for the others.
std::vector<std::string> BookLines(const Journal& journal, size_t from, const std::string& kind,
                                   const std::string& bookUtf8);
// Any "discarded" line at all, from `from` on.
bool AnyDiscarded(const Journal& journal, size_t from);
// The user's own book of the tests: a copy of samples/sample.xls named
// user.xls, in a folder of its own.
inline const std::wstring kUsersBookName = L"user.xls";
const std::wstring& UsersBook();

// Sends the reload message to every running stand-in: settings re-read.
void ReloadSettings();
// Registers again with /regserver after setting or clearing NoDocumentClasses.
bool RegisterWithoutDocumentClasses(bool without);


// More of what the person does in the application they see, through their
// own client on the running application (GetActiveObject), which holds no
// reference once the call returns. Each is false when it could not be done
// (a busy or closed application refuses it, as it refuses a person);
// failures are written to stderr unless made quiet.
void QuietUserFailures(bool quiet);
// The running application is there and visible (a person works only in an
// application they see).
bool RunningApplicationVisible();
// Its process, 0 when none runs.
DWORD RunningApplicationPid();
// Saved = False as an edit leaves it, Saved = True as a save does.
bool UserSetsSaved(const std::wstring& bookName, bool saved);
// A chart of their own put on the book's "Sheet1" (Charts.Add, then
// Location xlLocationAsObject), or its first chart moved off the sheet to a
// chart sheet of its own (Location xlLocationAsNewSheet), as a person
// deleting it leaves the sheet.
bool UserAddsChart(const std::wstring& bookName);
bool UserMovesChartOff(const std::wstring& bookName);
// Worksheets("Sheet1").Name put: the user renames the book's first sheet.
bool UserRenamesSheet1(const std::wstring& bookName, const std::wstring& newName);
// DisplayAlerts put, as another program may leave it.
bool UserSetsAlerts(bool on);
// Application.Quit, each question it asks answered with `answer`.
bool UserQuits(int answer);

// One action of the user's at a moment the test picks: while the
// application holds a call of the tool's. Everything before the action's
// one call (the running application, the book, its chart, the member's
// DISPID) is looked up first, on a thread of its own, so that one Invoke is
// left, and it reaches the application queued behind the held call: it
// runs as soon as that call has answered.
enum class UserCall {
    Activate,      // Workbooks(name).Activate
    Close,         // Workbooks(name).Close SaveChanges:=False
    MoveChartOff,  // the first chart of the book's "Sheet1" to a chart sheet of its own
};
class TimedUserCall {
public:
    TimedUserCall(UserCall call, std::wstring bookName);
    ~TimedUserCall();
    TimedUserCall(const TimedUserCall&) = delete;
    TimedUserCall& operator=(const TimedUserCall&) = delete;
    // Waits until the look-up is done: false when it failed.
    bool Ready();
    // Makes the call and waits for its answer: false when it failed.
    bool Make();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace e2e
