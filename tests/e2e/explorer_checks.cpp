// The explorer's invariants: each reads the model (what the steps did and
// asked for) and what the run observes (the journal, the state dump, the
// windows), and says what is wrong, or "".
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>

#include "app/app_text.h"
#include "explorer_run.h"
#include "protocol.h"
#include "standin/handles.h"
#include "standin/instance_probe.h"

namespace explore {

namespace {

// --- The user's books ------------------------------------------------------------------

// What the journal says the person did to their books (their answers to the
// application's questions, a session they let end over them) and the
// application did (a book saved), folded into the model before the checks.
void Learn(World& w, const Window& win) {
    Model& m = w.model;
    for (const std::string& line : win.lines) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() >= 5 && f[0] == "answer" && f[4].rfind("default", 0) != 0 &&
            ((f[2] == "save" && f[4] == "no") || (f[2] == "reopen" && f[4] == "yes")))
            m.userLetGo.insert(f[3]);
        if (f.size() >= 4 && f[0] == "change" && f[3] == "saved")
            if (auto book = m.usersBooks.find(f[2]); book != m.usersBooks.end()) book->second.modified = false;
        // The person let the session end over their books.
        if (f.size() >= 3 && f[0] == "session" && f[2] == "end")
            for (const auto& [name, book] : m.usersBooks)
                if (!book.pid || std::to_string(book.pid) == f[1]) m.userLetGo.insert(name);
    }
}

std::string UsersBooksKept(World& w, const Window& win) {
    Model& m = w.model;
    for (const std::string& line : win.lines) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() < 3) continue;
        const bool discarded = f[0] == "discarded";
        const bool closed = f[0] == "change" && f.size() >= 4 && f[3] == "closed";
        if (!discarded && !closed) continue;
        const std::string& name = f[2];
        auto book = m.usersBooks.find(name);
        // Only the user's book in their application: a book of that name the
        // tool opened since in another is the tool's.
        if (book == m.usersBooks.end() || (book->second.pid && std::to_string(book->second.pid) != f[1])) continue;
        const bool theirs = m.userLetGo.count(name) || m.ownCloses.count(name);
        // A book of theirs without changes closed loses nothing: the tool
        // cannot tell it from one its given-up open left, and may close it.
        if (!theirs && (discarded || book->second.modified)) {
            w.evidence.push_back(line);
            return "the user's book " + name + (discarded ? " discarded" : " closed with their changes") +
                   " without their answer";
        }
        m.usersBooks.erase(book);
    }
    return "";
}

// --- The tool answers ------------------------------------------------------------------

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
    Observations& seen = w.seen;
    const auto answers = [&](UINT ms) {
        return SendMessageTimeoutW(w.tool->form(), WM_NULL, 0, 0, SMTO_NORMAL, ms, nullptr) != 0;
    };
    // A tool whose shutdown is letting go of an application that is ending
    // is not stuck: it ends within a few seconds, and then its window is gone.
    const auto ends = [&] { return WaitForSingleObject(w.tool->process(), 5000) == WAIT_OBJECT_0; };
    // A machine so loaded that another process's window (the desktop's)
    // takes a second to answer stalls every window: the tool is asked again
    // once the machine answers (a tool that does not serve its window does
    // not answer then either).
    const auto stalled = [] {
        const ULONGLONG start = GetTickCount64();
        SendMessageTimeoutW(GetDesktopWindow(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, nullptr);
        return GetTickCount64() - start > 1000;
    };
    const auto answersUnlessStalled = [&] {
        for (int look = 0; look < 3; ++look) {
            if (answers(2000)) return true;
            if (!stalled()) return false;
        }
        return false;
    };
    if (w.tool->ErrorBoxes().empty() && !OpenDialog(w) && !answersUnlessStalled() && Alive(w) &&
        !(ApplicationJustStarted() && answers(5000)) && !ends())
        return "the tool's window did not answer within 2 s with no box of its own up";
    HWND box = BusyBox(w);
    if (!box) {
        seen.busyBox = nullptr;
        return "";
    }
    const ULONGLONG now = GetTickCount64();
    SawBusyBox(w, box);
    if (box != seen.busyBox) {
        seen.busyBox = box;
        seen.busyBoxSeen = now;
    }
    // When the box's reason went, as far as the model knows it.
    if (e2e::StandinQuestion()) {
        seen.lastQuestionSeen = now;
        return "";
    }
    const Model& m = w.model;
    if (now < m.suspendedUntil) return "";
    ULONGLONG gone = std::max({m.lastAnswerAt, seen.lastQuestionSeen, m.suspendedUntil});
    const Condition& c = m.condition;
    if (c.kind == "busy" || c.kind == "block")
        gone = std::max(gone, c.relative ? seen.busyBoxSeen + c.ms - std::min<ULONGLONG>(seen.busyBoxSeen, 4000)
                                         : c.setAt + c.ms);
    gone = std::max(gone, seen.busyBoxSeen);
    if (now > gone + 3000)
        return "the busy box stands " + std::to_string((now - gone) / 1000) +
               " s after the application answers again";
    return "";
}

// A key the person typed during the command may have answered a box the
// moment it came, before anybody could see it.
std::string TypedAhead(const World& w) {
    return w.model.keyInCommandAt > w.seen.idleAt ? " (a key typed during the command may have answered it the moment it came)"
                                                   : "";
}

// A call refused past the patience (5 s) shows the busy box within 2 s more:
// by the 30th refusal of a run of them (the tool sends a refused call again
// after 100, 200, then every 250 ms, so the 30th comes 7 s on; a loaded
// machine sends fewer in that time, never more). A run of refusals that
// ends in screen updating put back, or that the idle tool meets, is the
// put-back the tool owes, which it never asks about; the session's end
// shows no box.
std::string BusyBoxComes(World& w, const Window&) {
    Observations& seen = w.seen;
    const std::vector<std::string> lines = w.journal.Lines();
    std::vector<std::pair<size_t, size_t>> spans;
    {
        const std::lock_guard<std::mutex> guard(w.userCalls->lock);
        spans = w.userCalls->spans;
    }
    const auto users = [&](size_t i) {
        return std::any_of(spans.begin(), spans.end(), [i](const auto& s) { return i >= s.first && i < s.second; });
    };
    constexpr int kDue = 30;
    Observations::Refusals& run = seen.refusals;
    const auto judge = [&](const std::string& endedBy) -> std::string {
        const Observations::Refusals done = run;
        run = {};
        if (done.count < kDue || (w.model.sessionEnd && !w.model.sessionEnd->cancelled) || !Alive(w)) return "";
        if (endedBy == "put-back" || (endedBy.empty() && seen.idle)) return "";
        const std::lock_guard<std::mutex> guard(w.sightsLock);
        for (const BoxSight& sight : w.sights)
            if (sight.line <= done.due) return "";
        w.evidence.push_back(lines[done.due]);
        return "refused " + std::to_string(done.count) + " times past the patience, no busy box came" + TypedAhead(w);
    };
    for (size_t i = seen.refusalsRead; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() < 2 || users(i)) continue;
        const bool refusal = f[0] == "rejected";
        const bool row = f[0] == "call" || f[0] == "names" || f[0] == "advise";
        if (refusal) {
            if (run.pid != f[1]) run = {f[1], 0, 0};
            if (++run.count == kDue) run.due = i;
            continue;
        }
        // A call answered with the application's modal state is a refusal too.
        if (!row || f[1] != run.pid || f.back() == "0x800AC472") continue;
        const bool putBack = f[0] == "call" && f.size() > 8 && f[3] == "ScreenUpdating" && f[8] == e2e::kTrue;
        seen.refusalsRead = i + 1;
        if (const std::string what = judge(putBack ? "put-back" : "call"); !what.empty()) return what;
    }
    seen.refusalsRead = lines.size();
    // A box that went while nobody answered it and the application went on
    // refusing (input typed ahead during the command answered it).
    {
        const std::lock_guard<std::mutex> guard(w.sightsLock);
        for (BoxSight& sight : w.sights) {
            if (!sight.goneAt || sight.judged || sight.answered) continue;
            sight.judged = true;
            if (!Alive(w) || (w.model.sessionEnd && !w.model.sessionEnd->cancelled) || w.model.goneAt >= sight.at)
                continue;
            // Refused again and again (2 s of resends) before any call is taken:
            // the command still waits on the same refusals, with no box.
            int refusals = 0;
            for (size_t i = sight.goneLine; i < lines.size() && refusals < 8; ++i) {
                const std::vector<std::string> f = Fields(lines[i]);
                if (f.empty() || users(i)) continue;
                if (f[0] == "rejected") ++refusals;
                if ((f[0] == "call" || f[0] == "names") && f.back() != "0x800AC472") break;
                if (refusals == 8) {
                    w.evidence.push_back(lines[i]);
                    return "the busy box went unanswered while the application went on refusing" + TypedAhead(w);
                }
            }
        }
    }
    if (run.count >= kDue && !Alive(w)) run = {};
    if (run.count >= kDue && seen.idle) return judge("");
    if (run.count >= kDue) {
        // Still refused, a command waiting: the box stands by now.
        const std::lock_guard<std::mutex> guard(w.sightsLock);
        for (const BoxSight& sight : w.sights)
            if (sight.line <= run.due) return "";
        if (w.model.sessionEnd && !w.model.sessionEnd->cancelled) return "";
        if (BusyBox(w)) return "";
        w.evidence.push_back(lines[run.due]);
        return "refused " + std::to_string(run.count) + " times past the patience, no busy box came" + TypedAhead(w);
    }
    return "";
}

// --- What is left --------------------------------------------------------------------------

std::string NothingLeftBehind(World& w, const Window& win) {
    if (auto it = w.stepFailures.find("nothing-left-behind"); it != w.stepFailures.end()) return it->second;
    const Model& m = w.model;
    // Wine never runs down what a killed client held: from then on its
    // references keep the application alive.
    if (m.kills) return "";
    const bool usersClose = win.kind && (std::string(win.kind->name) == "user-closes-app" ||
                                         std::string(win.kind->name) == "user-quits");
    // An application the user closed ends once the tool, idle, lets go.
    if (usersClose && (w.seen.idle || w.seen.ended != Ended::No)) {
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
    const bool secondUp = w.second && WaitForSingleObject(w.second->process(), 0) == WAIT_TIMEOUT;
    if (w.seen.ended != Ended::ByItself || w.seen.endChecked || secondUp) return "";
    w.seen.endChecked = true;
    // A call of the user's own still waiting (on a question of the
    // application's) holds what their client got for it: the person answers
    // as they keep most, and their client lets go before anything is counted.
    e2e::WaitFor(10000, [&] {
        if (w.userCalls->waiting == 0) return true;
        AnswerKeeping();
        return false;
    });
    // Left may be: the user's own application, and a visible one that keeps
    // the user's books (its save question cancelled) or whose shutdown the
    // tool reported failing, or one that held a call at a session's end. The
    // user sees that application. Hidden, none may be left: the tool's last
    // release ends it.
    std::set<DWORD> kept = m.leftToUser;
    for (const std::string& line : w.journal.Lines()) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() >= 5 && f[0] == "answer" && f[2] == "save" && f[4] == "cancel")
            kept.insert(static_cast<DWORD>(Number(f[1])));
    }
    const bool heldAtSessionEnd = std::any_of(m.sessionEnds.begin(), m.sessionEnds.end(),
                                              [](const Model::SessionEnd& e) { return e.held; });
    std::string left;
    const bool clean = e2e::WaitFor(10000, [&] {
        left.clear();
        for (const e2e::StandinInstance& instance : e2e::StandinInstances()) {
            const DWORD pid = instance.pid;
            const bool visible = instance.shown;
            if (visible && (pid == m.userPid || kept.count(pid) || w.seen.exitBoxShown || heldAtSessionEnd)) continue;
            left += " " + std::to_string(pid) + (visible ? " (visible)" : " (hidden)");
        }
        return left.empty();
    });
    if (!clean) {
        // Their ends as the journal has them.
        for (const std::string& line : w.journal.Lines()) {
            const std::vector<std::string> f = Fields(line);
            if (f.size() >= 2 && (f[0] == "quit" || f[0] == "session") && left.find(" " + f[1] + " ") != std::string::npos)
                w.evidence.push_back(line);
        }
        return "after the tool ended, applications are left:" + left;
    }
    // Every application left holds its own Application object, and nothing
    // more for anybody.
    const long live = e2e::LiveObjects();
    const long applications = static_cast<long>(e2e::StandinInstances().size());
    if (live > applications) {
        const size_t from = w.journal.Size();
        e2e::DumpState(w.journal);
        const std::vector<std::string> dump = w.journal.Lines();
        for (size_t i = from; i < dump.size(); ++i)
            if (dump[i].find("\tobjects\t") != std::string::npos) w.evidence.push_back(dump[i]);
        return "after the tool ended, " + std::to_string(live - applications) + " objects are still held";
    }
    return "";
}

// --- The calls -----------------------------------------------------------------------------

std::string CallsAsTheProtocol(World& w, const Window& win) {
    const std::vector<std::string> lines = w.journal.Lines();
    const size_t from = w.seen.callsFed;
    w.seen.callsFed = lines.size();
    return FeedCalls(w, win, lines, from, lines.size());
}

// Every chart line of the journal names a book of the tool's picks (this
// life's, the second tool's, or, after a kill, any earlier life's: a killed
// tool's held call may still land).
std::string ChartsInToolsBook(World& w, const Window& win) {
    const Model& m = w.model;
    std::set<std::string> books;
    for (const std::string& f : m.picks) books.insert(BookFile(f));
    if (m.secondTool) books.insert("sample.xls");
    if (m.kills) books.insert(m.pickedEver.begin(), m.pickedEver.end());
    for (const std::string& line : win.lines) {
        const std::vector<std::string> f = Fields(line);
        if (f.size() < 4 || f[0] != "change" || f[3].rfind("chart", 0) != 0) continue;
        if (books.count(f[2])) continue;
        w.evidence.push_back(line);
        return "a chart of the tool's in " + f[2] + ", a book it did not pick";
    }
    return "";
}

// --- The screen ---------------------------------------------------------------------------

// The applications whose screen updating is off, by process, from the
// state dump.
std::set<std::string> ScreenOff(World& w) {
    const size_t from = w.journal.Size();
    e2e::DumpState(w.journal);
    const std::vector<std::string> lines = w.journal.Lines();
    std::set<std::string> off;
    for (size_t i = from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() >= 3 && f[0] == "state" && f[2] == "app" &&
            std::find(f.begin(), f.end(), "screenupdating=0") != f.end())
            off.insert(f[1]);
    }
    return off;
}

// The application calm again, as the person leaves it at the sequence's
// end: its spell lifted, its threads resumed, its questions answered as
// they keep most.
void Calm(World& w) {
    JoinResumers(w);
    ApplyCondition(w, {}, {});
    for (int i = 0; i < 3 && AnswerKeeping(); ++i) w.model.lastAnswerAt = GetTickCount64();
}

// Whether screen updating of that application was last put off, and taken,
// by a tool that a step killed before it could put it back.
bool LeftOffByAKilledTool(World& w, const std::string& pid) {
    const std::vector<std::string> lines = w.journal.Lines();
    for (size_t i = lines.size(); i-- > 0;) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() < 10 || f[0] != "call" || f[1] != pid || f[3] != "ScreenUpdating" || f[5] != e2e::kPut ||
            f[9] != "0x00000000")
            continue;
        if (f[8] != e2e::kFalse) return false;
        for (const Model::Life& life : w.model.lives)
            if (i >= life.from && i < life.to) return life.killed;
        return false;
    }
    return false;
}

// Whether every application has screen updating on, but one a killed tool left off.
bool ScreenOn(World& w) {
    for (const std::string& pid : ScreenOff(w))
        if (!LeftOffByAKilledTool(w, pid)) return false;
    return true;
}

// A put-back the application refused is owed while it refuses every call,
// and sent by the idle tool within a few seconds after it answers again; at
// the sequence's end the person lets it answer.
std::string ScreenBackOn(World& w, const Window& win) {
    const bool end = win.step->kind == "finish";
    if (GetTickCount64() < w.model.suspendedUntil) {
        if (!end) return "";
        JoinResumers(w);
    }
    if (Alive(w) ? !w.seen.idle : w.seen.ended == Ended::Killed) return "";
    if (ScreenOn(w)) return "";
    if (end) Calm(w);
    else if (ApplicationRefuses(w)) return "";
    for (int look = 0; look < 12; ++look) {
        Sleep(250);
        if (ScreenOn(w)) return "";
    }
    return "screen updating left off after the command";
}

// --- The boxes ------------------------------------------------------------------------------

bool ShowsFailure(World& w) {
    const Model& m = w.model;
    if (m.applicationKilled || m.goneAt > w.seen.idleAt || m.suspendedAt > w.seen.idleAt || w.seen.busyBoxSinceIdle)
        return true;
    const std::vector<std::string> lines = w.journal.Lines();
    for (size_t i = w.seen.idleMark; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.empty()) continue;
        if (f[0] == "rejected" || f[0] == "answer" || f[0] == "question" || f[0] == "quit") return true;
        if ((f[0] == "call" || f[0] == "names" || f[0] == "advise" || f[0] == "unadvise") && f.back() != "0x00000000")
            return true;
    }
    return false;
}

// Whether a line of a box fits a text of the tool's table, its %1 (a
// detail) and its code's figures standing for any text.
bool Fits(const std::wstring& line, const std::wstring& text) {
    // The text's literal parts, split at its directives.
    std::vector<std::wstring> parts{L""};
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            parts.back() += text[i];
            continue;
        }
        while (i + 1 < text.size() && (iswdigit(text[i + 1]) || text[i + 1] == L'l')) ++i;
        if (i + 1 < text.size() && text[i + 1] == L'X') ++i;
        parts.emplace_back();
    }
    if (parts.size() == 1) return line == parts.front();
    const std::wstring& first = parts.front();
    const std::wstring& last = parts.back();
    if (line.size() < first.size() + last.size() || line.compare(0, first.size(), first) != 0 ||
        line.compare(line.size() - last.size(), last.size(), last) != 0)
        return false;
    size_t at = first.size();
    const size_t end = line.size() - last.size();
    for (size_t p = 1; p + 1 < parts.size(); ++p) {
        const size_t found = line.find(parts[p], at);
        if (found == std::wstring::npos || found + parts[p].size() > end) return false;
        at = found + parts[p].size();
    }
    return at <= end;
}

// The texts of the tool's one table (app/app_text.h) that its error box shows.
bool FromToolsTable(const std::wstring& line) {
    static const wchar_t* const kTexts[] = {
        app::kGaveUpText, app::kApplicationClosedText, app::kApplicationHiddenText, app::kNoToolWorkbookText, app::kNoToolSheetText, app::kNamedLikeOpenBookText,
        app::kToolBookClosedText, app::kToolSheetGoneText, app::kChartCutOffText, app::kChartNotPlacedText,
        app::kNoSheet1InBookText, app::kOpenedBookNotFoundText, app::kNoApplicationText,
        app::kApplicationNotStartedText, app::kApplicationEndedText, app::kObjectCutOffText, app::kNoObjectText,
        app::kNoSuchItemText, app::kApplicationModalText, app::kOutOfMemoryText, app::kUnexpectedErrorText,
        app::kUnknownCodeFormat, app::kNoFileDialogText, app::kFileDialogFailedFormat};
    for (const wchar_t* t : kTexts)
        if (Fits(line, t)) return true;
    return false;
}

// The box's text as the table's lines: the failure's and its causes', the
// full stop the box adds taken off.
std::vector<std::wstring> BoxLines(std::wstring text) {
    if (!text.empty() && text.back() == L'.' && app::WithFullStop(text.substr(0, text.size() - 1)) == text)
        text.pop_back();
    std::vector<std::wstring> lines{L""};
    for (wchar_t c : text) {
        if (c == L'\n') lines.emplace_back();
        else lines.back() += c;
    }
    return lines;
}

// A failing call since the tool was last idle whose result carried the
// application's own description (DISP_E_EXCEPTION): the box may show it.
bool ApplicationDescribed(World& w) {
    const std::vector<std::string> lines = w.journal.Lines();
    for (size_t i = w.seen.idleMark; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() >= 2 && f[0] == "call" && f.back() == "0x80020009") return true;
    }
    return false;
}

std::string NoCrashNoStrayBox(World& w, const Window&) {
    if (auto it = w.stepFailures.find("no-crash-no-stray-box"); it != w.stepFailures.end()) return it->second;
    if (w.seen.ended == Ended::ByItself && w.tool) {
        DWORD code = 0;
        GetExitCodeProcess(w.tool->process(), &code);
        if (code != 0) return "the tool ended with exit code " + std::to_string(code);
    }
    for (const e2e::ErrorBox& box : w.seen.newErrorBoxes) {
        // The tool's own refusals follow no failure of the application's.
        if (box.text.find(L"ツールで開いたブックがありません") != std::wstring::npos) continue;
        if (box.text.find(L"シート「Sheet1」がありません") != std::wstring::npos) continue;
        if (box.text.find(L"既に開") != std::wstring::npos) continue;
        if (box.text.find(app::kApplicationHiddenText) != std::wstring::npos) continue;
        if (!ShowsFailure(w) && GetTickCount64() >= w.model.suspendedUntil)
            return "an error box with no failure behind it: " + e2e::Utf8(box.text);
    }
    return "";
}

// One error box for each failed command, its text from the tool's table
// (or the application's own description of its failure): never more boxes
// than the commands the person's input can have started, and the one that
// ran before.
std::string ErrorBoxes(World& w, const Window& win) {
    const Model& m = w.model;
    for (const e2e::ErrorBox& box : w.seen.newErrorBoxes) {
        bool fits = true;
        for (const std::wstring& line : BoxLines(box.text)) {
            bool described = false;
            for (const std::string& d : m.descriptions) described |= line == Wide(d);
            fits &= FromToolsTable(line) || described || ApplicationDescribed(w);
        }
        if (fits) continue;
        // The failed calls behind it.
        const std::vector<std::string> lines = w.journal.Lines();
        for (size_t i = w.seen.idleMark; i < lines.size(); ++i) {
            const std::vector<std::string> f = Fields(lines[i]);
            if (f.size() >= 2 && f[0] == "call" && f.back() != "0x00000000") w.evidence.push_back(lines[i]);
        }
        return "an error box whose text is not the tool's: " + e2e::Utf8(box.text);
    }
    // A command is given up only when the person says so at its busy box (or
    // the session ends, or the person closes the tool at the sequence's end).
    for (const e2e::ErrorBox& box : w.seen.newErrorBoxes)
        if (box.text == app::WithFullStop(app::kGaveUpText) && m.gaveUpAt <= w.seen.idleAt && !m.sessionEnd &&
            win.step->kind != "finish")
            return "a command given up with no キャンセル of the person's" + TypedAhead(w);
    const int commands = m.commandsGiven - w.seen.commandsAtCheck + (win.idleBefore ? 0 : 1);
    w.seen.commandsAtCheck = m.commandsGiven;
    if (static_cast<int>(w.seen.newErrorBoxes.size()) > std::max(commands, m.closeGiven ? 1 : 0))
        return std::to_string(w.seen.newErrorBoxes.size()) + " error boxes for " + std::to_string(commands) +
               " command(s)";
    return "";
}

// --- One click, one command -------------------------------------------------------------------

std::string OneClickOneCommand(World& w, const Window&) {
    const Model& m = w.model;
    Observations& seen = w.seen;
    if (HWND dialog = OpenDialog(w); dialog && !m.dialogOpen) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
        e2e::WaitFor(3000, [dialog] { return !IsWindow(dialog); });
        if (seen.dialogsCancelled >= m.dialogsAsked)
            return "an open dialog nobody asked for: a click given during a command was replayed";
        ++seen.dialogsCancelled;
    }
    if (GetTickCount64() < m.suspendedUntil) return "";
    std::map<std::string, long> now;
    for (const e2e::StateLine& line : e2e::DumpState(w.journal))
        if (line.what == "sheet") now[line.Get("book") + "/" + line.Get("name")] = Number(line.Get("charts"));
    for (const auto& [sheet, charts] : now)
        if (auto before = seen.charts.find(sheet); before != seen.charts.end() && charts > before->second)
            seen.chartsSinceIdle += charts - before->second;
    seen.charts = now;
    const long allowance = (m.chartClicks - seen.clicksAtIdle) - seen.chartsSinceIdle;
    if (seen.idle || !Alive(w)) {
        seen.clicksAtIdle = m.chartClicks;
        seen.chartsSinceIdle = 0;
    }
    if (allowance < 0)
        return std::to_string(-allowance) + " chart(s) more than the clicks given while the tool was idle";
    return "";
}

// A close given while a command ran is carried out once it has ended: the
// idle tool (no box of its own standing) ends, or shows its shutdown's
// boxes, within 10 s.
std::string CloseCarriedOut(World& w, const Window&) {
    const Model& m = w.model;
    if (!m.closeInCommand || w.seen.closeChecked == m.closeInCommand || !Alive(w) || !w.seen.idle) return "";
    if (!w.tool->ErrorBoxes().empty()) return "";
    const bool carried = e2e::WaitFor(10000, [&] {
        return !Alive(w) || !w.tool->ErrorBoxes().empty() || e2e::StandinQuestion() || !w.tool->WaitIdle(100);
    });
    w.seen.closeChecked = m.closeInCommand;
    if (!carried) return "a close given during a command was not carried out 10 s after it ended";
    return "";
}

}  // namespace

// --- The application the tool holds -----------------------------------------------------

// Whether the journal's line i was written by a call of the user's client.
std::function<bool(size_t)> UsersLines(World& w) {
    std::vector<std::pair<size_t, size_t>> spans;
    {
        const std::lock_guard<std::mutex> guard(w.userCalls->lock);
        spans = w.userCalls->spans;
    }
    return [spans](size_t i) {
        return std::any_of(spans.begin(), spans.end(), [i](const auto& s) { return i >= s.first && i < s.second; });
    };
}

// While the tool runs on as the person left it: no close, no session's end,
// and no second tool started in the run, whose lines could be its.
bool ToolOnItsOwn(World& w) {
    const Model& m = w.model;
    return Alive(w) && m.tool == ToolState::Up && !m.closeGiven && !m.sessionEnd && !w.second;
}

// The tool lets go of an application (its sink on the Application
// unadvised) only once no window of it is shown: the user's close, not a
// book window closed while another stays, nor a question cancelled.
std::string HoldsWhileShown(World& w, const Window& win) {
    if (!ToolOnItsOwn(w)) return "";
    const auto users = UsersLines(w);
    for (size_t k = 0; k < win.lines.size(); ++k) {
        const std::vector<std::string> f = Fields(win.lines[k]);
        if (f.size() < 3 || f[0] != "unadvise" || f[2].rfind("Application#", 0) != 0 || users(win.from + k)) continue;
        const auto [before, after] = ShownAround(w, static_cast<DWORD>(Number(f[1])), win.from + k);
        if (!before || !after) continue;
        w.evidence.push_back(win.lines[k]);
        return "the tool let go of application " + f[1] + " while a window of it was shown";
    }
    return "";
}

// The book a call's string argument names (8:"C:\\dir\\book.xls", 8:"book.xls"):
// a path's file name, or the name.
std::string BookNamed(const std::string& args) {
    std::string text = args;
    if (!text.empty() && text.back() == '"') text.pop_back();
    const size_t cut = text.find_last_of("\\:\"");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// A book the tool bound (its sink on the Workbook advised) and let go of
// (unadvised) is closed, or left to an application nobody sees: never open,
// unbound, in an application the user sees, unless it is the user's (a
// book of theirs the tool was given, or one they opened themselves).
std::string OwnBooksBound(World& w, const Window& win) {
    if (!ToolOnItsOwn(w) || !w.seen.idle || win.step->kind == "finish" || w.model.lives.empty()) return "";
    const auto users = UsersLines(w);
    const std::vector<std::string> lines = w.journal.Lines();
    // Each book the tool bound, by the object its sink was advised on.
    struct Binding { std::string pid, book, object; size_t unbound = SIZE_MAX; };
    std::vector<Binding> bindings;
    std::map<std::string, std::string> named;   // pid -> the book the tool's last Open or look-up named
    std::set<std::string> usersOpens;           // pid|book the user's client opened
    for (size_t i = w.model.lives.back().from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() < 4) continue;
        const bool taken = f.back() == "0x00000000";
        if (users(i)) {
            if (f[0] == "call" && f.size() > 8 && f[3] == "Open" && taken) usersOpens.insert(f[1] + "|" + BookNamed(f[8]));
            continue;
        }
        if (f[0] == "call" && f.size() > 8 && f[2].rfind("Workbooks#", 0) == 0 && (f[3] == "Open" || f[3] == "_Default") && taken)
            named[f[1]] = BookNamed(f[8]);
        if (f[0] == "advise" && f[2].rfind("Workbook#", 0) == 0 && taken && !named[f[1]].empty())
            bindings.push_back({f[1], named[f[1]], f[2]});
        if (f[0] == "unadvise")
            for (Binding& b : bindings)
                if (b.pid == f[1] && b.object == f[2] && b.unbound == SIZE_MAX) b.unbound = i;
    }
    // Let go of, and not bound again since.
    std::map<std::string, Binding> unbound;   // pid|book
    for (const Binding& b : bindings) {
        if (b.unbound != SIZE_MAX) unbound[b.pid + "|" + b.book] = b;
        else unbound.erase(b.pid + "|" + b.book);
    }
    if (unbound.empty()) return "";
    const size_t from = w.journal.Size();
    e2e::DumpState(w.journal);
    const std::vector<std::string> state = w.journal.Lines();
    for (size_t i = from; i < state.size(); ++i) {
        const std::vector<std::string> f = Fields(state[i]);
        if (f.size() < 4 || f[0] != "state" || f[2] != "workbook") continue;
        const std::string name = f[3].rfind("name=", 0) == 0 ? f[3].substr(5) : "";
        const auto it = unbound.find(f[1] + "|" + name);
        if (it == unbound.end()) continue;
        // A book of the user's (picked, it is bound as theirs and left open).
        if (w.model.usersBooks.count(name) || usersOpens.count(it->first)) continue;
        if (!standin::InstanceShown(static_cast<DWORD>(Number(f[1])))) continue;
        w.evidence.push_back(lines[it->second.unbound]);
        return "the tool's book " + it->second.book + " is open in application " + f[1] + ", let go of by the tool";
    }
    return "";
}

const std::vector<Invariant>& Invariants() {
    static const std::vector<Invariant> invariants = {
        {"users-books-kept",
         [](World& w, const Window& win) {
             Learn(w, win);
             return UsersBooksKept(w, win);
         }},
        // The harm to the user's work first, then what made it.
        {"charts-in-the-tools-book", ChartsInToolsBook},
        {"tool-answers", ToolAnswers},
        {"busy-box-comes", BusyBoxComes},
        {"nothing-left-behind", NothingLeftBehind},
        {"calls-as-the-protocol", CallsAsTheProtocol},
        {"screen-back-on", ScreenBackOn},
        {"no-crash-no-stray-box", NoCrashNoStrayBox},
        {"error-boxes", ErrorBoxes},
        {"one-click-one-command", OneClickOneCommand},
        {"close-carried-out", CloseCarriedOut},
        {"holds-while-shown", HoldsWhileShown},
        {"own-books-bound", OwnBooksBound},
    };
    return invariants;
}

}  // namespace explore
