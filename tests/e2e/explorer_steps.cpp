// The explorer's step kinds: the tool's side (a person's input, another
// program's messages, the session's end, a second tool), the user's (their
// own application and books, the files on disk) and the application's (its
// settings, re-read at once, its threads, its crash). Each kind has its
// precondition, its weight in the model as it stands, its effect on the
// model and the step as it is given.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

#include "explorer_run.h"
#include "protocol.h"
#include "standin/handles.h"
#include "user_app.h"

namespace explore {

namespace {

// --- The buttons, from the command table ----------------------------------------------

using e2e::Command;

// The steps name a button by its number in the command table
// (tests/e2e/protocol.h), as the driver clicks it.
std::string ButtonText(Command command) { return std::to_string(e2e::ButtonOf(command)); }
bool Is(int button, Command command) { return button == e2e::ButtonOf(command); }

// The commands clicked on the tool's book (every row but the open with its
// dialog and the close), in the table's order: the simplest of the clicks.
std::vector<const e2e::CommandRow*> BookCommands() {
    std::vector<const e2e::CommandRow*> rows;
    for (const e2e::CommandRow& row : e2e::Commands())
        if (row.command != Command::Open && row.command != Command::Exit) rows.push_back(&row);
    return rows;
}
// Their buttons, each `times` over, then the buttons of `then`.
std::vector<std::string> BookButtons(int times = 1, std::initializer_list<Command> then = {}) {
    std::vector<std::string> buttons;
    for (const e2e::CommandRow* row : BookCommands())
        for (int i = 0; i < times; ++i) buttons.push_back(std::to_string(row->button));
    for (Command c : then) buttons.push_back(ButtonText(c));
    return buttons;
}
// The second tool's actions: started, its pick, a command on its book by
// the table's name, its exit.
std::vector<std::string> SecondToolActions(bool start) {
    std::vector<std::string> actions;
    if (start) actions.push_back("start");
    actions.push_back("pick");
    for (const e2e::CommandRow* row : BookCommands()) actions.push_back(row->name);
    actions.push_back("exit");
    return actions;
}
Command SecondToolCommand(const std::string& action) {
    if (action == "pick") return Command::Open;
    for (const e2e::CommandRow* row : BookCommands())
        if (action == row->name) return row->command;
    return Command::Exit;
}

// --- The person at the tool --------------------------------------------------------

int AnswerId(const std::string& answer) {
    if (answer == "yes") return IDYES;
    if (answer == "no") return IDNO;
    if (answer == "ok") return IDOK;
    return IDCANCEL;
}

// The click of a person on button n: false (noted) when it could not be given.
bool PersonClicks(World& w, int n) {
    if (!Alive(w)) {
        w.note += " no tool;";
        return false;
    }
    if (!e2e::ClickAsPerson(w.tool->button(n))) {
        w.note += " click not given;";
        return false;
    }
    return true;
}

// How long a marker posted to the idle tool may take to be handled (a
// loaded machine takes longer than the 50 ms once used here).
constexpr DWORD kIdleMs = 300;

// The tool handles posted messages within ms: the pushed look of
// チャートの操作 posted, read back by a sent message (answered inside calls
// too), and posted back.
bool TakesPostedAt(World& w, DWORD ms) {
    HWND marker = w.tool->Marker();
    PostMessageW(marker, BM_SETSTATE, TRUE, 0);
    const bool taken = e2e::WaitFor(ms, [marker] {
        DWORD_PTR state = 0;
        return SendMessageTimeoutW(marker, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 1000, &state) &&
               (state & BST_PUSHED) != 0;
    });
    PostMessageW(marker, BM_SETSTATE, FALSE, 0);
    return taken;
}

// What input to button n starts, in the model: a command (one chart at most
// from チャートの操作... from チャート作成 when the tool was idle just
// before it, a marker posted then taken at once), the open's dialog, a close.
void Gives(World& w, int n, bool idle) {
    Model& m = w.model;
    ++m.commandsGiven;
    if (Is(n, Command::Create) && idle) ++m.chartClicks;
    // ブックを開く alone: its dialog is cancelled at the check, as a person
    // who clicked it by mistake.
    if (Is(n, Command::Open) && idle) ++m.dialogsAsked;
}

bool PersonClicksCounted(World& w, int n) {
    const bool idle = Alive(w) && TakesPostedAt(w, kIdleMs);
    if (!PersonClicks(w, n)) return false;
    Gives(w, n, idle);
    return true;
}

// The button that has the focus in the tool's window (the last one a
// person clicked), by its number, 0 when none.
int FocusedButton(World& w) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(w.tool->form(), nullptr), &info)) return 0;
    for (const e2e::CommandRow& row : e2e::Commands())
        if (info.hwndFocus == w.tool->button(row.button)) return row.button;
    return 0;
}

// The tool's window brought to the front, as a person clicks its title bar
// before they press a key: false when it does not come.
bool BringToFront(World& w) {
    SetForegroundWindow(w.tool->form());
    return e2e::WaitFor(1000, [&] {
        DWORD pid = 0;
        GetWindowThreadProcessId(GetForegroundWindow(), &pid);
        return pid == w.tool->pid();
    });
}

// A key as a person presses it: down and up through the system's input.
bool PersonPressesKey(WORD key) {
    INPUT inputs[2] = {};
    for (INPUT& in : inputs) {
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = key;
    }
    inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
    return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

// A call of the user's client, on a thread of its own (its own apartment),
// waited for at most ms: an application that holds a call for good must
// not hold the explorer. A call still waiting is left to end when the run
// kills the applications; false then, and noted. The journal lines it may
// write are the user's (the order check leaves them to the user).
template <typename Result, typename Call>
Result Timed(World& w, Result failed, Call call, DWORD ms = 15000) {
    auto state = std::make_shared<std::pair<std::atomic<bool>, Result>>();
    state->first = false;
    state->second = failed;
    const std::shared_ptr<UserCalls> calls = w.userCalls;
    size_t span = 0;
    {
        const std::lock_guard<std::mutex> guard(calls->lock);
        span = calls->spans.size();
        calls->spans.emplace_back(w.journal.Size(), SIZE_MAX);
    }
    ++calls->waiting;
    std::thread([state, call, calls, span, journal = w.journal] {
        state->second = call();
        state->first = true;
        {
            const std::lock_guard<std::mutex> guard(calls->lock);
            calls->spans[span].second = journal.Size();
        }
        --calls->waiting;
    }).detach();
    if (!e2e::WaitFor(ms, [&] { return state->first.load(); })) {
        w.note += " the user's call hung;";
        return failed;
    }
    return state->second;
}

// A close given to the tool (remembered when a command runs, to be carried
// out once it has ended).
bool GiveClose(World& w, const std::function<void()>& close) {
    if (!Alive(w)) {
        w.note += " no tool;";
        return false;
    }
    if (!ToolIdle(w)) w.model.closeInCommand = GetTickCount64();
    w.model.closeGiven = true;
    ++w.model.commandsGiven;
    close();
    return true;
}

void Pick(World& w, const std::string& fixture) {
    const Fixture* f = FindFixture(fixture);
    const bool idle = ToolIdle(w);
    if (!PersonClicks(w, e2e::ButtonOf(Command::Open))) return;
    ++w.model.commandsGiven;
    // A dialog is looked for as long as only a broken tool takes (under load
    // it comes late); a tool still in a command shows none.
    HWND dialog = w.tool->WaitOpenDialog(idle ? 30000 : 1500);
    if (!dialog) {
        if (idle) ++w.model.dialogsAsked;
        return void(w.note += " no dialog;");
    }
    if (!f) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    } else {
        const std::wstring path = w.PathOf(*f);
        // Not SMTO_ABORTIFHUNG: a dialog slow to take its first message would lose the name.
        SendMessageTimeoutW(GetDlgItem(dialog, 0x47C), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()),
                            SMTO_NORMAL, 30000, nullptr);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    }
    // The next step begins once the dialog has gone (under load it took
    // seconds to work out the name).
    e2e::WaitFor(30000, [dialog] { return !IsWindow(dialog); });
}

bool FillDialog(World& w, const std::string& fixture) {
    HWND dialog = OpenDialog(w);
    if (!dialog) {
        w.note += " no dialog;";
        return false;
    }
    const Fixture* f = FindFixture(fixture);
    const std::wstring path = w.PathOf(*f);
    SendMessageTimeoutW(GetDlgItem(dialog, 0x47C), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()), SMTO_NORMAL,
                        30000, nullptr);
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    e2e::WaitFor(30000, [dialog] { return !IsWindow(dialog); });
    return true;
}

// The system's session end: WM_QUERYENDSESSION to every top-level window
// (the tools' and every instance's of the application), then WM_ENDSESSION
// to each of them: TRUE when the person lets the session end (an
// application's question left to go with it, as at the system's "end
// anyway"), FALSE when they cancel it at the system's screen (an
// application held it up to ask them, or another program did).
bool EndSession(World& w, bool cancelled) {
    if (!Alive(w)) {
        w.note += " no tool;";
        return false;
    }
    w.model.sessionEnd = Model::SessionEnd{w.journal.Size(), cancelled, w.model.condition.kind == "block"};
    w.model.sessionEnds.push_back(*w.model.sessionEnd);
    const HWND form = w.tool->form();
    std::vector<HWND> windows = {form};
    if (w.second && WaitForSingleObject(w.second->process(), 0) == WAIT_TIMEOUT) windows.push_back(w.second->form());
    for (HWND hwnd : e2e::StandinWindows()) windows.push_back(hwnd);
    for (HWND hwnd : windows) {
        DWORD_PTR agreed = 0;
        const bool answered =
            SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &agreed) != 0;
        if (hwnd != form) continue;
        if (!answered) w.StepFails("tool-answers", "the tool did not answer within 5 s whether the session may end");
        else if (agreed != TRUE) w.StepFails("tool-answers", "the tool held up the end of the session");
    }
    if (cancelled) {
        // The person keeps their books at the application's questions, then
        // cancels at the system's screen.
        e2e::WaitFor(1500, [&] {
            if (AnswerKeeping()) w.model.lastAnswerAt = GetTickCount64();
            return false;
        });
        for (HWND hwnd : windows)
            SendMessageTimeoutW(hwnd, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, nullptr);
        // (A close given to it before goes on.)
        if (e2e::WaitFor(2000, [&] { return !Alive(w); }) && !w.model.closeGiven)
            w.StepFails("tool-answers", "the tool ended although the session's end was cancelled");
        return true;
    }
    // Each window told on a thread of its own, as the system does: the tool
    // answers at once; an application that does not answer is ended, and
    // so is each once it has answered, as the system ends the session's
    // processes (one that has left its message loop but still runs, its
    // objects held, would hold every call of the tool's for good).
    std::vector<std::thread> tells;
    std::atomic<bool> toolAnswered{false};
    for (HWND hwnd : windows)
        tells.emplace_back([hwnd, form, &toolAnswered] {
            DWORD_PTR result = 0;
            const bool answered =
                SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &result) != 0;
            if (hwnd == form) {
                toolAnswered = answered;
                return;
            }
            DWORD pid = 0;
            GetWindowThreadProcessId(hwnd, &pid);
            const standin::KernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
            if (!process || WaitForSingleObject(process.get(), answered ? 2000 : 0) == WAIT_OBJECT_0) return;
            TerminateProcess(process.get(), 0);
            WaitForSingleObject(process.get(), 5000);
        });
    for (std::thread& t : tells) t.join();
    w.model.closeGiven = true;
    if (!toolAnswered) {
        w.StepFails("tool-answers", "the tool did not answer the session's end within 20 s");
        return true;
    }
    const bool ended = e2e::WaitFor(10000, [&] { return !Alive(w); });
    // A call the application holds (its question standing where nobody can
    // answer it, a member blocked) returns under Wine only when it answers:
    // the tool cannot end before, and the system ends it with the session.
    const HWND question = e2e::StandinQuestion();
    if (!ended && ((question && !IsWindowVisible(question)) || w.model.condition.kind == "block" ||
                   GetTickCount64() < w.model.suspendedUntil)) {
        w.note += " ran on in a call the application holds (Wine cannot cancel it);";
        TerminateProcess(w.tool->process(), 0);
        WaitForSingleObject(w.tool->process(), 10000);
        w.seen.ended = Ended::Killed;
        w.model.killed = true;
        w.model.killedInCommand = true;
        ++w.model.kills;
        w.model.lives.back().killed = true;
        ToolEnds(w, false);
        return true;
    }
    if (!ended) w.StepFails("tool-answers", "the tool ran on 10 s after the session's end");
    return true;
}

bool AnswerBusyBox(World& w, const std::string& answer, DWORD delay) {
    HWND box = nullptr;
    e2e::WaitFor(7000, [&] {
        if (!Alive(w)) return true;
        if ((box = BusyBox(w))) return true;
        return w.tool->WaitIdle(100) && !BusyBox(w);
    });
    if (!box) {
        w.note += " no busy box;";
        return false;
    }
    SawBusyBox(w, box);
    Sleep(delay);
    if (!IsWindow(box) || !IsWindowVisible(box)) {
        w.note += " the box went by itself;";
        return true;
    }
    SawBusyBox(w, box, true);
    if (answer == "cancel") w.model.gaveUpAt = GetTickCount64();
    if (answer == "enter") {
        PostMessageW(box, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(box, WM_KEYUP, VK_RETURN, 1 | (1u << 30) | (1u << 31));
    } else {
        const int id = AnswerId(answer);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    }
    if (!e2e::WaitFor(3000, [box] { return !IsWindow(box) || !IsWindowVisible(box); }))
        w.StepFails("tool-answers", "the busy box stood 3 s after it was answered " + answer);
    return true;
}

// --- The user --------------------------------------------------------------------

bool UserSeesApplication(World& w) {
    if (Timed(w, false, [] { return e2e::RunningApplicationVisible(); })) return true;
    w.note += " no application the user sees;";
    return false;
}

bool UserOpens(World& w, const std::string& fixture) {
    const Fixture* f = FindFixture(fixture);
    if (!UserSeesApplication(w)) return false;
    const std::string name = e2e::Utf8(f->file);
    bool wasOpen = false, alertsOff = false;
    for (const e2e::StateLine& line : e2e::DumpState(w.journal)) {
        if (line.what == "workbook" && line.Get("name") == name) wasOpen = true;
        if (line.what == "app" && line.Get("displayalerts") == "0") alertsOff = true;
    }
    const DWORD pid = Timed(w, DWORD{0}, [] { return e2e::RunningApplicationPid(); });
    const std::wstring path = w.PathOf(*f);
    if (!Timed(w, false, [path] { return e2e::UserOpens(path); })) {
        w.note += " refused;";
        return false;
    }
    // While the tool's pick of this very file still runs, whichever of the
    // two opens the application takes first, there is one workbook and no
    // client can tell whose open made it: it is the one the tool picked (and
    // closes unsaved at the exit, edits and all, as the tool says it does).
    const bool racesThePick = !w.model.picks.empty() && name == BookFile(w.model.picks.back()) && !w.seen.idle && Alive(w);
    if (!wasOpen && !racesThePick) {
        w.model.usersBooks[name] = {pid, false};
        w.model.userLetGo.erase(name);
    }
    // Open again with alerts off, the application reads the file again
    // without asking: the user's own open discards their changes.
    if (wasOpen && alertsOff) w.model.userLetGo.insert(name);
    return true;
}

bool UserChanges(World& w, const std::string& fixture, bool saved) {
    if (!UserSeesApplication(w)) return false;
    const std::string name = BookFile(fixture);
    if (!Timed(w, false, [name, saved] { return e2e::UserSetsSaved(Wide(name), saved); })) {
        w.note += " refused;";
        return false;
    }
    if (w.model.usersBooks.count(name)) w.model.usersBooks[name].modified = !saved;
    return true;
}

// The user's own close or quit: what their answer lets go is theirs to lose,
// and what their close closes is theirs to close.
void UserLetsGo(World& w, const std::string& answer) {
    for (const auto& [name, book] : w.model.usersBooks) {
        w.model.ownCloses.insert(name);
        if (answer == "no") w.model.userLetGo.insert(name);
    }
}

bool UserClosesApplication(World& w, const std::string& answer) {
    bool any = false;
    for (HWND hwnd : e2e::StandinWindows()) any |= IsWindowVisible(hwnd) != FALSE;
    if (!any) {
        w.note += " no application window;";
        return false;
    }
    UserLetsGo(w, answer);
    // A question of the application's standing is answered first: its window
    // takes no close while the question stands, so the person answers it
    // before they can close the window.
    const HWND question = e2e::StandinQuestion();
    if (e2e::AnswerShownQuestion(AnswerId(answer))) {
        e2e::WaitFor(3000, [question] { return !IsWindow(question) || !IsWindowVisible(question); });
        w.note += " its question answered first;";
    }
    if (!e2e::UserClosesApplication(AnswerId(answer))) w.note += " not answered;";
    w.model.lastAnswerAt = GetTickCount64();
    return true;
}

bool UserQuits(World& w, const std::string& answer) {
    if (!UserSeesApplication(w)) return false;
    UserLetsGo(w, answer);
    if (!Timed(w, false, [id = AnswerId(answer)] { return e2e::UserQuits(id); })) w.note += " refused;";
    w.model.lastAnswerAt = GetTickCount64();
    return true;
}

void Kill(World& w, DWORD pid) {
    if (const standin::KernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)); process) {
        TerminateProcess(process.get(), 9);
        WaitForSingleObject(process.get(), 5000);
    }
    for (auto it = w.model.usersBooks.begin(); it != w.model.usersBooks.end();)
        it = it->second.pid == pid ? w.model.usersBooks.erase(it) : std::next(it);
    if (pid == w.model.userPid) w.model.userPid = 0;
    w.model.goneAt = GetTickCount64();
    w.model.applicationKilled = true;
}

bool UserKillsApplication(World& w) {
    DWORD pid = w.model.userPid;
    const std::vector<DWORD> running = e2e::StandinProcesses();
    if (!pid || std::find(running.begin(), running.end(), pid) == running.end())
        pid = UserSeesApplication(w) ? Timed(w, DWORD{0}, [] { return e2e::RunningApplicationPid(); }) : 0;
    if (!pid) {
        w.note += " no application the user sees;";
        return false;
    }
    Kill(w, pid);
    return true;
}

// The application the tool works in crashes: the instance that holds the
// tool's book (the state dump says which), else every instance but the
// user's own.
bool ApplicationCrashes(World& w) {
    std::set<DWORD> victims;
    const std::string book = w.model.picks.empty() ? "" : BookFile(w.model.picks.back());
    const size_t from = w.journal.Size();
    e2e::DumpState(w.journal);
    const std::vector<std::string> lines = w.journal.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() >= 4 && f[0] == "state" && f[2] == "workbook" && !book.empty() &&
            std::find(f.begin(), f.end(), "name=" + book) != f.end())
            victims.insert(static_cast<DWORD>(Number(f[1])));
    }
    if (victims.empty())
        for (DWORD pid : e2e::StandinProcesses())
            if (pid != w.model.userPid) victims.insert(pid);
    if (victims.empty()) {
        w.note += " no application;";
        return false;
    }
    for (DWORD pid : victims) Kill(w, pid);
    return true;
}

bool UserStarts(World& w, bool modified) {
    const std::vector<DWORD> before = e2e::StandinProcesses();
    if (w.model.userPid && std::find(before.begin(), before.end(), w.model.userPid) != before.end()) {
        w.note += " already running;";
        return false;
    }
    std::vector<e2e::UserBook> books;
    if (modified) books.push_back({w.PathOf(*FindFixture("user")), true});
    // The application's start is waited for as long as only a broken one takes.
    if (!Timed(w, false, [books] { return e2e::StartUsersApplication(books); }, 60000)) {
        w.note += " did not start;";
        return false;
    }
    for (DWORD pid : e2e::StandinProcesses())
        if (std::find(before.begin(), before.end(), pid) == before.end()) w.model.userPid = pid;
    if (modified) w.model.usersBooks["user.xls"] = {w.model.userPid, true};
    return true;
}

// The file of a pick changed on disk while the tool works on it, as another
// program or the user may: deleted, locked, replaced by another workbook,
// made read-only, or moved away.
bool ChangeOnDisk(World& w, const std::string& fixture, const std::string& how) {
    const std::wstring path = w.PathOf(*FindFixture(fixture));
    bool done = false;
    if (how == "delete") {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        done = DeleteFileW(path.c_str()) != FALSE;
    } else if (how == "lock") {
        standin::KernelHandle file(
            CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        done = static_cast<bool>(file);
        if (done) w.lockedFiles.push_back(std::move(file));
    } else if (how == "replace") {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        done = CopyFileW(e2e::SourcePath(L"tests\\fixtures\\no_sheet1.xls").c_str(), path.c_str(), FALSE) != FALSE;
    } else if (how == "read-only") {
        done = SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
    } else {
        done = MoveFileW(path.c_str(), (path + L".moved").c_str()) != FALSE;
    }
    if (!done) w.note += " the file could not be changed (" + std::to_string(GetLastError()) + ");";
    return done;
}

// --- The second tool --------------------------------------------------------------

bool SecondTool(World& w, const std::string& action) {
    const bool up = w.second && WaitForSingleObject(w.second->process(), 0) == WAIT_TIMEOUT;
    if (action == "start") {
        if (up) {
            w.note += " already running;";
            return false;
        }
        w.second = std::make_unique<e2e::Tool>();
        if (!w.second->started()) {
            w.StepFails("no-crash-no-stray-box", "the second tool's window did not appear");
            return false;
        }
        // The person drags it aside, so that both can be clicked.
        RECT r;
        GetWindowRect(w.second->form(), &r);
        SetWindowPos(w.second->form(), nullptr, r.left - 340, r.top + 220, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        e2e::WaitFor(2000, [&] {
            RECT now;
            return GetWindowRect(w.second->form(), &now) && now.left != r.left;
        });
        ToolStarts(w, true);
        return true;
    }
    if (!up) {
        w.note += " no second tool;";
        return false;
    }
    // Its own error boxes are read and closed by the person first.
    for (const e2e::ErrorBox& box : w.second->ErrorBoxes())
        if (!IsBusyBox(box.window)) w.second->Dismiss(box);
    const Command command = SecondToolCommand(action);
    if (command == Command::Open) {
        if (!e2e::ClickAsPerson(w.second->button(e2e::ButtonOf(command)))) return void(w.note += " click not given;"), false;
        HWND dialog = w.second->WaitOpenDialog(30000);
        if (!dialog) return void(w.note += " no dialog;"), false;
        const std::wstring path = w.PathOf(*FindFixture("sample"));
        SendMessageTimeoutW(GetDlgItem(dialog, 0x47C), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()),
                            SMTO_NORMAL, 30000, nullptr);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
        e2e::WaitFor(30000, [dialog] { return !IsWindow(dialog); });
        return true;
    }
    if (!e2e::ClickAsPerson(w.second->button(e2e::ButtonOf(command)))) return void(w.note += " click not given;"), false;
    if (command == Command::Create) ++w.model.chartClicks;
    if (command == Command::Exit) e2e::WaitFor(15000, [&] {
        AnswerKeeping();
        return WaitForSingleObject(w.second->process(), 0) != WAIT_TIMEOUT || !w.second->ErrorBoxes().empty();
    });
    return true;
}

// --- The application's threads ------------------------------------------------------

// Every thread of every stand-in suspended, resumed after ms from a thread
// of the explorer's, as a loaded machine or a debugger stops a process.
void SuspendApplications(World& w, DWORD ms) {
    // Shared with the resumer, which closes them once it has resumed them.
    const auto threads = std::make_shared<std::vector<standin::KernelHandle>>();
    for (DWORD pid : e2e::StandinProcesses()) {
        const standin::KernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
        if (!snapshot) continue;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
            if (entry.th32OwnerProcessID != pid) continue;
            standin::KernelHandle t(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
            if (!t) continue;
            SuspendThread(t.get());
            threads->push_back(std::move(t));
        }
    }
    w.model.suspendedAt = GetTickCount64();
    w.model.suspendedUntil = std::max(w.model.suspendedUntil, GetTickCount64() + ms);
    w.resumers.emplace_back([threads, ms] {
        Sleep(ms);
        for (const standin::KernelHandle& t : *threads) ResumeThread(t.get());
        threads->clear();
    });
}

e2e::StandinSettings Busy(const Step& s) {
    e2e::StandinSettings settings;
    settings.busyMs = static_cast<DWORD>(std::stoul(s.args.at(0)));
    settings.busyReply = static_cast<DWORD>(std::stoul(s.args.at(1)));
    settings.busyCode = static_cast<DWORD>(std::stoul(s.args.at(2)));
    if (s.args[3] != "-") settings.busyAfter = Wide(s.args[3]);
    return settings;
}

// --- Preconditions, weights and effects ----------------------------------------------

bool ToolRuns(const Model& m) { return m.tool != ToolState::Down; }
bool ToolUp(const Model& m) { return m.tool == ToolState::Up; }
bool AnyApplication(const Model& m) { return m.applicationEver; }

// A command given: the application's fresh condition now meets it.
void CommandGiven(Model& m) {
    m.overlap = m.conditionFresh;
    m.conditionFresh = m.answered = m.activatedOther = false;
}
void ConditionSet(Model& m, const char* kind) {
    m.owed = Model::Owed::No;
    m.conditionFresh = true;
    m.overlap = m.answered = false;
    m.condition.kind = kind;
    m.condition.member.clear();
    m.condition.ms = 0;
}
// The box or the question of an overlap answered (or left alone).
void Answered(Model& m) {
    m.answered = m.overlap;
    m.overlap = false;
}
void Picked(Model& m, const std::string& fixture) {
    // Unwilling from a call of the open's that comes once it has put screen
    // updating off, for longer than the patience.
    const std::string& from = m.condition.member;
    const bool refusedPastScreen = m.conditionFresh && m.condition.kind == "busy" && m.condition.ms >= 9000 &&
                                   (from == "Application.ScreenUpdating#1" || from == "Application.Visible#1" ||
                                    from == "Workbooks._Default#1");
    if (refusedPastScreen) m.owed = Model::Owed::OpenRefused;
    if (m.owed == Model::Owed::UnwillingAgain) m.owed = Model::Owed::CommandWaits;
    CommandGiven(m);
    m.picks.push_back(fixture);
    m.pickedEver.insert(BookFile(fixture));
    m.applicationEver = true;
    if (FindFixture(fixture)->source) m.openFiles.insert(fixture);
}
void Closes(Model& m) {
    CommandGiven(m);
    m.tool = ToolState::Closing;
}

// Weights: a command comes often just after the application was made
// unwilling, after such a command's box was answered, or after the user
// turned to another book; what answers or overlaps a command comes often
// just after one.
// What a command sends first, as the members of a condition name it.
enum class Meets { Any, Open, Chart, Exit };
Meets CommandOf(const std::string& member) {
    if (member.empty() || member == "-") return Meets::Any;
    if (member.rfind("Workbooks.", 0) == 0 || (member.rfind("Application.", 0) == 0 && member != "Application.Quit#1"))
        return Meets::Open;
    if (member == "Workbook.Close#1" || member == "Application.Quit#1") return Meets::Exit;
    return Meets::Chart;
}
int CommandWeight(const Model& m, int weight, Meets kind = Meets::Any) {
    if (!ToolUp(m)) return 0;
    // While a put-back comes to be owed, the story's own steps come first;
    // then the next open meets the application unwilling.
    if (m.owed == Model::Owed::GivenUp || m.owed == Model::Owed::PutBackRefused || m.owed == Model::Owed::BoxCame)
        return 0;
    if (m.owed == Model::Owed::UnwillingAgain) return kind == Meets::Open ? weight * 60 : 0;
    if (m.conditionFresh) {
        const Meets met = CommandOf(m.condition.member);
        return met == Meets::Any || met == kind ? weight * 15 : weight * 3;
    }
    return m.answered || m.activatedOther ? weight * 3 : weight;
}
// A close of the tool: as likely on a fresh condition as a command is, not more.
int Close(const Model& m, int weight) {
    if (!ToolUp(m)) return 0;
    return m.conditionFresh ? weight * (CommandOf(m.condition.member) == Meets::Exit ? 15 : 3) : weight;
}
int Overlapping(const Model& m, int weight) { return m.overlap ? weight * 2 : weight; }
bool Refusing(const Model& m) {
    return m.condition.kind == "busy" || m.condition.kind == "block" || m.condition.kind == "suspend";
}
// Refusing past the patience: the busy box is to come.
bool RefusingLong(const Model& m) { return Refusing(m) && (m.condition.ms == 0 || m.condition.ms > 5000); }

const std::vector<std::string> kBooks = {"sample", "second", "user", "user2", "one-series"};
const std::vector<std::string> kPickable = {"sample", "second", "one-series", "no-sheet1", "not-xls", "missing",
                                            "elsewhere", "user"};
const std::vector<std::string> kAnswers = {"cancel", "no", "yes"};
const std::vector<std::string> kCommandMembers = {
    "-", "Workbooks._Default#1", "Workbooks.Count#1", "Application.ScreenUpdating#1", "Application.Visible#1",
    "Workbook.Activate#1", "Chart.Location#1", "Workbook.Close#1", "Application.Application#1"};

// A user's book step: on a book open as the steps say.
bool OnOpenBook(const Model& m, const Step& s) { return m.openFiles.count(s.args[0]) > 0; }
void DrawOpenBook(Draw& d, const Model& m, Step& s) {
    std::vector<std::string> open(m.openFiles.begin(), m.openFiles.end());
    open.erase(std::remove_if(open.begin(), open.end(),
                              [](const std::string& f) { return f == "no-sheet1" || f == "not-xls" || f == "elsewhere"; }),
               open.end());
    s.args = {open.empty() ? "user" : d.Of(open)};
}
// The tool's book, picked last, or one of the user's.
void DrawToolsBook(Draw& d, const Model& m, Step& s) {
    const bool tools = !m.picks.empty() && d.Below(3) > 0;
    std::string book = tools ? m.picks.back() : d.Of(kBooks);
    if (std::find(kBooks.begin(), kBooks.end(), book) == kBooks.end()) book = "sample";
    s.args = {book};
}

const auto kAlways = [](const Model&, const Step&) { return true; };
const auto kNothing = [](Model&, const Step&) {};

}  // namespace

const std::vector<StepKind>& Kinds() {
    static const std::vector<StepKind> kinds = {
        // --- The tool's side: a person's input, closes, the session, a kill.
        // A button of the command table, by its number.
        {"click", Side::Tool, {BookButtons(1, {Command::Exit, Command::Open})}, true,
         [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return CommandWeight(m, 8, Meets::Chart); },
         [](Draw& d, const Model&, Step& s) {
             static const std::vector<std::string> drawn = BookButtons(2, {Command::Open, Command::Exit});
             s.args = {d.Of(drawn)};
         },
         [](Model& m, const Step& s) {
             CommandGiven(m);
             if (s.args[0] == ButtonText(Command::Exit)) m.tool = ToolState::Closing;
         },
         [](World& w, const Step& s) {
             const int n = std::stoi(s.args[0]);
             if (!PersonClicksCounted(w, n)) return false;
             if (Is(n, Command::Exit)) w.model.closeGiven = true;
             return true;
         }},
        {"burst", Side::Tool, {BookButtons(), {"3", "5"}}, true,
         [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return CommandWeight(m, 2, Meets::Chart); }, nullptr, [](Model& m, const Step&) { CommandGiven(m); },
         [](World& w, const Step& s) {
             for (int i = 0; i < std::stoi(s.args[1]); ++i) {
                 if (i) Sleep(60);
                 if (!PersonClicksCounted(w, std::stoi(s.args[0]))) return i > 0;
             }
             return true;
         }},
        {"double-click", Side::Tool, {BookButtons(1, {Command::Open})}, true,
         [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Overlapping(m, CommandWeight(m, 1)); }, nullptr,
         [](Model& m, const Step&) { CommandGiven(m); },
         [](World& w, const Step& s) {
             if (!Alive(w)) return void(w.note += " no tool;"), false;
             const int n = std::stoi(s.args[0]);
             const bool idle = TakesPostedAt(w, kIdleMs);
             if (!e2e::ClickAsPerson(w.tool->button(n), 2)) return void(w.note += " click not given;"), false;
             // Its second click may find the tool idle again (a refusal that
             // sends nothing): a second command.
             Gives(w, n, idle);
             Gives(w, n, idle);
             return true;
         }},
        // Keys to the focused button: Enter and Space click it, Esc nothing.
        {"key", Side::Tool, {{"enter", "space", "esc"}}, true,
         [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return ToolRuns(m) ? (m.overlap ? (RefusingLong(m) ? 30 : 60) : 1) : 0; }, nullptr, kNothing,
         [](World& w, const Step& s) {
             if (!Alive(w)) return void(w.note += " no tool;"), false;
             if (!BringToFront(w)) return void(w.note += " the tool is not in front;"), false;
             const bool idle = TakesPostedAt(w, kIdleMs);
             // The window, active again, gives the focus back to its button.
             int focused = 0;
             if (idle) e2e::WaitFor(500, [&] { return (focused = FocusedButton(w)) != 0; });
             else focused = FocusedButton(w);
             const WORD key = s.args[0] == "enter" ? VK_RETURN : s.args[0] == "space" ? VK_SPACE : VK_ESCAPE;
             if (!PersonPressesKey(key)) return void(w.note += " the key was not taken;"), false;
             if (!idle) w.model.keyInCommandAt = GetTickCount64();
             if (key != VK_ESCAPE && focused) {
                 Gives(w, focused, idle);
                 if (Is(focused, Command::Exit)) w.model.closeGiven = true;
             }
             return true;
         }},
        {"pick", Side::Tool, {kPickable}, true,
         [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return CommandWeight(m, 6, Meets::Open); },
         [](Draw& d, const Model& m, Step& s) {
             // The file the application was made to ask about, often.
             s.args = {d.Of(kPickable)};
             if (m.condition.kind == "question" && d.Below(3)) s.args = {m.condition.file};
         },
         [](Model& m, const Step& s) { Picked(m, s.args[0]); },
         [](World& w, const Step& s) {
             if (!Alive(w)) return void(w.note += " no tool;"), false;
             Pick(w, s.args[0]);
             return true;
         }},
        {"pick-cancel", Side::Tool, {}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return CommandWeight(m, 1); }, nullptr, [](Model& m, const Step&) { CommandGiven(m); },
         [](World& w, const Step&) {
             if (!Alive(w)) return void(w.note += " no tool;"), false;
             Pick(w, "-");
             return true;
         }},
        // The open dialog left standing while others act, filled or cancelled later.
        {"open-dialog", Side::Tool, {}, true,
         [](const Model& m, const Step&) { return ToolUp(m) && !m.dialogOpen; },
         [](const Model& m) { return m.dialogOpen ? 0 : CommandWeight(m, 1); }, nullptr,
         [](Model& m, const Step&) { m.dialogOpen = true; },
         [](World& w, const Step&) {
             if (!Alive(w) || !ToolIdle(w)) return void(w.note += " the tool is not idle;"), false;
             if (!PersonClicks(w, e2e::ButtonOf(Command::Open))) return false;
             if (!w.tool->WaitOpenDialog(30000)) return void(w.note += " no dialog;"), false;
             return true;
         }},
        {"dialog-fill", Side::Tool, {kPickable}, true,
         [](const Model& m, const Step&) { return m.dialogOpen; },
         [](const Model& m) { return m.dialogOpen ? 6 : 0; }, nullptr,
         [](Model& m, const Step& s) {
             m.dialogOpen = false;
             Picked(m, s.args[0]);
         },
         [](World& w, const Step& s) { return FillDialog(w, s.args[0]); }},
        {"dialog-cancel", Side::Tool, {}, true, [](const Model& m, const Step&) { return m.dialogOpen; },
         [](const Model& m) { return m.dialogOpen ? 2 : 0; }, nullptr,
         [](Model& m, const Step&) { m.dialogOpen = false; },
         [](World& w, const Step&) {
             HWND dialog = OpenDialog(w);
             if (!dialog) return void(w.note += " no dialog;"), false;
             PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                          reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
             e2e::WaitFor(30000, [dialog] { return !IsWindow(dialog); });
             return true;
         }},
        // The tool's error boxes left standing while others act, then read.
        {"keep-boxes", Side::Tool, {}, false, [](const Model& m, const Step&) { return ToolUp(m) && !m.boxesStay; },
         [](const Model& m) { return ToolUp(m) && !m.boxesStay ? 1 : 0; }, nullptr,
         [](Model& m, const Step&) { m.boxesStay = true; }, [](World&, const Step&) { return true; }},
        {"close-boxes", Side::Tool, {}, false, [](const Model& m, const Step&) { return m.boxesStay; },
         [](const Model& m) { return m.boxesStay ? 2 : 0; }, nullptr,
         [](Model& m, const Step&) { m.boxesStay = false; },
         [](World& w, const Step&) {
             if (!Alive(w)) return true;
             for (const e2e::ErrorBox& box : w.tool->ErrorBoxes())
                 if (!IsBusyBox(box.window)) w.tool->Dismiss(box);
             return true;
         }},
        {"title-close", Side::Tool, {}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Close(m, 1); }, nullptr, [](Model& m, const Step&) { Closes(m); },
         [](World& w, const Step&) { return GiveClose(w, [&] { w.tool->Close(e2e::CloseWay::TitleBarClose); }); }},
        {"alt-f4", Side::Tool, {}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Close(m, 1); }, nullptr, [](Model& m, const Step&) { Closes(m); },
         [](World& w, const Step&) { return GiveClose(w, [&] { w.tool->Close(e2e::CloseWay::AltF4); }); }},
        {"exit-twice", Side::Tool, {}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Close(m, 1); }, nullptr, [](Model& m, const Step&) { Closes(m); },
         [](World& w, const Step&) {
             const int exit = e2e::ButtonOf(Command::Exit);
             if (!PersonClicks(w, exit)) return false;
             w.model.closeGiven = true;
             ++w.model.commandsGiven;
             Sleep(150);
             PersonClicks(w, exit);
             return true;
         }},
        // Another program's messages: a posted close, a posted click.
        {"posted-close", Side::Tool, {}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Overlapping(m, Close(m, 1)); }, nullptr, [](Model& m, const Step&) { Closes(m); },
         [](World& w, const Step&) {
             return GiveClose(w, [&] { PostMessageW(w.tool->form(), WM_CLOSE, 0, 0); });
         }},
        {"posted-click", Side::Tool, {BookButtons(1, {Command::Open, Command::Exit})}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Overlapping(m, CommandWeight(m, 1)); }, nullptr,
         [](Model& m, const Step& s) {
             CommandGiven(m);
             if (s.args[0] == ButtonText(Command::Exit)) m.tool = ToolState::Closing;
         },
         [](World& w, const Step& s) {
             if (!Alive(w)) return void(w.note += " no tool;"), false;
             const int n = std::stoi(s.args[0]);
             // A posted click is one request, taken once the tool takes posted messages.
             ++w.model.commandsGiven;
             if (Is(n, Command::Create)) ++w.model.chartClicks;
             if (Is(n, Command::Open)) ++w.model.dialogsAsked;
             if (Is(n, Command::Exit)) w.model.closeGiven = true;
             PostMessageW(w.tool->button(n), BM_CLICK, 0, 0);
             return true;
         }},
        {"end-session", Side::Tool, {}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Close(m, 1); }, nullptr, [](Model& m, const Step&) { Closes(m); },
         [](World& w, const Step&) { return EndSession(w, false); }},
        {"end-session-cancelled", Side::Tool, {}, true, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return Close(m, 1); }, nullptr, [](Model& m, const Step&) { CommandGiven(m); },
         [](World& w, const Step&) { return EndSession(w, true); }},
        {"kill-tool", Side::Tool, {}, false, [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) { return ToolRuns(m) ? Overlapping(m, 1) : 0; }, nullptr,
         [](Model& m, const Step&) { m.tool = ToolState::Down; },
         [](World& w, const Step&) {
             if (!Alive(w)) return void(w.note += " no tool;"), false;
             w.model.killedInCommand = !ToolIdle(w, 100);
             TerminateProcess(w.tool->process(), 9);
             WaitForSingleObject(w.tool->process(), 10000);
             w.seen.ended = Ended::Killed;
             w.model.killed = true;
             ++w.model.kills;
             w.model.lives.back().killed = true;
             ToolEnds(w, false);
             return true;
         }},
        {"start-tool", Side::Tool, {}, false, [](const Model& m, const Step&) { return !ToolUp(m); },
         [](const Model& m) { return ToolUp(m) ? 0 : 25; }, nullptr,
         [](Model& m, const Step&) {
             m.tool = ToolState::Up;
             m.picks.clear();
             m.dialogOpen = m.boxesStay = false;
         },
         [](World& w, const Step&) {
             if (Alive(w)) return void(w.note += " already running;"), false;
             StartTool(w);
             return true;
         }},
        {"busy-box", Side::Tool, {{"yes", "no", "cancel", "enter"}, {"0", "300", "1500", "4000"}}, false,
         [](const Model& m, const Step&) { return ToolRuns(m); },
         [](const Model& m) {
             if (m.owed == Model::Owed::CommandWaits) return 0;  // its box left standing
             return ToolRuns(m) ? (m.overlap ? (RefusingLong(m) ? 120 : 10) : 2) : 0;
         },
         [](Draw& d, const Model& m, Step& s) {
             s.args = {d.Of({"yes", "no", "cancel", "cancel", "cancel", "enter"}), d.Of({"0", "300", "1500", "4000"})};
             // Given up at once, while the application still refuses the put-back.
             if (m.owed == Model::Owed::OpenRefused) s.args = {"cancel", "0"};
         },
         [](Model& m, const Step& s) {
             Answered(m);
             m.owed = m.owed == Model::Owed::OpenRefused && s.args[0] == "cancel" ? Model::Owed::GivenUp : Model::Owed::No;
         },
         [](World& w, const Step& s) { return AnswerBusyBox(w, s.args[0], static_cast<DWORD>(std::stoul(s.args[1]))); }},
        {"leave-alone", Side::Tool, {{"500", "2500", "6000"}}, false, kAlways,
         [](const Model& m) {
             if (m.owed == Model::Owed::PutBackRefused || m.owed == Model::Owed::CommandWaits) return 400;
             return m.overlap ? 10 : m.answered ? 8 : 2;
         },
         [](Draw& d, const Model& m, Step& s) {
             s.args = {d.Of({"500", "2500", "6000"})};
             // Long enough for the given-up open's put-back to be owed and
             // its box to come, or for the next command's box to come and
             // the application to answer while it stands.
             if (m.owed == Model::Owed::PutBackRefused || m.owed == Model::Owed::CommandWaits) s.args = {"6000"};
         },
         [](Model& m, const Step& s) {
             Answered(m);
             if (m.owed == Model::Owed::PutBackRefused && s.args[0] == "6000") m.owed = Model::Owed::BoxCame;
             else if (m.owed == Model::Owed::CommandWaits) m.owed = Model::Owed::No;
         },
         [](World&, const Step& s) {
             Sleep(static_cast<DWORD>(std::stoul(s.args[0])));
             return true;
         }},
        // A second tool beside the first, attached to the same application.
        {"second-tool", Side::Tool, {SecondToolActions(true)}, true,
         [](const Model& m, const Step& s) { return (s.args[0] == "start") != m.secondTool; },
         [](const Model& m) { return m.secondTool ? 3 : 1; },
         [](Draw& d, const Model& m, Step& s) {
             static const std::vector<std::string> actions = SecondToolActions(false);
             s.args = {m.secondTool ? d.Of(actions) : std::string("start")};
         },
         [](Model& m, const Step& s) {
             if (s.args[0] == "start") m.secondTool = true;
             if (s.args[0] == "exit") m.secondTool = false;
             if (s.args[0] == "pick") {
                 m.pickedEver.insert("sample.xls");
                 m.applicationEver = true;
                 m.openFiles.insert("sample");
             }
         },
         [](World& w, const Step& s) { return SecondTool(w, s.args[0]); }},

        // --- The user's side: their own client, the application's window, the files.
        {"user-starts", Side::User, {{"plain", "modified"}}, false,
         [](const Model& m, const Step&) { return !m.userStarted; },
         [](const Model& m) { return m.userStarted ? 0 : m.picks.empty() && m.pickedEver.empty() ? 40 : 1; },
         [](Draw& d, const Model&, Step& s) { s.args = {d.Below(3) ? "modified" : "plain"}; },
         [](Model& m, const Step& s) {
             m.userStarted = m.applicationEver = true;
             if (s.args[0] == "modified") m.openFiles.insert("user");
         },
         [](World& w, const Step& s) { return UserStarts(w, s.args[0] == "modified"); }},
        {"user-opens", Side::User, {kBooks}, false, [](const Model& m, const Step&) { return AnyApplication(m); },
         [](const Model& m) { return AnyApplication(m) ? (m.answered ? 10 : Overlapping(m, 3)) : 0; }, DrawToolsBook,
         [](Model& m, const Step& s) { m.openFiles.insert(s.args[0]); },
         [](World& w, const Step& s) { return UserOpens(w, s.args[0]); }},
        {"user-changes", Side::User, {kBooks}, false, OnOpenBook,
         [](const Model& m) { return m.openFiles.empty() ? 0 : Overlapping(m, 3); }, DrawOpenBook, kNothing,
         [](World& w, const Step& s) { return UserChanges(w, s.args[0], false); }},
        {"user-saves", Side::User, {kBooks}, false, OnOpenBook,
         [](const Model& m) { return m.openFiles.empty() ? 0 : 1; }, DrawOpenBook, kNothing,
         [](World& w, const Step& s) { return UserChanges(w, s.args[0], true); }},
        {"user-activates", Side::User, {kBooks}, false, OnOpenBook,
         [](const Model& m) { return m.openFiles.empty() ? 0 : Overlapping(m, 2); }, DrawOpenBook,
         [](Model& m, const Step& s) { m.activatedOther = m.picks.empty() || s.args[0] != m.picks.back(); },
         [](World& w, const Step& s) {
             if (!UserSeesApplication(w)) return false;
             if (!Timed(w, false, [book = BookFile(s.args[0])] { return e2e::UserActivates(Wide(book)); }))
                 return void(w.note += " refused;"), false;
             return true;
         }},
        {"user-closes", Side::User, {kBooks}, false, OnOpenBook,
         [](const Model& m) { return m.openFiles.empty() ? 0 : Overlapping(m, 2); }, DrawOpenBook,
         [](Model& m, const Step& s) { m.openFiles.erase(s.args[0]); },
         [](World& w, const Step& s) {
             if (!UserSeesApplication(w)) return false;
             const std::string name = BookFile(s.args[0]);
             if (!Timed(w, false, [name] { return e2e::UserCloses(Wide(name)); })) return void(w.note += " refused;"), false;
             w.model.userLetGo.insert(name);
             return true;
         }},
        {"user-chart", Side::User, {{"add", "remove"}}, false,
         [](const Model& m, const Step&) { return !m.picks.empty(); },
         [](const Model& m) { return m.picks.empty() ? 0 : Overlapping(m, 2); }, nullptr, kNothing,
         [](World& w, const Step& s) {
             const std::string book = BookFile(w.model.picks.back());
             if (!UserSeesApplication(w)) return false;
             if (s.args[0] == "add") {
                 if (!Timed(w, false, [book] { return e2e::UserAddsChart(Wide(book)); })) return void(w.note += " refused;"), false;
                 ++w.model.chartClicks;
                 return true;
             }
             if (!Timed(w, false, [book] { return e2e::UserMovesChartOff(Wide(book)); })) return void(w.note += " refused;"), false;
             return true;
         }},
        // "Sheet1" of the tool's book renamed by the user.
        {"user-renames-sheet", Side::User, {}, false, [](const Model& m, const Step&) { return !m.picks.empty(); },
         [](const Model& m) { return m.picks.empty() ? 0 : Overlapping(m, 1); }, nullptr, kNothing,
         [](World& w, const Step&) {
             const std::string book = BookFile(w.model.picks.back());
             if (!UserSeesApplication(w)) return false;
             if (!Timed(w, false, [book] { return e2e::UserRenamesSheet1(Wide(book), L"Sheet9"); }))
                 return void(w.note += " refused;"), false;
             if (w.model.usersBooks.count(book)) w.model.usersBooks[book].modified = true;
             return true;
         }},
        {"user-closes-app", Side::User, {kAnswers}, false, [](const Model& m, const Step&) { return AnyApplication(m); },
         [](const Model& m) { return AnyApplication(m) ? Overlapping(m, 2) : 0; }, nullptr, kNothing,
         [](World& w, const Step& s) { return UserClosesApplication(w, s.args[0]); }},
        {"user-quits", Side::User, {kAnswers}, false, [](const Model& m, const Step&) { return AnyApplication(m); },
         [](const Model& m) { return AnyApplication(m) ? 1 : 0; }, nullptr, kNothing,
         [](World& w, const Step& s) { return UserQuits(w, s.args[0]); }},
        {"user-kills-app", Side::User, {}, false, [](const Model& m, const Step&) { return AnyApplication(m); },
         [](const Model& m) { return AnyApplication(m) ? 1 : 0; }, nullptr, kNothing,
         [](World& w, const Step&) { return UserKillsApplication(w); }},
        // Another program leaves the application's alerts off.
        {"user-alerts-off", Side::User, {}, false, [](const Model& m, const Step&) { return AnyApplication(m); },
         [](const Model& m) { return AnyApplication(m) ? 1 : 0; }, nullptr, kNothing,
         [](World& w, const Step&) {
             if (!UserSeesApplication(w)) return false;
             if (!Timed(w, false, [] { return e2e::UserSetsAlerts(false); })) return void(w.note += " refused;"), false;
             return true;
         }},
        {"answer-question", Side::User, {{"cancel", "no", "yes", "ok"}}, false, kAlways,
         [](const Model& m) { return m.overlap && m.condition.kind == "question" ? 80 : 2; }, nullptr,
         [](Model& m, const Step&) { Answered(m); },
         [](World& w, const Step& s) {
             HWND shown = nullptr;
             e2e::WaitFor(1500, [&] {
                 shown = e2e::StandinQuestion();
                 return shown && IsWindowVisible(shown);
             });
             if (!shown || !IsWindowVisible(shown)) return void(w.note += " no question shown;"), false;
             if (!e2e::AnswerShownQuestion(AnswerId(s.args[0]))) w.note += " no such button;";
             w.model.lastAnswerAt = GetTickCount64();
             return true;
         }},
        // The file of a pick changed on disk, between the pick and the Open.
        {"disk-change", Side::User, {{"sample", "second", "one-series", "user"}, {"delete", "lock", "replace", "read-only", "move"}},
         false, kAlways, [](const Model& m) { return m.overlap && !m.picks.empty() ? 10 : 1; },
         [](Draw& d, const Model& m, Step& s) {
             const std::vector<std::string> files = {"sample", "second", "one-series", "user"};
             std::string file = !m.picks.empty() && d.Below(4) ? m.picks.back() : d.Of(files);
             if (std::find(files.begin(), files.end(), file) == files.end()) file = "sample";
             s.args = {file, d.Of({"delete", "lock", "replace", "read-only", "move"})};
         },
         kNothing, [](World& w, const Step& s) { return ChangeOnDisk(w, s.args[0], s.args[1]); }},

        // --- The application's windows, one a workbook: the person closes
        // one (theirs or the tool's book's, its save question answered),
        // brings another to the front, minimises one, or another program
        // hides one and shows it again.
        {"window-close", Side::User, {kBooks, kAnswers}, false, OnOpenBook,
         [](const Model& m) { return m.openFiles.empty() ? 0 : Overlapping(m, 2); },
         [](Draw& d, const Model& m, Step& s) {
             DrawToolsBook(d, m, s);
             if (!m.openFiles.count(s.args[0])) DrawOpenBook(d, m, s);
             s.args.push_back(d.Of(kAnswers));
         },
         [](Model& m, const Step& s) {
             if (s.args[1] != "cancel") m.openFiles.erase(s.args[0]);
         },
         [](World& w, const Step& s) {
             const std::string name = BookFile(s.args[0]);
             // What the person's own close closes is theirs to close.
             w.model.ownCloses.insert(name);
             if (s.args[1] == "no") w.model.userLetGo.insert(name);
             if (!e2e::UserClosesWindow(Wide(name), AnswerId(s.args[1]))) return void(w.note += " no such window;"), false;
             w.model.lastAnswerAt = GetTickCount64();
             return true;
         }},
        {"window-activate", Side::User, {kBooks}, false, OnOpenBook,
         [](const Model& m) { return m.openFiles.size() < 2 ? 0 : Overlapping(m, 2); }, DrawOpenBook,
         [](Model& m, const Step& s) { m.activatedOther = m.picks.empty() || s.args[0] != m.picks.back(); },
         [](World& w, const Step& s) {
             if (!Timed(w, false, [book = BookFile(s.args[0])] { return e2e::UserActivatesWindow(Wide(book)); }))
                 return void(w.note += " not activated;"), false;
             return true;
         }},
        {"window-show", Side::User, {kBooks, {"minimise", "hide", "restore"}}, false, OnOpenBook,
         [](const Model& m) { return m.openFiles.empty() ? 0 : Overlapping(m, 2); },
         [](Draw& d, const Model& m, Step& s) {
             DrawToolsBook(d, m, s);
             if (!m.openFiles.count(s.args[0])) DrawOpenBook(d, m, s);
             s.args.push_back(d.Of({"minimise", "hide", "restore", "restore"}));
         },
         kNothing,
         [](World& w, const Step& s) {
             const int how = s.args[1] == "minimise" ? SW_MINIMIZE : s.args[1] == "hide" ? SW_HIDE : SW_RESTORE;
             if (!e2e::UserShowsWindow(Wide(BookFile(s.args[0])), how)) return void(w.note += " no such window;"), false;
             return true;
         }},

        // --- The application's side: its settings, re-read at once.
        {"app-busy", Side::Application, {{"2000", "7000", "9000"}, {"1", "2"}, {"0", "1", "2"}, kCommandMembers}, false,
         kAlways,
         [](const Model& m) {
             if (m.owed == Model::Owed::GivenUp || m.owed == Model::Owed::BoxCame) return 400;
             return m.answered ? 15 : 5;
         },
         [](Draw& d, const Model& m, Step& s) {
             // Unwilling from a call of the command likely to come next: an
             // open's when the tool has no book yet, mostly a chart command's
             // when it has.
             const bool book = !m.picks.empty() && d.Below(3);
             s.args = {d.Of({"2000", "7000", "9000", "9000"}), d.Of({"1", "2"}), d.Of({"0", "1", "2"}),
                       book ? d.Of({"-", "Workbook.Activate#1", "Chart.Location#1", "Application.Application#1"})
                            : d.Of({"-", "Workbooks._Default#1", "Application.ScreenUpdating#1", "Application.Visible#1",
                                    "Workbook.Close#1"})};
             // Unwilling from now on, past the given-up open's put-back or
             // past the next command's patience.
             if (m.owed == Model::Owed::GivenUp || m.owed == Model::Owed::BoxCame) {
                 s.args[0] = "9000";
                 s.args[3] = "-";
             }
         },
         [](Model& m, const Step& s) {
             const Model::Owed owed = m.owed;
             const bool fromNow = s.args[0] == "9000" && s.args[3] == "-";
             ConditionSet(m, "busy");
             if (owed == Model::Owed::GivenUp && fromNow) m.owed = Model::Owed::PutBackRefused;
             if (owed == Model::Owed::BoxCame && fromNow) m.owed = Model::Owed::UnwillingAgain;
             m.condition.member = s.args[3];
             m.condition.ms = static_cast<DWORD>(std::stoul(s.args[0]));
         },
         [](World& w, const Step& s) {
             ApplyCondition(w, Busy(s), {"busy", 0, static_cast<DWORD>(std::stoul(s.args[0])), s.args[3] != "-"});
             return true;
         }},
        {"app-block", Side::Application,
         {{"Chart.ChartWizard#1", "Workbooks.Open#1", "Workbook.Close#1", "Application.Quit#1", "PlotArea.Top#1",
           "Workbooks._Default#1", "Worksheet.Activate#1"},
          {"3000", "6000", "9000"}},
         false, kAlways, [](const Model& m) { return m.answered ? 12 : 5; },
         [](Draw& d, const Model& m, Step& s) {
             const bool book = !m.picks.empty() && d.Below(2);
             s.args = {book ? d.Of({"Chart.ChartWizard#1", "PlotArea.Top#1", "Worksheet.Activate#1", "Workbook.Close#1",
                                    "Application.Quit#1"})
                            : d.Of({"Workbooks.Open#1", "Workbooks.Open#1", "Workbooks._Default#1"}),
                       d.Of({"3000", "6000", "9000"})};
         },
         [](Model& m, const Step& s) {
             ConditionSet(m, "block");
             m.condition.member = s.args[0];
             m.condition.ms = static_cast<DWORD>(std::stoul(s.args[1]));
         },
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.blockMember = Wide(s.args[0]);
             settings.blockMs = static_cast<DWORD>(std::stoul(s.args[1]));
             ApplyCondition(w, settings, {"block", 0, settings.blockMs, true});
             return true;
         }},
        {"app-fault", Side::Application,
         {{"Workbooks.Open#1", "Chart.Location#1", "PlotArea.Top#1", "Workbook.Close#1", "Application.Quit#1",
           "Worksheet.Activate#1"}},
         false, kAlways, [](const Model&) { return 2; }, nullptr,
         [](Model& m, const Step&) {
             ConditionSet(m, "fault");
             m.descriptions.insert("注入");
         },
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.faults = Wide(s.args[0] + "=0x800A03EC:注入");
             ApplyCondition(w, settings, {"fault"});
             return true;
         }},
        // An event of the application fired between the tool's retries.
        {"app-event", Side::Application, {}, false, kAlways, [](const Model&) { return 1; }, nullptr,
         [](Model& m, const Step&) { ConditionSet(m, "busy"); },
         [](World& w, const Step&) {
             e2e::StandinSettings settings;
             settings.busyMs = 2000;
             settings.busyAfter = L"Workbook.Activate#1";
             settings.eventAfterReject = true;
             ApplyCondition(w, settings, {"busy", 0, 2000, true});
             return true;
         }},
        // The question shown even while the application is hidden, or calls
        // refused by its message filter while it stands.
        {"app-question", Side::Application,
         {{"password", "read-only", "links"}, {"sample", "second", "one-series"}, {"-", "shown-hidden", "refusing"}},
         false, kAlways, [](const Model&) { return 3; }, nullptr,
         [](Model& m, const Step& s) {
             ConditionSet(m, "question");
             m.condition.file = s.args[1];
         },
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.openQuestions = Wide(s.args[0] + "=" + BookFile(s.args[1]));
             settings.questionsWhenHidden = s.args[2] == "shown-hidden";
             settings.questionRefusal = s.args[2] == "refusing";
             ApplyCondition(w, settings, {"question"});
             return true;
         }},
        // After every Open another book activated, as a macro of the file can.
        {"app-activates-after-open", Side::Application, {{"user", "user2", "second"}}, false, kAlways,
         [](const Model&) { return 2; }, nullptr, [](Model& m, const Step&) { ConditionSet(m, "activate"); },
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.activateAfterOpen = Wide(BookFile(s.args[0]));
             ApplyCondition(w, settings, {"activate"});
             return true;
         }},
        {"app-suspend", Side::Application, {{"1000", "3000", "6000"}}, false, kAlways, [](const Model&) { return 1; },
         nullptr, [](Model& m, const Step&) { ConditionSet(m, "suspend"); },
         [](World& w, const Step& s) {
             SuspendApplications(w, static_cast<DWORD>(std::stoul(s.args[0])));
             return true;
         }},
        // The application crashes (inside a call it holds, often).
        {"app-crash", Side::Application, {}, false, [](const Model& m, const Step&) { return AnyApplication(m); },
         [](const Model& m) { return AnyApplication(m) ? (m.overlap && m.condition.kind == "block" ? 6 : 1) : 0; },
         nullptr, kNothing, [](World& w, const Step&) { return ApplicationCrashes(w); }},
        {"app-calm", Side::Application, {}, false, kAlways, [](const Model& m) { return m.answered ? 10 : Overlapping(m, 2); },
         nullptr,
         [](Model& m, const Step&) {
             Answered(m);
             m.conditionFresh = false;
             m.condition.kind.clear();
         },
         [](World& w, const Step&) {
             ApplyCondition(w, {}, {});
             return true;
         }},
    };
    return kinds;
}

const StepKind* FindKind(const std::string& name) {
    for (const StepKind& k : Kinds())
        if (name == k.name) return &k;
    return nullptr;
}

void StartTool(World& w) {
    w.tool = std::make_unique<e2e::Tool>();
    w.toolPid = w.tool->pid();
    w.seen.ended = Ended::No;
    w.seen.endChecked = false;
    w.seen.exitBoxShown = false;
    w.model.closeGiven = false;
    w.model.closeInCommand.reset();
    w.model.killed = w.model.killedInCommand = false;
    w.model.sessionEnd.reset();
    w.model.picks.clear();
    if (!w.model.lives.empty()) w.model.lives.back().to = std::min(w.model.lives.back().to, w.journal.Size());
    w.model.lives.push_back({w.journal.Size(), SIZE_MAX, false});
    ToolStarts(w, false);
    if (!w.tool->started()) w.StepFails("no-crash-no-stray-box", "the tool's window did not appear");
}

}  // namespace explore
