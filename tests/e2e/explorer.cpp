#include "explorer.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "driver.h"
#include "protocol.h"
#include "standin/handles.h"
#include "user_app.h"

namespace explore {

namespace {

// --- Where a run stands ---------------------------------------------------------

enum class Side { Tool, User, Application };
enum class Ended { No, ByItself, Killed };

// The files the tool picks and the user opens, copied into the run's folder.
struct Fixture {
    const char* name;
    const wchar_t* source;   // in the source tree; null: no such file
    const wchar_t* folder;   // below the run's folder; "" the folder itself
    const wchar_t* file;
};
const Fixture kFixtures[] = {
    {"sample", L"samples\\sample.xls", L"", L"sample.xls"},
    {"second", L"samples\\sample.xls", L"", L"second.xls"},
    {"one-series", L"tests\\fixtures\\one_series.xls", L"", L"one_series.xls"},
    {"no-sheet1", L"tests\\fixtures\\no_sheet1.xls", L"", L"no_sheet1.xls"},
    {"not-xls", L"tests\\fixtures\\not_xls.xls", L"", L"not_xls.xls"},
    {"missing", nullptr, L"", L"missing.xls"},
    // A book named like sample.xls, in another folder.
    {"elsewhere", L"samples\\sample.xls", L"elsewhere", L"sample.xls"},
    {"user", L"samples\\sample.xls", L"", L"user.xls"},
    {"user2", L"samples\\sample.xls", L"", L"user2.xls"},
};

const Fixture* FindFixture(const std::string& name) {
    for (const Fixture& f : kFixtures)
        if (name == f.name) return &f;
    return nullptr;
}

// The application's condition an app- step set; each replaces the one before.
struct Condition {
    std::string kind;         // "", busy, block, ...
    ULONGLONG setAt = 0;
    DWORD ms = 0;
    bool relative = false;    // starts at a call of the tool's, not when set
};

struct World {
    std::wstring dir;
    e2e::Journal journal{L""};
    e2e::StandinSettings settings;
    std::unique_ptr<e2e::Tool> tool;
    Ended ended = Ended::No;
    bool endChecked = false;
    bool exitBoxShown = false;            // an error box during the tool's last shutdown
    bool shutdownAsked = false;           // a close of the tool was asked
    // The session's end told to the tool, and the journal line it began at.
    std::optional<size_t> sessionEndFrom;
    bool heldAtSessionEnd = false;        // a member blocked when the session ended
    std::string toolBook;                 // the file name the tool picked last
    DWORD userPid = 0;                    // the application the user started
    // The user's books (opened by them, not open before), with their process
    // and whether they hold unsaved changes of the user's.
    struct UsersBook { DWORD pid = 0; bool modified = false; };
    std::map<std::string, UsersBook> usersBooks;
    std::set<std::string> userLetGo;      // books the user's own answer let be discarded
    Condition condition;
    ULONGLONG suspendedUntil = 0;
    std::vector<std::thread> resumers;
    ULONGLONG lastQuestionAt = 0;
    HWND busyBox = nullptr;
    ULONGLONG busyBoxSeen = 0;
    std::set<HWND> errorBoxesSeen;
    std::vector<e2e::ErrorBox> newErrorBoxes;
    bool idle = false;                    // the tool idle at the last check
    size_t idleMark = 0;                  // journal line of the last idle check
    bool appGoneSinceIdle = false;
    bool appKilled = false;               // from then on the tool may meet it gone at any call
    bool suspendedSinceIdle = false;
    bool busyBoxSinceIdle = false;
    bool pickPending = false;             // a pick's click whose dialog has not come yet
    bool screenExcused = false;           // the tool killed in a command
    // A tool killed: Wine never runs down what a killed client held, so
    // its references keep the application alive from then on.
    bool killedOnce = false;
    // The user's own calls still waiting (Timed gave up on them): what their
    // client holds meanwhile is theirs, not the tool's.
    std::shared_ptr<std::atomic<int>> userCallsWaiting = std::make_shared<std::atomic<int>>(0);
    int chartAllowance = 0;
    std::map<std::string, long> charts;   // book/sheet -> embedded charts
    // Set by a step that met something wrong itself: invariant -> what.
    std::map<std::string, std::string> stepFailures;
    std::vector<std::string> evidence;
    std::string note;
    size_t checks = 0;

    std::wstring PathOf(const Fixture& f) const {
        return *f.folder ? dir + L"\\" + f.folder + L"\\" + f.file : dir + L"\\" + f.file;
    }
    void StepFails(const std::string& invariant, const std::string& what) {
        if (!stepFailures.count(invariant)) stepFailures[invariant] = what;
    }
};

bool Alive(World& w) {
    if (!w.tool || w.ended != Ended::No) return false;
    if (WaitForSingleObject(w.tool->process(), 0) == WAIT_TIMEOUT) return true;
    w.ended = Ended::ByItself;
    return false;
}

bool IsBusyBox(HWND box) { return GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && GetDlgItem(box, IDCANCEL); }

HWND BusyBox(World& w) {
    if (!Alive(w)) return nullptr;
    for (const e2e::ErrorBox& box : w.tool->ErrorBoxes())
        if (IsBusyBox(box.window)) return box.window;
    return nullptr;
}

HWND OpenDialog(World& w) { return Alive(w) ? w.tool->WaitOpenDialog(0) : nullptr; }

// Idle: no command runs (the marker passes) and no window of its own stands.
bool ToolIdle(World& w, DWORD ms = 300) {
    return Alive(w) && w.tool->WaitIdle(ms) && w.tool->ErrorBoxes().empty() && !OpenDialog(w);
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) f.push_back(field);
    return f;
}

std::string Utf8Name(const std::wstring& file) { return e2e::Utf8(file); }

long Number(const std::string& text) {
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

void ApplyCondition(World& w, const e2e::StandinSettings& settings, Condition condition) {
    const bool oneMainWindow = w.settings.oneMainWindow;
    w.settings = settings;
    w.settings.journal = w.journal.path();
    w.settings.oneMainWindow = oneMainWindow;
    condition.setAt = GetTickCount64();
    w.condition = condition;
    e2e::ChangeSettings(w.settings);
}

// Every thread of every stand-in suspended, resumed after ms from a thread
// of the explorer's, as a loaded machine or a debugger stops a process.
void SuspendApplications(World& w, DWORD ms) {
    std::vector<HANDLE> threads;
    for (DWORD pid : e2e::StandinProcesses()) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) continue;
        THREADENTRY32 entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID != pid) continue;
            if (HANDLE t = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
                SuspendThread(t);
                threads.push_back(t);
            }
        }
        CloseHandle(snapshot);
    }
    w.suspendedUntil = std::max(w.suspendedUntil, GetTickCount64() + ms);
    w.suspendedSinceIdle = true;
    w.resumers.emplace_back([threads, ms] {
        Sleep(ms);
        for (HANDLE t : threads) {
            ResumeThread(t);
            CloseHandle(t);
        }
    });
}

void JoinResumers(World& w) {
    for (std::thread& t : w.resumers)
        if (t.joinable()) t.join();
    w.resumers.clear();
}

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

// The tool handles posted messages within ms: the pushed look of
// チャートの操作 posted, read back by a sent message (answered inside calls
// too), and posted back.
bool TakesPostedAt(World& w, DWORD ms) {
    HWND marker = w.tool->button(4);
    PostMessageW(marker, BM_SETSTATE, TRUE, 0);
    const bool taken = e2e::WaitFor(ms, [marker] {
        DWORD_PTR state = 0;
        return SendMessageTimeoutW(marker, BM_GETSTATE, 0, 0, SMTO_ABORTIFHUNG, 1000, &state) &&
               (state & BST_PUSHED) != 0;
    });
    PostMessageW(marker, BM_SETSTATE, FALSE, 0);
    return taken;
}

// A person's click on button n, counted for the one-click-one-command
// invariant: a click on チャート作成 may make one chart when the tool was
// idle just before it (a marker posted then is taken at once).
bool PersonClicksCounted(World& w, int n) {
    const bool idle = Alive(w) && TakesPostedAt(w, 50);
    if (!PersonClicks(w, n)) return false;
    if (n == 2) w.shutdownAsked = true;
    if (n == 3 && idle) ++w.chartAllowance;
    // ブックを開く alone: its dialog is cancelled at the check, as a person
    // who clicked it by mistake.
    if (n == 1 && idle) w.pickPending = true;
    return true;
}


// A call of the user's client, on a thread of its own (its own apartment),
// waited for at most 15 s: an application that holds a call for good must
// not hold the explorer. A call still waiting is left to end when the run
// kills the applications; false then, and noted.
template <typename Result, typename Call>
Result Timed(World& w, Result failed, Call call) {
    auto state = std::make_shared<std::pair<std::atomic<bool>, Result>>();
    state->first = false;
    state->second = failed;
    ++*w.userCallsWaiting;
    std::thread([state, call, waiting = w.userCallsWaiting] {
        state->second = call();
        state->first = true;
        --*waiting;
    }).detach();
    if (!e2e::WaitFor(15000, [&] { return state->first.load(); })) {
        w.note += " the user's call hung;";
        return failed;
    }
    return state->second;
}

// --- The step kinds ---------------------------------------------------------------

struct StepKind {
    const char* name;
    Side side;
    int weight;                                   // how often a single step is of this kind
    std::vector<std::vector<std::string>> args;   // each argument's choices
    std::function<void(World&, const Step&)> run;
};

const std::vector<std::string> kAnswers = {"yes", "no", "cancel"};

void Pick(World& w, const std::string& fixture) {
    if (!Alive(w)) return void(w.note += " no tool;");
    const Fixture* f = FindFixture(fixture);
    const bool idle = ToolIdle(w);
    if (!PersonClicks(w, 1)) return;
    HWND dialog = w.tool->WaitOpenDialog(idle ? 5000 : 1500);
    if (!dialog) {
        w.pickPending = idle;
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
        w.toolBook = Utf8Name(f->file);
    }
    // The next step begins once the dialog has gone (under load it took
    // seconds to work out the name).
    e2e::WaitFor(30000, [dialog] { return !IsWindow(dialog); });
}

// A question the application shows, answered as the person keeps most:
// キャンセル, else いいえ, else OK.
bool AnswerKeeping() {
    for (int id : {IDCANCEL, IDNO, IDOK})
        if (e2e::AnswerShownQuestion(id)) {
            Sleep(100);
            return true;
        }
    return false;
}

void EndSession(World& w) {
    if (!Alive(w)) return void(w.note += " no tool;");
    w.sessionEndFrom = w.journal.Size();
    w.heldAtSessionEnd = w.condition.kind == "block";
    HWND form = w.tool->form();
    DWORD_PTR agreed = 0;
    if (!SendMessageTimeoutW(form, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &agreed))
        return w.StepFails("tool-answers", "the tool did not answer within 5 s whether the session may end");
    if (agreed != TRUE) return w.StepFails("tool-answers", "the tool held up the end of the session");
    std::atomic<bool> told{false}, answered{false};
    std::thread tell([&] {
        DWORD_PTR result = 0;
        answered = SendMessageTimeoutW(form, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &result) != 0;
        told = true;
    });
    // The person at the screen keeps their books at the application's questions.
    while (!told) {
        if (AnswerKeeping()) w.lastQuestionAt = GetTickCount64();
        Sleep(20);
    }
    tell.join();
    w.shutdownAsked = true;
    if (!answered) return w.StepFails("tool-answers", "the tool did not answer the session's end within 20 s");
    const bool ended = e2e::WaitFor(10000, [&] {
        AnswerKeeping();
        return !Alive(w);
    });
    // A call the application holds (its question standing where nobody can
    // answer it, a member blocked) returns under Wine only when it answers:
    // the tool cannot end before, and the system ends it with the session.
    const HWND question = e2e::StandinQuestion();
    if (!ended && ((question && !IsWindowVisible(question)) || w.condition.kind == "block")) {
        w.note += " ran on in a call the application holds (Wine cannot cancel it);";
        TerminateProcess(w.tool->process(), 0);
        WaitForSingleObject(w.tool->process(), 10000);
        w.ended = Ended::Killed;
        w.killedOnce = w.screenExcused = true;
        return;
    }
    if (!ended) w.StepFails("tool-answers", "the tool ran on 10 s after the session's end");
}

void AnswerBusyBox(World& w, const std::string& answer, DWORD delay) {
    HWND box = nullptr;
    e2e::WaitFor(7000, [&] {
        if (!Alive(w)) return true;
        if ((box = BusyBox(w))) return true;
        return w.tool->WaitIdle(100) && !BusyBox(w);
    });
    if (!box) return void(w.note += " no busy box;");
    w.busyBoxSinceIdle = true;
    Sleep(delay);
    if (!IsWindow(box) || !IsWindowVisible(box)) return void(w.note += " the box went by itself;");
    if (answer == "enter") {
        PostMessageW(box, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(box, WM_KEYUP, VK_RETURN, 1 | (1u << 30) | (1u << 31));
    } else {
        const int id = AnswerId(answer);
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
    }
    if (!e2e::WaitFor(3000, [box] { return !IsWindow(box) || !IsWindowVisible(box); }))
        w.StepFails("tool-answers", "the busy box stood 3 s after it was answered " + answer);
}

// The workbooks open in any application, by name, from the state dump.
bool UserSeesApplication(World& w) {
    if (Timed(w, false, [] { return e2e::RunningApplicationVisible(); })) return true;
    w.note += " no application the user sees;";
    return false;
}

std::string BookFile(const std::string& fixture) {
    const Fixture* f = FindFixture(fixture);
    return f ? Utf8Name(f->file) : fixture;
}

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return wide;
}

void UserOpens(World& w, const std::string& fixture) {
    const Fixture* f = FindFixture(fixture);
    if (!f || !UserSeesApplication(w)) return;
    const std::string name = Utf8Name(f->file);
    bool wasOpen = false, alertsOff = false;
    for (const e2e::StateLine& line : e2e::DumpState(w.journal)) {
        if (line.what == "workbook" && line.Get("name") == name) wasOpen = true;
        if (line.what == "app" && line.Get("displayalerts") == "0") alertsOff = true;
    }
    const DWORD pid = Timed(w, DWORD{0}, [] { return e2e::RunningApplicationPid(); });
    const std::wstring path = w.PathOf(*f);
    if (!Timed(w, false, [path] { return e2e::UserOpens(path); })) return void(w.note += " refused;");
    // While the tool's pick of this very file still runs, whichever of the
    // two opens the application takes first, there is one workbook and no
    // client can tell whose open made it: it is the one the tool picked (and
    // closes unsaved at the exit, edits and all, as the tool says it does).
    const bool racesThePick = name == w.toolBook && !w.idle && Alive(w);
    if (!wasOpen && !racesThePick) {
        w.usersBooks[name] = {pid, false};
        w.userLetGo.erase(name);
    }
    // Open again with alerts off, the application reads the file again
    // without asking: the user's own open discards their changes.
    if (wasOpen && alertsOff) w.userLetGo.insert(name);
}

void UserChanges(World& w, const std::string& fixture, bool saved) {
    if (!UserSeesApplication(w)) return;
    const std::string name = BookFile(fixture);
    if (!Timed(w, false, [name, saved] { return e2e::UserSetsSaved(Wide(name), saved); })) return void(w.note += " refused;");
    if (w.usersBooks.count(name)) w.usersBooks[name].modified = !saved;
}

// The user's own close or quit: what their answer lets go is theirs to lose.
void UserLetsGo(World& w, const std::string& answer) {
    if (answer != "no") return;
    for (const auto& [name, book] : w.usersBooks) w.userLetGo.insert(name);
}

void UserClosesApplication(World& w, const std::string& answer) {
    bool any = false;
    for (HWND hwnd : e2e::StandinWindows()) any |= IsWindowVisible(hwnd) != FALSE;
    if (!any) return void(w.note += " no application window;");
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
    w.lastQuestionAt = GetTickCount64();
}

void UserQuits(World& w, const std::string& answer) {
    if (!UserSeesApplication(w)) return;
    UserLetsGo(w, answer);
    if (!Timed(w, false, [id = AnswerId(answer)] { return e2e::UserQuits(id); })) w.note += " refused;";
    w.lastQuestionAt = GetTickCount64();
}

void UserKillsApplication(World& w) {
    DWORD pid = w.userPid;
    const std::vector<DWORD> running = e2e::StandinProcesses();
    if (!pid || std::find(running.begin(), running.end(), pid) == running.end())
        pid = UserSeesApplication(w) ? Timed(w, DWORD{0}, [] { return e2e::RunningApplicationPid(); }) : 0;
    if (!pid) return void(w.note += " no application the user sees;");
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 5000);
        CloseHandle(process);
    }
    for (auto it = w.usersBooks.begin(); it != w.usersBooks.end();)
        it = it->second.pid == pid ? w.usersBooks.erase(it) : std::next(it);
    if (pid == w.userPid) w.userPid = 0;
    w.appGoneSinceIdle = w.appKilled = true;
}

void UserStarts(World& w, bool modified) {
    const std::vector<DWORD> before = e2e::StandinProcesses();
    if (w.userPid && std::find(before.begin(), before.end(), w.userPid) != before.end())
        return void(w.note += " already running;");
    std::vector<e2e::UserBook> books;
    if (modified) books.push_back({w.PathOf(*FindFixture("user")), true});
    if (!Timed(w, false, [books] { return e2e::StartUsersApplication(books); })) return void(w.note += " did not start;");
    for (DWORD pid : e2e::StandinProcesses())
        if (std::find(before.begin(), before.end(), pid) == before.end()) w.userPid = pid;
    if (modified) w.usersBooks["user.xls"] = {w.userPid, true};
}

void StartTool(World& w) {
    if (Alive(w)) return void(w.note += " already running;");
    w.tool = std::make_unique<e2e::Tool>();
    w.ended = Ended::No;
    w.endChecked = false;
    w.exitBoxShown = false;
    w.shutdownAsked = false;
    w.sessionEndFrom.reset();
    w.heldAtSessionEnd = false;
    w.toolBook.clear();
    if (!w.tool->started()) w.StepFails("no-crash-no-stray-box", "the tool's window did not appear");
}

e2e::StandinSettings Busy(const Step& s) {
    e2e::StandinSettings settings;
    settings.busyMs = static_cast<DWORD>(std::stoul(s.args.at(0)));
    settings.busyReply = static_cast<DWORD>(std::stoul(s.args.at(1)));
    settings.busyCode = static_cast<DWORD>(std::stoul(s.args.at(2)));
    if (s.args.size() > 3 && s.args[3] != "-") settings.busyAfter = Wide(s.args[3]);
    return settings;
}

const std::vector<std::string> kCommandMembers = {
    "Workbooks._Default#1", "Workbooks.Count#1", "Application.ScreenUpdating#1", "Application.Visible#1", "Workbook.Activate#1",
    "Chart.Location#1", "Workbook.Close#1", "Application.Application#1", "-"};

const std::vector<StepKind>& Kinds() {
    static const std::vector<StepKind> kinds = {
        // The tool's side: a person's clicks, closes, the session, a kill.
        {"click", Side::Tool, 8, {{"3", "4", "2", "1"}},
         [](World& w, const Step& s) { PersonClicksCounted(w, std::stoi(s.args[0])); }},
        {"burst", Side::Tool, 2, {{"3", "4"}, {"3", "5"}},
         [](World& w, const Step& s) {
             for (int i = 0; i < std::stoi(s.args[1]); ++i) {
                 if (i) Sleep(60);
                 if (!PersonClicksCounted(w, std::stoi(s.args[0]))) return;
             }
         }},
        {"pick", Side::Tool, 6, {{"sample", "second", "one-series", "no-sheet1", "not-xls", "missing", "elsewhere", "user"}},
         [](World& w, const Step& s) { Pick(w, s.args[0]); }},
        {"pick-cancel", Side::Tool, 1, {}, [](World& w, const Step&) { Pick(w, "-"); }},
        {"title-close", Side::Tool, 1, {},
         [](World& w, const Step&) {
             if (!Alive(w)) return void(w.note += " no tool;");
             w.shutdownAsked = true;
             w.tool->Close(e2e::CloseWay::TitleBarClose);
         }},
        {"alt-f4", Side::Tool, 1, {},
         [](World& w, const Step&) {
             if (!Alive(w)) return void(w.note += " no tool;");
             w.shutdownAsked = true;
             w.tool->Close(e2e::CloseWay::AltF4);
         }},
        {"exit-twice", Side::Tool, 1, {},
         [](World& w, const Step&) {
             if (!PersonClicks(w, 2)) return;
             w.shutdownAsked = true;
             Sleep(150);
             PersonClicks(w, 2);
         }},
        {"end-session", Side::Tool, 1, {}, [](World& w, const Step&) { EndSession(w); }},
        {"kill-tool", Side::Tool, 1, {},
         [](World& w, const Step&) {
             if (!Alive(w)) return void(w.note += " no tool;");
             TerminateProcess(w.tool->process(), 9);
             WaitForSingleObject(w.tool->process(), 10000);
             w.ended = Ended::Killed;
             w.screenExcused = true;
             w.killedOnce = true;
         }},
        {"start-tool", Side::Tool, 2, {}, [](World& w, const Step&) { StartTool(w); }},
        {"busy-box", Side::Tool, 3, {{"yes", "no", "cancel", "enter"}, {"0", "300", "1500", "4000"}},
         [](World& w, const Step& s) { AnswerBusyBox(w, s.args[0], static_cast<DWORD>(std::stoul(s.args[1]))); }},
        {"leave-alone", Side::Tool, 2, {{"500", "2500", "6000"}},
         [](World&, const Step& s) { Sleep(static_cast<DWORD>(std::stoul(s.args[0]))); }},

        // The user's side: their own client and the application's window.
        {"user-starts", Side::User, 1, {{"modified", "plain"}},
         [](World& w, const Step& s) { UserStarts(w, s.args[0] == "modified"); }},
        {"user-opens", Side::User, 3, {{"sample", "second", "user", "user2", "one-series"}},
         [](World& w, const Step& s) { UserOpens(w, s.args[0]); }},
        {"user-changes", Side::User, 3, {{"sample", "second", "user", "user2", "one-series"}},
         [](World& w, const Step& s) { UserChanges(w, s.args[0], false); }},
        {"user-saves", Side::User, 1, {{"sample", "second", "user", "user2", "one-series"}},
         [](World& w, const Step& s) { UserChanges(w, s.args[0], true); }},
        {"user-activates", Side::User, 2, {{"sample", "second", "user", "user2", "one-series"}},
         [](World& w, const Step& s) {
             if (UserSeesApplication(w) &&
                 !Timed(w, false, [book = BookFile(s.args[0])] { return e2e::UserActivates(Wide(book)); })) w.note += " refused;";
         }},
        {"user-closes", Side::User, 2, {{"sample", "second", "user", "user2", "one-series"}},
         [](World& w, const Step& s) {
             if (!UserSeesApplication(w)) return;
             const std::string name = BookFile(s.args[0]);
             if (!Timed(w, false, [name] { return e2e::UserCloses(Wide(name)); })) return void(w.note += " refused;");
             w.userLetGo.insert(name);
         }},
        {"user-chart", Side::User, 2, {{"add", "remove"}},
         [](World& w, const Step& s) {
             if (w.toolBook.empty() || !UserSeesApplication(w)) return void(w.note += " no book of the tool's;");
             if (s.args[0] == "add") {
                 if (Timed(w, false, [book = w.toolBook] { return e2e::UserAddsChart(Wide(book)); })) ++w.chartAllowance;
                 else w.note += " refused;";
             } else if (!Timed(w, false, [book = w.toolBook] { return e2e::UserMovesChartOff(Wide(book)); })) {
                 w.note += " refused;";
             }
         }},
        {"user-closes-app", Side::User, 2, {kAnswers}, [](World& w, const Step& s) { UserClosesApplication(w, s.args[0]); }},
        {"user-quits", Side::User, 1, {kAnswers}, [](World& w, const Step& s) { UserQuits(w, s.args[0]); }},
        {"user-kills-app", Side::User, 1, {}, [](World& w, const Step&) { UserKillsApplication(w); }},
        // Another program leaves the application's alerts off.
        {"user-alerts-off", Side::User, 1, {},
         [](World& w, const Step&) {
             if (UserSeesApplication(w) && !Timed(w, false, [] { return e2e::UserSetsAlerts(false); })) w.note += " refused;";
         }},
        {"answer-question", Side::User, 3, {{"yes", "no", "cancel", "ok"}},
         [](World& w, const Step& s) {
             HWND shown = nullptr;
             e2e::WaitFor(1500, [&] {
                 shown = e2e::StandinQuestion();
                 return shown && IsWindowVisible(shown);
             });
             if (!shown || !IsWindowVisible(shown)) return void(w.note += " no question shown;");
             if (!e2e::AnswerShownQuestion(AnswerId(s.args[0]))) w.note += " no such button;";
             w.lastQuestionAt = GetTickCount64();
         }},

        // The application's side: its settings, re-read at once.
        {"app-busy", Side::Application, 3, {{"2000", "7000", "9000"}, {"1", "2"}, {"0", "1", "2"}, kCommandMembers},
         [](World& w, const Step& s) {
             ApplyCondition(w, Busy(s), {"busy", 0, static_cast<DWORD>(std::stoul(s.args[0])), s.args[3] != "-"});
         }},
        {"app-block", Side::Application, 2,
         {{"Chart.ChartWizard#1", "Workbooks.Open#1", "Workbook.Close#1", "Application.Quit#1", "PlotArea.Top#1"},
          {"3000", "6000", "9000"}},
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.blockMember = Wide(s.args[0]);
             settings.blockMs = static_cast<DWORD>(std::stoul(s.args[1]));
             ApplyCondition(w, settings, {"block", 0, settings.blockMs, true});
         }},
        {"app-fault", Side::Application, 2,
         {{"Workbooks.Open#1", "Chart.Location#1", "PlotArea.Top#1", "Workbook.Close#1", "Application.Quit#1",
           "Worksheet.Activate#1"}},
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.faults = Wide(s.args[0] + "=0x800A03EC:注入");
             ApplyCondition(w, settings, {"fault"});
         }},
        // An event of the application fired between the tool's retries.
        {"app-event", Side::Application, 1, {},
         [](World& w, const Step&) {
             e2e::StandinSettings settings;
             settings.busyMs = 2000;
             settings.busyAfter = L"Workbook.Activate#1";
             settings.eventAfterReject = true;
             ApplyCondition(w, settings, {"busy", 0, 2000, true});
         }},
        // The question shown even while the application is hidden, or calls
        // refused by its message filter while it stands.
        {"app-question", Side::Application, 2,
         {{"password", "read-only", "links"}, {"sample", "second", "one-series"}, {"-", "shown-hidden", "refusing"}},
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.openQuestions = Wide(s.args[0] + "=" + BookFile(s.args[1]));
             settings.questionsWhenHidden = s.args[2] == "shown-hidden";
             settings.questionRefusal = s.args[2] == "refusing";
             ApplyCondition(w, settings, {"question"});
         }},
        // After every Open another book activated, as a macro of the file can.
        {"app-activates-after-open", Side::Application, 1, {{"user", "user2", "second"}},
         [](World& w, const Step& s) {
             e2e::StandinSettings settings;
             settings.activateAfterOpen = Wide(BookFile(s.args[0]));
             ApplyCondition(w, settings, {"activate"});
         }},
        {"app-suspend", Side::Application, 1, {{"1000", "3000", "6000"}},
         [](World& w, const Step& s) { SuspendApplications(w, static_cast<DWORD>(std::stoul(s.args[0]))); }},
        {"app-calm", Side::Application, 2, {}, [](World& w, const Step&) { ApplyCondition(w, {}, {}); }},
    };
    return kinds;
}

const StepKind* FindKind(const std::string& name) {
    for (const StepKind& k : Kinds())
        if (name == k.name) return &k;
    return nullptr;
}

// --- The protocol's forms -------------------------------------------------------------

// A journal row as its form: what the protocol fixes (kind, object, member,
// DISPID, flags, locale, named arguments, argument types), not the values.
std::string FormOf(const e2e::Row& row) {
    std::string types;
    bool start = true, escaped = false, inType = true;
    for (char c : row.args) {
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '\\') {
            escaped = true;
            continue;
        }
        if (c == '|') {
            types += ',';
            start = inType = true;
            continue;
        }
        if (c == ':') inType = false;
        if (inType) types += c;
        start = false;
    }
    (void)start;
    return row.kind + " " + row.object + " " + row.member + " " + row.dispid + " " + row.flags + " " + row.lcid + " " +
           row.named + " (" + types + ")";
}

const std::set<std::string>& ProtocolForms() {
    static const std::set<std::string> forms = [] {
        std::vector<e2e::Sequence> all = {e2e::FirstOpen("x"), e2e::NextOpen("x"), e2e::CreateChart(),
                                          e2e::FormatChart(), e2e::LetGoUsersBook(), e2e::ShutdownKeepingUsersBook(),
                                          e2e::BindOpenBook("x"), e2e::RefuseNamedLike("x"),
                                          {e2e::kAlertsBackOn, e2e::kScreenUpdatingBackOn}};
        // A book an open given up on, closed only when it holds no changes:
        // looked up by name, its full name and Saved read, then closed.
        all.push_back({e2e::LookUpBook("x", true), e2e::Names("Workbook", "FullName"),
                       e2e::Call("Workbook", "FullName", "0x121", e2e::kMethodOrGet, e2e::kNoLcid),
                       e2e::Names("Workbook", "Saved"),
                       e2e::Call("Workbook", "Saved", "0x12A", e2e::kMethodOrGet, e2e::kNoLcid),
                       e2e::Names("Workbook", "Close,SaveChanges"),
                       e2e::Call("Workbook", "Close", "0x115", e2e::kMethod, e2e::kNoLcid, "0", e2e::kFalse)});
        for (int bits = 0; bits < 16; ++bits) {
            all.push_back(e2e::Shutdown(bits & 1, bits & 2, bits & 4, bits & 8));
            all.push_back(e2e::OpenStart(bits & 1) + e2e::CloseEarlierBook(bits & 2, bits & 4));
        }
        std::set<std::string> result;
        for (const e2e::Sequence& sequence : all)
            for (const e2e::Row& row : sequence) result.insert(FormOf(row));
        return result;
    }();
    return forms;
}

// --- The invariants ------------------------------------------------------------------------

// What the step left in the journal, and what it was.
struct Window {
    const Step* step;
    Side side;
    size_t from;
    std::vector<std::string> lines;   // from `from` on
    bool idleBefore;
};

using Check = std::function<std::string(World&, const Window&)>;
struct Invariant {
    const char* name;
    Check check;   // "" holds; otherwise what is wrong
};

bool IsUsersOwnClose(const Window& win) {
    return win.side == Side::User && (win.step->kind == "user-closes-app" || win.step->kind == "user-quits");
}

std::string UsersBooksKept(World& w, const Window& win) {
    for (const std::string& line : win.lines) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() >= 5 && f[0] == "answer" && f[4].rfind("default", 0) != 0 &&
            ((f[2] == "save" && f[4] == "no") || (f[2] == "reopen" && f[4] == "yes")))
            w.userLetGo.insert(f[3]);
        if (f.size() < 3) continue;
        const std::string& book = f[2];
        auto users = w.usersBooks.find(book);
        if (users == w.usersBooks.end()) continue;
        const bool discarded = f[0] == "discarded";
        const bool closed = f[0] == "change" && f.size() >= 4 && f[3] == "closed";
        if (!discarded && !closed) continue;
        const bool theirs = w.userLetGo.count(book) || IsUsersOwnClose(win);
        // A book of theirs without changes closed loses nothing: the tool
        // cannot tell it from one its given-up open left, and may close it.
        if (!theirs && (discarded || users->second.modified)) {
            w.evidence.push_back(line);
            return "the user's book " + book + (discarded ? " discarded" : " closed with their changes") +
                   " without their answer";
        }
        w.usersBooks.erase(users);
    }
    return "";
}

// Whether a process of the application started within the last few
// seconds: Wine's activation of a local server (CoCreateInstance, as the
// shutdown or a pick connects) waits for the new server's registration
// without serving the caller's messages, which is Wine's stall, not the
// tool's.
bool ApplicationJustStarted() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG nowTicks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    for (DWORD pid : e2e::StandinProcesses()) {
        const standin::KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        FILETIME created, exited, kernel, user;
        if (!process.get() || !GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) continue;
        const ULONGLONG createdTicks = (ULONGLONG{created.dwHighDateTime} << 32) | created.dwLowDateTime;
        if (nowTicks - createdTicks < 5ULL * 10000000ULL) return true;  // 100 ns units
    }
    return false;
}

std::string ToolAnswers(World& w, const Window&) {
    if (auto it = w.stepFailures.find("tool-answers"); it != w.stepFailures.end()) return it->second;
    if (!Alive(w)) return "";
    const auto answers = [&](UINT ms) {
        return SendMessageTimeoutW(w.tool->form(), WM_NULL, 0, 0, SMTO_NORMAL, ms, nullptr) != 0;
    };
    // A tool whose shutdown is letting go of an application that is ending
    // is not stuck: it ends within a few seconds, and then its window is gone.
    const auto ends = [&] { return WaitForSingleObject(w.tool->process(), 5000) == WAIT_OBJECT_0; };
    if (w.tool->ErrorBoxes().empty() && !OpenDialog(w) && !answers(2000) && Alive(w) &&
        !(ApplicationJustStarted() && answers(5000)) && !ends())
        return "the tool's window did not answer within 2 s with no box of its own up";
    HWND box = BusyBox(w);
    if (!box) {
        w.busyBox = nullptr;
        return "";
    }
    const ULONGLONG now = GetTickCount64();
    w.busyBoxSinceIdle = true;
    if (box != w.busyBox) {
        w.busyBox = box;
        w.busyBoxSeen = now;
    }
    // When the box's reason went, as far as the explorer knows it.
    if (e2e::StandinQuestion()) {
        w.lastQuestionAt = now;
        return "";
    }
    if (now < w.suspendedUntil) return "";
    ULONGLONG gone = std::max(w.lastQuestionAt, w.suspendedUntil);
    const Condition& c = w.condition;
    if (c.kind == "busy" || c.kind == "block")
        gone = std::max(gone, c.relative ? w.busyBoxSeen + c.ms - std::min<ULONGLONG>(w.busyBoxSeen, 4000)
                                         : c.setAt + c.ms);
    gone = std::max(gone, w.busyBoxSeen);
    if (now > gone + 3000)
        return "the busy box stands " + std::to_string((now - gone) / 1000) +
               " s after the application answers again";
    return "";
}

std::string NothingLeftBehind(World& w, const Window& win) {
    if (auto it = w.stepFailures.find("nothing-left-behind"); it != w.stepFailures.end()) return it->second;
    if (w.killedOnce) return "";
    // An application the user closed ends once the tool, idle, lets go.
    if (IsUsersOwnClose(win) && (w.idle || w.ended != Ended::No)) {
        for (const std::string& line : win.lines) {
            const std::vector<std::string> f = Fields(line);
            if (f.size() < 3 || f[0] != "quit") continue;
            const DWORD pid = static_cast<DWORD>(Number(f[1]));
            const ULONGLONG start = GetTickCount64();
            const bool ended = e2e::WaitFor(10000, [pid] {
                const std::vector<DWORD> running = e2e::StandinProcesses();
                return std::find(running.begin(), running.end(), pid) == running.end();
            });
            const ULONGLONG took = GetTickCount64() - start;
            if (!ended || took > 3000) {
                w.evidence.push_back(line);
                return "the application the user closed " +
                       (ended ? "ended only " + std::to_string(took / 100 / 10.0).substr(0, 4) + " s later"
                              : std::string("lives on 10 s later")) +
                       " (" + f[2] + ")";
            }
        }
    }
    if (w.ended != Ended::ByItself || w.endChecked) return "";
    w.endChecked = true;
    // A call of the user's own still waiting (on a question of the
    // application's) holds what their client got for it: the person answers
    // as they keep most, and their client lets go before anything is counted.
    e2e::WaitFor(10000, [&] {
        if (*w.userCallsWaiting == 0) return true;
        AnswerKeeping();
        return false;
    });
    // Left may be: the user's own application, and a visible one that keeps
    // the user's books (its save question cancelled), whose shutdown the
    // tool reported failing, or that refused the shutdown at the session's
    // end, or held one of its calls past the patience then. There the tool
    // gives up after one patience and shows no box; the
    // user sees that application, and the session's end reaches it from the
    // system too. Hidden, none may be left: the tool's last release ends it.
    std::set<DWORD> kept;
    const std::vector<std::string> lines = w.journal.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        const bool keepsBooks = f.size() >= 5 && f[0] == "answer" && f[2] == "save" && f[4] == "cancel";
        const bool refusedSessionEnd = w.sessionEndFrom && i >= *w.sessionEndFrom && f.size() >= 2 && f[0] == "rejected";
        if (keepsBooks || refusedSessionEnd) kept.insert(static_cast<DWORD>(Number(f[1])));
    }
    std::string left;
    const bool clean = e2e::WaitFor(10000, [&] {
        left.clear();
        for (const e2e::StandinInstance& instance : e2e::StandinInstances()) {
            const DWORD pid = instance.pid;
            const bool visible = instance.shown;
            if (visible && (pid == w.userPid || kept.count(pid) || w.exitBoxShown || w.heldAtSessionEnd)) continue;
            left += " " + std::to_string(pid) + (visible ? " (visible)" : " (hidden)");
        }
        return left.empty();
    });
    if (!clean) return "after the tool ended, applications are left:" + left;
    // Every application left holds its own Application object, and nothing
    // more for anybody.
    const long live = e2e::LiveObjects();
    const long applications = static_cast<long>(e2e::StandinInstances().size());
    if (live > applications) {
        // Which they are, from the state dump's objects line.
        const size_t from = w.journal.Size();
        e2e::DumpState(w.journal);
        const std::vector<std::string> dump = w.journal.Lines();
        for (size_t i = from; i < dump.size(); ++i)
            if (dump[i].find("\tobjects\t") != std::string::npos) w.evidence.push_back(dump[i]);
        return "after the tool ended, " + std::to_string(live - applications) + " objects are still held";
    }
    return "";
}

bool IsScreenUpdatingPut(const e2e::Row& row) {
    return row.kind == "call" && row.member == "ScreenUpdating" && row.flags == e2e::kPut &&
           row.hr == "0x00000000";
}

// The one call the idle tool sends: screen updating put back on, which a
// command could not do on its way out (the application refused it), once
// the application answers again. So only while the application has it off
// by the tool's last put that it took.
bool OwedScreenBackOn(const e2e::Journal& journal, const std::vector<e2e::Row>& rows, size_t i) {
    if (!IsScreenUpdatingPut(rows[i]) || rows[i].args != e2e::kTrue) return false;
    const std::vector<e2e::Row> all = journal.ProtocolFrom(0);
    for (size_t at = all.size() - rows.size() + i; at-- > 0;)
        if (IsScreenUpdatingPut(all[at])) return all[at].args == e2e::kFalse;
    return false;
}

std::string CallsAsTheProtocol(World& w, const Window& win) {
    if (win.side == Side::User) return "";
    const e2e::Journal& journal = w.journal;
    const std::vector<e2e::Row> rows = journal.ProtocolFrom(win.from);
    const bool noInput = win.side == Side::Application || win.step->kind == "leave-alone";
    for (size_t i = 0; i < rows.size(); ++i) {
        const e2e::Row& row = rows[i];
        if (noInput && win.idleBefore && w.idle && (row.kind == "call" || row.kind == "names") &&
            !OwedScreenBackOn(journal, rows, i))
            return "sent while no command ran: " + row.Text();
        if (!ProtocolForms().count(FormOf(row))) return "a call of no form of the protocol: " + row.Text();
    }
    return "";
}

bool ScreenOn(World& w) {
    for (const e2e::StateLine& line : e2e::DumpState(w.journal))
        if (line.what == "app" && line.Get("screenupdating") == "0") return false;
    return true;
}

// Whether the application refuses every call now, as far as the explorer
// knows: a question of its own standing, a busy spell or block set (one
// that starts at a call of the tool's counts until lifted), its threads
// suspended.
bool ApplicationRefuses(World& w) {
    if (e2e::StandinQuestion() || GetTickCount64() < w.suspendedUntil) return true;
    const Condition& c = w.condition;
    return (c.kind == "busy" || c.kind == "block") && (c.relative || GetTickCount64() < c.setAt + c.ms);
}

// The application calm again, as the person leaves it at the sequence's
// end: its spell lifted, its threads resumed, its questions answered as
// they keep most.
void Calm(World& w) {
    JoinResumers(w);
    ApplyCondition(w, {}, {});
    for (int i = 0; i < 3 && AnswerKeeping(); ++i) w.lastQuestionAt = GetTickCount64();
}

// A put-back the application refused is owed while it refuses every call,
// and sent by the idle tool within a few seconds after it answers again; at
// the sequence's end the person lets it answer.
std::string ScreenBackOn(World& w, const Window& win) {
    const bool end = win.step->kind == "finish";
    if (GetTickCount64() < w.suspendedUntil) {
        if (!end) return "";
        JoinResumers(w);
    }
    if (Alive(w) ? !w.idle : w.ended == Ended::Killed) return "";
    if (ScreenOn(w)) {
        w.screenExcused = false;
        return "";
    }
    if (w.screenExcused) return "";
    if (end) Calm(w);
    else if (ApplicationRefuses(w)) return "";
    for (int look = 0; look < 12; ++look) {
        Sleep(250);
        if (ScreenOn(w)) return "";
    }
    return "screen updating left off after the command";
}

bool ShowsFailure(World& w) {
    if (w.appGoneSinceIdle || w.appKilled || w.suspendedSinceIdle || w.busyBoxSinceIdle) return true;
    const std::vector<std::string> lines = w.journal.Lines();
    for (size_t i = w.idleMark; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.empty()) continue;
        if (f[0] == "rejected" || f[0] == "answer" || f[0] == "question" || f[0] == "quit") return true;
        if ((f[0] == "call" || f[0] == "names" || f[0] == "advise" || f[0] == "unadvise") && !f.empty() &&
            f.back() != "0x00000000")
            return true;
    }
    return false;
}

std::string NoCrashNoStrayBox(World& w, const Window&) {
    if (auto it = w.stepFailures.find("no-crash-no-stray-box"); it != w.stepFailures.end()) return it->second;
    if (w.ended == Ended::ByItself && w.tool) {
        DWORD code = 0;
        GetExitCodeProcess(w.tool->process(), &code);
        if (code != 0) return "the tool ended with exit code " + std::to_string(code);
    }
    for (const e2e::ErrorBox& box : w.newErrorBoxes) {
        // The tool's own refusals follow no failure of the application's.
        if (box.text.find(L"ツールで開いたブックがありません") != std::wstring::npos) continue;
        if (box.text.find(L"シート「Sheet1」がありません") != std::wstring::npos) continue;
        if (box.text.find(L"既に開") != std::wstring::npos) continue;
        if (!ShowsFailure(w) && GetTickCount64() >= w.suspendedUntil)
            return "an error box with no failure behind it: " + e2e::Utf8(box.text);
    }
    return "";
}

std::string OneClickOneCommand(World& w, const Window&) {
    if (HWND dialog = OpenDialog(w)) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        e2e::WaitFor(3000, [dialog] { return !IsWindow(dialog); });
        if (!w.pickPending) return "an open dialog nobody asked for: a click given during a command was replayed";
        w.pickPending = false;
    }
    if (GetTickCount64() < w.suspendedUntil) return "";
    std::map<std::string, long> now;
    for (const e2e::StateLine& line : e2e::DumpState(w.journal))
        if (line.what == "sheet") now[line.Get("book") + "/" + line.Get("name")] = Number(line.Get("charts"));
    long made = 0;
    for (const auto& [sheet, charts] : now)
        if (auto before = w.charts.find(sheet); before != w.charts.end() && charts > before->second)
            made += charts - before->second;
    w.charts = now;
    w.chartAllowance -= static_cast<int>(made);
    const int allowance = w.chartAllowance;
    if (w.idle || !Alive(w)) w.chartAllowance = 0;
    if (allowance < 0)
        return std::to_string(-allowance) + " chart(s) more than the clicks given while the tool was idle";
    return "";
}

const std::vector<Invariant>& Invariants() {
    static const std::vector<Invariant> invariants = {
        {"users-books-kept", UsersBooksKept},
        {"tool-answers", ToolAnswers},
        {"nothing-left-behind", NothingLeftBehind},
        {"calls-as-the-protocol", CallsAsTheProtocol},
        {"screen-back-on", ScreenBackOn},
        {"no-crash-no-stray-box", NoCrashNoStrayBox},
        {"one-click-one-command", OneClickOneCommand},
    };
    return invariants;
}

// Reads the tool's new error boxes (then dismissed, as a person reads and
// closes them), then checks every invariant.
std::optional<Failure> CheckAll(World& w, const Window& window, size_t index) {
    w.newErrorBoxes.clear();
    if (Alive(w)) {
        for (const e2e::ErrorBox& box : w.tool->ErrorBoxes()) {
            if (IsBusyBox(box.window)) continue;
            if (w.errorBoxesSeen.insert(box.window).second) w.newErrorBoxes.push_back(box);
        }
    }
    w.idle = ToolIdle(w) || (Alive(w) && !w.newErrorBoxes.empty() && !BusyBox(w));
    Window win = window;
    win.lines.clear();
    const std::vector<std::string> all = w.journal.Lines();
    for (size_t i = window.from; i < all.size(); ++i) win.lines.push_back(all[i]);
    std::optional<Failure> failure;
    for (const Invariant& invariant : Invariants()) {
        ++w.checks;
        w.evidence.clear();
        const std::string what = invariant.check(w, win);
        if (what.empty()) continue;
        failure = Failure{invariant.name, what, index, w.evidence};
        break;
    }
    w.stepFailures.clear();
    for (const e2e::ErrorBox& box : w.newErrorBoxes) {
        w.note += " error box \"" + e2e::Utf8(box.text) + "\";";
        if (w.shutdownAsked) w.exitBoxShown = true;
        PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
        e2e::WaitFor(3000, [&box] { return !IsWindow(box.window) || !IsWindowVisible(box.window); });
    }
    if (w.idle) {
        w.idleMark = w.journal.Size();
        w.appGoneSinceIdle = w.suspendedSinceIdle = w.busyBoxSinceIdle = false;
    }
    if (failure && failure->lines.empty()) {
        // The step's lines of the kinds that tell a story.
        for (const std::string& line : win.lines)
            for (const char* kind : {"call\t", "rejected\t", "question\t", "answer\t", "change\t", "discarded\t",
                                     "prompt\t", "quit\t"})
                if (line.rfind(kind, 0) == 0) failure->lines.push_back(line);
        if (failure->lines.size() > 24) failure->lines.erase(failure->lines.begin(), failure->lines.end() - 24);
    }
    return failure;
}

// The end of every sequence: the application calm again, the tool closed
// as a person does it (busy boxes given up, error boxes read, the
// application's questions about the user's books answered キャンセル).
void Finish(World& w) {
    JoinResumers(w);
    ApplyCondition(w, {}, {});
    if (!Alive(w)) return;
    w.shutdownAsked = true;
    if (HWND dialog = OpenDialog(w))
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
    w.tool->Close(e2e::CloseWay::TitleBarClose);
    const bool ended = e2e::WaitFor(45000, [&] {
        if (!Alive(w)) return true;
        for (const e2e::ErrorBox& box : w.tool->ErrorBoxes()) {
            if (!IsBusyBox(box.window)) {
                if (w.errorBoxesSeen.insert(box.window).second) w.exitBoxShown = true;
                PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
            } else {
                w.busyBoxSinceIdle = true;
                PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                             reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDCANCEL)));
            }
            Sleep(200);
        }
        AnswerKeeping();
        Sleep(50);
        return false;
    });
    if (!ended) w.StepFails("tool-answers", "the tool did not end when closed at the sequence's end");
}

std::wstring NewRunFolder() {
    static int serial = 0;
    return e2e::NewTempDir(L"explore" + std::to_wstring(++serial));
}

void CopyFixtures(World& w) {
    for (const Fixture& f : kFixtures) {
        if (!f.source) continue;
        if (*f.folder) CreateDirectoryW((w.dir + L"\\" + f.folder).c_str(), nullptr);
        CopyFileW(e2e::SourcePath(f.source).c_str(), w.PathOf(f).c_str(), FALSE);
    }
}

}  // namespace

// --- Text, generation, the run --------------------------------------------------------

std::string Step::Text() const {
    std::string text = kind;
    for (const std::string& a : args) text += " " + a;
    return text;
}

std::string Text(const Steps& steps) {
    std::string text;
    for (const Step& s : steps) text += (text.empty() ? "" : "; ") + s.Text();
    return text;
}

std::optional<Steps> Parse(const std::string& text, std::string& error) {
    Steps steps;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ';')) {
        std::istringstream words(part);
        Step step;
        if (!(words >> step.kind)) continue;
        for (std::string a; words >> a;) step.args.push_back(a);
        const StepKind* kind = FindKind(step.kind);
        if (!kind) {
            error = "no step kind \"" + step.kind + "\"";
            return std::nullopt;
        }
        if (step.args.size() != kind->args.size()) {
            error = "\"" + step.Text() + "\": " + std::to_string(kind->args.size()) + " arguments expected";
            return std::nullopt;
        }
        for (size_t i = 0; i < step.args.size(); ++i) {
            const auto& choices = kind->args[i];
            if (std::find(choices.begin(), choices.end(), step.args[i]) == choices.end()) {
                error = "\"" + step.Text() + "\": no such choice \"" + step.args[i] + "\"";
                return std::nullopt;
            }
        }
        steps.push_back(step);
    }
    if (steps.empty()) error = "no steps";
    return steps.empty() ? std::nullopt : std::optional<Steps>(steps);
}

std::vector<std::string> StepKindNames() {
    std::vector<std::string> names;
    for (const StepKind& k : Kinds()) names.push_back(k.name);
    return names;
}

std::vector<std::string> InvariantNames() {
    std::vector<std::string> names;
    for (const Invariant& i : Invariants()) names.push_back(i.name);
    return names;
}

namespace {

// Draws steps in short episodes where events overlap (the application made
// busy, blocked or asking just before a command of the tool's, and the box
// that follows answered; the user working on the book the tool picked), with
// single steps of any kind between them.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    Steps Draw() {
        const size_t length = 8 + Below(23);
        if (Below(2)) Add("user-starts", {Below(3) ? "modified" : "plain"});
        while (steps_.size() < length) {
            switch (Below(7)) {
            case 0: BusyCommand(); break;
            case 1: UserWorksOnToolsBook(); break;
            case 2: GivenUpPick(); break;
            case 3: Single(); Single(); break;
            default: Single(); break;
            }
        }
        steps_.resize(length);
        return steps_;
    }

private:
    uint32_t Below(size_t n) { return static_cast<uint32_t>(random_() % n); }
    std::string Of(const std::vector<std::string>& choices) { return choices[Below(choices.size())]; }

    void Add(const std::string& kind, std::vector<std::string> args) {
        if (kind == "pick" && !args.empty() && args[0] != "missing" && args[0] != "not-xls") picked_ = args[0];
        if (kind == "user-opens" && !args.empty()) opened_ = args[0];
        steps_.push_back({kind, std::move(args)});
    }
    void Single() {
        int total = 0;
        for (const StepKind& k : Kinds()) total += k.weight;
        int n = static_cast<int>(Below(static_cast<size_t>(total)));
        const StepKind* chosen = &Kinds().front();
        for (const StepKind& k : Kinds())
            if ((n -= k.weight) < 0) {
                chosen = &k;
                break;
            }
        const StepKind& kind = *chosen;
        std::vector<std::string> args;
        for (const auto& choices : kind.args) args.push_back(Of(choices));
        Add(kind.name, args);
        // A tool that ended is mostly started again, as a person does.
        static const std::set<std::string> ending = {"title-close", "alt-f4", "exit-twice", "end-session", "kill-tool"};
        if ((ending.count(kind.name) || (std::string(kind.name) == "click" && args[0] == "2")) && Below(10) < 7)
            Add("start-tool", {});
    }
    std::string ToolFile() {
        static const std::vector<std::string> files = {"sample", "sample", "second", "one-series", "no-sheet1",
                                                       "not-xls", "missing", "elsewhere", "user"};
        return Of(files);
    }
    // The application unwilling just as a command of the tool's starts.
    void BusyCommand() {
        const uint32_t command = Below(4);
        static const std::vector<std::vector<std::string>> after = {
            {"Workbooks._Default#1", "Workbooks._Default#1", "Application.ScreenUpdating#1", "Application.Visible#1", "-"},
            {"Workbook.Activate#1", "Chart.Location#1", "-"},
            {"Workbook.Activate#1", "-"},
            {"Application.Application#1", "Application.Visible#1", "Workbook.Close#1", "-"}};
        switch (Below(4)) {
        case 0: case 1:
            Add("app-busy", {Of({"2000", "7000", "9000"}), Of({"1", "2"}), Of({"0", "1", "2"}), Of(after[command])});
            break;
        case 2:
            Add("app-block", {Of({"Chart.ChartWizard#1", "Workbooks.Open#1", "Workbook.Close#1", "Application.Quit#1"}),
                              Of({"3000", "6000", "9000"})});
            break;
        default:
            Add("app-question", {Of({"password", "read-only", "links"}), Of({"sample", "second", "one-series"}),
                                 Of({"-", "-", "shown-hidden", "refusing"})});
            break;
        }
        switch (command) {
        case 0: Add("pick", {steps_.back().kind == "app-question" ? steps_.back().args[1] : ToolFile()}); break;
        case 1: Below(3) ? Add("click", {"3"}) : Add("burst", {"3", Of({"3", "5"})}); break;
        case 2: Add("click", {"4"}); break;
        default: Add(Of({"click", "title-close", "alt-f4", "exit-twice", "end-session"}), {});
            if (steps_.back().kind == "click") steps_.back().args = {"2"};
            break;
        }
        if (steps_.back().kind == "pick" && steps_[steps_.size() - 2].kind == "app-question" && Below(2))
            Add("answer-question", {Of({"yes", "no", "cancel", "ok"})});
        if (Below(4)) Add("busy-box", {Of({"yes", "no", "cancel", "cancel", "enter"}), Of({"0", "300", "1500", "4000"})});
        if (Below(2)) Add(Of({"leave-alone", "app-calm"}), {});
        if (steps_.back().kind == "leave-alone") steps_.back().args = {Of({"500", "2500", "6000"})};
    }
    // A pick the user gives up on (the application busy from the open's
    // look-up, or its question cancelled), the application calm again, and
    // the user at work on that file in the application they see.
    void GivenUpPick() {
        const std::string file = Of({"sample", "second", "one-series"});
        if (Below(3)) {
            Add("app-busy", {Of({"7000", "9000"}), Of({"1", "2"}), Of({"0", "1", "2"}), "Workbooks._Default#1"});
            Add("pick", {file});
            Add("busy-box", {Of({"cancel", "cancel", "no", "yes"}), Of({"0", "300", "1500"})});
        } else {
            Add("app-question", {Of({"password", "read-only", "links"}), file, Of({"-", "shown-hidden", "refusing"})});
            Add("pick", {file});
            Add("answer-question", {Of({"cancel", "cancel", "ok", "yes"})});
        }
        Add(Of({"app-calm", "leave-alone"}), {});
        if (steps_.back().kind == "leave-alone") steps_.back().args = {Of({"2500", "6000"})};
        if (Below(4)) {
            Add("user-opens", {file});
            if (Below(3)) Add(Of({"user-changes", "user-changes", "user-saves"}), {file});
        }
    }
    // The user opens, changes, closes the book the tool picked (or theirs).
    void UserWorksOnToolsBook() {
        const std::string book = !picked_.empty() && Below(4) ? picked_ : Of({"user", "user2", "second"});
        if (Below(3)) Add("user-opens", {book == "elsewhere" || book == "no-sheet1" ? "sample" : book});
        const std::string target = opened_.empty() ? "user" : opened_;
        Add(Of({"user-changes", "user-changes", "user-activates", "user-closes", "user-saves"}), {target});
        if (Below(2)) Add(Of({"pick", "click", "user-closes-app", "user-alerts-off", "user-chart"}), {});
        Step& last = steps_.back();
        if (last.kind == "pick" && last.args.empty()) last.args = {ToolFile()};
        if (last.kind == "click" && last.args.empty()) last.args = {Of({"3", "4", "2"})};
        if (last.kind == "user-closes-app" && last.args.empty()) last.args = {Of(kAnswers)};
        if (last.kind == "user-chart" && last.args.empty()) last.args = {Of({"add", "remove"})};
        if (last.kind == "pick") picked_ = last.args[0];
    }

    std::mt19937 random_;
    Steps steps_;
    std::string picked_, opened_;
};

}  // namespace

Steps Generate(uint32_t seed) { return Generator(seed).Draw(); }

Outcome Run(const Steps& steps, bool verbose, bool oneMainWindow) {
    Outcome outcome;
    e2e::KillStandins();
    e2e::ClearSettings();
    e2e::QuietUserFailures(!verbose);
    World w;
    w.settings.oneMainWindow = oneMainWindow;
    w.dir = NewRunFolder();
    CopyFixtures(w);
    w.journal = e2e::Journal(w.dir + L"\\journal.txt");
    outcome.journal = w.journal.path();
    ApplyCondition(w, {}, {});
    StartTool(w);
    w.idle = ToolIdle(w, 5000);
    auto log = [&](size_t i, const std::string& text) {
        const std::string line = "[" + std::to_string(i) + "] " + text + (w.note.empty() ? "" : " --" + w.note);
        outcome.log.push_back(line);
        if (verbose) std::printf("  %s\n", line.c_str());
        w.note.clear();
    };
    for (size_t i = 0; i <= steps.size() && !outcome.failure; ++i) {
        const bool finish = i == steps.size();
        const StepKind* kind = finish ? nullptr : FindKind(steps[i].kind);
        static const Step kFinish{"finish", {}};
        Window window{finish ? &kFinish : &steps[i], kind ? kind->side : Side::Tool, w.journal.Size(), {}, w.idle};
        if (finish) {
            // What the last command left is checked before the close.
            if (Alive(w)) w.tool->WaitIdle(15000);
            if ((outcome.failure = CheckAll(w, window, i))) break;
            window.from = w.journal.Size();
            Finish(w);
        } else {
            kind->run(w, steps[i]);
            if (Alive(w)) w.tool->WaitIdle(1500);
            ++outcome.stepsRun;
        }
        outcome.failure = CheckAll(w, window, i);
        log(i, window.step->Text());
    }
    JoinResumers(w);
    w.tool.reset();
    e2e::KillStandins();
    e2e::ClearSettings();
    outcome.checks = w.checks;
    return outcome;
}

}  // namespace explore
