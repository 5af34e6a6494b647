// The table: a row per assumption of the stand-in, in the words its README
// gives them, beside what was measured. A row is `same` when the two read
// alike; the stand-in's README names each row's id.
#include <algorithm>

#include "tools/probe_app/probe.h"

namespace probe {

namespace {

// Holds the answer expected for each row and judges what was measured against it by exact string
// comparison, so one changed character in either text turns a row to `differs`. Report copies the
// expectations into its rows when it is built; a row leaves Pending once, through Measured,
// Unmeasured or CloseOpen, and later results for it are ignored. The public methods lock one
// mutex, because the guard's thread may close the rows and print the table while the measuring
// thread is still in a call. Text renders the rows and notes, and WriteBesideExe saves that
// rendering.
struct Model {
    const wchar_t* id;
    const wchar_t* says;
};

// What the stand-in's README says, in the form the measurement is written.
constexpr Model kModel[] = {
    {L"user-control-before", L"False"},
    {L"running-hidden", L"none: 0x800401E3"},
    {L"automation-security-start", L"1"},
    {L"question-hidden", L"not visible; visible once XLMAIN is shown from outside"},
    {L"user-control-after", L"True"},
    {L"not-xls-alerts-on", L"question IDYES IDNO; after IDNO: DISP_E_EXCEPTION 0x800A03EC"},
    {L"not-xls-alerts-off", L"no question; opened"},
    {L"not-xls-yes", L"question IDYES IDNO; after IDYES: opened, 1 sheet(s), the first text3"},
    {L"reopen-alerts-on", L"question IDYES IDNO; after IDNO: the open book, still modified"},
    {L"call-during-question", L"0x800AC472"},
    {L"reopen-alerts-off",
     L"no question; the book read again, its changes lost; the old Workbook object answers 0x80010108"},
    {L"same-name-alerts-on", L"question IDOK; then DISP_E_EXCEPTION 0x800A03EC"},
    {L"same-name-alerts-off", L"no question; DISP_E_EXCEPTION 0x800A03EC"},
    {L"bracket-name",
     L"Name x(1).xls; FullName the folder, x[1].xls; Workbooks(\"x(1).xls\") finds it; Workbooks(\"x[1].xls\") "
     L"0x8002000B"},
    {L"full-name-short-path", L"FullName as given; Name as given"},
    {L"full-name-other-case", L"FullName as given; Name as given"},
    {L"hwnd", L"VT_I4, a new XLMAIN window of the instance, captioned with its name"},
    {L"hwnd-second-open", L"a new XLMAIN window of the instance, captioned with its name"},
    {L"question-owner", L"the active workbook's window"},
    {L"hwnd-after-activate", L"the first book's window"},
    {L"visible-all-hidden", L"False"},
    {L"visible-true", L"True; every hidden window shown"},
    {L"hwnd-after-close", L"the second book's window"},
    {L"person-closes-one-window", L"the instance kept, with its other workbook"},
    {L"events-open", L"Application.WorkbookActivate, Application.SheetActivate"},
    {L"events-book-activate", L"none"},
    {L"events-sheet-activate", L"none"},
    {L"events-charts-add",
     L"Application.WorkbookNewSheet, Workbook.NewSheet, Application.SheetActivate, Workbook.SheetActivate"},
    {L"events-location", L"Application.SheetActivate, Workbook.SheetActivate, Worksheet.Activate"},
    {L"location-old-chart", L"fails 0x80010108"},
    {L"events-chart-wizard", L"none"},
    {L"chart-name-no-chart", L"グラフ 1"},
    {L"events-chart-object-activate", L"none"},
    {L"events-format", L"none"},
    {L"chart-name-one-chart", L"グラフ 2"},
    {L"events-close", L"Application.WorkbookBeforeClose, Workbook.BeforeClose"},
    {L"chart-name-drawing", L"グラフ 1"},
    {L"chart-name-file-chart", L"グラフ 2"},
    {L"chart-sheet-delete-alerts-on", L"question IDOK IDCANCEL; after IDCANCEL: the chart sheet kept"},
    {L"chart-sheet-delete-alerts-off", L"no question; the chart sheet deleted"},
    {L"running-after-program-hide", L"this instance; no window of it visible"},
    {L"running-after-person-close", L"none: 0x800401E3; no window of it visible"},
    {L"quit-held", L"alive while held; a call answers S_OK; ended at the last release"},
    {L"hidden-last-release", L"no question; ended; the file not written"},
    {L"quit-alerts-on-unsaved",
     L"question IDCANCEL IDYES IDNO; after IDCANCEL: running, 1 book(s); then question IDCANCEL IDYES IDNO, after "
     L"IDNO: ended, the file not written"},
};

// Pending falls into the default with Unmeasured, so a table printed while rows are still open
// shows them as not measured.
const wchar_t* VerdictText(const Row& row) {
    switch (row.verdict) {
    case Verdict::Same: return L"same";
    case Verdict::Differs: return L"differs";
    default: return L"could not measure";
    }
}

}  // namespace

// Built at the first call and shared from then on; C++ makes the initialization of a local static
// safe when two threads arrive together.
Report& TheReport() {
    static Report report;
    return report;
}

// The rows keep the pointers from kModel, which refer to string literals and so stay valid for the
// whole process. The table's order is the order of kModel, not the order of measuring.
Report::Report() {
    for (const Model& m : kModel) rows_.push_back(Row{m.id, m.says, L"", Verdict::Pending});
}

// The caller must hold mutex_. The text of the id is compared, not its address, and an id missing
// from kModel gives null. The pointer stays valid because rows_ does not grow after the
// constructor.
Row* Report::Find(const wchar_t* id) {
    for (Row& row : rows_)
        if (wcscmp(row.id, id) == 0) return &row;
    return nullptr;
}

// The first result stands: a second one for the same row, or one for an unknown id, is dropped
// without a message. That also keeps a late result from replacing the reason CloseOpen gave.
void Report::Measured(const wchar_t* id, std::wstring measured) {
    std::lock_guard<std::mutex> lock(mutex_);
    Row* row = Find(id);
    if (!row || row->verdict != Verdict::Pending) return;
    // Compared before the move on the next line, which leaves `measured` without a dependable
    // content. The comparison is of characters: "True" against "True" is Same, "True " would be
    // Differs.
    row->verdict = measured == row->model ? Verdict::Same : Verdict::Differs;
    row->measured = std::move(measured);
}

// Group calls this for its whole list of rows after a failure. The Pending test is what keeps the
// rows it had already measured.
void Report::Unmeasured(const wchar_t* id, const std::wstring& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    Row* row = Find(id);
    if (!row || row->verdict != Verdict::Pending) return;
    row->verdict = Verdict::Unmeasured;
    row->measured = L"(" + why + L")";
}

// Closes what is still Pending and leaves decided rows alone, so calling it again with another
// reason changes nothing.
void Report::CloseOpen(const std::wstring& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Row& row : rows_)
        if (row.verdict == Verdict::Pending) {
            row.verdict = Verdict::Unmeasured;
            row.measured = L"(" + why + L")";
        }
}

void Report::Note(std::wstring line) {
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back(std::move(line));
}

// An unmeasured or still open row counts against the result just as a differing one does, which
// gives exit code 1.
bool Report::AllSame() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.verdict == Verdict::Same; });
}

// Takes the lock itself, and std::mutex is not recursive, so a method that already holds mutex_
// must not call this.
std::wstring Report::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::wstring text = L"| row | the stand-in's README | measured | verdict |\n|---|---|---|---|\n";
    for (const Row& row : rows_)
        text += L"| " + std::wstring(row.id) + L" | " + row.model + L" | " + row.measured + L" | " +
                VerdictText(row) + L" |\n";
    text += L"\n";
    for (const auto& note : notes_) text += note + L"\n";
    return text;
}

// Renders the table, converts it to UTF-8 with CRLF line ends and writes it under the first free
// name. An empty return stands for every kind of failure.
std::wstring Report::WriteBesideExe() const {
    wchar_t exe[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // A return equal to the buffer size means the path was cut off, and a cut path would name the
    // wrong folder.
    if (!length || length == MAX_PATH) return L"";
    std::wstring folder(exe);
    // The last backslash is kept, so the file name can be appended directly.
    folder.erase(folder.rfind(L'\\') + 1);
    std::wstring crlf;
    // Text() returns a copy made under the lock; the lock is free again while the characters are
    // converted.
    for (wchar_t c : Text()) {
        if (c == L'\n') crlf += L'\r';
        crlf += c;
    }
    // The first conversion has no output buffer and only returns the number of bytes needed; the
    // second fills exactly that many after the three bytes of the mark.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string utf8("\xEF\xBB\xBF");   // so that Notepad reads UTF-8
    const size_t bom = utf8.size();
    utf8.resize(bom + static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, crlf.data(), static_cast<int>(crlf.size()), utf8.data() + bom, bytes, nullptr,
                        nullptr);
    // A new file: an earlier run's result is kept, never written over.
    for (int n = 1; n < 100; ++n) {
        // The first name has no number and the next is "-2", so the last one tried is
        // "xlchart-probe-result-99.txt".
        const std::wstring path =
            folder + L"xlchart-probe-result" + (n == 1 ? L"" : L"-" + std::to_wstring(n)) + L".txt";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Only a name already taken leads to the next number. Another error, such as a folder
            // that refuses writing, would be the same for every name, so it ends the search.
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return L"";
        }
        // Owns the handle from here, so the return below closes it whether the write succeeded or
        // not.
        xl::KernelHandle owner(file);
        DWORD written = 0;
        const bool ok = WriteFile(file, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr) &&
                        written == utf8.size();
        return ok ? path : L"";
    }
    return L"";
}

}  // namespace probe
