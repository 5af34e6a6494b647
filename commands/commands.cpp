#include "commands/commands.h"

#include <exception>
#include <string>
#include <utility>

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

xl::ComError NoToolWorkbook() { return xl::ComError(kNoToolWorkbook, L"no workbook of the tool's is open"); }
xl::ComError ApplicationClosed() { return xl::ComError(xl::kApplicationClosed, L"the application was closed"); }
xl::ComError NoToolSheet() { return xl::ComError(kNoToolSheet, L"the tool's workbook has no sheet Sheet1"); }

// The workbook of that file name open in the application, or null: looked
// up by name (an application holds one workbook of a name at most).
xl::Workbook OpenBookNamed(const xl::Workbooks& workbooks, const std::wstring& path) {
    try {
        return workbooks._Default(Variant::Str(path.substr(path.find_last_of(L'\\') + 1)));
    } catch (const xl::ComError& e) {
        if (e.Code() == DISP_E_BADINDEX) return xl::Workbook();  // none of that name is open
        throw;
    }
}

// Whether the workbook is the file at path: full names compared as the file
// system compares them, without regard to case.
bool IsFile(const xl::Workbook& book, const std::wstring& path) {
    return CompareStringOrdinal(book.FullName().c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// A workbook of the file an Open the user gave up on may be open now: that
// Open may have run after all, or the user may have opened the file
// themselves since. The two look the same from here, so the tool closes it
// only when closing loses nothing (no unsaved changes); one with changes is
// left to the user, and the application asks about it at Quit. Nothing is
// sent when no Open was given up on.
void CloseGivenUpBook(const xl::Workbooks& workbooks, BoundBook& bound) {
    if (bound.givenUpOpen.empty()) return;
    const std::wstring path = std::exchange(bound.givenUpOpen, std::wstring());
    const xl::Workbook book = OpenBookNamed(workbooks, path);
    if (!book.get() || !IsFile(book, path) || !book.Saved()) return;
    book.Close(Variant::Bool(false));
}

xl::ComError NamedLikeOpenBook() {
    return xl::ComError(kNamedLikeOpenBook, L"a workbook of that name is already open");
}

// The workbook an Open has just opened: the active one when it is that file
// (a macro of the file may have activated another), else the one of its
// name, checked by its full name.
xl::Workbook OpenedBook(TExcelApplication& application, const xl::Workbooks& workbooks, const std::wstring& path,
                        bool& active) {
    xl::Workbook activeBook = application->ActiveWorkbook();
    active = activeBook.get() && IsFile(activeBook, path);
    if (active) return activeBook;
    xl::Workbook book = OpenBookNamed(workbooks, path);
    if (!book.get() || !IsFile(book, path)) throw xl::ComError(DISP_E_BADINDEX, L"the opened workbook is not open");
    return book;
}

// The chart commands work on the tool's workbook and its "Sheet1" only:
// activating them first makes the chart go there even when the user has
// another workbook active, and finds a workbook the user has closed. With
// the workbook bound the application's handle is connected (the open bound
// it through it), so these commands never start the application.
void ActivateToolSheet(TExcelWorkbook& book, TExcelWorksheet& sheet) {
    if (!book.Connected()) throw NoToolWorkbook();
    if (!sheet.Connected()) throw NoToolSheet();
    try {
        book->Activate();
        sheet.Activate();
    } catch (const xl::ComError& e) {
        if (!xl::ObjectCutOff(e.Code())) throw;
        sheet.Disconnect();
        book.Disconnect();
        throw NoToolWorkbook();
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

void OpenBook(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
              TExcelWorksheet& ExcelWorksheet1, BoundBook& bound, Watch& watch, const std::wstring& FileName) {
    ExcelApplication1.Connect();  // the running application, or one started hidden
    const xl::_Application application = ExcelApplication1->Application();
    // Learned before anything is changed, while the application answers:
    // what the command cannot put back is owed to a process the watch
    // follows, and the busy question knows whom it is about.
    watch.Follow(application.Hwnd());
    ExcelApplication1->ScreenUpdating(ExcelLCID, false);
    SettingRestore restore(ExcelApplication1.Intf(), xlids::dispid::ScreenUpdating, true, watch.Owed());

    if (application.Visible(ExcelLCID)) {
        ExcelWorksheet1.Disconnect();
        CloseToolBook(ExcelWorkbook1, bound, [&] {
            ExcelWorkbook1->Close(Variant::Bool(false), Variant::Missing(), Variant::Bool(false), ExcelLCID);
        });
    }
    ExcelWorkbook1.Disconnect();
    bound.usersOwn = false;

    const xl::Workbooks workbooks = application.Workbooks();
    // Picked again, it is looked up below.
    if (bound.givenUpOpen != FileName) CloseGivenUpBook(workbooks, bound);
    // A file already open is never opened again: the application would ask
    // to reopen it, discarding its changes, or take its default unasked
    // with its alerts off. That workbook is bound as the user's, never
    // closed by the tool: even the file of an Open given up on may be one
    // the user has opened since, and edits later. A workbook of the same
    // name from another folder cannot be open beside it.
    xl::Workbook book = OpenBookNamed(workbooks, FileName);
    bool active = false;
    bool usersOwn = false;
    if (book.get()) {
        if (!IsFile(book, FileName)) throw NamedLikeOpenBook();
        usersOwn = true;
    } else {
        try {
            workbooks.Open(Variant::Str(FileName));
        } catch (const xl::ComError& e) {
            if (e.Code() == xl::kGaveUp) bound.givenUpOpen = FileName;
            throw;
        }
        book = OpenedBook(ExcelApplication1, workbooks, FileName, active);
    }
    bound.givenUpOpen.clear();
    if (!active) book.Activate();

    ExcelWorkbook1.ConnectTo(xl::QueryAs<xl::_Workbook>(book).get());
    bound.usersOwn = usersOwn;
    const xl::Object sheet1 = ExcelWorkbook1->Worksheets()._Default(Variant::Str(L"Sheet1"));
    ExcelWorksheet1.ConnectTo(xl::QueryAs<xl::_Worksheet>(sheet1).get());
    ExcelWorksheet1.Activate();
    ExcelApplication1->ScreenUpdating(ExcelLCID, true);
    restore.Dismiss();
    // Closed by the user while the pick ran: shown again, it would hold the
    // workbook just opened until closed once more. Let go, it ends, and the
    // workbook with it.
    if (watch.Closed()) throw ApplicationClosed();
    ExcelApplication1->Visible(ExcelLCID, true);
}

void CreateChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1, Watch& watch) {
    ActivateToolSheet(ExcelWorkbook1, ExcelWorksheet1);
    xl::ExcelWindowLock lock(ToolBookWindow(ExcelApplication1, watch));
    ExcelApplication1->Charts().Add(Variant::Missing(), Variant::Missing(), Variant::I4(1),
                                    Variant::Missing(), ExcelLCID);
    const xl::Object range = ExcelWorksheet1->Range(Variant::Str(L"A1"), Variant::Str(L"C4"));
    const xl::_Chart chart =
        ExcelApplication1->ActiveChart().Location(xlids::xlLocationAsObject, Variant::Str(L"Sheet1"));
    chart.ChartWizard(range, Variant::I4(xlids::xlColumn), Variant::Missing(),
                      Variant::I4(xlids::xlColumns), Variant::I4(1), Variant::I4(1),
                      Variant::Bool(true), Variant::Str(L"グラフサンプル"), Variant::Str(L"製品名"),
                      Variant::Str(L"出荷数"), Variant::Missing(), ExcelLCID);
    lock.Release();
}

void FormatChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1, Watch& watch) {
    ActivateToolSheet(ExcelWorkbook1, ExcelWorksheet1);
    xl::ExcelWindowLock lock(ToolBookWindow(ExcelApplication1, watch));
    const auto chartObject = xl::QueryAs<xl::ChartObject>(ExcelWorksheet1.ChartObjects(Variant::Str(L"グラフ 1")));
    chartObject.Left(kChartFrame.left);
    chartObject.Top(kChartFrame.top);
    chartObject.Width(kChartFrame.width);
    chartObject.Height(kChartFrame.height);
    chartObject.Activate();

    const xl::_Chart chart = ExcelApplication1->ActiveChart();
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
    lock.Release();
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
        // The tool never switches the alerts off, but another program may
        // have left them so: on, the application asks about the user's
        // unsaved workbooks at Quit instead of discarding them.
        ExcelApplication1->DisplayAlerts(ExcelLCID, true);
    }
    // Before the application is asked to quit: one that asks about the
    // user's books, and is kept, is left redrawing.
    watch.Owed().SendOnce(ExcelApplication1.Intf());
    ExcelApplication1->Quit();
    ExcelApplication1.Disconnect();
}

}  // namespace commands
