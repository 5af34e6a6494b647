// The application's own questions met by the tool's commands, answered as a
// person does: on the first pick (the tool's hidden application, whose
// question nobody sees until the busy box shows it), on a later pick (the
// application visible), and at the exit. Then the modal state's answer
// (0x800AC472) in busy spells, and events during commands and between
// retries. Each row: the command completes or fails with one clear box, the
// window answers meanwhile, nothing of the user's is discarded but by their
// own answer, and no process of the application is left.
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "driver.h"
#include "protocol.h"
#include "user_app.h"

namespace e2e {
namespace {

const std::wstring kSample = L"samples\\sample.xls";

// A copy of the sample under another name (the settings name a file for a
// question of its own), in a folder of its own.
std::wstring CopyOfSample(const std::wstring& name) {
    const std::wstring file = NewTempDir(L"q") + L"\\" + name;
    CopyFileW(SourcePath(kSample).c_str(), file.c_str(), FALSE);
    return file;
}

// The tool's busy box: a wait, a switch and a give-up button.
HWND BusyBox(const Tool& tool) {
    for (const ErrorBox& box : tool.ErrorBoxes())
        if (GetDlgItem(box.window, IDYES) && GetDlgItem(box.window, IDNO) && GetDlgItem(box.window, IDCANCEL))
            return box.window;
    return nullptr;
}

bool Click(HWND box, int id) {
    return PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

// Journal lines of one kind, their fields from the third on joined by " ".
std::vector<std::string> LinesOf(const Journal& journal, size_t from, const std::string& kind) {
    std::vector<std::string> found;
    const std::vector<std::string> lines = journal.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].rfind(kind + "\t", 0) != 0) continue;
        std::string rest;
        size_t tab = lines[i].find('\t', kind.size() + 1);   // after the pid
        for (char ch : lines[i].substr(tab == std::string::npos ? lines[i].size() : tab + 1))
            rest += ch == '\t' ? ' ' : ch;
        found.push_back(rest);
    }
    return found;
}

size_t gRows = 0, gAnswers = 0, gUsersDiscarded = 0, gHangs = 0;

// The SaveChanges of each Close the tool sent by name (SaveChanges named),
// as it closes the book of a given-up open, from line `from` on.
std::vector<std::string> GivenUpCloses(const Journal& journal, size_t from) {
    std::vector<std::string> saveChanges;
    for (const Row& row : journal.ProtocolFrom(from))
        if (row.kind == "call" && row.object == "Workbook" && row.member == "Close" && row.named == "0")
            saveChanges.push_back(row.args);
    return saveChanges;
}

// --- Questions on a pick --------------------------------------------------

enum class Then { Exit, PickAgainThenExit, PickOtherThenExit };

struct PickCase {
    const char* name;
    bool firstPick;                 // in the tool's hidden application; else after sample.xls, visible
    std::wstring file;              // absolute
    std::wstring openQuestions;     // the stand-in's OpenQuestions
    int busyBoxAnswer;              // first pick: the busy box's button once the patience has run out
    int answer;                     // the question's button
    const char* answerLine;         // "<kind> <book> <answer>" as journaled
    std::wstring error;             // "" none, "~text" containing
    Then then = Then::Exit;
    bool usersBook = false;         // the user's application with their modified user.xls runs first
    bool usersDiscarded = false;    // by their own answer
    // Once the pick has ended, the user opens that file in the application
    // (unless it is open) and edits it: from then on it is theirs.
    bool userEdits = false;
    bool usersAlertsOff = false;    // another program left the user's application's alerts off
    // A later pick: the question is answered only once the busy box is up,
    // and the box is to go by itself then.
    bool boxOutlived = false;
    std::wstring userOpens = L"";   // a book the user then opens, unmodified, in the application
};

const std::wstring& NotXls() {
    static const std::wstring path = SourcePath(L"tests\\fixtures\\not_xls.xls");
    return path;
}
const std::wstring& Protected() {
    static const std::wstring path = CopyOfSample(L"protected.xls");
    return path;
}
const std::wstring& ReadOnly() {
    static const std::wstring path = CopyOfSample(L"readonly.xls");
    return path;
}
const std::wstring& Linked() {
    static const std::wstring path = CopyOfSample(L"linked.xls");
    return path;
}
// Named like the user's book, in another folder.
const std::wstring& SameNameElsewhere() {
    static const std::wstring path = CopyOfSample(kUsersBookName);
    return path;
}
const std::wstring kAsks = L"password=protected.xls;read-only=readonly.xls;links=linked.xls";

std::vector<PickCase> PickCases() {
    const std::wstring gaveUp = L"~応答しないため";
    return {
        {"first pick, a text file named .xls: shown by the box's No, answered No: the open fails", true, NotXls(),
         L"", IDNO, IDNO, "not-xls not_xls.xls no", L"~取り消しました"},
        // Answered Yes, the application opens it as text: a sheet named
        // after the file, no "Sheet1" to bind.
        {"first pick, a text file named .xls: answered Yes: opened, no Sheet1", true, NotXls(), L"", IDNO, IDYES,
         "not-xls not_xls.xls yes", L"~にシート「Sheet1」がありません"},
        {"later pick, a text file named .xls: answered No", false, NotXls(), L"", 0, IDNO,
         "not-xls not_xls.xls no", L"~取り消しました"},
        {"later pick, a text file named .xls: answered Yes: opened, no Sheet1", false, NotXls(), L"", 0, IDYES,
         "not-xls not_xls.xls yes", L"~にシート「Sheet1」がありません"},
        {"first pick, a password: shown by the box's No, cancelled", true, Protected(), kAsks, IDNO, IDCANCEL,
         "password protected.xls cancel", L"~取り消されました"},
        {"later pick, a password: OK without the right one", false, Protected(), kAsks, 0, IDOK,
         "password protected.xls ok", L"~パスワードが正しくありません"},
        {"first pick, read-only recommended: shown, No (read-write): completes", true, ReadOnly(), kAsks, IDNO,
         IDNO, "read-only readonly.xls no", L""},
        {"later pick, read-only recommended: Yes (read-only): completes", false, ReadOnly(), kAsks, 0, IDYES,
         "read-only readonly.xls yes", L""},
        {"later pick, read-only recommended: cancelled", false, ReadOnly(), kAsks, 0, IDCANCEL,
         "read-only readonly.xls cancel", L"~取り消しました"},
        {"later pick, links: No (not updated): completes", false, Linked(), kAsks, 0, IDNO, "links linked.xls no",
         L""},
        // Given up in the box: the window is shown all the same, the person
        // answers, the application completes the open the tool gave up on.
        // Picked again, that workbook is bound as the user's (the user may
        // have opened it meanwhile): the tool never closes it.
        {"first pick, links: the box's Cancel shows the question, answered Yes: given up, picked again it is kept",
         true, Linked(), kAsks, IDCANCEL, IDYES, "links linked.xls yes", gaveUp, Then::PickAgainThenExit},
        {"first pick, links, given up, completed by the application: the next pick closes it as the tool's", true,
         Linked(), kAsks, IDCANCEL, IDNO, "links linked.xls no", gaveUp, Then::PickOtherThenExit},
        {"first pick, links, given up, completed by the application: the exit closes it as the tool's", true,
         Linked(), kAsks, IDCANCEL, IDYES, "links linked.xls yes", gaveUp, Then::Exit},
        // Given up, and then cancelled in the application's own question: the
        // application never opened it, and nothing of the tool's is left.
        {"first pick, read-only recommended, given up, then cancelled: the next pick works", true, ReadOnly(), kAsks,
         IDCANCEL, IDCANCEL, "read-only readonly.xls cancel", gaveUp, Then::PickOtherThenExit},
        {"first pick, a password, given up, then cancelled: the exit still quits", true, Protected(), kAsks, IDCANCEL,
         IDCANCEL, "password protected.xls cancel", gaveUp, Then::Exit},
        // Their book is unmodified: only its full name tells it from the
        // book the given-up open was for.
        {"first pick named like the user's book, given up, cancelled; they open theirs: the next pick leaves it",
         true, SameNameElsewhere(), L"password=user.xls", IDCANCEL, IDCANCEL, "password user.xls cancel", gaveUp,
         Then::PickOtherThenExit, false, false, false, false, false, UsersBook()},
        // Open already: bound as it is, no Open sent, so nothing asked and
        // nothing reverted, whatever the alerts.
        {"the user's modified book picked: bound as it is, nothing asked", false, UsersBook(), L"", 0, 0, nullptr,
         L"", Then::Exit, true},
        {"the user's modified book picked, their alerts left off: bound as it is, nothing reverted", false,
         UsersBook(), L"", 0, 0, nullptr, L"", Then::Exit, true, false, false, true},
        // Refused by the tool with its own text: no Open, so the application
        // shows no refusal box of its own.
        {"a book named like the user's, from another folder: refused, nothing asked", false, SameNameElsewhere(),
         L"", 0, 0, nullptr, L"~同じ名前", Then::Exit, true},
        {"a book named like the user's, then another pick: nothing of theirs closed", false, SameNameElsewhere(),
         L"", 0, 0, nullptr, L"~同じ名前", Then::PickOtherThenExit, true},
        // Given up, then the user opens and edits that file themselves: the
        // tool cannot tell their workbook from one its Open left, and leaves
        // a modified one to them.
        {"first pick, read-only, given up, the question cancelled; the user opens and edits it: left to them", true,
         ReadOnly(), kAsks, IDCANCEL, IDCANCEL, "read-only readonly.xls cancel", gaveUp, Then::PickOtherThenExit,
         false, false, true},
        {"first pick, links, given up, completed by the application, edited by the user: the exit leaves it", true,
         Linked(), kAsks, IDCANCEL, IDYES, "links linked.xls yes", gaveUp, Then::Exit, false, false, true},
        {"later pick, links, answered with the busy box up: the box goes by itself, the open completes", false,
         Linked(), kAsks, 0, IDYES, "links linked.xls yes", L"", Then::Exit, false, false, false, false, true},
    };
}

void ExpectOneBox(const std::vector<ErrorBox>& boxes, const std::wstring& expected) {
    if (expected.empty()) {
        EXPECT_TRUE(boxes.empty()) << "unexpected error box: " << Utf8(boxes.front().text);
        return;
    }
    ASSERT_EQ(boxes.size(), 1u) << "one error box expected";
    EXPECT_EQ(boxes.front().caption, L"xlchart");
    EXPECT_NE(boxes.front().text.find(expected.substr(1)), std::wstring::npos) << Utf8(boxes.front().text);
}

class Questions : public ::testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() {
        CoUninitialize();
        std::printf("questions: rows %zu, the application's questions and busy boxes answered %zu, user's books "
                    "discarded but by their own answer %zu, hangs without a way out %zu\n",
                    gRows, gAnswers, gUsersDiscarded, gHangs);
    }
    void TearDown() override {
        KillStandins();
        ClearSettings();
    }
};

TEST_P(Questions, Pick) {
    const PickCase c = PickCases()[GetParam()];
    SCOPED_TRACE(c.name);
    KillStandins();
    Journal journal(NewTempDir(L"questions") + L"\\journal.txt");
    SCOPED_TRACE("journal " + Utf8(journal.path()));
    StandinSettings settings{journal.path(), L""};
    settings.openQuestions = c.openQuestions;
    ApplySettings(settings);
    if (c.usersBook) {
        ASSERT_TRUE(StartUsersApplication({{UsersBook(), true}}));
    }
    if (c.usersAlertsOff) {
        ASSERT_TRUE(AlertsLeft(false));
    }
    const size_t processesBefore = StandinProcesses().size();
    const size_t afterUsersSetUp = journal.Size();
    Tool tool;
    ASSERT_TRUE(tool.started());
    if (!c.firstPick) {
        ASSERT_TRUE(tool.Open(SourcePath(kSample)));
        ASSERT_TRUE(tool.ErrorBoxes().empty());
    }
    const size_t from = journal.Size();
    ASSERT_TRUE(tool.Post(ButtonOf(Command::Open)));
    ASSERT_TRUE(tool.PickFile(c.file, false));
    if (c.answer) {
        HWND question = WaitQuestion();
        ASSERT_TRUE(question) << "the application did not ask";
        // Made, then shown (or not) a moment later.
        const bool shown = WaitFor(1000, [&] { return IsWindowVisible(question) != FALSE; });
        EXPECT_EQ(shown, !c.firstPick) << "a question stands where nobody sees it, or a visible one is hidden";
        // The window answers while the call is held.
        EXPECT_TRUE(SendMessageTimeoutW(tool.form(), WM_NULL, 0, 0, SMTO_NORMAL, 2000, nullptr))
            << "the window did not answer while the application asked";
        if (c.firstPick) {
            // Nobody sees it: once the patience has run out, the busy box
            // says so, and its answer shows the application's window.
            HWND box = nullptr;
            ASSERT_TRUE(WaitFor(15000, [&] { return (box = BusyBox(tool)) != nullptr; })) << "no busy box";
            wchar_t text[512] = {};
            GetDlgItemTextW(box, 0xFFFF, text, 512);
            EXPECT_NE(std::wstring(text).find(L"非表示"), std::wstring::npos) << "the box does not say it is hidden: "
                                                                            << Utf8(text);
            ASSERT_TRUE(Click(box, c.busyBoxAnswer));
            ++gAnswers;
            EXPECT_TRUE(WaitFor(5000, [&] { return IsWindowVisible(question) != FALSE; }))
                << "the box's answer did not show the application's question";
        }
        HWND outlived = nullptr;
        if (c.boxOutlived) {
            ASSERT_TRUE(WaitFor(15000, [&] { return (outlived = BusyBox(tool)) != nullptr; })) << "no busy box";
        }
        EXPECT_TRUE(AnswerShownQuestion(c.answer)) << "no question shown to answer";
        ++gAnswers;
        if (outlived) {
            EXPECT_TRUE(WaitFor(5000, [&] { return !IsWindow(outlived) || !IsWindowVisible(outlived); }))
                << "the busy box stayed after the application's question was answered";
        }
    }
    if (!tool.WaitIdle(30000)) ++gHangs;
    ASSERT_TRUE(tool.WaitIdle()) << "the command did not end";
    const std::vector<std::string> answers = LinesOf(journal, from, "answer");
    if (c.answerLine) {
        EXPECT_EQ(answers, std::vector<std::string>{c.answerLine});
    } else {
        EXPECT_TRUE(answers.empty()) << "asked: " << answers.front();
    }
    const std::vector<ErrorBox> boxes = tool.ErrorBoxes();
    ExpectOneBox(boxes, c.error);
    for (const ErrorBox& box : boxes) tool.Dismiss(box);
    EXPECT_TRUE(tool.Usable()) << "the window is not usable after the pick";
    if (c.usersBook) {
        // Their book, or one named like it, is open already: no Open sent.
        for (const Row& row : journal.ProtocolFrom(from)) EXPECT_NE(row.member, "Open") << "an Open was sent";
        EXPECT_TRUE(LinesOf(journal, from, "question").empty()) << "the application asked";
    }
    if (c.userEdits) {
        ChangeSettings({journal.path(), L""});
        ASSERT_TRUE(UserOpensAndEdits(c.file));
    }

    if (!c.userOpens.empty()) {
        ClearSettings();
        ReloadSettings();
        ASSERT_TRUE(UserOpens(c.userOpens));
    }

    // The workbook the application opened after a give-up is the tool's:
    // bound when picked again, else closed by the next pick or the exit.
    const std::string book = Utf8(c.file.substr(c.file.find_last_of(L'\\') + 1));
    // A given-up pick whose book the user then edited is theirs; cancelled
    // in the application's question, it never opened.
    const bool givenUp = c.busyBoxAnswer == IDCANCEL && !c.userEdits;
    const std::string answerLine = c.answerLine ? c.answerLine : "";
    const bool cancelled = answerLine.size() > 7 && answerLine.compare(answerLine.size() - 7, 7, " cancel") == 0;
    const bool leftOpen = givenUp && !cancelled;
    const size_t again = journal.Size();
    if (c.then != Then::Exit) {
        ASSERT_TRUE(tool.Open(c.then == Then::PickAgainThenExit ? c.file : SourcePath(kSample)));
        ExpectOneBox(tool.ErrorBoxes(), L"");
        EXPECT_TRUE(LinesOf(journal, again, "answer").empty()) << "asked again";
    }
    if (leftOpen) {
        EXPECT_EQ(BookLines(journal, again, "change", book).empty(), c.then != Then::PickOtherThenExit)
            << "the next pick did not close the tool's book, or closed it when picked again";
    }
    const size_t exit = journal.Size();
    tool.Close(CloseWay::Button);
    const std::optional<DWORD> code = tool.WaitExit(30000, IDCANCEL);
    if (!code) ++gHangs;
    ASSERT_TRUE(code) << "the tool did not end";
    EXPECT_EQ(*code, 0u);
    if (leftOpen) {
        const std::vector<std::string> closedOnce{"closed"};
        EXPECT_EQ(BookLines(journal, again, "change", book),
                  c.then == Then::PickAgainThenExit ? std::vector<std::string>{} : closedOnce)
            << "the given-up book was not closed once, or closed when picked again";
        EXPECT_EQ(BookLines(journal, exit, "change", book).empty(), c.then != Then::Exit)
            << "the exit did not close the given-up book, or closed one picked again";
        // Closed unsaved: nothing of the file's is written.
        EXPECT_EQ(GivenUpCloses(journal, again),
                  c.then == Then::PickAgainThenExit ? std::vector<std::string>{} : std::vector<std::string>{kFalse})
            << "the given-up book's Close";
    } else if (givenUp) {
        EXPECT_TRUE(BookLines(journal, again, "change", book).empty()) << "a book of that name was changed or closed";
    }
    // Picked again after the give-up, the book is bound as the user's: the
    // application asks about it at Quit, if it asks, not the tool.
    const bool keptAsUsers = leftOpen && c.then == Then::PickAgainThenExit;
    if (c.userEdits || keptAsUsers) {
        // Never closed by the tool; asked about at its Quit (kept: the
        // answer was キャンセル), nothing discarded.
        for (const std::string& change : BookLines(journal, again, "change", book))
            EXPECT_NE(change, "closed") << "the tool closed a book the user had edited";
        if (c.userEdits) {
            EXPECT_FALSE(BookLines(journal, exit, "prompt", book).empty()) << "not asked about at Quit";
        }
    } else if (c.usersBook && !c.usersDiscarded) {
        // Their application stays, and asks about their book when they close it.
        EXPECT_EQ(StandinProcesses().size(), processesBefore) << "not just the user's application left";
        const size_t beforeClose = journal.Size();
        ClearSettings();
        ReloadSettings();
        ASSERT_TRUE(UserClosesApplication(IDCANCEL));
        if (!c.usersDiscarded) {
            EXPECT_FALSE(BookLines(journal, beforeClose, "prompt", Utf8(kUsersBookName)).empty())
                << "closed by the user, the application did not ask about their book";
        }
    } else {
        EXPECT_TRUE(WaitNoStandin(10000)) << "a process of the application was left";
    }
    const bool discarded = AnyDiscarded(journal, afterUsersSetUp);
    EXPECT_EQ(discarded, c.usersDiscarded) << "what was discarded";
    if (discarded && !c.usersDiscarded) ++gUsersDiscarded;
    ++gRows;
}

INSTANTIATE_TEST_SUITE_P(Picks, Questions, ::testing::Range<size_t>(0, PickCases().size()));

// --- The save question at the exit -----------------------------------------

// The tool quits the user's application: it asks about their modified book,
// the exit held meanwhile; each answer is theirs. [キャンセル] keeps it all
// (the rows of e2e_test.cpp); [いいえ] lets the book go, [はい] saves it.
TEST(QuestionsAtExit, EachAnswerIsTheUsers) {
    struct ExitCase {
        const char* name;
        int answer;
        bool applicationStays;
        const char* change;        // the user's book's change line, or null
        bool discarded;
    };
    const ExitCase cases[] = {
        {"Cancel: their application and book stay", IDCANCEL, true, nullptr, false},
        {"No: the book goes unsaved, by their answer", IDNO, false, nullptr, true},
        {"Yes: the book is saved, the application ends", IDYES, false, "saved", false},
    };
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.name);
        KillStandins();
        Journal journal(NewTempDir(L"exitq") + L"\\journal.txt");
        ApplySettings({journal.path(), L""});
        ASSERT_TRUE(StartUsersApplication({{UsersBook(), true}}));
        Tool tool;
        ASSERT_TRUE(tool.started());
        ASSERT_TRUE(tool.Open(SourcePath(kSample)));
        ASSERT_TRUE(tool.Click(ButtonOf(Command::Create)));
        const size_t from = journal.Size();
        tool.Close(CloseWay::Button);
        ASSERT_TRUE(WaitQuestion()) << "the application did not ask at Quit";
        EXPECT_TRUE(SendMessageTimeoutW(tool.form(), WM_NULL, 0, 0, SMTO_NORMAL, 2000, nullptr))
            << "the window did not answer while Quit was held";
        const std::optional<DWORD> code = tool.WaitExit(30000, c.answer);
        ASSERT_TRUE(code) << "the tool did not end";
        EXPECT_EQ(*code, 0u);
        EXPECT_EQ(tool.questionsAnswered(), 1u);
        gAnswers += tool.questionsAnswered();
        const std::vector<std::string> changes = BookLines(journal, from, "change", Utf8(kUsersBookName));
        EXPECT_EQ(changes, c.change ? std::vector<std::string>{c.change} : std::vector<std::string>{});
        EXPECT_EQ(AnyDiscarded(journal, from), c.discarded);
        if (c.applicationStays) {
            EXPECT_EQ(StandinProcesses().size(), 1u) << "the user's application did not stay";
            ASSERT_TRUE(UserClosesApplication(IDNO));
        }
        EXPECT_TRUE(WaitNoStandin(10000)) << "a process of the application was left";
        ++gRows;
    }
    KillStandins();
    ClearSettings();
    CoUninitialize();
}

// --- Events ----------------------------------------------------------------

// The events the commands cause reach the tool's sinks from inside the
// calls and are answered; one fired while the tool waits between two
// attempts of a refused call is answered within that wait, before the next
// attempt reaches the application.
TEST(Events, ServedDuringCommandsAndBetweenRetries) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    KillStandins();
    Journal journal(NewTempDir(L"events") + L"\\journal.txt");
    ApplySettings({journal.path(), L""});
    Tool tool;
    ASSERT_TRUE(tool.started());
    // Each command's events, every one answered by the tool's sinks.
    auto expectServed = [&](size_t from, const char* command) {
        const std::vector<std::string> events = LinesOf(journal, from, "event");
        EXPECT_FALSE(events.empty()) << "no event fired during " << command;
        for (const std::string& e : events) EXPECT_NE(e.find("0x00000000"), std::string::npos) << command << ": " << e;
    };
    size_t from = journal.Size();
    ASSERT_TRUE(tool.Open(SourcePath(kSample)));
    expectServed(from, "the open");
    from = journal.Size();
    ASSERT_TRUE(tool.Click(ButtonOf(Command::Create)));
    expectServed(from, "the chart's creation");
    from = journal.Size();
    ASSERT_TRUE(tool.Open(SourcePath(kSample)));
    expectServed(from, "the second open (the first book closed)");

    // A spell of refusals before the next command, with an event 30 ms after
    // its first refusal: the tool is then waiting to send its call again.
    StandinSettings spell{journal.path(), L""};
    spell.busyMs = 1500;
    spell.eventAfterReject = true;
    from = journal.Size();
    ChangeSettings(spell);
    ASSERT_TRUE(tool.Click(ButtonOf(Command::Create)));
    EXPECT_TRUE(tool.ErrorBoxes().empty());
    const std::vector<std::string> lines = journal.Lines();
    size_t firstRejected = 0, event = 0, nextRejected = 0;
    for (size_t i = from; i < lines.size(); ++i) {
        const bool rejected = lines[i].rfind("rejected\t", 0) == 0;
        if (rejected && !firstRejected) firstRejected = i;
        else if (rejected && firstRejected && !nextRejected) nextRejected = i;
        if (lines[i].rfind("event\t", 0) == 0 && !event) event = i;
    }
    ASSERT_TRUE(firstRejected && event && nextRejected) << "no spell, no event, or one refusal only";
    EXPECT_LT(event, nextRejected) << "the event waited for the tool's next attempt";
    EXPECT_NE(lines[event].find("0x00000000"), std::string::npos) << lines[event];
    ChangeSettings({journal.path(), L""});
    from = journal.Size();
    tool.Close(CloseWay::Button);
    ASSERT_TRUE(tool.WaitExit(30000));
    expectServed(from, "the exit");
    EXPECT_TRUE(WaitNoStandin(10000));
    ++gRows;
    KillStandins();
    ClearSettings();
    CoUninitialize();
}

}  // namespace
}  // namespace e2e
