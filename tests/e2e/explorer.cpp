// The explorer's language, its generation from the step kinds' table, its
// shrinking and the run of a sequence (the step kinds are in
// explorer_steps.cpp, the invariants in explorer_checks.cpp, the order
// check of the calls in explorer_calls.cpp).
#include "explorer.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "explorer_run.h"
#include "standin/instance_probe.h"
#include "user_app.h"

namespace explore {

// --- What every part uses ------------------------------------------------------------

const std::vector<Fixture>& Fixtures() {
    static const std::vector<Fixture> fixtures = {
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
    return fixtures;
}

const Fixture* FindFixture(const std::string& name) {
    for (const Fixture& f : Fixtures())
        if (name == f.name) return &f;
    return nullptr;
}

std::string BookFile(const std::string& fixture) {
    const Fixture* f = FindFixture(fixture);
    return f ? e2e::Utf8(f->file) : fixture;
}

std::wstring Wide(const std::string& utf8) {
    std::wstring wide(utf8.size(), L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return wide;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> f;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) f.push_back(field);
    return f;
}

long Number(const std::string& text) {
    long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool Alive(World& w) {
    if (!w.tool || w.seen.ended != Ended::No) return false;
    if (WaitForSingleObject(w.tool->process(), 0) == WAIT_TIMEOUT) return true;
    w.seen.ended = Ended::ByItself;
    ToolEnds(w, false);
    return false;
}

bool IsBusyBox(HWND box) { return GetDlgItem(box, IDYES) && GetDlgItem(box, IDNO) && GetDlgItem(box, IDCANCEL); }

HWND BusyBox(World& w) {
    if (!Alive(w)) return nullptr;
    for (const e2e::ErrorBox& box : w.tool->ErrorBoxes())
        if (IsBusyBox(box.window)) return box.window;
    return nullptr;
}

void SawBusyBox(World& w, HWND box, bool answered) {
    w.seen.busyBoxSinceIdle = true;
    const size_t line = w.journal.Size();
    const std::lock_guard<std::mutex> guard(w.sightsLock);
    for (BoxSight& sight : w.sights)
        if (sight.box == box) {
            sight.answered |= answered;
            return;
        }
    w.sights.push_back({box, line, GetTickCount64(), 0, 0, answered});
}

HWND OpenDialog(World& w) { return Alive(w) ? w.tool->WaitOpenDialog(0) : nullptr; }

// Whether a busy box of the tool's stood at any time since `since`, as the
// watcher saw it.
bool BusyBoxStoodSince(World& w, ULONGLONG since) {
    const std::lock_guard<std::mutex> guard(w.sightsLock);
    return std::any_of(w.sights.begin(), w.sights.end(),
                       [since](const BoxSight& s) { return !s.goneAt || s.goneAt >= since; });
}

// Idle: no command's calls run (the marker passes) and no window of its own
// stands but an error box (a failed command's calls are over while its box
// stands). The marker passes in a busy box's own loop too: a box that stood
// while it was waited for, and went as the application answered again,
// leaves its command running.
bool ToolIdle(World& w, DWORD ms) {
    if (!Alive(w) || BusyBox(w)) return false;
    const ULONGLONG since = GetTickCount64();
    return w.tool->WaitIdle(ms) && !BusyBox(w) && !OpenDialog(w) && !BusyBoxStoodSince(w, since);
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

void JoinResumers(World& w) {
    for (std::thread& t : w.resumers)
        if (t.joinable()) t.join();
    w.resumers.clear();
}

void ApplyCondition(World& w, const e2e::StandinSettings& settings, Condition condition) {
    const bool oneMainWindow = w.settings.oneMainWindow;
    w.settings = settings;
    w.settings.journal = w.journal.path();
    w.settings.oneMainWindow = oneMainWindow;
    condition.setAt = GetTickCount64();
    w.model.condition = condition;
    e2e::ChangeSettings(w.settings);
}

bool ApplicationRefuses(const World& w) {
    if (e2e::StandinQuestion() || GetTickCount64() < w.model.suspendedUntil) return true;
    const Condition& c = w.model.condition;
    return (c.kind == "busy" || c.kind == "block") && (c.relative || GetTickCount64() < c.setAt + c.ms);
}

// --- The language --------------------------------------------------------------------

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

bool Valid(const Steps& steps, std::string& error) {
    Model model;
    for (size_t i = 0; i < steps.size(); ++i) {
        const StepKind* kind = FindKind(steps[i].kind);
        if (!kind) {
            error = "no step kind \"" + steps[i].kind + "\"";
            return false;
        }
        if (!kind->pre(model, steps[i])) {
            error = "step " + std::to_string(i) + " \"" + steps[i].Text() + "\" cannot come there";
            return false;
        }
        kind->next(model, steps[i]);
    }
    return true;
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
    if (steps.empty()) {
        error = "no steps";
        return std::nullopt;
    }
    if (!Valid(steps, error)) return std::nullopt;
    return steps;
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

// --- Generation ---------------------------------------------------------------------

// Each step drawn from the kinds whose precondition holds, by their weights
// in the model as it stands (which make the overlaps likely: a command just
// after the application was made unwilling, its box answered, the user at
// work on the tool's book), its arguments drawn for that model, its effect
// applied.
Steps Generate(uint32_t seed) {
    Draw draw(seed);
    Model model;
    Steps steps;
    const size_t length = 8 + draw.Below(23);
    while (steps.size() < length) {
        std::vector<std::pair<const StepKind*, int>> weighted;
        int total = 0;
        for (const StepKind& kind : Kinds()) {
            const int weight = kind.weight(model);
            if (weight <= 0) continue;
            weighted.emplace_back(&kind, weight);
            total += weight;
        }
        int n = static_cast<int>(draw.Below(static_cast<size_t>(total)));
        const StepKind* chosen = weighted.front().first;
        for (const auto& [kind, weight] : weighted)
            if ((n -= weight) < 0) {
                chosen = kind;
                break;
            }
        Step step{chosen->name, {}};
        if (chosen->draw) {
            chosen->draw(draw, model, step);
        } else {
            for (const auto& choices : chosen->args) step.args.push_back(draw.Of(choices));
        }
        // Arguments the model does not allow here: drawn again next time.
        if (!chosen->pre(model, step)) continue;
        chosen->next(model, step);
        steps.push_back(step);
    }
    return steps;
}

// --- Shrinking ----------------------------------------------------------------------

Steps Shrink(Steps steps, const Fails& fails, const std::function<void(const Steps&)>& kept) {
    // A candidate is kept when it is valid and still fails; what comes after
    // the step it fails at never matters.
    const auto tryKeep = [&](Steps candidate) {
        std::string error;
        if (candidate.empty() || !Valid(candidate, error)) return false;
        const std::optional<size_t> at = fails(candidate);
        if (!at) return false;
        if (*at + 1 < candidate.size()) candidate.resize(*at + 1);
        steps = candidate;
        if (kept) kept(steps);
        return true;
    };
    for (bool changed = true; changed;) {
        changed = false;
        // Runs of steps dropped, the longest first, from the end.
        for (size_t run = std::max<size_t>(steps.size() / 2, 1); run >= 1; run /= 2) {
            for (size_t end = steps.size(); end >= run && end > 0;) {
                Steps fewer = steps;
                fewer.erase(fewer.begin() + static_cast<long>(end - run), fewer.begin() + static_cast<long>(end));
                if (tryKeep(fewer)) {
                    changed = true;
                    end = std::min(end - run, steps.size());
                } else {
                    --end;
                }
            }
            if (run == 1) break;
        }
        // Each argument moved to a simpler choice, the simplest first.
        for (size_t i = 0; i < steps.size(); ++i) {
            const StepKind* kind = FindKind(steps[i].kind);
            for (size_t a = 0; kind && i < steps.size() && a < steps[i].args.size(); ++a) {
                const auto& choices = kind->args[a];
                const size_t now = static_cast<size_t>(
                    std::find(choices.begin(), choices.end(), steps[i].args[a]) - choices.begin());
                for (size_t simpler = 0; simpler < now && i < steps.size(); ++simpler) {
                    Steps candidate = steps;
                    candidate[i].args[a] = choices[simpler];
                    if (tryKeep(candidate)) {
                        changed = true;
                        break;
                    }
                }
            }
        }
    }
    return steps;
}

// --- The run --------------------------------------------------------------------------

namespace {

// Sees each busy box of the tool come and go, with the journal's length
// then, looking every 20 ms (Wine 8 gives another process no window events
// to be told by).
void WatchBoxes(World& w) {
    w.watching = true;
    w.watcher = std::thread([&w] {
        while (w.watching) {
            Sleep(20);
            // Read before the look: a line below it was written before it.
            const size_t before = w.journal.Size();
            std::vector<HWND> boxes;
            if (const DWORD pid = w.toolPid)
                for (HWND hwnd : e2e::TopLevelWindows(pid))
                    if (IsWindowVisible(hwnd) && IsBusyBox(hwnd)) boxes.push_back(hwnd);
            // Each application's windows, looked at before the journal's
            // length is read: a line from `line` on was written after this look.
            std::map<DWORD, bool> shown;
            for (HWND window : standin::XlmainWindowsOf()) {
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                shown[pid] |= IsWindowVisible(window) != FALSE;
            }
            const size_t line = w.journal.Size();
            const ULONGLONG now = GetTickCount64();
            const std::lock_guard<std::mutex> guard(w.sightsLock);
            if (w.shownLooks.empty() || w.shownLooks.back().first != line || w.shownLooks.back().second != shown)
                w.shownLooks.emplace_back(line, std::move(shown));
            for (BoxSight& sight : w.sights) {
                if (sight.goneAt) continue;
                if (std::find(boxes.begin(), boxes.end(), sight.box) != boxes.end()) {
                    sight.standingLine = std::max(sight.standingLine, before);
                    continue;
                }
                sight.goneAt = now;
                sight.goneLine = line;
            }
            for (HWND box : boxes)
                if (std::none_of(w.sights.begin(), w.sights.end(), [box](const BoxSight& s) { return s.box == box; }))
                    w.sights.push_back({box, line, now});
        }
    });
}

}  // namespace

std::pair<bool, bool> ShownAround(World& w, DWORD pid, size_t line) {
    const std::lock_guard<std::mutex> guard(w.sightsLock);
    const auto shownIn = [pid](const std::map<DWORD, bool>& look) {
        const auto it = look.find(pid);
        return it != look.end() && it->second;
    };
    const auto& looks = w.shownLooks;
    size_t first = 0;
    while (first < looks.size() && looks[first].first <= line) ++first;
    const bool before = first > 0 && shownIn(looks[first - 1].second);
    if (first == looks.size()) return {before, before};
    // The first look after the line may have looked just before it was
    // written: shown after it only when the look that followed says so too.
    const bool after = shownIn(looks[first].second) && (first + 1 == looks.size() || shownIn(looks[first + 1].second));
    return {before, after};
}

namespace {

void StopWatching(World& w) {
    w.watching = false;
    if (w.watcher.joinable()) w.watcher.join();
}

// The step's lines of the kinds that tell a story: what a failure shows
// when its invariant named no lines of its own.
std::vector<std::string> StoryLines(const Window& win) {
    std::vector<std::string> lines;
    for (const std::string& line : win.lines)
        for (const char* kind : {"call\t", "rejected\t", "question\t", "answer\t", "change\t", "discarded\t",
                                 "prompt\t", "quit\t", "session\t"})
            if (line.rfind(kind, 0) == 0) lines.push_back(line);
    if (lines.size() > 24) lines.erase(lines.begin(), lines.end() - 24);
    return lines;
}

// Reads the tool's new error boxes (then dismissed, as a person reads and
// closes them, unless the person leaves them standing), then checks every
// invariant.
std::optional<Failure> CheckAll(World& w, const Window& window, size_t index) {
    Observations& seen = w.seen;
    // Idle first: a box that came as the command ended is up by then.
    seen.idle = ToolIdle(w);
    seen.newErrorBoxes.clear();
    if (Alive(w)) {
        for (e2e::ErrorBox box : w.tool->ErrorBoxes()) {
            if (IsBusyBox(box.window)) continue;
            if (!seen.errorBoxesSeen.insert(box.window).second) continue;
            // A box that reads empty may be one going as it was listed (a
            // busy box the application's answer took away, its buttons
            // gone first): gone, it was no error box; still up, its text
            // is read again for 2 s.
            e2e::WaitFor(2000, [&] {
                if (!box.text.empty() || !IsWindow(box.window)) return true;
                box.text = e2e::MessageBoxText(box.window);
                return !box.text.empty();
            });
            if (box.text.empty() && !IsWindow(box.window)) continue;
            seen.newErrorBoxes.push_back(box);
        }
    }
    Window win = window;
    win.lines.clear();
    const std::vector<std::string> all = w.journal.Lines();
    for (size_t i = window.from; i < all.size(); ++i) win.lines.push_back(all[i]);
    std::optional<Failure> failure;
    for (const Invariant& invariant : Invariants()) {
        ++w.checks;
        w.evidence.clear();
        std::string what;
        try {
            what = invariant.check(w, win);
        } catch (const std::exception& e) {
            what = std::string("the explorer's check failed: ") + e.what();
        }
        if (what.empty()) continue;
        Failure found{invariant.name, what, index, w.evidence};
        if (found.lines.empty()) found.lines = StoryLines(win);
        if (!failure) failure = found;
        if (!w.goOn) break;
        if (std::none_of(w.failures.begin(), w.failures.end(),
                         [&](const Failure& f) { return f.invariant == found.invariant; }))
            w.failures.push_back(found);
    }
    w.stepFailures.clear();
    w.model.ownCloses.clear();
    for (const e2e::ErrorBox& box : seen.newErrorBoxes) {
        w.note += " error box \"" + e2e::Utf8(box.text) + "\";";
        if (w.model.closeGiven) seen.exitBoxShown = true;
        if (w.model.boxesStay) continue;
        PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box.window, IDOK)));
        e2e::WaitFor(3000, [&box] { return !IsWindow(box.window) || !IsWindowVisible(box.window); });
    }
    if (seen.idle) {
        seen.idleMark = w.journal.Size();
        seen.idleAt = GetTickCount64();
        seen.busyBoxSinceIdle = false;
        ToolSeenIdle(w);
    }
    return failure;
}

void DismissBox(HWND box, int id) {
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// The end of every sequence: the application calm again, the tool closed
// as a person does it (busy boxes given up, error boxes read, the
// application's questions about the user's books answered キャンセル), and
// a second tool too.
void Finish(World& w) {
    JoinResumers(w);
    ApplyCondition(w, {}, {});
    w.lockedFiles.clear();
    if (w.second && WaitForSingleObject(w.second->process(), 0) == WAIT_TIMEOUT) {
        w.second->Close(e2e::CloseWay::TitleBarClose);
        e2e::WaitFor(45000, [&] {
            if (WaitForSingleObject(w.second->process(), 0) != WAIT_TIMEOUT) return true;
            for (const e2e::ErrorBox& box : w.second->ErrorBoxes()) DismissBox(box.window, IsBusyBox(box.window) ? IDCANCEL : IDOK);
            AnswerKeeping();
            Sleep(100);
            return false;
        });
    }
    if (!Alive(w)) return;
    w.model.closeGiven = true;
    if (HWND dialog = OpenDialog(w)) DismissBox(dialog, IDCANCEL);
    w.tool->Close(e2e::CloseWay::TitleBarClose);
    const bool ended = e2e::WaitFor(45000, [&] {
        if (!Alive(w)) return true;
        for (const e2e::ErrorBox& box : w.tool->ErrorBoxes()) {
            if (!IsBusyBox(box.window)) {
                if (w.seen.errorBoxesSeen.insert(box.window).second) w.seen.exitBoxShown = true;
                DismissBox(box.window, IDOK);
            } else {
                SawBusyBox(w, box.window, true);
                DismissBox(box.window, IDCANCEL);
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
    for (const Fixture& f : Fixtures()) {
        if (!f.source) continue;
        if (*f.folder) CreateDirectoryW((w.dir + L"\\" + f.folder).c_str(), nullptr);
        CopyFileW(e2e::SourcePath(f.source).c_str(), w.PathOf(f).c_str(), FALSE);
    }
}

}  // namespace

Outcome Run(const Steps& steps, bool verbose, bool goOn, bool oneMainWindow) {
    Outcome outcome;
    e2e::KillStandins();
    e2e::ClearSettings();
    e2e::QuietUserFailures(!verbose);
    World w;
    w.goOn = goOn;
    w.settings.oneMainWindow = oneMainWindow;
    w.dir = NewRunFolder();
    CopyFixtures(w);
    w.journal = e2e::Journal(w.dir + L"\\journal.txt");
    w.seen.calls = NewCalls();
    outcome.journal = w.journal.path();
    ApplyCondition(w, {}, {});
    StartTool(w);
    w.seen.idle = ToolIdle(w, 5000);
    WatchBoxes(w);
    auto log = [&](size_t i, const std::string& text) {
        const std::string line = "[" + std::to_string(i) + "] " + text + (w.note.empty() ? "" : " --" + w.note);
        outcome.log.push_back(line);
        if (verbose) std::printf("  %s\n", line.c_str());
        w.note.clear();
    };
    try {
        for (size_t i = 0; i <= steps.size() && (!outcome.failure || goOn); ++i) {
            const bool finish = i == steps.size();
            const StepKind* kind = finish ? nullptr : FindKind(steps[i].kind);
            static const Step kFinish{"finish", {}};
            Window window{finish ? &kFinish : &steps[i], kind, w.journal.Size(), {}, w.seen.idle, kind && kind->input};
            if (finish) {
                // What the last command left is checked before the close.
                if (Alive(w)) w.tool->WaitIdle(15000);
                std::optional<Failure> before = CheckAll(w, window, i);
                if (!outcome.failure) outcome.failure = before;
                if (before && !goOn) break;
                window.from = w.journal.Size();
                window.input = true;
                Finish(w);
            } else {
                if (kind->run(w, steps[i])) kind->next(w.model, steps[i]);
                if (Alive(w)) w.tool->WaitIdle(1500);
                ++outcome.stepsRun;
            }
            std::optional<Failure> found = CheckAll(w, window, i);
            if (!outcome.failure) outcome.failure = found;
            log(i, window.step->Text());
        }
    } catch (const std::exception& e) {
        outcome.failure = Failure{"explorer", std::string("the explorer itself failed: ") + e.what(), outcome.stepsRun, {}};
    }
    StopWatching(w);
    JoinResumers(w);
    w.lockedFiles.clear();
    w.tool.reset();
    w.second.reset();
    e2e::KillStandins();
    e2e::ClearSettings();
    outcome.checks = w.checks;
    outcome.failures = w.failures;
    return outcome;
}

}  // namespace explore
