#include "driver.h"

#include <tlhelp32.h>

#include "protocol.h"
#include "standin/handles.h"
#include "standin/instance_probe.h"
#include "standin/question_probe.h"
#include "tests/standin/client.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

// Paths of this build (its generated paths source).
extern const char kToolExePath[];
extern const char kStandinExePath[];
extern const char kSourceDirPath[];

namespace e2e {

namespace {

// This control tells the file dialog apart from message boxes, which have the same window class:
// WaitOpenDialog requires it and ErrorBoxes skips windows that have it.
constexpr int kOpenDialogFileName = 0x47C;
constexpr int kMessageBoxText = 0xFFFF;
// How long a start of the tool may take to show its window.
constexpr DWORD kToolStartMs = 60000;

// A Unix path of the build, as Wine's Z: drive shows it.
std::wstring FromUnix(const char* path) {
    // Widened byte by byte, so the build's paths must be ASCII: /home/b/x.exe becomes
    // Z:\home\b\x.exe.
    std::wstring result = L"Z:";
    for (const char* p = path; *p; ++p) result += *p == '/' ? L'\\' : static_cast<wchar_t>(*p);
    return result;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline gives nothing for an empty field at the end, so it is added here: "a" and a tab give
    // two fields. Without it an empty last column would look missing. An empty line gives no
    // fields.
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// "Range#3" -> "Range"; also inside argument lists ("9:Range#3").
std::string DropSerials(const std::string& text) {
    static const std::regex serial("#[0-9]+");
    return std::regex_replace(text, serial, "");
}

std::wstring WindowText(HWND hwnd) {
    wchar_t text[4096] = L"";
    // WM_GETTEXT is sent because GetWindowTextW does not fetch the text of a control in another
    // process. A window that does not answer in time gives an empty text, and longer texts are cut
    // at the buffer's size.
    SendMessageTimeoutW(hwnd, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text),
                        SMTO_ABORTIFHUNG, 5000, nullptr);
    return text;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = L"";
    GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
    return name;
}

// Carries the process id into the EnumWindows callback and the windows found back out, through its
// LPARAM.
struct WindowSearch {
    DWORD pid;
    std::vector<HWND> found;
};

// An EnumWindows callback: a named CALLBACK function, since a lambda has
// the wrong calling convention in a 32-bit build.
BOOL CALLBACK CollectWindowOf(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<WindowSearch*>(lp);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == s->pid) s->found.push_back(hwnd);
    // TRUE keeps the enumeration going; a process can have several top-level windows.
    return TRUE;
}

}  // namespace

// Hidden windows are included, so callers that want what a person sees check IsWindowVisible
// themselves.
std::vector<HWND> TopLevelWindows(DWORD pid) {
    WindowSearch search{pid, {}};
    EnumWindows(CollectWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The condition is tested before the clock, so it is tried at least once even with ms 0. The bound
// is looked at between tries: a condition that itself blocks can make the wait longer than ms.
bool WaitFor(DWORD ms, const std::function<bool()>& done) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        if (done()) return true;
        if (GetTickCount64() > end) return false;
        Sleep(10);
    }
}

// --- Paths ------------------------------------------------------------------

std::wstring ToolExe() { return FromUnix(kToolExePath); }
std::wstring StandinExe() { return FromUnix(kStandinExePath); }
std::wstring SourcePath(const std::wstring& relative) { return FromUnix(kSourceDirPath) + L"\\" + relative; }

std::wstring NewTempDir(const std::wstring& name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    // The process id and tick count keep the folders of test processes running side by side apart.
    // GetTempPathW ends its result with a backslash, so none is added.
    std::wstring dir = std::wstring(base) + L"xlchart-e2e-" + std::to_wstring(GetCurrentProcessId()) +
                       L"-" + std::to_wstring(GetTickCount64()) + L"-" + name;
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

std::string Utf8(const std::wstring& text) { return client::Utf8(text); }

// --- Settings ---------------------------------------------------------------

void ApplySettings(const StandinSettings& settings) {
    // Cleared first, so that a value from an earlier call does not linger when this one leaves it
    // at its default.
    client::ClearSettings();
    // Values left at their defaults are not written: the stand-in's own
    // defaults apply.
    auto putText = [](const wchar_t* name, const std::wstring& value) {
        if (!value.empty()) client::SetSetting(name, value);
    };
    auto putNumber = [](const wchar_t* name, DWORD value) {
        if (value) client::SetSetting(name, value);
    };
    putText(L"Journal", settings.journal);
    putText(L"Faults", settings.faults);
    putNumber(L"NoConnectionPoints", settings.noConnectionPoints ? 1 : 0);
    putNumber(L"DelayMs", settings.delayMs);
    putNumber(L"Busy", settings.busy ? 1 : 0);
    putNumber(L"BusyMs", settings.busyMs);
    putText(L"BusyAfter", settings.busyAfter);
    putNumber(L"BusyCalls", settings.busyCalls);
    putText(L"BlockMember", settings.blockMember);
    putNumber(L"BlockMs", settings.blockMs);
    putNumber(L"BusyCode", settings.busyCode);
    putNumber(L"EventAfterReject", settings.eventAfterReject ? 1 : 0);
    putText(L"OpenQuestions", settings.openQuestions);
    putNumber(L"BusyReply", settings.busyReply);
    putText(L"ActivateAfterOpen", settings.activateAfterOpen);
    putNumber(L"QuestionsWhenHidden", settings.questionsWhenHidden ? 1 : 0);
    putNumber(L"QuestionRefusal", settings.questionRefusal ? 1 : 0);
    putText(L"SyncedFolder", settings.syncedFolder);
    putText(L"OpenMacros", settings.openMacros);
    putNumber(L"TrustCenterMacros", settings.trustCenterMacros);
    putNumber(L"NoAutomationSecurity", settings.noAutomationSecurity ? 1 : 0);
    putNumber(L"RunningWhenHidden", settings.runningWhenHidden ? 1 : 0);
    putNumber(L"OneMainWindow", settings.oneMainWindow ? 1 : 0);
    putNumber(L"RunningAfterClose", settings.runningAfterClose ? 1 : 0);
}

void ChangeSettings(const StandinSettings& settings) {
    ApplySettings(settings);
    for (const StandinInstance& instance : StandinInstances()) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(instance.window, standin::kMsgReloadSettings, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    }
}

void ClearSettings() { client::ClearSettings(); }

bool RunStandin(const wchar_t* argument) {
    // The path is quoted as it may hold blanks. CreateProcessW may write into the command line, so
    // it gets the string's own buffer.
    std::wstring command = L"\"" + StandinExe() + L"\" " + argument;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    const standin::KernelHandle process(pi.hProcess), thread(pi.hThread);
    // If the process is still running after 30 seconds, its exit code reads as STILL_ACTIVE (259),
    // so the result is false. The process is not ended here.
    WaitForSingleObject(process.get(), 30000);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    return code == 0;
}

// --- Journal ----------------------------------------------------------------

std::string Row::Text() const {
    // Empty fields still show as [], so a field keeps its position whatever the kind of row: an
    // unadvise row has six empty brackets before its hr.
    std::string text = kind + " " + object;
    for (const std::string* field : {&member, &dispid, &flags, &lcid, &named, &args})
        text += " [" + *field + "]";
    return text + " " + hr;
}

std::vector<std::string> Journal::Lines() const {
    std::ifstream in(path_.c_str(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A line counts when it begins with the text: rfind with position 0 looks nowhere else. Lines
// before the index are passed over, so an older match does not end the wait.
bool Journal::WaitForLine(const std::string& start, size_t from, DWORD ms) const {
    return WaitFor(ms, [&] {
        const std::vector<std::string> lines = Lines();
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0) return true;
        return false;
    });
}

std::vector<Row> Journal::ProtocolFrom(size_t from) const {
    const std::vector<std::string> lines = Lines();
    const std::string threadLocale = std::to_string(GetThreadLocale());
    std::vector<Row> rows;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i], '\t');
        if (f.empty()) continue;
        // A row with fewer columns than its kind has gives empty fields instead of reading past
        // the end.
        auto at = [&f](size_t n) { return n < f.size() ? f[n] : std::string(); };
        Row row;
        row.kind = f[0];
        row.pid = at(1);
        // Serial numbers depend on how many objects were made before, so they are dropped to let
        // rows be compared with fixed expectations.
        row.object = DropSerials(at(2));
        if (row.kind == "call") {
            // call pid object member dispid flags lcid named args hr
            row.member = at(3);
            row.dispid = at(4);
            row.flags = at(5);
            row.lcid = at(6);
            row.named = at(7);
            row.args = DropSerials(at(8));
            row.hr = at(9);
        } else if (row.kind == "names") {
            // names pid object names lcid hr; the tool resolves names in its
            // thread's locale, which is the driver's too.
            row.member = at(3);
            row.lcid = at(4) == threadLocale ? "thread" : at(4);
            row.hr = at(5);
        } else if (row.kind == "advise") {
            // advise pid object iid cookie hr
            row.member = at(3);
            row.hr = at(5);
        } else if (row.kind == "unadvise") {
            // unadvise pid object cookie hr
            row.hr = at(4);
        } else {
            // Lines of other kinds, such as the state lines DumpState reads, are not protocol.
            continue;
        }
        rows.push_back(row);
    }
    return rows;
}

// --- Stand-in processes ------------------------------------------------------

std::vector<DWORD> StandinProcesses() {
    std::vector<DWORD> pids;
    const standin::KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return pids;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        if (lstrcmpiW(entry.szExeFile, L"xlstandin.exe") == 0) pids.push_back(entry.th32ProcessID);
    return pids;
}

bool WaitNoStandin(DWORD ms) {
    return WaitFor(ms, [] { return StandinProcesses().empty(); });
}

void KillStandins() {
    for (DWORD pid : StandinProcesses()) {
        const standin::KernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        // The process may have ended since the snapshot was taken.
        if (!process) continue;
        TerminateProcess(process.get(), 9);
        // TerminateProcess returns before the process has gone. The wait, which needs the
        // SYNCHRONIZE right, keeps a following StandinProcesses from still finding it.
        WaitForSingleObject(process.get(), 5000);
    }
}

std::vector<HWND> StandinWindows() {
    std::vector<HWND> windows;
    for (DWORD pid : StandinProcesses())
        for (HWND hwnd : standin::XlmainWindowsOf(pid)) windows.push_back(hwnd);
    return windows;
}

// One entry for each application window, so a process with two of them appears twice with the same
// pid.
std::vector<StandinInstance> StandinInstances() {
    std::vector<StandinInstance> instances;
    for (DWORD pid : StandinProcesses())
        for (HWND hwnd : standin::ApplicationWindowsOf(pid)) instances.push_back({pid, hwnd, standin::InstanceShown(pid)});
    return instances;
}

namespace {

long SumOver(UINT message) {
    // -1 means that no instance answered, which differs from an answer of 0. The first answer
    // replaces it: 2 and then 3 give 0 + 2, then 5. Instances that do not answer in time are left
    // out.
    long total = -1;
    for (const StandinInstance& instance : StandinInstances()) {
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(instance.window, message, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer)) continue;
        total = (total < 0 ? 0 : total) + static_cast<long>(answer);
    }
    return total;
}

}  // namespace

long LiveObjects() { return SumOver(standin::kMsgLiveObjects); }
long ExternalRefs() { return SumOver(standin::kMsgExternalRefs); }

std::string StateLine::Get(const std::string& key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return "<none>";
}

std::vector<StateLine> DumpState(const Journal& journal) {
    // The size is taken before the instances are asked, so state lines of an earlier dump are not
    // read again. Reading right after the loop relies on an instance having written its lines when
    // it answers.
    const size_t from = journal.Size();
    for (const StandinInstance& instance : StandinInstances()) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(instance.window, standin::kMsgWriteState, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer);
    }
    std::vector<StateLine> state;
    const std::vector<std::string> lines = journal.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Split(lines[i], '\t');
        // The first column is the kind and the third says what the line describes; key=value
        // fields follow from the fourth on.
        if (f.size() < 3 || f[0] != "state") continue;
        StateLine line{f[2], {}};
        for (size_t n = 3; n < f.size(); ++n) {
            // Split at the first equals sign, so a value may contain more of them: "name=a=b"
            // gives the key "name" and the value "a=b". Fields without one are skipped.
            const size_t eq = f[n].find('=');
            if (eq == std::string::npos) continue;
            line.fields.emplace_back(f[n].substr(0, eq), f[n].substr(eq + 1));
        }
        state.push_back(line);
    }
    return state;
}

std::optional<StateLine> FindState(const std::vector<StateLine>& state, const std::string& what,
                                   const std::string& key, const std::string& value) {
    for (const StateLine& line : state)
        if (line.what == what && line.Get(key) == value) return line;
    return std::nullopt;
}

// --- Tool -------------------------------------------------------------------

Tool::Tool(const std::wstring& exe) : buttons_(Commands().size()) {
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    // Why the tool did not start is said here: started() only says that.
    // Wine under load now and then loses a new process before it reaches its
    // server: CreateProcessW fails with ERROR_INTERNAL_ERROR and nothing of
    // the tool has run (twice in 14 runs of the test command). It is started
    // once more then, and said.
    PROCESS_INFORMATION started{};
    bool created = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                  &started) != FALSE;
    if (!created && GetLastError() == ERROR_INTERNAL_ERROR) {
        std::fprintf(stderr, "e2e: Wine lost the tool's new process before it started (error 1359); once more\n");
        created = CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                                 &started) != FALSE;
    }
    if (!created) {
        std::fprintf(stderr, "e2e: CreateProcessW of the tool failed: error %lu\n", GetLastError());
        return;
    }
    // From here process_ owns the handle, and the waits below and the destructor use it. When the
    // start failed it stays unset.
    process_.reset(started.hProcess);
    pid_ = started.dwProcessId;
    const standin::KernelHandle thread(started.hThread);  // not needed
    // The window is waited for until it shows or the process ends: the bound
    // is one only a broken tool misses (three runs of the test command side
    // by side, at a load of 9 a core, took more than 10 s to show it).
    WaitForInputIdle(process_.get(), kToolStartMs);
    // Also ends when the process does, so a tool that dies at its start is reported at once and
    // not after the full minute.
    WaitFor(kToolStartMs, [this] {
        for (HWND hwnd : TopLevelWindows(pid()))
            if (IsWindowVisible(hwnd) && WindowText(hwnd) == L"Form1") form_ = hwnd;
        return form_ != nullptr || WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT;
    });
    if (!form_) {
        DWORD code = 0;
        GetExitCodeProcess(process_.get(), &code);
        std::fprintf(stderr, "e2e: the tool's window did not appear in %lu s (process %s, exit code 0x%lX)\n",
                     kToolStartMs / 1000, code == STILL_ACTIVE ? "running" : "ended", code);
        return;
    }
    // Buttons are matched by label and not by their order, as GetWindow walks the children in
    // z-order. Button numbers start at 1, the vector at 0. A label that is not found leaves its
    // entry as it was.
    for (HWND child = GetWindow(form_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        for (const CommandRow& row : Commands())
            if (WindowText(child) == row.label) buttons_[row.button - 1] = child;
}

Tool::~Tool() {
    // Nothing to do when the tool never started or has already ended. Otherwise it is killed
    // without going through its own exit; Close and WaitExit are there for tests of that.
    if (!process_ || WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT) return;
    TerminateProcess(process_.get(), 9);
    WaitForSingleObject(process_.get(), 5000);
}

// The marker is the pushed look of "チャートの操作": a posted BM_SETSTATE
// is handled in the order it was posted, after the click before it, since
// the waits of automation calls only handle sent messages and COM's own.
HWND Tool::Marker() const { return button(ButtonOf(Command::Format)); }

// True says the message was queued, not that the tool has handled it; MarkerIs finds that out.
bool Tool::PostMarker(bool on) { return PostMessageW(Marker(), BM_SETSTATE, on ? TRUE : FALSE, 0); }

// The look is read with a sent message, which the tool can answer even while an automation call
// waits. So an answer alone proves nothing; the state must have changed. No answer within a second
// counts as not yet.
bool Tool::MarkerIs(bool on, DWORD ms) {
    return WaitFor(ms, [this, on] {
        // A window that has gone (the tool closing) waits for nothing more.
        if (!IsWindow(Marker())) return true;
        DWORD_PTR state = 0;
        if (!SendMessageTimeoutW(Marker(), BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 1000, &state)) return false;
        return ((state & BST_PUSHED) != 0) == on;
    });
}

// The marker goes on and then off: waiting for off alone would succeed at once, as that is the
// resting look. Ending with off leaves the button ready for the next call. Both steps have the
// full ms, so the whole can take twice that. A tool that has ended counts as idle.
bool Tool::WaitIdle(DWORD ms) {
    if (WaitForSingleObject(process_.get(), 0) != WAIT_TIMEOUT || !IsWindow(Marker())) return true;
    if (!PostMarker(true) || !MarkerIs(true, ms)) return false;
    return PostMarker(false) && MarkerIs(false, ms);
}

// True once the command has finished, since the marker is queued behind the click. A command that
// shows a dialog needs Post instead, because the dialog's loop would take the marker.
bool Tool::Click(int n, DWORD ms) {
    if (!PostMessageW(button(n), BM_CLICK, 0, 0)) return false;
    return WaitIdle(ms);
}

// Does not wait, for commands that put up the file dialog or close the tool.
bool Tool::Post(int n) { return PostMessageW(button(n), BM_CLICK, 0, 0); }

bool ClickAsPerson(HWND button, int clicks) {
    RECT r;
    if (!IsWindowVisible(button) || !GetWindowRect(button, &r)) return false;
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // Another window on top there would take the click; a disabled tool
    // (a box of its own up) still takes it, as the system gives it.
    const HWND under = WindowFromPoint(centre);
    // Compared by root window, as the point belongs to the button while the click depends on which
    // top-level window lies there.
    if (!under || GetAncestor(under, GA_ROOT) != GetAncestor(button, GA_ROOT)) return false;
    // Absolute coordinates run from 0 to 65535 across the primary screen.
    const int width = std::max(GetSystemMetrics(SM_CXSCREEN) - 1, 1);
    const int height = std::max(GetSystemMetrics(SM_CYSCREEN) - 1, 1);
    // The pointer is moved before the first press. Two clicks make five events: move, down, up,
    // down, up.
    std::vector<DWORD> flags = {MOUSEEVENTF_MOVE};
    for (int i = 0; i < clicks; ++i) flags.insert(flags.end(), {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP});
    std::vector<INPUT> inputs(flags.size());
    for (size_t i = 0; i < flags.size(); ++i) {
        inputs[i].type = INPUT_MOUSE;
        // On a screen 1920 wide the divisor is 1919, so pixel 0 maps to 0, pixel 960 to 32785 and
        // pixel 1919 to 65535.
        inputs[i].mi.dx = MulDiv(centre.x, 65535, width);
        inputs[i].mi.dy = MulDiv(centre.y, 65535, height);
        inputs[i].mi.dwFlags = flags[i] | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    }
    // All events go in with one call, so other input does not come between them. A smaller count
    // returned means that some were not inserted.
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

// Sends the form the notification a clicked button would give. A sent message passes the queue, so
// it reaches the tool even while an automation call waits, which a posted click does not. False
// means no answer within ms; the handler may still be running.
bool Tool::SendClick(int n, DWORD ms) {
    const WPARAM clicked = MAKEWPARAM(GetDlgCtrlID(button(n)), BN_CLICKED);
    return SendMessageTimeoutW(form_, WM_COMMAND, clicked, reinterpret_cast<LPARAM>(button(n)), SMTO_NORMAL, ms,
                               nullptr) != 0;
}

// Like SendClick, passes the queue and returns when the form has handled the message or the time
// is up.
bool Tool::SendClose(DWORD ms) {
    return SendMessageTimeoutW(form_, WM_CLOSE, 0, 0, SMTO_NORMAL, ms, nullptr) != 0;
}

HWND Tool::WaitOpenDialog(DWORD ms) {
    HWND dialog = nullptr;
    // The class alone does not do, since message boxes share it; the file name control must be
    // there as well. The result is null when the time runs out.
    WaitFor(ms, [this, &dialog] {
        for (HWND hwnd : TopLevelWindows(pid()))
            if (IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770" && GetDlgItem(hwnd, kOpenDialogFileName))
                dialog = hwnd;
        return dialog != nullptr;
    });
    return dialog;
}

// The dialog's own loop takes the markers of WaitIdle while it stands (also
// while it works out the name given), so the command has begun only once
// the dialog has gone. Under load that took seconds.
bool Tool::DialogGoes(HWND dialog, bool waitIdle) {
    // Idleness is asked for after the dialog has gone, never before. Callers that expect the
    // command to stop at a question or an error box pass false for waitIdle.
    if (!WaitFor(30000, [dialog] { return !IsWindow(dialog); })) return false;
    return !waitIdle || WaitIdle();
}

bool Tool::PickFile(const std::wstring& path, bool waitIdle) {
    HWND dialog = WaitOpenDialog();
    if (!dialog) return false;
    // Sent without SMTO_ABORTIFHUNG: a dialog whose thread is slow to take
    // its first message would lose the name, and the dialog would stay.
    if (!SendMessageTimeoutW(GetDlgItem(dialog, kOpenDialogFileName), WM_SETTEXT, 0,
                             reinterpret_cast<LPARAM>(path.c_str()), SMTO_NORMAL, 30000, nullptr))
        return false;
    // Posted, so the driver is not held up while the dialog works on the name. The name was set by
    // a sent message before, so it is in place when OK is handled.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    return DialogGoes(dialog, waitIdle);
}

bool Tool::CancelOpenDialog() {
    HWND dialog = WaitOpenDialog();
    if (!dialog) return false;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    return DialogGoes(dialog, true);
}

bool Tool::Open(const std::wstring& path) {
    // Posted without WaitIdle: the command does not end until the dialog it shows has been
    // answered, which PickFile does.
    if (!Post(ButtonOf(Command::Open))) return false;
    return PickFile(path);
}

// The book matters for Open alone. Exit is refused, because after it there is no window left whose
// idleness could be waited for.
bool Tool::Run(Command command, const std::wstring& book) {
    if (command == Command::Open) return Open(book);
    if (command != Command::Exit) return Click(ButtonOf(command));
    std::fprintf(stderr, "e2e: the exit is not run as a command after which the window stays\n");
    return false;
}

std::wstring MessageBoxText(HWND box) {
    const HWND text = GetDlgItem(box, kMessageBoxText);
    return text ? WindowText(text) : L"";
}

std::vector<ErrorBox> Tool::ErrorBoxes() const {
    std::vector<ErrorBox> boxes;
    for (HWND hwnd : TopLevelWindows(pid_)) {
        // Any visible dialog that is not the file dialog counts as an error box.
        if (!IsWindowVisible(hwnd) || ClassOf(hwnd) != L"#32770" || GetDlgItem(hwnd, kOpenDialogFileName))
            continue;
        ErrorBox box{hwnd, WindowText(hwnd), L""};
        box.text = MessageBoxText(hwnd);
        boxes.push_back(box);
    }
    return boxes;
}

void Tool::Dismiss(const ErrorBox& box) {
    PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
    // The tool may hide the box before destroying it, so either will do. WaitIdle then covers what
    // the command still does after the box is answered.
    WaitFor(15000, [&box] { return !IsWindow(box.window) || !IsWindowVisible(box.window); });
    WaitIdle();
}

// None of the ways waits for the tool to end; WaitExit does that, and can answer questions shown
// meanwhile.
void Tool::Close(CloseWay way) {
    switch (way) {
    case CloseWay::Button:
        Post(ButtonOf(Command::Exit));
        break;
    case CloseWay::TitleBarClose:
        PostMessageW(form_, WM_SYSCOMMAND, SC_CLOSE, 0);
        break;
    case CloseWay::AltF4: {
        // Alt held (context code, bit 29) with F4, to the focused button.
        const LPARAM alt = (1 << 29) | (MapVirtualKeyW(VK_F4, MAPVK_VK_TO_VSC) << 16) | 1;
        HWND focus = button(ButtonOf(Command::Open));
        PostMessageW(focus, WM_SYSKEYDOWN, VK_F4, alt);
        // A key release has the previous-state bit (30) and the transition bit (31) set as well;
        // the press has neither.
        PostMessageW(focus, WM_SYSKEYUP, VK_F4, alt | (1u << 30) | (1u << 31));
        break;
    }
    }
}

std::optional<DWORD> Tool::WaitExit(DWORD ms, int answer) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        // Waits in slices of at most 50 ms, so that questions are noticed between them. With 20 ms
        // left the slice is 20; past the end it is 0, since the unsigned difference would wrap to
        // a huge number.
        const DWORD slice = static_cast<DWORD>(std::min<ULONGLONG>(end > now ? end - now : 0, 50));
        if (WaitForSingleObject(process_.get(), slice) == WAIT_OBJECT_0) break;
        // An answer of 0 means that questions are left alone. Those answered are counted, so a
        // test can check how many came.
        if (answer && AnswerShownQuestion(answer)) {
            ++questionsAnswered_;
            Sleep(50);   // the answer taken before the next look
        }
        // Looked at after the process, so even with ms 0 an exit that has already happened is
        // reported. No value means that the tool is still running.
        if (GetTickCount64() >= end) return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

HWND StandinQuestion() { return standin::FindQuestion(); }

HWND WaitQuestion(DWORD ms) {
    HWND question = nullptr;
    // A question that exists but is not yet visible ends this wait; AnswerWhenShown also waits for
    // it to be visible.
    WaitFor(ms, [&] { return (question = StandinQuestion()) != nullptr; });
    return question;
}

bool AnswerShownQuestion(int id) {
    HWND question = StandinQuestion();
    return question && IsWindowVisible(question) && standin::AnswerQuestion(question, id);
}

bool AnswerWhenShown(int id, DWORD ms) {
    HWND shown = nullptr;
    WaitFor(ms, [&] {
        shown = StandinQuestion();
        return shown && IsWindowVisible(shown);
    });
    // Checked again, because after a timeout shown may be null or a window that is still hidden.
    return shown && IsWindowVisible(shown) && standin::AnswerQuestion(shown, id);
}

bool Tool::Usable() const {
    // A modal box disables its owner, so an enabled form and no error box together mean that a
    // person could go on working.
    return IsWindow(form_) && IsWindowVisible(form_) && IsWindowEnabled(form_) && ErrorBoxes().empty();
}

}  // namespace e2e
