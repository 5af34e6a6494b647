// Drives the tool from outside, as a person would: starts it, clicks its
// buttons, answers its open dialog, reads and dismisses its error boxes,
// closes it. Watches the stand-in server through its journal, its state
// dump and its live-object count.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "standin/handles.h"

namespace e2e {

enum class Command;  // the four commands' table: protocol.h

// --- Paths ------------------------------------------------------------------

std::wstring ToolExe();      // the tool as built
std::wstring StandinExe();   // the stand-in server as built
std::wstring SourcePath(const std::wstring& relative);  // a file of the source tree
std::wstring NewTempDir(const std::wstring& name);      // a fresh folder for one scenario
std::string Utf8(const std::wstring& text);

// Waits until done() holds, looking again every few milliseconds, for at
// most ms: true when it held. For conditions no handle signals (windows,
// journal lines).
bool WaitFor(DWORD ms, const std::function<bool()>& done);

// --- The stand-in's settings (read by each server process at start) --------

struct StandinSettings {
    std::wstring journal;
    std::wstring faults;
    bool noConnectionPoints = false;
    DWORD delayMs = 0;
    // Busy: every incoming call is rejected until cleared (busy), or for
    // busyMs from the reading of the settings or, with busyAfter
    // ("Kind.Member#n"), from the answer of that call.
    bool busy = false;
    DWORD busyMs = 0;
    std::wstring busyAfter = {};
    // With busyAfter: each spell lasts until it has refused this many calls
    // too, however late they come.
    DWORD busyCalls = 0;
    // A prompt of the application's own: that call ("Kind.Member#n") answers
    // only after blockMs.
    std::wstring blockMember = {};
    DWORD blockMs = 0;
    // Busy spells answered 0x800AC472 by the object model instead of being
    // rejected: 1 bare, 2 as DISP_E_EXCEPTION's scode.
    DWORD busyCode = 0;
    // One application event fired 30 ms after each spell's first refusal.
    bool eventAfterReject = false;
    // Files that ask on Open: "password=a.xls;read-only=b.xls;links=c.xls".
    std::wstring openQuestions = {};
    // The message filter's answer while busy: 1 SERVERCALL_REJECTED (the
    // stand-in's default), 2 SERVERCALL_RETRYLATER.
    DWORD busyReply = 0;
    // After any Open, this open workbook (a name) is activated, as a macro
    // of the opened file can do.
    std::wstring activateAfterOpen = {};
    // The application's questions shown even while it is hidden; calls
    // refused by its message filter (not answered 0x800AC472) while one stands.
    bool questionsWhenHidden = false;
    bool questionRefusal = false;
    // A folder synced to the cloud: its books report an https address as
    // their FullName and Path.
    std::wstring syncedFolder = {};
    // Files (names, ';'-separated) whose code runs when opened, as the
    // macro security allows; under ByUI the user's Trust Center choice
    // (0 disabled with a notice, 1 enabled, 2 disabled).
    std::wstring openMacros = {};
    DWORD trustCenterMacros = 0;
    // An application from before 2002: no AutomationSecurity.
    bool noAutomationSecurity = false;
    // An instance a program started is the running object while hidden.
    bool runningWhenHidden = false;
    // The application's one main window of the versions before 2013
    // instead of a window per workbook (read as an instance starts).
    bool oneMainWindow = false;
    // A person's close leaves the application the running object while a
    // client holds it.
    bool runningAfterClose = false;
};
void ApplySettings(const StandinSettings& settings);
// The settings written and re-read by every running stand-in (call counts
// start again).
void ChangeSettings(const StandinSettings& settings);
void ClearSettings();

// Runs the stand-in's registration command (/regserver or /unregserver).
bool RunStandin(const wchar_t* argument);

// --- The journal ------------------------------------------------------------

// One entry, normalised for comparison: kind, object kind (no serial),
// member, DISPID, flags, lcid, named, args (object serials dropped), result.
// Fields that do not apply to the kind stay empty.
struct Row {
    std::string kind, object, member, dispid, flags, lcid, named, args, hr = "0x00000000";
    std::string pid;  // not compared
    std::string Text() const;
};

class Journal {
public:
    explicit Journal(std::wstring path) : path_(std::move(path)) {}
    const std::wstring& path() const { return path_; }
    // Every protocol entry (call, names, advise, unadvise) from line `from` on.
    std::vector<Row> ProtocolFrom(size_t from) const;
    // The raw lines.
    std::vector<std::string> Lines() const;
    size_t Size() const { return Lines().size(); }
    // Waits until a line from line `from` on starts with `start` ("call\t").
    bool WaitForLine(const std::string& start, size_t from, DWORD ms = 10000) const;

private:
    std::wstring path_;
};

// --- The stand-in processes --------------------------------------------------

std::vector<DWORD> StandinProcesses();
bool WaitNoStandin(DWORD ms);
void KillStandins();

// The stand-in's "XLMAIN" windows: every window of every instance.
std::vector<HWND> StandinWindows();
// The top-level windows of process `pid`.
std::vector<HWND> TopLevelWindows(DWORD pid);
// The running instances, one each: its process, its application window
// (which answers the messages of standin/instance_probe.h, hidden in the
// default form of one window per workbook), and whether any window of it
// is shown (what its Visible reads).
struct StandinInstance {
    DWORD pid;
    HWND window;
    bool shown;
};
std::vector<StandinInstance> StandinInstances();
// Live objects of all running stand-ins (-1 when none answers).
long LiveObjects();
long ExternalRefs();

// A chart as the stand-in's state dump describes it (key=value fields).
struct StateLine {
    std::string what;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string Get(const std::string& key) const;
};
// Asks every running stand-in to append its state to the journal, and
// returns the lines of that dump.
std::vector<StateLine> DumpState(const Journal& journal);
std::optional<StateLine> FindState(const std::vector<StateLine>& state, const std::string& what,
                                   const std::string& key, const std::string& value);

// --- The tool ---------------------------------------------------------------

struct ErrorBox {
    HWND window = nullptr;
    std::wstring caption, text;
};

// The message a message box shows ("" when it has none, or its window
// does not answer the read within 5 s).
std::wstring MessageBoxText(HWND box);

enum class CloseWay { Button, TitleBarClose, AltF4 };

class Tool {
public:
    explicit Tool(const std::wstring& exe = ToolExe());
    ~Tool();  // ends the process if it still runs
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    bool started() const { return form_ != nullptr; }
    HWND form() const { return form_; }
    HWND button(int n) const { return buttons_[n - 1]; }
    // The button whose pushed look, posted and read back, marks how far the
    // tool has handled its queue: "チャートの操作".
    HWND Marker() const;
    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_.get(); }

    // Posts a click and waits until the click's handler has returned or a
    // modal window (dialog, error box) of the tool runs its own loop.
    bool Click(int n, DWORD ms = 60000);
    bool WaitIdle(DWORD ms = 60000);
    // A click posted, not waited for.
    bool Post(int n);
    // A button's click and a close request *sent* to the window, as the
    // system may deliver them while a call of the tool waits (the waits of
    // automation calls handle sent messages): true when the window answered
    // within ms.
    bool SendClick(int n, DWORD ms = 5000);
    bool SendClose(DWORD ms = 5000);

    // The open dialog: waits for it, then picks a file or cancels.
    HWND WaitOpenDialog(DWORD ms = 30000);
    // Waits for the tool to be idle after, unless `waitIdle` is false (the
    // command is to meet a question of the application's).
    bool PickFile(const std::wstring& path, bool waitIdle = true);
    bool CancelOpenDialog();
    // "ブックを開く" with a file picked in its dialog.
    bool Open(const std::wstring& path);
    // A command after which the window stays: the open with `book` picked,
    // any other by its button's click; each waited for. The exit is Close.
    bool Run(Command command, const std::wstring& book);

    // The tool's visible error boxes.
    std::vector<ErrorBox> ErrorBoxes() const;
    void Dismiss(const ErrorBox& box);

    void Close(CloseWay way);
    // Waits for the process to end; its exit code, or nothing on timeout.
    // Meanwhile every question the application shows (its save question at
    // Quit) is answered with `answer`, as the person at the screen would;
    // 0 answers nothing.
    std::optional<DWORD> WaitExit(DWORD ms = 30000, int answer = IDCANCEL);
    // The application's questions answered by WaitExit so far.
    size_t questionsAnswered() const { return questionsAnswered_; }

    bool Usable() const;  // enabled, visible, no modal window of its own

private:
    bool PostMarker(bool on);
    bool MarkerIs(bool on, DWORD ms);
    bool DialogGoes(HWND dialog, bool waitIdle);

    standin::KernelHandle process_;
    DWORD pid_ = 0;
    HWND form_ = nullptr;
    std::vector<HWND> buttons_;  // by number, one a row of the command table
    size_t questionsAnswered_ = 0;
};

// A click as a person gives it: the mouse moved to the button's centre on
// the screen, its left button pressed and let go, through the system's
// input (SendInput). Unlike a posted or sent click, such input waits in the
// tool's queue while a call of the tool waits, as a person's clicks do.
// Not waited for. False when the button's window is covered there (the
// click would land elsewhere) or the input was not taken. clicks: presses
// given at once, within the double-click time (2: a double-click).
bool ClickAsPerson(HWND button, int clicks = 1);

// --- The application's questions --------------------------------------------

// The question an application stands on now (shown or hidden), or null.
HWND StandinQuestion();
// Waits for a question of the application for at most ms.
HWND WaitQuestion(DWORD ms = 30000);
// Answers the question standing now with a button, as a person does; false
// when none is shown (a hidden one nobody can answer) or it lacks the button.
bool AnswerShownQuestion(int id);
// The same once a question is shown (it is made, then shown a moment
// later), waiting for at most ms.
bool AnswerWhenShown(int id, DWORD ms = 30000);

}  // namespace e2e
