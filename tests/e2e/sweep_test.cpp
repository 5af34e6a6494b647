// The fault sweep: every automation call of every command, made to fail in
// the stand-in in turn. The cases come from the expected sequences of
// protocol.cpp, so the sweep follows the protocol when it changes. Each case
// checks the one error box and its text, that the command stopped at the
// failing call, that the window stays usable, that the stand-in's objects
// come back to what the tool held before (or, for the open, to what its
// handles had bound), and that no stand-in process is left once the tool has
// ended. The window lock is not watched from here: Wine keeps the state of
// LockWindowUpdate per process (a second process's lock succeeds while the
// tool holds one), so tests/unit/link_test.cpp checks its release in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <string>

#include "driver.h"
#include "protocol.h"
#include "user_app.h"

namespace e2e {
namespace {

// The endings of the injected descriptions and the text the box shows for
// each: "." is appended when the last character's code is above U+002E.
struct Ending {
    const wchar_t* description;
    const wchar_t* shown;
};
const Ending kEndings[] = {
    {L"failed", L"failed."},
    {L"エラー 1004", L"エラー 1004."},
    {L"失敗しました。", L"失敗しました。."},
    {L"failed.", L"failed."},
    {L"failed!", L"failed!"},
    {L"A1/C4", L"A1/C4."},     // U+002F, the first code above the full stop
    {L"(1004)", L"(1004)"},    // U+0029, below it
};

constexpr const char* kInjected = "0x800A03EC";
constexpr const char* kException = "0x80020009";  // DISP_E_EXCEPTION, the call's result with a description
const std::wstring kSample = L"samples\\sample.xls";

std::wstring Widen(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// The box for a failure of the call `target`: the failure's own text, which
// a Location failing after Charts.Add follows the word of the chart sheet
// it leaves with.
std::wstring Shown(const std::string& target, const std::wstring& failure) {
    if (target != "Chart.Location#1") return failure;
    return L"グラフをシート「Sheet1」に配置できなかったため、作成したグラフシートがブックに残っています。不要なら削除して"
           L"ください\n" +
           failure;
}

// The command under test on its stage, the stage set without faults (the
// command table's rows: the open picks the sample book).
Sequence Expected(const CommandRow& command) { return command.expected(Utf8(SourcePath(kSample))); }

// One case: the command, the index of its failing entry, the fault setting.
struct Case {
    const CommandRow* command;
    size_t row;             // index in Expected(command)
    std::string target;     // Kind.Member#k
    std::wstring faults;    // the stand-in's Faults setting
    std::wstring shown;     // the error box's text
    const char* hr;         // the failing call's result in the journal
    // How the busy spells answer: 0 rejected by the message filter; 1 the
    // object model's 0x800AC472, 2 that code inside DISP_E_EXCEPTION.
    DWORD busyCode = 0;
};

// The stand-in counts the calls of each Kind.Member from the moment it reads
// the settings.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const CommandRow& command : Commands()) {
        const Sequence sequence = Expected(command);
        for (size_t i = 0; i < sequence.size(); ++i) {
            const Row& row = sequence[i];
            if (row.kind != "call") continue;
            // The faults are switched on as the command under test starts,
            // so k counts its own calls only.
            size_t k = 0;
            for (const Row& earlier : Sequence(sequence.begin(), sequence.begin() + i + 1))
                if (earlier.kind == "call" && earlier.object == row.object && earlier.member == row.member) ++k;
            const std::string target = row.object + "." + row.member + "#" + std::to_string(k);
            // Every other case fails with a plain result code, without a
            // description: the box then shows the code's text.
            if (cases.size() % 2 == 1) {
                cases.push_back({&command, i, target, Widen(target) + L"=" + Widen(kInjected),
                                 Shown(target, L"操作を完了できませんでした (エラー コード " + Widen(kInjected) + L")"),
                                 kInjected});
                continue;
            }
            const Ending& ending = kEndings[(cases.size() / 2) % std::size(kEndings)];
            const std::wstring description = Widen(target) + L" " + ending.description;
            cases.push_back({&command, i, target,
                             Widen(target) + L"=" + Widen(kInjected) + L":" + description,
                             Shown(target, Widen(target) + L" " + ending.shown), kException});
        }
    }
    // The sweep once more with spells that answer 0x800AC472, bare and
    // inside DISP_E_EXCEPTION in turn, instead of the rejection.
    const size_t rejecting = cases.size();
    for (size_t i = 0; i < rejecting; ++i) {
        Case modal = cases[i];
        modal.busyCode = i % 2 == 0 ? 1 : 2;
        cases.push_back(modal);
    }
    return cases;
}

// Closes the tool by its button, dismissing and collecting the error boxes
// the shutdown shows; the exit code, or nothing when it did not end.
std::optional<DWORD> Exit(Tool& tool, std::vector<ErrorBox>& boxes) {
    tool.Close(CloseWay::Button);
    for (int round = 0; round < 100; ++round) {
        if (std::optional<DWORD> code = tool.WaitExit(300)) return code;
        for (const ErrorBox& box : tool.ErrorBoxes()) {
            boxes.push_back(box);
            tool.Dismiss(box);
        }
    }
    return std::nullopt;
}

// Runs a command that is not the one failing; its error box would spoil the case.
void RunClean(Tool& tool, Command command) {
    ASSERT_TRUE(tool.Run(command, SourcePath(kSample)));
    const std::vector<ErrorBox> boxes = tool.ErrorBoxes();
    ASSERT_TRUE(boxes.empty()) << "set-up step failed: " << Utf8(boxes.front().text);
}

void ExpectOneBox(const std::vector<ErrorBox>& boxes, const std::wstring& text) {
    ASSERT_EQ(boxes.size(), 1u) << "expected exactly one error box";
    // The application title: the exe's name up to its first full stop, its first
    // character as it is (xlchart.exe).
    EXPECT_EQ(boxes.front().caption, L"xlchart");
    EXPECT_EQ(boxes.front().text, text) << Utf8(boxes.front().text);
}

// The command's entries up to the failing one are those of the protocol, the
// last failing; no automation call follows, except the open putting its
// macro security and screen updating back and the shutdown switching alerts
// back on. (Unadvise entries may follow: handles let go.)
void ExpectStoppedAt(const Sequence& got, const Sequence& sequence, size_t row, const char* hr) {
    const Sequence want = FailingAt(sequence, row + 1, hr);
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_LT(i, got.size()) << "the journal ends before entry " << i << ": " << want[i].Text();
        ASSERT_EQ(got[i].Text(), want[i].Text()) << "entry " << i;
    }
    for (size_t i = want.size(); i < got.size(); ++i) {
        if (got[i].kind != "call") continue;
        const std::string text = got[i].Text();
        EXPECT_TRUE(text == kScreenUpdatingBackOn.Text() || text == kAlertsBackOn.Text() ||
                    text == kAutomationSecurityBack.Text())
            << "a call after the failing one, entry " << i << ": " << text;
    }
}

struct Holdings {
    long objects = -1, refs = -1;
    bool operator==(const Holdings& o) const { return objects == o.objects && refs == o.refs; }
};
std::ostream& operator<<(std::ostream& out, const Holdings& h) {
    return out << h.objects << " live objects, " << h.refs << " external references";
}
Holdings Held() { return {LiveObjects(), ExternalRefs()}; }

// The stand-in's own list of the objects it counts (Kind#serial:refs), for
// the message when the holdings differ.
std::string LiveList(const Journal& journal) {
    DumpState(journal);
    const std::vector<std::string> lines = journal.Lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->rfind("state\t", 0) == 0 && line->find("\tobjects\t") != std::string::npos) return *line;
    return "<no list>";
}

// The objects the stand-in counts for the tool after an open that failed
// at entry `row`: every handle connected by then holds its object and its
// event connection point. (The tool takes Open's result and lets it go at
// once: Wine's IDispatch proxy would keep one not asked for, and with it the
// application, until the tool ends.) A clean open so comes to 6: the
// Application, the workbook, the sheet and three connection points.
long HeldAfterFailedOpen(const Sequence& open, size_t row) {
    long objects = 0;
    for (size_t i = 0; i < row; ++i) {
        const Row& r = open[i];
        if (r.kind == "advise") objects += 2;
        if (r.kind == "unadvise") objects -= 2;
    }
    return objects;
}


size_t gUsersBooksTouched = 0, gRejected = 0;
// The spell after each answered call: the next call is rejected once or twice.
constexpr DWORD kSpellMs = 30;

// A call with an object among its arguments that a spell refused before it
// ran: a "rejected" line, then that call's own line.
bool RejectedWithAnObject(const Journal& journal, size_t from) {
    const std::vector<std::string> lines = journal.Lines();
    for (size_t i = from; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("rejected\t", 0) != 0) continue;
        size_t next = i + 1;
        while (next < lines.size() && lines[next].rfind("call\t", 0) != 0) ++next;
        if (next == lines.size()) break;
        const std::string& call = lines[next];
        if (call.find("\t9:") != std::string::npos || call.find("|9:") != std::string::npos) return true;
    }
    return false;
}

size_t RejectedCalls(const Journal& journal) {
    size_t n = 0;
    for (const std::string& line : journal.Lines()) n += line.rfind("rejected\t", 0) == 0 ? 1 : 0;
    return n;
}

void RunCase(const Case& c) {
    const Command command = c.command->command;
    KillStandins();
    const std::wstring dir = NewTempDir(L"sweep");
    Journal journal(dir + L"\\journal.txt");
    SCOPED_TRACE("journal " + Utf8(journal.path()));
    // The user's application with a modified book of theirs runs first; the
    // faults are switched on once the tool has set the stage.
    ApplySettings({journal.path(), L""});
    ASSERT_TRUE(StartUsersApplication({{UsersBook(), true}}));
    const size_t afterUsersSetUp = journal.Size();
    const size_t processesBefore = StandinProcesses().size();
    const size_t rejectedBefore = RejectedCalls(journal);

    Tool tool;
    ASSERT_TRUE(tool.started()) << "the tool's window did not appear";
    Holdings baseline;
    for (Command step : c.command->stage) {
        ASSERT_NO_FATAL_FAILURE(RunClean(tool, step));
        if (step == Command::Open) baseline = Held();
    }

    // A short busy spell before every call of the command under test: its
    // rejected calls are sent again and nothing runs twice.
    StandinSettings spells{journal.path(), c.faults};
    spells.busyAfter = L"*";
    spells.busyMs = kSpellMs;
    // Each spell meets the call after it, however late the tool sends it.
    spells.busyCalls = 1;
    spells.busyCode = c.busyCode;
    ChangeSettings(spells);
    const size_t from = journal.Size();
    std::vector<ErrorBox> boxes;
    if (command == Command::Exit) {
        // The window closes all the same, and the tool ends normally.
        const std::optional<DWORD> code = Exit(tool, boxes);
        ASSERT_TRUE(code) << "the tool did not end";
        EXPECT_EQ(*code, 0u);
    } else {
        ASSERT_TRUE(tool.Run(command, SourcePath(kSample)));
        boxes = tool.ErrorBoxes();
    }
    ASSERT_NO_FATAL_FAILURE(ExpectOneBox(boxes, c.shown));
    ExpectStoppedAt(journal.ProtocolFrom(from), Expected(*c.command), c.row, c.hr);

    if (command != Command::Exit) {
        tool.Dismiss(boxes.front());
        EXPECT_TRUE(tool.Usable()) << "the window is not usable after the error";
        // A failed open has no earlier state to return to: what it holds is
        // what its handles had bound when the call failed. (References
        // the server counts per interface; only the objects are predicted.)
        if (command == Command::Open) {
            EXPECT_EQ(LiveObjects(), HeldAfterFailedOpen(Expected(*c.command), c.row))
                << "live objects after the failed open; " << LiveList(journal);
        } else {
            if (c.busyCode == 0 && RejectedWithAnObject(journal, from)) {
                // Wine keeps the reference that a refused call carried for
                // its object argument (ChartWizard's Source): that object
                // stays live on the server. The objects are compared only.
                EXPECT_EQ(Held().objects, baseline.objects + 1) << LiveList(journal);
            } else {
                EXPECT_EQ(Held(), baseline) << "what the stand-in holds after the command; " << LiveList(journal);
            }
        }

        std::vector<ErrorBox> exitBoxes;
        const std::optional<DWORD> code = Exit(tool, exitBoxes);
        ASSERT_TRUE(code) << "the tool did not end";
        EXPECT_EQ(*code, 0u);
        EXPECT_TRUE(exitBoxes.empty()) << "the exit failed: " << Utf8(exitBoxes.front().text);
        // Asked to quit, the user's application asks about their book instead.
        EXPECT_FALSE(BookLines(journal, afterUsersSetUp, "prompt", Utf8(kUsersBookName)).empty())
            << "no question about the user's book at Quit";
    }
    // Nothing of the user's changed or discarded; their application is still
    // there, visible, and no other process was started.
    const std::vector<std::string> changes = BookLines(journal, afterUsersSetUp, "change", Utf8(kUsersBookName));
    EXPECT_TRUE(changes.empty()) << "the user's book changed: " << changes.front();
    EXPECT_FALSE(AnyDiscarded(journal, afterUsersSetUp)) << "a workbook was discarded";
    const std::vector<StandinInstance> instances = StandinInstances();
    EXPECT_EQ(instances.size(), 1u) << "not just the user's application left";
    for (const StandinInstance& instance : instances)
        EXPECT_TRUE(instance.shown) << "the application is left running hidden";
    EXPECT_EQ(StandinProcesses().size(), processesBefore) << "a process was started beside the user's";
    gUsersBooksTouched += changes.empty() ? 0 : 1;
    // A spell follows every answered call: only a command failing at its
    // first call meets none.
    const size_t rejected = RejectedCalls(journal) - rejectedBefore;
    const Sequence sequence = Expected(*c.command);
    const bool answeredOne = std::any_of(sequence.begin(), sequence.begin() + static_cast<long>(c.row),
                                         [](const Row& r) { return r.kind == "call"; });
    if (answeredOne) {
        EXPECT_GT(rejected, 0u) << "the busy spells rejected nothing";
    }
    gRejected += rejected;

    // However the tool ended, the user then closes their application: it
    // asks about their book instead of discarding it.
    EXPECT_EQ(UserClosesAndIsAsked(journal, afterUsersSetUp), "");
}

// A case's test name: the command and its failing call, in the characters
// a test name takes ("create.Chart_SetSourceData_1").
std::string TestName(const Case& c) {
    std::string name = std::string(c.busyCode ? "modal_" : "") + c.command->name + "_" + c.target;
    for (char& ch : name)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

// One test per case, so that the cases spread over the cores and a failure
// names its command and call; each prints its own figures. The suite is
// named so that `scripts/test.sh -R sweep` selects them.
class SweepCase : public ::testing::Test {
public:
    explicit SweepCase(Case c) : case_(std::move(c)) {}
    void TestBody() override {
        const ULONGLONG start = GetTickCount64();
        RunCase(case_);
        KillStandins();
        ClearSettings();
        std::printf("sweep: %-8s %-32s %s (%s; spells %s; %.1f s); user's books touched %zu; calls rejected by busy "
                    "spells and sent again %zu\n",
                    case_.command->name, case_.target.c_str(), HasFailure() ? "FAILED" : "passed",
                    case_.hr == kInjected ? "plain result code" : "with a description",
                    case_.busyCode == 1   ? "0x800AC472"
                    : case_.busyCode == 2 ? "0x800AC472 in DISP_E_EXCEPTION"
                                          : "rejected",
                    (GetTickCount64() - start) / 1000.0, gUsersBooksTouched, gRejected);
        std::fflush(stdout);
    }

private:
    Case case_;
};

// Every case registered before the tests run (from main, after the static
// tables of protocol.cpp are made); a name given twice would make two cases
// one.
void RegisterCases() {
    std::vector<std::string> names;
    for (const Case& c : Cases()) {
        names.push_back(TestName(c));
        ::testing::RegisterTest("sweep", names.back().c_str(), nullptr, nullptr, __FILE__, __LINE__,
                                [c]() -> ::testing::Test* { return new SweepCase(c); });
    }
    std::sort(names.begin(), names.end());
    if (auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end()) {
        std::fprintf(stderr, "sweep: two cases named %s\n", twice->c_str());
        std::abort();
    }
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    e2e::RegisterCases();
    return RUN_ALL_TESTS();
}
