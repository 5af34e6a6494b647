// The explorer's parts, shared by its files: the model a sequence builds
// (what the person, the user and the application have been made to do),
// what a run observes, the run's equipment, the table of step kinds and the
// table of invariants. explorer.h is what the rest of the tests see.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "explorer.h"

namespace explore {

enum class Side { Tool, User, Application };

// The files the tool picks and the user opens, copied into the run's folder.
struct Fixture {
    const char* name;
    const wchar_t* source;   // in the source tree; null: no such file
    const wchar_t* folder;   // below the run's folder; "" the folder itself
    const wchar_t* file;
};
const std::vector<Fixture>& Fixtures();
const Fixture* FindFixture(const std::string& name);
// The file name of a fixture ("user" -> "user.xls"), or the text itself.
std::string BookFile(const std::string& fixture);
std::wstring Wide(const std::string& utf8);
std::vector<std::string> Fields(const std::string& line);
long Number(const std::string& text);

// The application's condition an app- step set; each replaces the one before.
struct Condition {
    std::string kind;         // "", busy, block, fault, question, activate
    ULONGLONG setAt = 0;
    DWORD ms = 0;
    bool relative = false;    // starts at a call of the tool's, not when set
    std::string file = {};    // the file a question is set for
    std::string member = {};  // the call a busy spell or block starts at
};

// --- The model --------------------------------------------------------------------

enum class ToolState { Up, Closing, Down };

// What the steps have done and asked for: the expected state. Generation
// applies each step's effect as drawn; a run applies it when the step was
// taken, beside what the step learned (processes, times, journal lines).
// Facts only: what follows from them for an invariant is the invariant's.
struct Model {
    // The tool the person runs (started with the run).
    ToolState tool = ToolState::Up;
    std::vector<std::string> picks;      // the fixtures its picks named, this life
    std::set<std::string> pickedEver;    // the file names any tool's picks named
    bool dialogOpen = false;             // its open dialog left standing by the person
    bool boxesStay = false;              // its error boxes left standing by the person
    int dialogsAsked = 0;                // clicks on ブックを開く given while it was idle, whose dialog nobody filled
    int chartClicks = 0;                 // clicks on チャート作成 given while it was idle (and charts the user added)
    int commandsGiven = 0;               // commands the person's input may have started
    // A close given while a command ran (tick), to be carried out once it ends.
    std::optional<ULONGLONG> closeInCommand;
    bool closeGiven = false;
    // How its last life ended, as far as a step ended it.
    bool killed = false;                 // killed by a step (or by the session's end, stuck in a held call)
    bool killedInCommand = false;        // ... while a command ran
    int kills = 0;                       // tools killed in the run
    // The session's end given to this life: the journal line it began at,
    // whether the person cancelled it, a member held then.
    struct SessionEnd { size_t from = 0; bool cancelled = false; bool held = false; };
    std::optional<SessionEnd> sessionEnd;
    std::vector<SessionEnd> sessionEnds;  // every life's
    // Each life of the tool: the journal lines it spans, whether a step killed it.
    struct Life { size_t from = 0; size_t to = SIZE_MAX; bool killed = false; };
    std::vector<Life> lives;
    // Applications a tool's end left to the user legitimately, in any life:
    // one keeping their books at a failed shutdown, one that refused or held
    // the shutdown at the session's end.
    std::set<DWORD> leftToUser;
    bool secondTool = false;             // a second tool started beside it

    // The user.
    bool userStarted = false;
    DWORD userPid = 0;
    bool applicationEver = false;        // some application was started (the user's, or by a pick)
    std::set<std::string> openFiles;     // the fixtures open in some application, as the steps say
    // The user's books (opened by them, not open before), by file name, with
    // their application and whether they hold changes of theirs.
    struct UsersBook { DWORD pid = 0; bool modified = false; };
    std::map<std::string, UsersBook> usersBooks;
    std::set<std::string> userLetGo;     // books their own answer or close let be lost
    std::set<std::string> ownCloses;     // books the user's own close of the application closes (this step)

    // The application.
    Condition condition;
    bool conditionFresh = false;         // set, and no command given since (generation)
    bool overlap = false;                // a command given on a fresh condition, not yet answered (generation)
    bool answered = false;               // that overlap's box or question answered, no command since (generation)
    bool activatedOther = false;         // the user turned to a book not the tool's, no command since (generation)
    // How far a put-back owed to the application has come (generation): an
    // open refused past its screen updating put off, given up at its busy
    // box, the application kept unwilling past the put-back, then, once the
    // failed open's box has come, unwilling again as the next command comes,
    // whose box is left standing until it answers again.
    enum class Owed { No, OpenRefused, GivenUp, PutBackRefused, BoxCame, UnwillingAgain, CommandWaits };
    Owed owed = Owed::No;
    ULONGLONG suspendedUntil = 0;
    ULONGLONG suspendedAt = 0;
    ULONGLONG goneAt = 0;                // an application killed (by the user or a crash), tick
    bool applicationKilled = false;      // from then on the tool may meet it gone at any call
    ULONGLONG lastAnswerAt = 0;          // the person answered a question of the application's
    ULONGLONG gaveUpAt = 0;              // the person gave up at a busy box (キャンセル)
    ULONGLONG keyInCommandAt = 0;        // the person typed a key while a command ran
    std::set<std::string> descriptions;  // the descriptions of the faults the application was made to raise
};

// --- What a run sees ---------------------------------------------------------------

enum class Ended { No, ByItself, Killed };

class Calls;  // the order check's state (explorer_calls.cpp)

struct Observations {
    Ended ended = Ended::No;
    bool endChecked = false;
    bool exitBoxShown = false;           // an error box during the tool's last shutdown
    bool idle = false;                   // the tool idle at the last check
    size_t idleMark = 0;                 // journal line of the last idle check
    ULONGLONG idleAt = 0;                // and its time
    int clicksAtIdle = 0;                // the model's chart clicks then
    long chartsSinceIdle = 0;            // charts made since
    int commandsAtCheck = 0;             // the model's commands given at the last check
    int dialogsCancelled = 0;            // open dialogs nobody asked to fill, cancelled at the checks
    ULONGLONG lastQuestionSeen = 0;
    std::optional<ULONGLONG> closeChecked;  // the close given in a command, seen carried out
    // A run of refused calls being read: the application's process, how
    // many, and the line of the refusal past which the busy box must stand.
    struct Refusals { std::string pid; int count = 0; size_t due = 0; } refusals;
    size_t refusalsRead = 0;
    HWND busyBox = nullptr;
    ULONGLONG busyBoxSeen = 0;
    bool busyBoxSinceIdle = false;
    std::set<HWND> errorBoxesSeen;
    std::vector<e2e::ErrorBox> newErrorBoxes;
    std::map<std::string, long> charts;  // book/sheet -> embedded charts
    // The application's answers to the person's questions, as its journal
    // says: book -> the last answer given.
    std::map<std::string, std::string> answers;
    std::shared_ptr<Calls> calls;
    size_t callsFed = 0;                 // journal lines the order check has read
};

// The busy boxes a watcher thread saw come and go, with the journal's
// length then, and whether the person answered them.
struct BoxSight {
    HWND box;
    size_t line;
    ULONGLONG at;
    ULONGLONG goneAt = 0;
    size_t goneLine = 0;
    bool answered = false;
    bool judged = false;      // its going checked
    // The journal's length read just before the last look that still saw
    // it: the lines from `line` up to this one were written while it stood.
    size_t standingLine = 0;
};

// The user's own calls, each from a thread of its own: the journal lines
// they may have written (from, to), to = max while one still waits.
struct UserCalls {
    std::atomic<int> waiting{0};
    std::mutex lock;
    std::vector<std::pair<size_t, size_t>> spans;
};

// One run: its equipment, the model its steps build and what it observes.
struct World {
    std::wstring dir;
    e2e::Journal journal{L""};
    e2e::StandinSettings settings;
    std::unique_ptr<e2e::Tool> tool, second;
    Model model;
    Observations seen;
    std::vector<std::thread> resumers;
    std::shared_ptr<UserCalls> userCalls = std::make_shared<UserCalls>();
    std::vector<standin::KernelHandle> lockedFiles;  // files a step holds locked
    // The watcher of the busy boxes.
    std::thread watcher;
    std::atomic<bool> watching{false};
    std::atomic<DWORD> toolPid{0};
    std::mutex sightsLock;
    std::vector<BoxSight> sights;
    // Whether each application showed a window, as the watcher looked:
    // the journal's length then, pid -> shown (a look kept when either
    // differs from the last).
    std::vector<std::pair<size_t, std::map<DWORD, bool>>> shownLooks;
    // Set by a step that met something wrong itself: invariant -> what.
    std::map<std::string, std::string> stepFailures;
    std::vector<std::string> evidence;
    std::string note;
    size_t checks = 0;
    bool goOn = false;                   // checks go on past a failure
    std::vector<Failure> failures;       // then each invariant's first

    World() = default;
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() {
        watching = false;
        if (watcher.joinable()) watcher.join();
        for (std::thread& t : resumers)
            if (t.joinable()) t.join();
    }

    std::wstring PathOf(const Fixture& f) const {
        return *f.folder ? dir + L"\\" + f.folder + L"\\" + f.file : dir + L"\\" + f.file;
    }
    void StepFails(const std::string& invariant, const std::string& what) {
        if (!stepFailures.count(invariant)) stepFailures[invariant] = what;
    }
};

bool Alive(World& w);
// Whether application `pid` showed a window, as the watcher last saw it
// before journal line `line` was written, and first after.
std::pair<bool, bool> ShownAround(World& w, DWORD pid, size_t line);
bool IsBusyBox(HWND box);
HWND BusyBox(World& w);
// A busy box seen by a step or a check, with the journal's length then;
// answered: the person answers it now.
void SawBusyBox(World& w, HWND box, bool answered = false);
HWND OpenDialog(World& w);
bool ToolIdle(World& w, DWORD ms = 300);
bool AnswerKeeping();
void JoinResumers(World& w);
void ApplyCondition(World& w, const e2e::StandinSettings& settings, Condition condition);
void StartTool(World& w);
// Whether the application refuses every call now, as far as the model knows.
bool ApplicationRefuses(const World& w);

// --- The step kinds -------------------------------------------------------------------

// Draws the arguments of a step: a seeded source, the model as it stands.
class Draw {
public:
    explicit Draw(uint32_t seed) : random_(seed) {}
    uint32_t Below(size_t n) { return static_cast<uint32_t>(random_() % n); }
    const std::string& Of(const std::vector<std::string>& choices) { return choices[Below(choices.size())]; }

private:
    std::mt19937 random_;
};

struct StepKind {
    const char* name;
    Side side;
    std::vector<std::vector<std::string>> args;   // each argument's choices, the simplest first
    bool input;                                   // gives the tool's window input: a command may start
    // Whether the step may come now, with these arguments.
    std::function<bool(const Model&, const Step&)> pre;
    // How often it is drawn now (0: never).
    std::function<int(const Model&)> weight;
    // Its arguments drawn for the model (null: each one from its choices).
    std::function<void(Draw&, const Model&, Step&)> draw;
    // Its effect on the model.
    std::function<void(Model&, const Step&)> next;
    // The step as the person, the user or the application makes it: false
    // when it could not be taken (noted), and its effect does not apply.
    std::function<bool(World&, const Step&)> run;
};

const std::vector<StepKind>& Kinds();
const StepKind* FindKind(const std::string& name);

// --- The invariants -----------------------------------------------------------------

// What the step left in the journal, and what it was.
struct Window {
    const Step* step;
    const StepKind* kind;   // null at the finish
    size_t from;
    std::vector<std::string> lines;   // from `from` on
    bool idleBefore;
    bool input;                       // the step gave the tool's window input
};

using Check = std::function<std::string(World&, const Window&)>;
struct Invariant {
    const char* name;
    Check check;   // "" holds; otherwise what is wrong
};
const std::vector<Invariant>& Invariants();

// The order check (explorer_calls.cpp): the protocol's forms, and the calls
// of every tool read in the order the application got them.
const std::set<std::string>& ProtocolForms();
std::string FormOf(const e2e::Row& row);
std::shared_ptr<Calls> NewCalls();
// Feeds the journal's lines [from, to) of this window; "" when every call
// follows the protocol, else what does not.
std::string FeedCalls(World& w, const Window& win, const std::vector<std::string>& lines, size_t from, size_t to);
// A tool's life ends (killed, ended) or begins.
void ToolEnds(World& w, bool second);
void ToolStarts(World& w, bool second);
void ToolSeenIdle(World& w);

}  // namespace explore
