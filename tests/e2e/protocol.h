// What the application receives from each command, entry by entry, as the
// stand-in journals it: kind, object, member, DISPID, flags, lcid, named
// arguments, arguments (VARTYPE:value) and result.
#pragma once

#include <string>
#include <vector>

#include "driver.h"

namespace e2e {

using Sequence = std::vector<Row>;

// VARTYPE:value forms of the journal.
inline const std::string kFalse = "11:0", kTrue = "11:-1", kMissing = "10:0x80020004";
// Text as the journal quotes it: backslash, quote and bar escaped.
inline std::string Str(const std::string& utf8) {
    std::string quoted = "8:\"";
    for (char c : utf8) {
        if (c == '\\' || c == '"' || c == '|') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
inline std::string I4(long n) { return "3:" + std::to_string(n); }
inline std::string R8(const char* n) { return std::string("5:") + n; }
inline std::string Args(std::initializer_list<std::string> args) {
    std::string joined;
    for (const std::string& a : args) joined += (joined.empty() ? "" : "|") + a;
    return joined;
}

constexpr const char* kPut = "4";
constexpr const char* kGet = "2";
constexpr const char* kMethod = "1";
constexpr const char* kMethodOrGet = "3";
constexpr const char* kLcid = "2048";
constexpr const char* kNoLcid = "0";
constexpr const char* kPropPut = "-3";

inline Row Call(const char* object, const char* member, const char* dispid, const char* flags,
                const char* lcid, const char* named = "", std::string args = "") {
    Row r;
    r.kind = "call";
    r.object = object;
    r.member = member;
    r.dispid = dispid;
    r.flags = flags;
    r.lcid = lcid;
    r.named = named;
    r.args = std::move(args);
    return r;
}
inline Row Names(const char* object, const char* names) {
    Row r;
    r.kind = "names";
    r.object = object;
    r.member = names;
    r.lcid = "thread";
    return r;
}
inline Row Advise(const char* object, const char* events) {
    Row r;
    r.kind = "advise";
    r.object = object;
    r.member = events;
    return r;
}
inline Row Unadvise(const char* object, const char* hr = "0x00000000") {
    Row r;
    r.kind = "unadvise";
    r.object = object;
    r.hr = hr;
    return r;
}
// A closed workbook has dropped its event connections.
constexpr const char* kNoConnection = "0x80040200";  // CONNECT_E_NOCONNECTION

constexpr const char* kAppEvents = "{00024413-0000-0000-C000-000000000046}";
constexpr const char* kBookEvents = "{00024412-0000-0000-C000-000000000046}";
constexpr const char* kSheetEvents = "{00024411-0000-0000-C000-000000000046}";

// Switched back on when a command fails after switching them off: screen
// updating by the open, alerts by the shutdown of a visible application.
inline const Row kScreenUpdatingBackOn = Call("Application", "ScreenUpdating", "0x17E", kPut, kLcid, kPropPut, kTrue);
inline const Row kAlertsBackOn = Call("Application", "DisplayAlerts", "0x157", kPut, kLcid, kPropPut, kTrue);
// The macro security put back to Low once the Open has returned, or failed
// (the application's AutomationSecurity, called by name: the stand-in's own
// DISPID).
constexpr const char* kAutomationSecurityId = "0x7A01";
inline const Row kAutomationSecurityBack =
    Call("Application", "AutomationSecurity", kAutomationSecurityId, kPut, kNoLcid, kPropPut, I4(1));

// "ブックを開く": the parts of the open, which depend on whether the
// application is visible and whether the handles are already connected.
Sequence OpenStart(bool connectsApplication);
Sequence CloseEarlierBook(bool bookBound, bool sheetBound);
// The file looked up by its name among the open workbooks (open: found),
// then, not open, opened.
Row LookUpBook(const std::string& pathUtf8, bool open);
// automationSecurity false: an application without the member (before 2002).
Sequence OpenFile(const std::string& pathUtf8, bool automationSecurity = true);
// The workbook Open answered bound, also when the Open (a macro of the
// file) has made another workbook the active one.
Sequence OpenBindAndShow();
// The workbook Open answered has no "Sheet1": its look-up fails, and that
// book, the tool's (this pick opened it), is closed unsaved before the
// failure is told.
Sequence BindFailsWithoutSheet1();
// After OpenStart: a file the application has open already is bound as it
// is, no Open sent; one named like it from another folder is refused.
Sequence BindOpenBook(const std::string& pathUtf8);
Sequence RefuseNamedLike(const std::string& pathUtf8);
// The whole open as a person does it the first time, in a hidden application
// the tool starts.
Sequence FirstOpen(const std::string& pathUtf8);
// A later open with the first workbook bound and the application visible.
Sequence NextOpen(const std::string& pathUtf8);

// "チャート作成" and "チャートの操作", each starting with the activation of
// the tool's workbook and its sheet and the reading of its window; the
// chart goes to the sheet of that name (the tool's sheet as it is named
// now).
Sequence ActivateToolSheet();
Sequence CreateChart(const std::string& sheetUtf8 = "Sheet1");
Sequence FormatChart();

// The shutdown, Quit and the application handle's unadvise after it (the
// application ends a moment later). connectsApplication: the shutdown is
// the first to reach the application, and reads its window too. bookBound:
// the tool's own workbook is bound (a workbook of the user's is not closed).
Sequence Shutdown(bool visible, bool connectsApplication, bool bookBound, bool sheetBound);

// The four commands, one row a button in the order a session runs them:
// the button's number (Button1 to Button4, as the driver's Tool::button(n)
// and Click(n) take it), its label (by which the driver finds it), the name
// the sweep's cases and reports carry, the commands that set its stage, and
// what the application receives from it on that stage: the first open of
// `bookUtf8` in a hidden application the tool starts; the chart commands on
// the book it opened; the exit after an open, the application shown.
enum class Command { Open, Create, Format, Exit };

struct CommandRow {
    Command command;
    int button;
    const wchar_t* label;
    const char* name;
    std::vector<Command> stage;
    Sequence (*expected)(const std::string& bookUtf8);

    static const CommandRow& Of(Command command);
};
const std::vector<CommandRow>& Commands();
inline int ButtonOf(Command command) { return CommandRow::Of(command).button; }

// The first n entries of a sequence, the last one failing with hr.
Sequence FailingAt(const Sequence& sequence, size_t n, const char* hr);
// A workbook of the user's that the tool had bound is let go, not closed: at
// the next pick and at exit.
Sequence LetGoUsersBook();
Sequence ShutdownKeepingUsersBook();

// A book an open given up on, looked up by its file name when the next open
// (of another file) or the exit reaches the workbooks, and closed only when
// it is that file and holds no changes: the look-up, its full name, Saved,
// the close without saving.
Sequence GivenUpBookClosed(const std::string& pathUtf8);

// Every sequence a command may send, from its first call, whatever it meets:
// the open of a file (the application attached to or started, an earlier
// workbook of the tool's closed or not, a book given up on before looked up
// first when there is one, the file opened, and closed again when it has no
// "Sheet1", or found open and bound or refused), and the shutdown (each of its forms,
// with that given-up book too). A command that fails or is given up on
// sends a prefix of one. The handles' unadvise entries are left out: they
// come wherever a handle lets go.
std::vector<Sequence> OpenSequences(const std::string& pathUtf8, const std::string& givenUpUtf8 = "");
std::vector<Sequence> ShutdownSequences(const std::string& givenUpUtf8 = "");

// Up to the nth call (from 1) of object.member, that one failing with hr.
Sequence UpToCall(const Sequence& sequence, const char* object, const char* member, int nth, const char* hr);
Sequence operator+(Sequence a, const Sequence& b);

}  // namespace e2e
