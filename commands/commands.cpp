#include "commands/commands.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "excel/busy.h"
#include "excel/file_names.h"
#include "excel/window_lock.h"

namespace commands {

using xl::ExcelLCID;
using xl::Variant;

namespace {

// Puts a setting of the application back when a command fails after
// changing it: screen updating after a failed open, so that the application
// keeps redrawing. A failure of that put is not raised: the error that ended
// the command is the one shown. A put the application refused stays owed,
// for the window to send once it answers again; made, the guard takes over
// what was owed of that setting.
class SettingRestore {
public:
    SettingRestore(IDispatch* application, DISPID setting, bool value, xl::OwedSettings& owed)
        : application_(application), setting_(setting), value_(value), owed_(owed) {
        owed_.Forget(setting_);
    }
    ~SettingRestore() {
        if (!application_) return;
        const HRESULT hr = xl::PutQuietly(application_.Get(), setting_, ExcelLCID, Variant::Bool(value_));
        owed_.PutBackResult(setting_, value_, hr);
    }
    SettingRestore(const SettingRestore&) = delete;
    SettingRestore& operator=(const SettingRestore&) = delete;
    void Dismiss() noexcept { application_.Reset(); }

private:
    xl::ComPtr<IDispatch> application_;
    DISPID setting_;
    bool value_;
    xl::OwedSettings& owed_;
};

// Closes the workbook the tool bound, with the given call. Nothing is sent
// when nothing of the tool's is bound: a disconnected handle would connect by
// class and create a workbook only to close it, and a workbook the user
// already had open is theirs. A workbook the user has closed meanwhile is cut
// off from the tool: it is closed already.
template <class CloseCall>
void CloseToolBook(TExcelWorkbook& book, const BoundBook& bound, CloseCall close) {
    if (!book.Connected() || bound.usersOwn) return;
    try {
        close();
    } catch (const xl::ComError& e) {
        if (!xl::ObjectCutOff(e.Code())) throw;
    }
}

// The tool's workbook closed unsaved by the pick, as the application
// receives the button's own Close.
void CloseToolBookUnsaved(TExcelWorkbook& book, const BoundBook& bound) {
    CloseToolBook(book, bound, [&] { book->Close(Variant::Bool(false), Variant::Missing(), Variant::Bool(false), ExcelLCID); });
}

xl::ComError NoToolWorkbook() { return xl::ComError(xl::kNoToolWorkbook, L"no workbook of the tool's is open"); }
xl::ComError ApplicationClosed() { return xl::ComError(xl::kApplicationClosed, L"the application was closed"); }
xl::ComError ApplicationHidden() {
    return xl::ComError(xl::kApplicationHidden, L"every window of the application is hidden");
}
xl::ComError NoToolSheet() { return xl::ComError(xl::kNoToolSheet, L"the tool's workbook has no sheet Sheet1"); }

// Holds a picked file's macros to the user's own security settings while
// the application opens it: for a program's Open the application enables
// them (its AutomationSecurity is Low whenever it starts), so Low is put
// to ByUI for the Open and back once it has returned, also when it fails.
// A stricter value is left as it is, and so is an application from before
// 2002, which has no such member. Put back on the way out of a failed Open
// (or a failed put-back), a failure is not raised: the error that ended the
// command is the one shown, and the application keeps ByUI, the stricter.
class MacrosAsTheUserAllows {
public:
    explicit MacrosAsTheUserAllows(const xl::_Application& application) {
        const std::optional<DISPID> id = application.AutomationSecurityId();
        if (!id || application.AutomationSecurity(*id) != xlids::msoAutomationSecurityLow) return;
        application.AutomationSecurity(*id, xlids::msoAutomationSecurityByUI);
        application_ = application;
        id_ = *id;
    }
    ~MacrosAsTheUserAllows() {
        if (application_.get())
            xl::PutQuietly(application_.get(), id_, 0, Variant::I4(xlids::msoAutomationSecurityLow));
    }
    MacrosAsTheUserAllows(const MacrosAsTheUserAllows&) = delete;
    MacrosAsTheUserAllows& operator=(const MacrosAsTheUserAllows&) = delete;
    // Once the Open has returned.
    void PutBack() {
        if (!application_.get()) return;
        application_.AutomationSecurity(id_, xlids::msoAutomationSecurityLow);
        application_ = xl::_Application();
    }

private:
    xl::_Application application_;
    DISPID id_ = DISPID_UNKNOWN;
};

// The workbook open in the application under the name it gives that file,
// or null: looked up by name (an application holds one workbook of a name
// at most).
xl::Workbook OpenBookNamed(const xl::Workbooks& workbooks, const std::wstring& file) {
    try {
        return workbooks._Default(Variant::Str(xl::BookNameOf(file)));
    } catch (const xl::ComError& e) {
        if (e.Code() == DISP_E_BADINDEX) return xl::Workbook();  // none of that name is open
        throw;
    }
}

// A workbook of the file an Open the user gave up on may be open now: that
// Open may have run after all, or the user may have opened the file
// themselves since. The two look the same from here, so the tool closes it
// only when closing loses nothing (no unsaved changes); one with changes,
// or one whose full name is an address, which cannot be told from another
// file of its name, is left to the user, and the application asks about it
// at Quit. Nothing is sent when no Open was given up on.
void CloseGivenUpBook(const xl::Workbooks& workbooks, BoundBook& bound) {
    if (bound.givenUpOpen.empty()) return;
    const std::wstring file = std::exchange(bound.givenUpOpen, std::wstring());
    const xl::Workbook book = OpenBookNamed(workbooks, file);
    if (!book.get() || xl::IsSameFile(book.FullName(), file) != xl::SameFile::Yes || !book.Saved()) return;
    book.Close(Variant::Bool(false));
}

xl::ComError NamedLikeOpenBook() {
    return xl::ComError(xl::kNamedLikeOpenBook, L"a workbook of that name is already open");
}

// Opens the file: the workbook the application answers is exactly the one
// it opened, whatever full name it reports (a synced folder's address) and
// whatever the file's code activated meanwhile.
xl::Workbook OpenFile(const xl::_Application& application, const xl::Workbooks& workbooks, const std::wstring& file,
                      BoundBook& bound) {
    MacrosAsTheUserAllows macros(application);
    try {
        xl::Workbook book = workbooks.Open(Variant::Str(file));
        macros.PutBack();
        if (!book.get()) throw xl::ComError(xl::kOpenedBookNotFound, L"the application answered no workbook for the file");
        return book;
    } catch (const xl::ComError& e) {
        if (e.Code() == xl::kGaveUp) bound.givenUpOpen = file;
        throw;
    }
}

// The picked workbook's "Sheet1"; a workbook without one is refused by its
// name. Opened by this pick, that workbook is the tool's: it is closed
// unsaved first, so that the failure leaves nothing behind (let go unclosed
// later, it would stay open and unbound once the application is shown). One
// the user had open is theirs: it stays as it is, bound.
xl::Object Sheet1Of(TExcelWorkbook& book, const BoundBook& bound, const std::wstring& file) {
    try {
        return book->Worksheets()._Default(Variant::Str(L"Sheet1"));
    } catch (const xl::ComError& e) {
        if (e.Code() != DISP_E_BADINDEX) throw;
    }
    if (!bound.usersOwn) {
        CloseToolBookUnsaved(book, bound);
        book.Disconnect();
    }
    throw xl::ComError(xl::kNoSheet1InBook, xl::BookNameOf(file));
}

// The chart commands work on the tool's workbook and its sheet only, and
// show them to the user first: the chart is built where they look. They
// call nothing through a handle that is not bound, so they never start the
// application.
void ActivateToolSheet(TExcelWorkbook& book, TExcelWorksheet& sheet) {
    if (!book.Connected()) throw NoToolWorkbook();
    if (!sheet.Connected()) throw NoToolSheet();
    book->Activate();
    sheet.Activate();
}

// A look at an object of the tool's: whether it answers one call as an
// object cut off from the tool. A call refused is not sent again, and any
// other answer (a refusal, a failure of the application's) is no sign of it.
template <class Look>
bool CutOff(Look look) noexcept {
    try {
        const xl::WithoutResending once(xl::BusyPolicy::Current());
        look();
        return false;
    } catch (const xl::ComError& e) {
        return xl::ObjectCutOff(e.Code());
    } catch (...) {
        return false;
    }
}

bool BookCutOff(TExcelWorkbook& book) noexcept { return book.Connected() && CutOff([&] { book->FullName(); }); }
bool SheetCutOff(TExcelWorksheet& sheet) noexcept { return sheet.Connected() && CutOff([&] { sheet->Name(); }); }

// Runs a chart command's steps. An object of the tool's cut off meanwhile
// (the user closed the workbook, deleted the sheet, moved or deleted the
// chart) ends the command with what a look at its workbook and sheet finds.
template <class Steps>
void OnToolsObjects(TExcelWorkbook& book, TExcelWorksheet& sheet, Steps steps) {
    try {
        steps();
    } catch (const xl::ComError& e) {
        if (!xl::ObjectCutOff(e.Code())) throw;
        if (BookCutOff(book)) throw xl::ComError(xl::kToolBookClosed, L"the tool's workbook was closed");
        if (SheetCutOff(sheet)) throw xl::ComError(xl::kToolSheetGone, L"the tool's sheet was deleted");
        throw xl::ComError(xl::kChartCutOff, L"the chart was moved or deleted");
    }
}

// The chart sheet just added, moved onto the tool's sheet as an embedded
// chart: the chart Location returns. Refused, the chart sheet is left and
// the user told so: deleting it could raise the application's question
// about deleting a sheet, which the tool never raises, and switching the
// alerts off for it would lose the user's answers elsewhere. An ended
// application, a give-up and a cut-off object say what they say.
xl::_Chart PlaceOnSheet(const xl::_Chart& added, const std::wstring& sheetName) {
    try {
        return added.Location(xlids::xlLocationAsObject, Variant::Str(sheetName));
    } catch (const xl::ComError& e) {
        if (xl::ApplicationEnded(e.Code()) || xl::ObjectCutOff(e.Code()) || e.Code() == xl::kGaveUp) throw;
        std::throw_with_nested(xl::ComError(xl::kChartNotPlaced, sheetName));
    }
}

// The window of the tool's workbook, now the active one, as the
// application names it: the lock takes it, and the busy question brings it
// forward, whichever window of the user's was active before.
HWND ToolBookWindow(TExcelApplication& application, Watch& watch) {
    const HWND window = application->Hwnd();
    watch.BookWindowIs(window);
    return window;
}

// The chart's fixed place and look, in points and palette indices.
struct ChartFrame {
    double left, top, width, height;
};
constexpr ChartFrame kChartFrame{20, 100, 400, 300};
constexpr double kPlotAreaTop = 20;
constexpr long kChartAreaFontSize = 12;
constexpr long kTitleFontSize = 20;

struct SeriesColour {
    long index;
    long colourIndex;
};
constexpr SeriesColour kSeriesColours[] = {{1, 35}, {2, 15}};

}  // namespace

void StartsSeen(Watch& watch) {
    if (watch.HiddenSinceShown()) throw ApplicationHidden();
}

void OpenBook(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
              TExcelWorksheet& ExcelWorksheet1, BoundBook& bound, Watch& watch, const std::wstring& FileName) {
    StartsSeen(watch);
    // The file by the file system's own name, however the dialog spelled it:
    // the look-up, the check and the Open all meet that one name.
    const std::wstring file = xl::FileSystemName(FileName);
    ExcelApplication1.Connect();  // the running application, or one started hidden
    const xl::_Application application = ExcelApplication1->Application();
    // Learned before anything is changed, while the application answers:
    // what the command cannot put back is owed to a process the watch
    // follows, and the busy question knows whom it is about.
    xl::NamedMembers applicationNames;
    watch.Follow(application.Hwnd(applicationNames));
    ExcelApplication1->ScreenUpdating(ExcelLCID, false);
    SettingRestore restore(ExcelApplication1.Intf(), xlids::dispid::ScreenUpdating, true, watch.Owed());

    if (application.Visible(ExcelLCID)) {
        ExcelWorksheet1.Disconnect();
        CloseToolBookUnsaved(ExcelWorkbook1, bound);
    }
    ExcelWorkbook1.Disconnect();
    bound.usersOwn = false;

    const xl::Workbooks workbooks = application.Workbooks();
    // Picked again, it is looked up below.
    if (bound.givenUpOpen != file) CloseGivenUpBook(workbooks, bound);
    // A file already open is never opened again: the application would ask
    // to reopen it, discarding its changes, or take its default unasked
    // with its alerts off. That workbook is bound as the user's, never
    // closed by the tool: even the file of an Open given up on may be one
    // the user has opened since, and edits later. A workbook of the same
    // name from another folder cannot be open beside it, and one whose full
    // name is an address may be this very file: both are refused.
    xl::Workbook book = OpenBookNamed(workbooks, file);
    bool usersOwn = false;
    if (book.get()) {
        if (xl::IsSameFile(book.FullName(), file) != xl::SameFile::Yes) throw NamedLikeOpenBook();
        usersOwn = true;
    } else {
        book = OpenFile(application, workbooks, file, bound);
    }
    bound.givenUpOpen.clear();
    // Made the active one: the file's code may have activated another.
    book.Activate();

    ExcelWorkbook1.ConnectTo(xl::QueryAs<xl::_Workbook>(book).get());
    bound.usersOwn = usersOwn;
    const xl::Object sheet1 = Sheet1Of(ExcelWorkbook1, bound, file);
    ExcelWorksheet1.ConnectTo(xl::QueryAs<xl::_Worksheet>(sheet1).get());
    ExcelWorksheet1.Activate();
    ExcelApplication1->ScreenUpdating(ExcelLCID, true);
    restore.Dismiss();
    // The tool's workbook active: the window the busy question brings
    // forward, whichever of the user's was active before.
    watch.BookWindowIs(application.Hwnd(applicationNames));
    // Closed by the user while the pick ran: shown again, it would hold the
    // workbook just opened until closed once more. Let go, it ends, and the
    // workbook with it.
    if (watch.Closed()) throw ApplicationClosed();
    StartsSeen(watch);
    ExcelApplication1->Visible(ExcelLCID, true);
}

void CreateChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1, Watch& watch) {
    StartsSeen(watch);
    xl::ExcelWindowLock lock;
    OnToolsObjects(ExcelWorkbook1, ExcelWorksheet1, [&] {
        ActivateToolSheet(ExcelWorkbook1, ExcelWorksheet1);
        lock.Lock(ToolBookWindow(ExcelApplication1, watch));
        // What the placement needs is read before anything is added: a sheet
        // cut off, or cells refused, fail with nothing made.
        const std::wstring sheetName = ExcelWorksheet1->Name();
        const xl::Object range = ExcelWorksheet1->Range(Variant::Str(L"A1"), Variant::Str(L"C4"));
        const xl::_Chart added = ExcelWorkbook1->Charts().Add(Variant::Missing(), Variant::Missing(), Variant::I4(1),
                                                               Variant::Missing(), ExcelLCID);
        const xl::_Chart chart = PlaceOnSheet(added, sheetName);
        chart.ChartWizard(range, Variant::I4(xlids::xlColumn), Variant::Missing(), Variant::I4(xlids::xlColumns),
                          Variant::I4(1), Variant::I4(1), Variant::Bool(true), Variant::Str(L"グラフサンプル"),
                          Variant::Str(L"製品名"), Variant::Str(L"出荷数"), Variant::Missing(), ExcelLCID);
    });
    lock.Release();
}

void FormatChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1, Watch& watch) {
    StartsSeen(watch);
    xl::ExcelWindowLock lock;
    OnToolsObjects(ExcelWorkbook1, ExcelWorksheet1, [&] {
        ActivateToolSheet(ExcelWorkbook1, ExcelWorksheet1);
        lock.Lock(ToolBookWindow(ExcelApplication1, watch));
        const auto chartObject =
            xl::QueryAs<xl::ChartObject>(ExcelWorksheet1.ChartObjects(Variant::Str(L"グラフ 1")));
        chartObject.Left(kChartFrame.left);
        chartObject.Top(kChartFrame.top);
        chartObject.Width(kChartFrame.width);
        chartObject.Height(kChartFrame.height);
        chartObject.Activate();

        const xl::_Chart chart = chartObject.Chart();
        chart.PlotArea(ExcelLCID).Top(kPlotAreaTop);
        chart.PlotArea(ExcelLCID).Interior().ColorIndex(Variant::I4(xlids::xlNone));
        chart.ChartArea(ExcelLCID).Font().Size(Variant::I4(kChartAreaFontSize));
        chart.ChartTitle(ExcelLCID).Font().Size(Variant::I4(kTitleFontSize));
        // Interior and ColorIndex are looked up on the first series only.
        xl::NamedMembers seriesNames, interiorNames;
        for (const SeriesColour& colour : kSeriesColours) {
            const xl::Series series = chart.SeriesCollection(Variant::I4(colour.index), ExcelLCID);
            series.Interior(seriesNames).ColorIndex(interiorNames, Variant::I4(colour.colourIndex));
        }
    });
    lock.Release();
}

void LetGoCutOff(TExcelWorkbook& ExcelWorkbook1, TExcelWorksheet& ExcelWorksheet1) noexcept {
    if (SheetCutOff(ExcelWorksheet1)) ExcelWorksheet1.Disconnect();
    if (BookCutOff(ExcelWorkbook1)) ExcelWorkbook1.Disconnect();
}

void CloseExcel(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                TExcelWorksheet& ExcelWorksheet1, BoundBook& bound, Watch& watch,
                const std::function<void()>& processMessages) {
    // Every close quits the application attached to, or one running (the
    // user's): none is started only to be quit.
    if (!ExcelApplication1.ConnectToRunning()) return;
    const xl::_Application application = ExcelApplication1->Application();
    // An application no open has reached (the user's, attached to at the
    // exit) is followed too: the busy question of a held Quit shows it, and
    // the user's close of it is noticed while the error box of a given-up
    // Quit stands, so that the tool lets go of it.
    if (!watch.Following()) watch.Follow(application.Hwnd());
    if (application.Visible(ExcelLCID)) {
        // The tool's own workbook goes; the application is then to ask
        // about any other unsaved workbook of the user's at Quit.
        ExcelWorksheet1.Disconnect();
        CloseToolBook(ExcelWorkbook1, bound,
                      [&] { ExcelWorkbook1.Close(Variant::Bool(false), Variant::Missing()); });
        processMessages();
        ExcelWorkbook1.Disconnect();
        bound.usersOwn = false;
        if (!bound.givenUpOpen.empty()) CloseGivenUpBook(application.Workbooks(), bound);
    }
    // The tool never switches the alerts off, but another program may have
    // left them so, also in a hidden application that holds its workbooks:
    // on, the application asks about unsaved workbooks at Quit instead of
    // discarding them, a hidden one as the tool's other hidden questions.
    ExcelApplication1->DisplayAlerts(ExcelLCID, true);
    // Before the application is asked to quit: one that asks about the
    // user's books, and is kept, is left redrawing.
    watch.Owed().SendOnce(ExcelApplication1.Intf());
    ExcelApplication1->Quit();
    ExcelApplication1.Disconnect();
}

}  // namespace commands
