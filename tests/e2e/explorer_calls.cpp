// The calls every tool sends, read in the order the application got them:
// each command's calls, from its first to its last, follow one sequence of
// the protocol's tables in order (a call sent again after a refusal, a
// command ended early, a call the application held answering late), and
// between commands a tool sends nothing but screen updating put back on
// while its last put left it off. The calls of the user's client are theirs.
// Several readings of the same calls may hold at once (which command, which
// tool): each is followed until it cannot take a call.
#include <algorithm>
#include <map>
#include <sstream>
#include <tuple>

#include "explorer_run.h"
#include "protocol.h"

namespace explore {

namespace {

// A row as the order check compares it: everything but its result.
std::string Key(const e2e::Row& row) {
    return row.kind + "|" + row.object + "|" + row.member + "|" + row.dispid + "|" + row.flags + "|" + row.lcid +
           "|" + row.named + "|" + row.args;
}

bool IsScreenPut(const e2e::Row& row, const std::string& value) {
    return row.kind == "call" && row.member == "ScreenUpdating" && row.flags == e2e::kPut && row.args == value;
}

// The members the user's client calls by name (tests/e2e/user_app.cpp).
bool UsersMember(const e2e::Row& row) {
    static const std::set<std::string> members = {
        "Visible", "Workbooks", "Open", "Saved", "Hwnd", "Activate", "Close", "Charts", "Add", "ActiveChart",
        "Location", "Worksheets", "Item", "ChartObjects", "Chart", "DisplayAlerts", "Quit", "Name", "_Default",
        "ActiveWorkbook"};
    if (row.kind != "call" && row.kind != "names") return false;
    return members.count(row.member.substr(0, row.member.find(','))) > 0;
}

// What one tool is doing, as one reading of its calls has it.
struct Path {
    int seq = -1;            // the command's sequence, -1 between commands
    int pos = 0;             // its next row
    bool lastFailed = false; // the last row taken failed (it may be sent again)
    bool screenOff = false;  // the tool's last put of screen updating that was taken left it off
    int lateSeq = -1, latePos = 0;  // a call of a command ended early, still to come
    bool operator<(const Path& o) const {
        return std::tie(seq, pos, lastFailed, screenOff, lateSeq, latePos) <
               std::tie(o.seq, o.pos, o.lastFailed, o.screenOff, o.lateSeq, o.latePos);
    }
};

struct Reading {
    Path tools[2];
    bool operator<(const Reading& o) const {
        return std::tie(tools[0], tools[1]) < std::tie(o.tools[0], o.tools[1]);
    }
};

}  // namespace

class Calls {
public:
    // Each tool's sequences: its commands for the files its picks named.
    std::vector<e2e::Sequence> sequences[2];
    std::set<std::string> picks[2];
    bool up[2] = {false, false};
    // The journal's length when each tool was seen ended: what it wrote
    // before is read as any of its calls, what comes after only as the
    // rest of what it had begun.
    size_t endLine[2] = {SIZE_MAX, SIZE_MAX};
    std::set<Reading> readings = {Reading{}};
    // Calls a tool that has ended still had coming (held by the application).
    std::multiset<std::string> orphans;
    std::vector<std::string> recent;   // the last calls taken, for the message

    // The sequences grow as picks name files, and never move: a reading
    // keeps its place in them.
    std::set<std::pair<std::string, std::string>> built[2];
    void Build(int tool) {
        std::vector<e2e::Sequence>& all = sequences[tool];
        const auto add = [&](const std::string& what, const std::string& path, const std::vector<e2e::Sequence>& more) {
            if (!built[tool].insert({what, path}).second) return;
            all.insert(all.end(), more.begin(), more.end());
        };
        // The chart goes to the tool's sheet by its name now: "Sheet1", or
        // the name the user's rename gave it.
        add("charts", "", {e2e::CreateChart(), e2e::CreateChart("Sheet9"), e2e::FormatChart()});
        std::vector<std::string> givenUp(picks[tool].begin(), picks[tool].end());
        givenUp.push_back("");
        for (const std::string& g : givenUp) add("shutdown", g, e2e::ShutdownSequences(g));
        for (const std::string& path : picks[tool])
            for (const std::string& g : givenUp) add("open " + path, g, e2e::OpenSequences(path, g));
    }

    const e2e::Row& At(int tool, int seq, int pos) const { return sequences[tool][static_cast<size_t>(seq)][static_cast<size_t>(pos)]; }
    int Length(int tool, int seq) const { return static_cast<int>(sequences[tool][static_cast<size_t>(seq)].size()); }

    // The paths one tool may take on `row`. atBox: written while a busy box
    // of this tool's stood, its command waiting: screen updating put back
    // then is none of the put-backs between commands or after one.
    void Step(int tool, const Path& p, const e2e::Row& row, bool mayStart, bool atBox, std::vector<Path>& out) const {
        const std::string key = Key(row);
        const bool taken = row.hr == "0x00000000";
        const auto took = [&](Path next, const e2e::Row* expected) {
            next.lastFailed = !taken && (!expected || row.hr != expected->hr);
            if (row.member == "ScreenUpdating" && row.flags == e2e::kPut && taken) next.screenOff = row.args == e2e::kFalse;
            out.push_back(next);
        };
        // A call the application held, answered after the command ended.
        if (p.lateSeq >= 0 && Key(At(tool, p.lateSeq, p.latePos)) == key) {
            Path next = p;
            next.lateSeq = -1;
            out.push_back(next);
        }
        const auto between = [&](const Path& b, bool tail) {
            // The put-back the tool owes, or a failed open's own (screen
            // updating, and the macro security around its Open).
            if (IsScreenPut(row, e2e::kTrue) && (b.screenOff || tail) && !atBox) took(b, nullptr);
            if (tail && Key(row) == Key(e2e::kAutomationSecurityBack)) took(b, nullptr);
            if (!mayStart && !tail) return;
            for (size_t s = 0; s < sequences[tool].size(); ++s) {
                if (sequences[tool][s].empty() || Key(sequences[tool][s][0]) != key) continue;
                Path next = b;
                next.seq = static_cast<int>(s);
                next.pos = 1;
                if (next.pos >= Length(tool, next.seq)) next.seq = -1;
                took(next, &sequences[tool][s][0]);
            }
        };
        if (p.seq < 0) return between(p, false);
        if (Key(At(tool, p.seq, p.pos)) == key) {
            Path next = p;
            ++next.pos;
            if (next.pos >= Length(tool, next.seq)) next.seq = -1;
            took(next, &At(tool, p.seq, p.pos));
        }
        if (p.lastFailed && Key(At(tool, p.seq, p.pos - 1)) == key) took(p, &At(tool, p.seq, p.pos - 1));
        // Ended early (failed, refused past giving up, or its application
        // gone): its next call may still come, late.
        Path ended = p;
        ended.lateSeq = p.seq;
        ended.latePos = p.pos;
        ended.seq = -1;
        between(ended, true);
    }

    std::string Feed(const e2e::Row& row, size_t line, bool usersSpan, bool mayStart, bool atBox) {
        std::set<Reading> next;
        if (usersSpan && UsersMember(row)) next = readings;
        for (const Reading& r : readings) {
            for (int tool = 0; tool < 2; ++tool) {
                if (!up[tool]) continue;
                std::vector<Path> paths;
                // The second tool's input is not followed: it may start a command at any time.
                Step(tool, r.tools[tool], row, (mayStart || tool == 1) && line < endLine[tool], atBox && tool == 0,
                     paths);
                for (const Path& p : paths) {
                    Reading n = r;
                    n.tools[tool] = p;
                    next.insert(n);
                }
            }
        }
        if (next.empty()) {
            if (auto orphan = orphans.find(Key(row)); orphan != orphans.end()) {
                orphans.erase(orphan);
                return "";
            }
            std::string shown = row.Text();
            if (row.kind == "call" && row.member == "DisplayAlerts" && row.args == e2e::kFalse)
                return "the tool switched the application's alerts off: " + shown;
            if (atBox && IsScreenPut(row, e2e::kTrue))
                return "screen updating put back while a command waited at its busy box: " + shown;
            std::string after;
            for (const std::string& r : recent) after += "\n    " + r;
            return (mayStart ? "a call out of the protocol's order: " : "sent while no command ran: ") + shown +
                   (after.empty() ? "" : ", after:" + after);
        }
        readings = next;
        recent.push_back(row.Text());
        if (recent.size() > 6) recent.erase(recent.begin());
        return "";
    }

    // The first tool seen idle: no reading has a command of its running any
    // more (the second is not watched so).
    void Settle() {
        std::set<Reading> next;
        for (Reading r : readings) {
            Path& p = r.tools[0];
            if (p.seq >= 0) {
                p.lateSeq = p.seq;
                p.latePos = p.pos;
                p.seq = -1;
                p.lastFailed = false;
            }
            next.insert(r);
        }
        readings = next;
    }

    void Ends(int tool, size_t line) {
        if (up[tool]) endLine[tool] = std::min(endLine[tool], line);
    }

    // A new life: what the last one still had coming may come late, once.
    void Starts(int tool) {
        if (up[tool]) {
            std::set<std::string> late;
            for (const Reading& r : readings) {
                const Path& p = r.tools[tool];
                if (p.seq >= 0) late.insert(Key(At(tool, p.seq, p.pos)));
                if (p.lateSeq >= 0) late.insert(Key(At(tool, p.lateSeq, p.latePos)));
            }
            for (const std::string& k : late) orphans.insert(k);
            std::set<Reading> next;
            for (Reading r : readings) {
                r.tools[tool] = Path{};
                next.insert(r);
            }
            readings = next;
        }
        up[tool] = true;
        endLine[tool] = SIZE_MAX;
        picks[tool].clear();
        sequences[tool].clear();
        built[tool].clear();
        Build(tool);
    }
};

std::shared_ptr<Calls> NewCalls() { return std::make_shared<Calls>(); }

void ToolEnds(World& w, bool second) { w.seen.calls->Ends(second ? 1 : 0, w.journal.Size()); }
void ToolSeenIdle(World& w) { w.seen.calls->Settle(); }
void ToolStarts(World& w, bool second) { w.seen.calls->Starts(second ? 1 : 0); }

// --- The protocol's forms --------------------------------------------------------------

// A journal row as its form: what the protocol fixes (kind, object, member,
// DISPID, flags, locale, named arguments, argument types), not the values.
std::string FormOf(const e2e::Row& row) {
    std::string types;
    bool escaped = false, inType = true;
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
            inType = true;
            continue;
        }
        if (c == ':') inType = false;
        if (inType) types += c;
    }
    return row.kind + " " + row.object + " " + row.member + " " + row.dispid + " " + row.flags + " " + row.lcid + " " +
           row.named + " (" + types + ")";
}

const std::set<std::string>& ProtocolForms() {
    static const std::set<std::string> forms = [] {
        std::vector<e2e::Sequence> all = {e2e::CreateChart(), e2e::FormatChart(), e2e::LetGoUsersBook(),
                                          e2e::ShutdownKeepingUsersBook(), {e2e::kAutomationSecurityBack}};
        for (const e2e::Sequence& s : e2e::OpenSequences("x", "y")) all.push_back(s);
        for (const e2e::Sequence& s : e2e::ShutdownSequences("y")) all.push_back(s);
        for (int bits = 0; bits < 16; ++bits) all.push_back(e2e::Shutdown(bits & 1, bits & 2, bits & 4, bits & 8));
        for (int bits = 0; bits < 4; ++bits) all.push_back(e2e::CloseEarlierBook(bits & 1, bits & 2));
        std::set<std::string> result;
        for (const e2e::Sequence& sequence : all)
            for (const e2e::Row& row : sequence) result.insert(FormOf(row));
        return result;
    }();
    return forms;
}

// --- Feeding the journal ------------------------------------------------------------------

std::string FeedCalls(World& w, const Window& win, const std::vector<std::string>& lines, size_t from, size_t to) {
    Calls& calls = *w.seen.calls;
    // The files of both tools' picks, as the application names them.
    std::set<std::string> picks;
    for (const std::string& f : w.model.picks)
        if (const Fixture* fixture = FindFixture(f)) picks.insert(e2e::Utf8(w.PathOf(*fixture)));
    if (picks != calls.picks[0] && calls.up[0]) {
        calls.picks[0] = picks;
        calls.Build(0);
    }
    if (calls.up[1] && calls.picks[1].empty()) {
        calls.picks[1] = {e2e::Utf8(w.PathOf(*FindFixture("sample")))};
        calls.Build(1);
    }
    std::vector<std::pair<size_t, size_t>> spans;
    {
        const std::lock_guard<std::mutex> guard(w.userCalls->lock);
        spans = w.userCalls->spans;
    }
    std::vector<std::pair<size_t, size_t>> boxes;   // the lines written while a busy box stood
    {
        const std::lock_guard<std::mutex> guard(w.sightsLock);
        for (const BoxSight& sight : w.sights)
            if (sight.standingLine > sight.line) boxes.emplace_back(sight.line, sight.standingLine);
    }
    // A tool idle before and after a step that gave it no input starts
    // nothing, but the close given to it.
    const bool mayStart = !(win.idleBefore && w.seen.idle && !win.input && !w.model.closeGiven);
    // Only the lines of the protocol's kinds are rows.
    static const std::set<std::string> kinds = {"call", "names", "advise", "unadvise"};
    size_t row = 0;
    const std::vector<e2e::Row> rows = w.journal.ProtocolFrom(from);
    for (size_t i = from; i < to && i < lines.size(); ++i) {
        const std::string kind = lines[i].substr(0, lines[i].find('\t'));
        if (!kinds.count(kind)) continue;
        if (row >= rows.size()) break;
        const e2e::Row& r = rows[row++];
        if (r.kind == "unadvise") continue;
        const bool users = std::any_of(spans.begin(), spans.end(), [i](const auto& s) { return i >= s.first && i < s.second; });
        if (!ProtocolForms().count(FormOf(r)) && !(users && UsersMember(r))) {
            w.evidence.push_back(lines[i]);
            return "a call of no form of the protocol: " + r.Text();
        }
        const bool atBox = std::any_of(boxes.begin(), boxes.end(), [i](const auto& b) { return i >= b.first && i < b.second; });
        const std::string what = calls.Feed(r, i, users, mayStart, atBox);
        if (!what.empty()) {
            w.evidence.push_back(lines[i]);
            return what;
        }
    }
    return "";
}

}  // namespace explore
