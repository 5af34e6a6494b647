// The demo client of scripts/standin-shot.sh: has a new stand-in instance
// open the sample, build the chart and restyle it with the tool's calls,
// leaves it visible and prints its window's place; with --quit, attaches to
// the running instance and quits it.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "excel/excel_ids.h"
#include "tests/standin/client.h"

using namespace client;
namespace dispid = xlids::dispid;

namespace {

// Returns 0 on success and 1 on failure, so callers can use the result both as an if condition
// that means "failed" and as the exit code.
int Check(const Result& r, const char* what) {
    if (SUCCEEDED(r.hr)) return 0;
    std::fprintf(stderr, "%s failed: 0x%08lX %s\n", what, static_cast<unsigned long>(r.hr), Utf8(r.description).c_str());
    return 1;
}

// GetActiveObject only looks up a registered running instance and never starts one. When it finds
// none there is nothing to quit, and that counts as success.
int Quit() {
    ComPtr<IUnknown> running;
    if (FAILED(GetActiveObject(xlids::CLSID_Application, nullptr, &running))) return 0;
    ComPtr<IDispatch> app;
    if (FAILED(running.As(&app))) return 1;
    return Check(Method(app.Get(), dispid::Quit), "Quit");
}

int Demo(const std::wstring& sample) {
    ComPtr<IDispatch> app;
    HRESULT hr = CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&app));
    if (FAILED(hr)) {
        std::fprintf(stderr, "no stand-in: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    // Open workbook.
    Put(app.Get(), dispid::ScreenUpdating, Bool(false), kLcid);
    auto workbooks = ByName(app.Get(), L"Workbooks", DISPATCH_METHOD | DISPATCH_PROPERTYGET).Object();
    if (Check(ByName(workbooks.Get(), L"Open", DISPATCH_METHOD, {Str(sample)}, {L"FileName"}, false), "Open")) return 1;
    auto book = Get(app.Get(), dispid::ActiveWorkbook).Object();
    auto sheets = Get(book.Get(), dispid::Worksheets).Object();
    // Calls the collection's default member with a name, as Worksheets("Sheet1") does. The rest of
    // the demo hangs on this sheet, so an empty result ends it.
    auto sheet = Invoke(sheets.Get(), dispid::Default, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {Str(L"Sheet1")}).Object();
    if (!sheet) return 1;
    Method(sheet.Get(), dispid::Activate);
    Put(app.Get(), dispid::DisplayAlerts, Bool(false), kLcid);
    Put(app.Get(), dispid::ScreenUpdating, Bool(true), kLcid);

    // Create chart.
    auto charts = Get(app.Get(), dispid::Charts).Object();
    // The arguments are positional: before, after, count, type. Missing() holds the places of
    // those left out, so that the 1 lands on count.
    if (Check(Invoke(charts.Get(), dispid::Add, DISPATCH_METHOD, kLcid, {Missing(), Missing(), I4(1), Missing()}), "Add"))
        return 1;
    auto range = Get(sheet.Get(), dispid::Range, 0, {Str(L"A1"), Str(L"C4")}).Object();
    auto added = Get(app.Get(), dispid::ActiveChart).Object();
    // Moves the new chart sheet into Sheet1 as an embedded object. The calls that follow use the
    // chart returned here, no longer the one in added.
    auto chart = Invoke(added.Get(), dispid::Location, DISPATCH_METHOD, 0, {I4(xlids::xlLocationAsObject), Str(L"Sheet1")}).Object();
    if (!chart) return 1;
    // A1:C4 is plotted by columns with one column of category labels and one row of series labels,
    // which leaves B and C as two series of three points each (rows 2 to 4).
    if (Check(Invoke(chart.Get(), dispid::ChartWizard, DISPATCH_METHOD, kLcid,
                     {Disp(range.Get()), I4(xlids::xlColumn), Missing(), I4(xlids::xlColumns), I4(1), I4(1), Bool(true),
                      Str(L"グラフサンプル"), Str(L"製品名"), Str(L"出荷数"), Missing()}, {}, false), "ChartWizard"))
        return 1;

    // Format chart.
    auto object = Invoke(sheet.Get(), dispid::ChartObjects, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {Str(L"グラフ 1")}).Object();
    if (!object) return 1;
    Put(object.Get(), dispid::Left, R8(20));
    Put(object.Get(), dispid::Top, R8(100));
    Put(object.Get(), dispid::Width, R8(400));
    Put(object.Get(), dispid::Height, R8(300));
    // Must come before the next line, which reads the chart to format from ActiveChart.
    Method(object.Get(), dispid::Activate);
    auto active = Get(app.Get(), dispid::ActiveChart).Object();
    Put(Get(active.Get(), dispid::PlotArea, kLcid).Object().Get(), dispid::Top, R8(20));
    auto plot = Get(active.Get(), dispid::PlotArea, kLcid).Object();
    Put(Get(plot.Get(), dispid::Interior).Object().Get(), dispid::ColorIndex, I4(xlids::xlNone));
    Put(Get(Get(active.Get(), dispid::ChartArea, kLcid).Object().Get(), dispid::Font).Object().Get(), dispid::Size, I4(12));
    Put(Get(Get(active.Get(), dispid::ChartTitle, kLcid).Object().Get(), dispid::Font).Object().Get(), dispid::Size, I4(20));
    // Pairs of series number, counted from 1, and colour index: series 1 gets 35 and series 2 gets
    // 15. The numbers match the two series the wizard call makes from columns B and C.
    for (const auto& [index, color] : {std::pair<long, long>{1, 35}, {2, 15}}) {
        auto series = Invoke(active.Get(), dispid::SeriesCollection, DISPATCH_METHOD, kLcid, {I4(index)}).Object();
        auto interior = ByName(series.Get(), L"Interior", DISPATCH_METHOD | DISPATCH_PROPERTYGET).Object();
        if (Check(ByName(interior.Get(), L"ColorIndex", DISPATCH_PROPERTYPUT, {I4(color)}, {}, false), "ColorIndex"))
            return 1;
    }
    if (Check(Put(app.Get(), dispid::Visible, Bool(true), kLcid), "Visible")) return 1;

    // A visible instance outlives its clients: print where the book's
    // window is (the application's Hwnd).
    HWND window = reinterpret_cast<HWND>(static_cast<LONG_PTR>(ByName(app.Get(), L"Hwnd", DISPATCH_PROPERTYGET).Long()));
    RECT r{};
    GetWindowRect(window, &r);
    // Prints left, top, width and height: a window from (100, 50) to (900, 650) gives "XLMAIN 100
    // 50 800 600".
    std::printf("XLMAIN %ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int rc = 0;
    // Any first argument other than --quit is taken as the sample's path. With no argument the
    // exit code is 2, distinct from the 1 of a failed call.
    if (argc > 1 && std::wstring(argv[1]) == L"--quit") rc = Quit();
    else if (argc > 1) rc = Demo(argv[1]);
    else rc = 2;
    // The ComPtr locals of Quit and Demo are released when those functions return, so no interface
    // pointer outlives COM here. Holding one in this function would break that order.
    CoUninitialize();
    return rc;
}
