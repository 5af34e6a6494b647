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
// keeps redrawing. A failure of that put is ignored: the error that ended
// the command is the one shown.
class SettingRestore {
public:
    SettingRestore(IDispatch* application, DISPID setting, bool value)
        : application_(application), setting_(setting), value_(value) {}
    ~SettingRestore() {
        if (application_) xl::PutQuietly(application_.Get(), setting_, ExcelLCID, Variant::Bool(value_));
    }
    SettingRestore(const SettingRestore&) = delete;
    SettingRestore& operator=(const SettingRestore&) = delete;
    void Dismiss() noexcept { application_.Reset(); }

private:
    xl::ComPtr<IDispatch> application_;
    DISPID setting_;
    bool value_;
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
xl::ComError NoToolSheet() { return xl::ComError(kNoToolSheet, L"the tool's workbook has no sheet Sheet1"); }

// A workbook that an Open the user gave up on has opened meanwhile is the
// tool's: it is closed unsaved, found by its name and known by its full
// name (a workbook of that name from elsewhere is left alone). Nothing is
// sent when no Open was given up on.
void CloseGivenUpBook(IDispatch* workbooks, BoundBook& bound) {
    if (bound.givenUpOpen.empty()) return;
    const std::wstring path = std::exchange(bound.givenUpOpen, std::wstring());
    const Variant name = Variant::Str(path.substr(path.find_last_of(L'\\') + 1));
    Variant book;
    try {
        book = xl::Invoke(workbooks, DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {&name});
    } catch (const xl::ComError& e) {
        if (e.Code() == DISP_E_BADINDEX) return;  // the application never opened it
        throw;
    }
    const Variant fullName = xl::GetByName(book.AsDispatch().Get(), L"FullName");
    if (fullName.vt() != VT_BSTR || CompareStringOrdinal(V_BSTR(&*fullName), -1, path.c_str(), -1, TRUE) != CSTR_EQUAL)
        return;
    xl::CallByName(book.AsDispatch().Get(), L"Close", {{L"SaveChanges", Variant::Bool(false)}});
}

// The chart commands work on the tool's workbook and its "Sheet1" only:
// activating them first makes the chart go there even when the user has
// another workbook active, and finds a workbook the user has closed.
void ActivateToolSheet(TExcelWorkbook& book, TExcelWorksheet& sheet) {
    if (!book.Connected()) throw NoToolWorkbook();
    if (!sheet.Connected()) throw NoToolSheet();
    try {
        xl::CallByName(book.Intf(), L"Activate", {});
        sheet.Activate();
    } catch (const xl::ComError& e) {
        if (!xl::ObjectCutOff(e.Code())) throw;
        sheet.Disconnect();
        book.Disconnect();
        throw NoToolWorkbook();
    }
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
              TExcelWorksheet& ExcelWorksheet1, BoundBook& bound, const std::wstring& FileName) {
    ExcelApplication1->ScreenUpdating(ExcelLCID, false);
    SettingRestore restore(ExcelApplication1.Intf(), xlids::dispid::ScreenUpdating, true);

    if (ExcelApplication1->Application().Visible(ExcelLCID)) {
        ExcelWorksheet1.Disconnect();
        CloseToolBook(ExcelWorkbook1, bound, [&] {
            ExcelWorkbook1->Close(Variant::Bool(false), Variant::Missing(), Variant::Bool(false), ExcelLCID);
        });
    }
    ExcelWorkbook1.Disconnect();
    bound.usersOwn = false;

    const Variant application = Variant::Dispatch(ExcelApplication1->Application().get());
    // Learned while the application answers, for the busy question.
    const long window = xl::GetByName(application.AsDispatch().Get(), L"Hwnd").AsLong();
    xl::BusyPolicy::Current().SetApplicationWindow(
        reinterpret_cast<HWND>(static_cast<LONG_PTR>(window)));
    const Variant workbooks = xl::GetByName(application.AsDispatch().Get(), L"Workbooks");
    // Picked again, it is bound below as the tool's own.
    if (bound.givenUpOpen != FileName) CloseGivenUpBook(workbooks.AsDispatch().Get(), bound);
    xl::NamedMembers workbooksMembers;  // Count looked up once for its two reads
    const long booksBefore = workbooksMembers.Get(workbooks.AsDispatch().Get(), L"Count").AsLong();
    const Variant path = Variant::Str(FileName);
    try {
        xl::CallByName(workbooks.AsDispatch().Get(), L"Open", {{L"FileName", path}});
    } catch (const xl::ComError& e) {
        if (e.Code() == xl::kGaveUp) bound.givenUpOpen = FileName;
        throw;
    }
    // A file that is already open is activated, not opened again: that
    // workbook is the user's, unless it is the one an Open given up on
    // left open.
    const bool wasOpen = workbooksMembers.Get(workbooks.AsDispatch().Get(), L"Count").AsLong() == booksBefore;
    const bool usersOwn = wasOpen && bound.givenUpOpen != FileName;
    bound.givenUpOpen.clear();

    ExcelWorkbook1.ConnectTo(xl::QueryAs<xl::_Workbook>(ExcelApplication1->ActiveWorkbook()).get());
    bound.usersOwn = usersOwn;
    const xl::Object sheet1 = ExcelWorkbook1->Worksheets()._Default(Variant::Str(L"Sheet1"));
    ExcelWorksheet1.ConnectTo(xl::QueryAs<xl::_Worksheet>(sheet1).get());
    ExcelWorksheet1.Activate();
    ExcelApplication1->ScreenUpdating(ExcelLCID, true);
    restore.Dismiss();
    ExcelApplication1->Visible(ExcelLCID, true);
}

void CreateChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1) {
    xl::ExcelWindowLock lock;
    ActivateToolSheet(ExcelWorkbook1, ExcelWorksheet1);
    ExcelApplication1->Charts().Add(Variant::Missing(), Variant::Missing(), Variant::I4(1),
                                    Variant::Missing(), ExcelLCID);
    const xl::Object range = ExcelWorksheet1->Range(Variant::Str(L"A1"), Variant::Str(L"C4"));
    const xl::_Chart chart =
        ExcelApplication1->ActiveChart().Location(xlids::xlLocationAsObject, Variant::Str(L"Sheet1"));
    chart.ChartWizard(Variant::Dispatch(range.get()), Variant::I4(xlids::xlColumn), Variant::Missing(),
                      Variant::I4(xlids::xlColumns), Variant::I4(1), Variant::I4(1),
                      Variant::Bool(true), Variant::Str(L"グラフサンプル"), Variant::Str(L"製品名"),
                      Variant::Str(L"出荷数"), Variant::Missing(), ExcelLCID);
    lock.Release();
}

void FormatChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1) {
    xl::ExcelWindowLock lock;
    ActivateToolSheet(ExcelWorkbook1, ExcelWorksheet1);
    const auto chartObject = xl::QueryAs<xl::ChartObject>(
        xl::Object(ExcelWorksheet1.ChartObjects(Variant::Str(L"グラフ 1"))));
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
    xl::NamedMembers seriesMembers, interiorMembers;
    for (const SeriesColour& colour : kSeriesColours) {
        const xl::Object series = chart.SeriesCollection(Variant::I4(colour.index), ExcelLCID);
        const Variant interior = seriesMembers.Get(series.get(), L"Interior");
        interiorMembers.Put(interior.AsDispatch().Get(), L"ColorIndex", Variant::I4(colour.colourIndex));
    }
    lock.Release();
}

void CloseExcel(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                TExcelWorksheet& ExcelWorksheet1, BoundBook& bound,
                const std::function<void()>& processMessages) {
    IDispatch* const alertsOf = ExcelApplication1.Intf();
    try {
        const xl::_Application application = ExcelApplication1->Application();
        if (application.Visible(ExcelLCID)) {
            // The tool's own workbook goes; the application is then to ask
            // about any other unsaved workbook of the user's at Quit.
            ExcelWorksheet1.Disconnect();
            CloseToolBook(ExcelWorkbook1, bound,
                          [&] { ExcelWorkbook1.Close(Variant::Bool(false), Variant::Missing()); });
            processMessages();
            ExcelWorkbook1.Disconnect();
            bound.usersOwn = false;
            if (!bound.givenUpOpen.empty()) {
                const Variant self = Variant::Dispatch(application.get());
                CloseGivenUpBook(xl::GetByName(self.AsDispatch().Get(), L"Workbooks").AsDispatch().Get(), bound);
            }
            ExcelApplication1->DisplayAlerts(ExcelLCID, true);
        }
    } catch (const xl::ComError&) {
        // However the shutdown ends before Quit, from its first call on, the
        // application's alerts are switched on, so that it asks about the
        // user's unsaved workbooks instead of discarding them. A busy
        // application is waited for as long as the user agrees.
        const HRESULT restored = xl::PutInsisting(alertsOf, xlids::dispid::DisplayAlerts, ExcelLCID,
                                                  Variant::Bool(true));
        if (FAILED(restored) && !xl::ApplicationEnded(restored))
            std::throw_with_nested(xl::ComError(kAlertsMayBeOff, L"the application's alerts may still be off"));
        throw;
    }
    ExcelApplication1->Quit();
    ExcelApplication1.Disconnect();
}

}  // namespace commands
