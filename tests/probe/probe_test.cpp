// The fidelity probe run against the stand-in, as a user runs it: the exe
// alone in a folder of its own. The stand-in's README is the model, so every
// row must read `same`; the journal shows the probe's safety rules kept.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "excel/owners.h"
#include "tests/standin/client.h"

// Paths of this build (its generated paths source).
extern const char kProbeExePath[];
extern const char kSampleBookPath[];

using namespace client;

namespace {

constexpr DWORD kRunWaitMs = 200000;

std::wstring Wide(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// A path of the build as the Windows side names it (Wine's Z: drive).
std::wstring UnixPath(const char* path) {
    std::wstring w = L"Z:" + Wide(path);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    return temp;
}

// The probe copied into a new folder and run there: its exit code and the
// result file it wrote beside itself.
struct ProbeRun {
    DWORD exitCode = 0xFFFFFFFF;
    std::string result;
};

ProbeRun RunProbe(const std::wstring& folder) {
    ProbeRun run;
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring exe = folder + L"\\xlchart-probe.exe";
    if (!CopyFileW(UnixPath(kProbeExePath).c_str(), exe.c_str(), FALSE)) return run;
    std::wstring command = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
        return run;
    const xl::KernelHandle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), kRunWaitMs);
    GetExitCodeProcess(process.get(), &run.exitCode);
    std::ifstream in((folder + L"\\xlchart-probe-result.txt").c_str(), std::ios::binary);
    run.result.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// The table's rows: id, model, measured, verdict.
std::vector<std::vector<std::string>> TableRows(const std::string& result) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(result);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("| ", 0) != 0 || line.rfind("| row |", 0) == 0) continue;
        const std::string body = line.substr(2, line.size() - 4);
        std::vector<std::string> cells;
        size_t from = 0;
        for (size_t bar; (bar = body.find(" | ", from)) != std::string::npos; from = bar + 3)
            cells.push_back(body.substr(from, bar - from));
        cells.push_back(body.substr(from));
        rows.push_back(cells);
    }
    return rows;
}

class Probe : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSettings();
        journal_ = TempFolder() + L"probe_journal.txt";
        DeleteFileW(journal_.c_str());
        SetSetting(L"Journal", journal_);
    }
    void TearDown() override { ClearSettings(); }
    Journal journal() const { return Journal(journal_); }
    std::wstring journal_;
};

// Every row the same; every book it opened a copy in a folder of its own,
// gone afterwards; every question answered; every instance ended.
TEST_F(Probe, EveryRowOfTheStandInIsTheSame) {
    const ProbeRun run = RunProbe(TempFolder() + L"probe_run");
    ASSERT_FALSE(run.result.empty()) << "no result file";
    const auto rows = TableRows(run.result);
    EXPECT_GE(rows.size(), 20u) << run.result;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u) << run.result;
        EXPECT_EQ(row[3], "same") << row[0] << ": the README says \"" << row[1] << "\", measured \"" << row[2] << "\"";
    }
    EXPECT_EQ(run.exitCode, 0u) << run.result;

    const Journal j = journal();
    // Its books: copies in one new folder under the temporary folder, removed.
    std::set<std::string> folders;
    for (const auto& call : j.Lines("call")) {
        if (call.size() < 9 || call[3] != "Open") continue;
        const std::string arg = call[8];
        const size_t quote = arg.find('"'), slash = arg.rfind("\\\\");
        ASSERT_NE(slash, std::string::npos) << arg;
        std::string folder = arg.substr(quote + 1, slash - quote - 1);
        if (folder.size() > 7 && folder.substr(folder.size() - 7) == "\\\\other") folder.resize(folder.size() - 7);
        folders.insert(folder);
    }
    ASSERT_EQ(folders.size(), 1u);
    std::string folder = *folders.begin();
    for (size_t at; (at = folder.find("\\\\")) != std::string::npos;) folder.erase(at, 1);
    EXPECT_NE(folder.find("xlchart-probe-"), std::string::npos) << folder;
    EXPECT_EQ(GetFileAttributesW(Wide(folder).c_str()), INVALID_FILE_ATTRIBUTES) << folder << " is still there";
    // Every question it raised answered by a button of its own; with alerts
    // off, the application's default taken.
    const auto questions = j.Lines("question");
    EXPECT_GE(questions.size(), 2u);
    std::vector<std::string> asked, answered;
    for (const auto& q : questions) asked.push_back(q[2] + " " + q[3]);
    for (const auto& a : j.Lines("answer")) {
        if (a[4].rfind("default:", 0) == 0) continue;
        EXPECT_TRUE(a[4] == "yes" || a[4] == "no" || a[4] == "cancel" || a[4] == "ok") << a[4];
        answered.push_back(a[2] + " " + a[3]);
    }
    EXPECT_EQ(answered, asked);
    // Four instances, each of them ended.
    const auto starts = j.Lines("start"), exits = j.Lines("exit");
    EXPECT_EQ(starts.size(), 4u);
    EXPECT_EQ(exits.size(), starts.size());
}

// The stand-in in a form the documentation leaves open: the probe tells it,
// as the one row that reads `differs`, with what it measured.
TEST_F(Probe, TellsTheStandInsOtherForms) {
    const struct {
        const wchar_t* setting;
        const char* row;
        const char* measured;
    } forms[] = {
        {L"RunningWhenHidden", "running-hidden", "this instance"},
        {L"RunningAfterClose", "running-after-person-close", "this instance; no window of it visible"},
    };
    for (const auto& form : forms) {
        SetSetting(form.setting, 1u);
        const ProbeRun run = RunProbe(TempFolder() + L"probe_" + form.setting);
        ClearSetting(form.setting);
        ASSERT_FALSE(run.result.empty()) << form.row << ": no result file";
        bool found = false;
        for (const auto& row : TableRows(run.result)) {
            ASSERT_EQ(row.size(), 4u) << run.result;
            if (row[0] != form.row) {
                EXPECT_EQ(row[3], "same") << form.row << " form, " << row[0] << ": measured \"" << row[2] << "\"";
                continue;
            }
            found = true;
            EXPECT_EQ(row[3], "differs") << form.row;
            EXPECT_EQ(row[2], form.measured) << form.row;
        }
        EXPECT_TRUE(found) << "no row " << form.row;
    }
}

// An instance that holds a workbook when the probe looks (it could be the
// user's): the probe stops, and its only calls were the look.
TEST_F(Probe, StopsTouchingNothingWhenItsInstanceHoldsAWorkbook) {
    const std::wstring book = TempFolder() + L"users_own.xls";
    ASSERT_TRUE(CopyFileW(UnixPath(kSampleBookPath).c_str(), book.c_str(), FALSE));
    SetSetting(L"BooksAtStart", book);
    const ProbeRun run = RunProbe(TempFolder() + L"probe_stop");
    EXPECT_EQ(run.exitCode, 3u) << run.result;
    EXPECT_NE(run.result.find("STOPPED: the instance the probe started"), std::string::npos) << run.result;
    for (const auto& row : TableRows(run.result)) EXPECT_EQ(row[3], "could not measure") << row[0];

    const Journal j = journal();
    std::vector<std::string> members;
    for (const auto& call : j.Lines("call")) members.push_back(call.size() > 3 ? call[3] : "?");
    EXPECT_EQ(members, (std::vector<std::string>{"Workbooks", "Count"}));
    for (const char* kind : {"change", "discarded", "question", "advise", "prompt"})
        EXPECT_TRUE(j.Lines(kind).empty()) << "a " << kind << " line";
    EXPECT_EQ(j.Lines("start").size(), 1u);
}

// A call that the application holds past the step's limit (its first Open,
// 30 s): the probe reports what it measured before, the rest could not be
// measured, removes its folder and ends without waiting for the call.
TEST_F(Probe, GivesUpAStepThatTakesLongerThanItsLimit) {
    SetSetting(L"BlockMember", L"Workbooks.Open#1");
    SetSetting(L"BlockMs", DWORD{30000});
    const ULONGLONG started = GetTickCount64();
    const ProbeRun run = RunProbe(TempFolder() + L"probe_step");
    EXPECT_LT(GetTickCount64() - started, 29000u) << "the probe waited for the held call";
    EXPECT_EQ(run.exitCode, 2u) << run.result;
    EXPECT_NE(run.result.find("STOPPED: a call took longer than the step limit of 20 s"), std::string::npos)
        << run.result;
    EXPECT_NE(run.result.find(": removed"), std::string::npos) << run.result;
    for (const auto& row : TableRows(run.result)) {
        const bool before =
            row[0] == "user-control-before" || row[0] == "running-hidden" || row[0] == "automation-security-start";
        EXPECT_EQ(row[3], before ? "same" : "could not measure") << row[0];
    }
}

}  // namespace
