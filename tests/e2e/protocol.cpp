#include "protocol.h"

#include <algorithm>
#include <functional>

namespace e2e {

// The left operand is taken by value, so a chain of + extends a copy or a temporary and leaves
// named sequences unchanged.
Sequence operator+(Sequence a, const Sequence& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Sequence FailingAt(const Sequence& sequence, size_t n, const char* hr) {
    // The clamp keeps the end iterator inside the sequence: with 3 rows and n = 5, all three are
    // copied and the third is marked failed.
    Sequence prefix(sequence.begin(), sequence.begin() + static_cast<long>(std::min(n, sequence.size())));
    // With n = 0 or an empty sequence there is no last row, and back() would be undefined.
    if (!prefix.empty()) prefix.back().hr = hr;
    return prefix;
}

// Calls are matched by object and member alone, so a get and a put of one property both count. In
// FirstOpen, Application.Visible with nth = 2 stops at the put that ends BindAndShow, past the get
// in OpenStart.
Sequence UpToCall(const Sequence& sequence, const char* object, const char* member, int nth, const char* hr) {
    for (size_t i = 0; i < sequence.size(); ++i) {
        const Row& r = sequence[i];
        // The decrement comes last in the condition, so only matching calls use up nth; a Names
        // row for the same member is passed over. The index becomes a row count by adding 1.
        if (r.kind == "call" && r.object == object && r.member == member && --nth == 0)
            return FailingAt(sequence, i + 1, hr);
    }
    // With fewer than nth matches, or nth below 1, the whole sequence comes back with no failure
    // marked.
    return sequence;
}

Sequence OpenStart(bool connectsApplication) {
    Sequence s;
    if (connectsApplication) s.push_back(Advise("Application", kAppEvents));
    s.push_back(Call("Application", "Application", "0x94", kGet, kNoLcid));
    // The window first, before anything is changed: the watch follows the
    // application's process from here on.
    s.push_back(Names("Application", "Hwnd"));
    s.push_back(Call("Application", "Hwnd", "0x32", kMethodOrGet, kNoLcid));
    s.push_back(Call("Application", "ScreenUpdating", "0x17E", kPut, kLcid, kPropPut, kFalse));
    s.push_back(Call("Application", "Visible", "0x22E", kGet, kLcid));
    return s;
}

Sequence CloseEarlierBook(bool bookBound, bool sheetBound) {
    Sequence s;
    // The sheet is disconnected before its workbook closes, so this row expects success.
    if (sheetBound) s.push_back(Unadvise("Worksheet"));
    // Only a workbook the tool bound is closed: a handle still disconnected
    // sends nothing.
    if (bookBound) {
        s.push_back(Call("Workbook", "Close", "0x115", kMethod, kLcid, "", Args({kFalse, kMissing, kFalse})));
        s.push_back(Unadvise("Workbook", kNoConnection));
    }
    return s;
}

namespace {

// The file's name, as the application names its workbook: brackets shown
// as parentheses.
std::string BookNameOf(const std::string& pathUtf8) {
    std::string name = pathUtf8.substr(pathUtf8.find_last_of('\\') + 1);
    for (char& c : name) c = c == '[' ? '(' : c == ']' ? ')' : c;
    return name;
}

Sequence ReachWorkbooks() {
    return {
        Names("Application", "Workbooks"),
        Call("Application", "Workbooks", "0x23C", kMethodOrGet, kNoLcid),
    };
}

// These rows are the same whether or not the path agrees; what follows tells the outcome,
// activation in BindOpenBook or a stop in RefuseNamedLike.
Sequence CheckFullName() {
    return {Names("Workbook", "FullName"), Call("Workbook", "FullName", "0x121", kMethodOrGet, kNoLcid)};
}

// The workbook bound, its Sheet1 activated, the application shown.
Sequence BindAndShow() {
    return {
        Advise("Workbook", kBookEvents),
        Call("Workbook", "Worksheets", "0x1EE", kGet, kNoLcid),
        Call("Sheets", "_Default", "0x0", kGet, kNoLcid, "", Str("Sheet1")),
        Advise("Worksheet", kSheetEvents),
        Call("Worksheet", "Activate", "0x130", kMethod, kNoLcid),
        Call("Application", "ScreenUpdating", "0x17E", kPut, kLcid, kPropPut, kTrue),
        // The window of the tool's workbook, now active (its name looked
        // up at the open's start).
        Call("Application", "Hwnd", "0x32", kMethodOrGet, kNoLcid),
        Call("Application", "Visible", "0x22E", kPut, kLcid, kPropPut, kTrue),
    };
}

}  // namespace

Row LookUpBook(const std::string& pathUtf8, bool open) {
    Row r = Call("Workbooks", "_Default", "0x0", kMethodOrGet, kNoLcid, "", Str(BookNameOf(pathUtf8)));
    if (!open) r.hr = "0x8002000B";  // DISP_E_BADINDEX: none of that name
    return r;
}

Sequence OpenFile(const std::string& pathUtf8, bool automationSecurity) {
    // The file looked up among the open workbooks first: it is not open.
    Sequence s = ReachWorkbooks() + Sequence{LookUpBook(pathUtf8, false)};
    // Its macros held to the user's settings for the Open: Low put to ByUI,
    // and back. An application without the member answers the name's
    // look-up DISP_E_UNKNOWNNAME.
    Row name = Names("Application", "AutomationSecurity");
    if (!automationSecurity) name.hr = "0x80020006";
    s.push_back(name);
    if (automationSecurity) {
        s.push_back(Call("Application", "AutomationSecurity", kAutomationSecurityId, kMethodOrGet, kNoLcid));
        s.push_back(Call("Application", "AutomationSecurity", kAutomationSecurityId, kPut, kNoLcid, kPropPut, I4(2)));
    }
    s.push_back(Names("Workbooks", "Open,FileName"));
    s.push_back(Call("Workbooks", "Open", "0x783", kMethod, kNoLcid, "0", Str(pathUtf8)));
    if (automationSecurity) s.push_back(kAutomationSecurityBack);
    return s;
}

Sequence OpenBindAndShow() {
    // The workbook the Open answered, made the active one.
    return Sequence{Names("Workbook", "Activate"), Call("Workbook", "Activate", "0x130", kMethod, kNoLcid)} +
           BindAndShow();
}

Sequence BindFailsWithoutSheet1() {
    return UpToCall(OpenBindAndShow(), "Sheets", "_Default", 1, "0x8002000B") + CloseEarlierBook(true, false);
}

// No Open has made this workbook active, so it is activated explicitly before BindAndShow.
Sequence BindOpenBook(const std::string& pathUtf8) {
    return ReachWorkbooks() + Sequence{LookUpBook(pathUtf8, true)} + CheckFullName() +
           Sequence{Names("Workbook", "Activate"), Call("Workbook", "Activate", "0x130", kMethod, kNoLcid)} +
           BindAndShow();
}

// Matches BindOpenBook up to the full name, then only restores screen updating. No Advise is sent
// for the book, so there is no connection to undo.
Sequence RefuseNamedLike(const std::string& pathUtf8) {
    return ReachWorkbooks() + Sequence{LookUpBook(pathUtf8, true)} + CheckFullName() +
           Sequence{kScreenUpdatingBackOn};
}

// The parts give 4, 8 and 10 rows, so FailingAt with n = 12 ends on Workbooks.Open.
Sequence FirstOpen(const std::string& pathUtf8) {
    return OpenStart(true) + OpenFile(pathUtf8) + OpenBindAndShow();
}

// The earlier book is closed before the lookup, so even the same file picked again is expected as
// not open.
Sequence NextOpen(const std::string& pathUtf8) {
    return OpenStart(false) + CloseEarlierBook(true, true) + OpenFile(pathUtf8) + OpenBindAndShow();
}

Sequence ActivateToolSheet() {
    return {
        Names("Workbook", "Activate"),
        Call("Workbook", "Activate", "0x130", kMethod, kNoLcid),
        Call("Worksheet", "Activate", "0x130", kMethod, kNoLcid),
        // The window of the tool's workbook, now active: the lock's.
        Names("Application", "Hwnd"),
        Call("Application", "Hwnd", "0x32", kMethodOrGet, kNoLcid),
    };
}

Sequence CreateChart(const std::string& sheetUtf8) {
    return ActivateToolSheet() + Sequence{
        // What the placement needs, read before the chart sheet is added.
        Names("Worksheet", "Name"),
        Call("Worksheet", "Name", "0x6E", kMethodOrGet, kNoLcid),
        Call("Worksheet", "Range", "0xC5", kGet, kNoLcid, "", Args({Str("A1"), Str("C4")})),
        // The chart sheets of the tool's workbook, and the one Add returns.
        Names("Workbook", "Charts"),
        Call("Workbook", "Charts", "0x79", kMethodOrGet, kNoLcid),
        Call("Sheets", "Add", "0xB5", kMethod, kLcid, "", Args({kMissing, kMissing, I4(1), kMissing})),
        Call("Chart", "Location", "0x575", kMethod, kNoLcid, "", Args({I4(2), Str(sheetUtf8)})),
        Call("Chart", "ChartWizard", "0xC4", kMethod, kLcid, "",
             Args({"9:Range", I4(3), kMissing, I4(2), I4(1), I4(1), kTrue, Str("グラフサンプル"),
                   Str("製品名"), Str("出荷数"), kMissing})),
    };
}

Sequence FormatChart() {
    Sequence s = ActivateToolSheet() + Sequence{
        Call("Worksheet", "ChartObjects", "0x424", kMethod, kNoLcid, "", Str("グラフ 1")),
        Call("ChartObject", "Left", "0x7F", kPut, kNoLcid, kPropPut, R8("20")),
        Call("ChartObject", "Top", "0x7E", kPut, kNoLcid, kPropPut, R8("100")),
        Call("ChartObject", "Width", "0x7A", kPut, kNoLcid, kPropPut, R8("400")),
        Call("ChartObject", "Height", "0x7B", kPut, kNoLcid, kPropPut, R8("300")),
        Call("ChartObject", "Activate", "0x130", kMethod, kNoLcid),
        // Its own chart, not the active one.
        Names("ChartObject", "Chart"),
        Call("ChartObject", "Chart", "0x7", kMethodOrGet, kNoLcid),
        Call("Chart", "PlotArea", "0x55", kGet, kLcid),
        Call("PlotArea", "Top", "0x7E", kPut, kNoLcid, kPropPut, R8("20")),
        Call("Chart", "PlotArea", "0x55", kGet, kLcid),
        Call("PlotArea", "Interior", "0x81", kGet, kNoLcid),
        Call("Interior", "ColorIndex", "0x61", kPut, kNoLcid, kPropPut, I4(-4142)),
        Call("Chart", "ChartArea", "0x50", kGet, kLcid),
        Call("ChartArea", "Font", "0x92", kGet, kNoLcid),
        Call("Font", "Size", "0x68", kPut, kNoLcid, kPropPut, I4(12)),
        Call("Chart", "ChartTitle", "0x51", kGet, kLcid),
        Call("ChartTitle", "Font", "0x92", kGet, kNoLcid),
        Call("Font", "Size", "0x68", kPut, kNoLcid, kPropPut, I4(20)),
    };
    for (const auto& [index, colour] : {std::pair{1, 35}, std::pair{2, 15}}) {
        // The names are looked up on the first series and its interior only.
        const bool first = index == 1;
        s.push_back(Call("Chart", "SeriesCollection", "0x44", kMethod, kLcid, "", I4(index)));
        if (first) s.push_back(Names("Series", "Interior"));
        s.push_back(Call("Series", "Interior", "0x81", kMethodOrGet, kNoLcid));
        if (first) s.push_back(Names("Interior", "ColorIndex"));
        s.push_back(Call("Interior", "ColorIndex", "0x61", kPut, kNoLcid, kPropPut, I4(colour)));
    }
    return s;
}

Sequence Shutdown(bool visible, bool connectsApplication, bool bookBound, bool sheetBound) {
    Sequence s;
    if (connectsApplication) s.push_back(Advise("Application", kAppEvents));
    s.push_back(Call("Application", "Application", "0x94", kGet, kNoLcid));
    // No open has named the application's window yet.
    if (connectsApplication) {
        s.push_back(Names("Application", "Hwnd"));
        s.push_back(Call("Application", "Hwnd", "0x32", kMethodOrGet, kNoLcid));
    }
    s.push_back(Call("Application", "Visible", "0x22E", kGet, kLcid));
    if (visible) {
        if (sheetBound) s.push_back(Unadvise("Worksheet"));
        if (bookBound) {
            s.push_back(Call("Workbook", "Close", "0x115", kMethod, kNoLcid, "", Args({kFalse, kMissing, kMissing})));
            s.push_back(Unadvise("Workbook", kNoConnection));
        }
    }
    // On before Quit, visible or not.
    s.push_back(kAlertsBackOn);
    s.push_back(Call("Application", "Quit", "0x12E", kMethod, kNoLcid));
    // The application handle lets go after Quit, while the application
    // ends; the window's end then lets go of what a hidden application
    // kept bound.
    s.push_back(Unadvise("Application"));
    if (!visible && sheetBound) s.push_back(Unadvise("Worksheet"));
    if (!visible && bookBound) s.push_back(Unadvise("Workbook"));
    return s;
}

}  // namespace e2e

namespace e2e {

// Without a Close the workbook keeps its connection, so both rows expect success.
Sequence LetGoUsersBook() { return {Unadvise("Worksheet"), Unadvise("Workbook")}; }

// Differs from Shutdown(true, false, true, true) in having no Close row and in the workbook's
// successful disconnection: seven rows instead of eight.
Sequence ShutdownKeepingUsersBook() {
    return Sequence{Call("Application", "Application", "0x94", kGet, kNoLcid),
                    Call("Application", "Visible", "0x22E", kGet, kLcid)} +
           LetGoUsersBook() +
           Sequence{kAlertsBackOn, Call("Application", "Quit", "0x12E", kMethod, kNoLcid), Unadvise("Application")};
}

}  // namespace e2e

namespace e2e {

const std::vector<CommandRow>& Commands() {
    static const std::vector<CommandRow> table = {
        {Command::Open, 1, L"ブックを開く", "open", {}, [](const std::string& book) { return FirstOpen(book); }},
        {Command::Create, 3, L"チャート作成", "create", {Command::Open},
         [](const std::string&) { return CreateChart(); }},
        {Command::Format, 4, L"チャートの操作", "format", {Command::Open, Command::Create},
         [](const std::string&) { return FormatChart(); }},
        {Command::Exit, 2, L"エクセルを閉じて終了", "shutdown", {Command::Open},
         [](const std::string&) { return Shutdown(true, false, true, true); }},
    };
    return table;
}

const CommandRow& CommandRow::Of(Command command) {
    const std::vector<CommandRow>& table = Commands();
    return *std::find_if(table.begin(), table.end(), [command](const CommandRow& c) { return c.command == command; });
}

Sequence GivenUpBookClosed(const std::string& pathUtf8) {
    return Sequence{LookUpBook(pathUtf8, true)} + CheckFullName() +
           Sequence{Names("Workbook", "Saved"), Call("Workbook", "Saved", "0x12A", kMethodOrGet, kNoLcid),
                    Names("Workbook", "Close,SaveChanges"),
                    Call("Workbook", "Close", "0x115", kMethod, kNoLcid, "0", kFalse)};
}

namespace {

Sequence WithoutUnadvise(const Sequence& sequence) {
    Sequence kept;
    for (const Row& row : sequence)
        if (row.kind != "unadvise") kept.push_back(row);
    return kept;
}

// The given-up book's part as far as it went: found none (the look-up
// fails), another file of its name (its full name read), changes of the
// user's (Saved read), or closed.
std::vector<Sequence> GivenUpParts(const std::string& givenUpUtf8) {
    if (givenUpUtf8.empty()) return {{}};
    const Sequence whole = GivenUpBookClosed(givenUpUtf8);
    std::vector<Sequence> parts;
    for (size_t length : {size_t{1}, size_t{3}, size_t{5}, whole.size()})
        parts.emplace_back(whole.begin(), whole.begin() + static_cast<long>(length));
    parts.front().front().hr = "0x8002000B";
    return parts;
}

// The part inserted before the first row of `sequence` that satisfies `at`.
Sequence InsertBefore(const Sequence& sequence, const Sequence& part, const std::function<bool(const Row&)>& at) {
    Sequence result;
    bool inserted = false;
    for (const Row& row : sequence) {
        if (!inserted && at(row)) {
            result = result + part;
            inserted = true;
        }
        result.push_back(row);
    }
    return result;
}

bool Same(const Row& a, const Row& b) {
    return a.kind == b.kind && a.object == b.object && a.member == b.member && a.dispid == b.dispid &&
           a.flags == b.flags && a.lcid == b.lcid && a.named == b.named && a.args == b.args && a.hr == b.hr;
}

void AddUnique(std::vector<Sequence>& all, const Sequence& sequence) {
    const Sequence kept = WithoutUnadvise(sequence);
    for (const Sequence& s : all)
        if (s.size() == kept.size() && std::equal(s.begin(), s.end(), kept.begin(), Same)) return;
    all.push_back(kept);
}

}  // namespace

std::vector<Sequence> OpenSequences(const std::string& pathUtf8, const std::string& givenUpUtf8) {
    const std::vector<Sequence> bodies = {OpenFile(pathUtf8) + OpenBindAndShow(),
                                          OpenFile(pathUtf8) + BindFailsWithoutSheet1(), BindOpenBook(pathUtf8),
                                          RefuseNamedLike(pathUtf8)};
    // Picked again, the given-up file is looked up as the file itself.
    const std::vector<Sequence> givenUp = GivenUpParts(givenUpUtf8 == pathUtf8 ? "" : givenUpUtf8);
    std::vector<Sequence> all;
    for (bool connects : {false, true})
        for (bool closesEarlier : {false, true})
            for (const Sequence& body : bodies)
                for (const Sequence& part : givenUp)
                    AddUnique(all, OpenStart(connects) + CloseEarlierBook(closesEarlier, false) +
                                       InsertBefore(body, part, [](const Row& row) {
                                           return row.object == "Workbooks" && row.member == "_Default";
                                       }));
    return all;
}

std::vector<Sequence> ShutdownSequences(const std::string& givenUpUtf8) {
    std::vector<Sequence> all;
    AddUnique(all, ShutdownKeepingUsersBook());
    for (const Sequence& part : GivenUpParts(givenUpUtf8))
        for (int bits = 0; bits < 8; ++bits) {
            const bool visible = bits & 1;
            Sequence shutdown = Shutdown(visible, bits & 2, bits & 4, false);
            // The exit reaches the workbooks for the given-up book alone.
            if (visible && !part.empty())
                shutdown = InsertBefore(shutdown,
                                        Sequence{Names("Application", "Workbooks"),
                                                 Call("Application", "Workbooks", "0x23C", kMethodOrGet, kNoLcid)} +
                                            part,
                                        [](const Row& row) { return Same(row, kAlertsBackOn); });
            AddUnique(all, shutdown);
            // An application the tool is attached to but whose window no
            // open has named (the open failed before it read it) is asked
            // for it too.
            if (!(bits & 2))
                AddUnique(all, InsertBefore(shutdown, {Names("Application", "Hwnd"),
                                                       Call("Application", "Hwnd", "0x32", kMethodOrGet, kNoLcid)},
                                            [](const Row& row) { return row.member == "Visible"; }));
        }
    return all;
}

}  // namespace e2e
