#include "commands/commands.h"

namespace commands {

using xl::ExcelLCID;
using xl::Variant;

namespace {

// Switches the application's screen updating back on when the open fails
// after switching it off, so that a visible application keeps redrawing. A
// failure of that call is ignored: the error that ended the open is shown.
class ScreenUpdatingRestore {
public:
    explicit ScreenUpdatingRestore(IDispatch* application) : application_(application) {}
    ~ScreenUpdatingRestore() {
        if (application_)
            xl::PutQuietly(application_.Get(), xlids::dispid::ScreenUpdating, ExcelLCID,
                           Variant::Bool(true));
    }
    ScreenUpdatingRestore(const ScreenUpdatingRestore&) = delete;
    ScreenUpdatingRestore& operator=(const ScreenUpdatingRestore&) = delete;
    void Dismiss() noexcept { application_.Reset(); }

private:
    xl::ComPtr<IDispatch> application_;
};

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
              TExcelWorksheet& ExcelWorksheet1, const std::wstring& FileName) {
    ExcelApplication1->ScreenUpdating(ExcelLCID, false);
    ScreenUpdatingRestore restore(ExcelApplication1.Intf());

    if (ExcelApplication1->Application().Visible(ExcelLCID)) {
        ExcelWorksheet1.Disconnect();
        ExcelWorkbook1->Close(Variant::Bool(false), Variant::Missing(), Variant::Bool(false), ExcelLCID);
    }
    ExcelWorkbook1.Disconnect();

    const Variant application = Variant::Dispatch(ExcelApplication1->Application().get());
    const Variant workbooks = xl::GetByName(application.AsDispatch().Get(), L"Workbooks");
    const Variant path = Variant::Str(FileName);
    xl::CallByName(workbooks.AsDispatch().Get(), L"Open", {{L"FileName", path}});

    ExcelWorkbook1.ConnectTo(xl::QueryAs<xl::_Workbook>(ExcelApplication1->ActiveWorkbook()).get());
    const xl::Object sheet1 = ExcelWorkbook1->Worksheets()._Default(Variant::Str(L"Sheet1"));
    ExcelWorksheet1.ConnectTo(xl::QueryAs<xl::_Worksheet>(sheet1).get());
    ExcelWorksheet1.Activate();
    ExcelApplication1->DisplayAlerts(ExcelLCID, false);
    ExcelApplication1->ScreenUpdating(ExcelLCID, true);
    restore.Dismiss();
    ExcelApplication1->Visible(ExcelLCID, true);
}

void CreateChart(TExcelApplication& ExcelApplication1, TExcelWorksheet& ExcelWorksheet1) {
    xl::ExcelWindowLock lock;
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

void FormatChart(TExcelApplication& ExcelApplication1, TExcelWorksheet& ExcelWorksheet1) {
    xl::ExcelWindowLock lock;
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
    for (const SeriesColour& colour : kSeriesColours) {
        const xl::Object series = chart.SeriesCollection(Variant::I4(colour.index), ExcelLCID);
        const Variant interior = xl::GetByName(series.get(), L"Interior");
        xl::PutByName(interior.AsDispatch().Get(), L"ColorIndex", Variant::I4(colour.colourIndex));
    }
    lock.Release();
}

void CloseExcel(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                TExcelWorksheet& ExcelWorksheet1, const std::function<void()>& processMessages) {
    const xl::_Application application = ExcelApplication1->Application();
    if (application.Visible(ExcelLCID)) {
        ExcelWorksheet1.Disconnect();
        ExcelWorkbook1.Close(Variant::Bool(false), Variant::Missing());
        processMessages();
        ExcelWorkbook1.Disconnect();
        // The tool's own workbook is closed; let the application ask about
        // any other unsaved workbook of the user's instead of discarding it.
        ExcelApplication1->DisplayAlerts(ExcelLCID, true);
    }
    ExcelApplication1->Quit();
    ExcelApplication1.Disconnect();
}

}  // namespace commands
