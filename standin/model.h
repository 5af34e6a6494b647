// The stand-in's document model as plain data: workbooks, sheets, cells and
// charts. COM objects are thin wrappers that point into it (objects.h); the
// window draws it (window.h).
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xlsread/xls_reader.h"

namespace standin {

// Colour index meaning "no fill".
inline constexpr int kNoFill = -4142;
// Colour index meaning "the automatic colour".
inline constexpr int kAutomatic = -4105;

// RGB of palette entry `index` (1..56) of the default 56-colour palette.
COLORREF PaletteColor(int index);

struct Fill {
    int colorIndex = kNoFill;
};

struct FontData {
    double size = 10;
};

struct Series {
    std::wstring name;
    std::vector<double> values;   // one a category; empty cells give 0
    std::shared_ptr<Fill> interior = std::make_shared<Fill>();
};

// Box in points. A chart's plot area is relative to its chart area.
struct Box {
    double left = 0, top = 0, width = 0, height = 0;
};

// A cell block, from 0, inclusive.
struct CellRect {
    uint32_t row1 = 0, col1 = 0, row2 = 0, col2 = 0;
};

struct Sheet;

struct Chart {
    int gallery = 3;   // xlColumn: the only type drawn
    std::vector<std::wstring> categories;
    std::vector<std::shared_ptr<Series>> series;
    bool hasLegend = true;
    bool hasTitle = false;
    std::wstring title, categoryTitle, valueTitle;
    std::shared_ptr<FontData> areaFont = std::make_shared<FontData>();
    std::shared_ptr<FontData> titleFont = std::make_shared<FontData>();
    std::shared_ptr<FontData> axisTitleFont = std::make_shared<FontData>();
    std::shared_ptr<Fill> areaFill = std::make_shared<Fill>();
    std::shared_ptr<Fill> plotFill = std::make_shared<Fill>();
    std::shared_ptr<Box> plot = std::make_shared<Box>();
    // The cells the series were built from, for a ChartWizard without Source.
    std::weak_ptr<Sheet> sourceSheet;
    CellRect source;
    Chart();
};

// An embedded chart: a chart in a frame on a worksheet.
struct ChartObject {
    std::wstring name;
    Box frame;   // in points, from the sheet's top-left corner
    std::shared_ptr<Chart> chart;
};

// Frame of a chart that becomes an embedded chart, in points.
inline constexpr Box kEmbeddedFrame{240, 15, 360, 216};

// Size of a chart sheet's chart, in points.
inline constexpr double kChartSheetWidth = 720, kChartSheetHeight = 450;

struct Connections {
    // Advised event sinks by cookie.
    std::map<DWORD, Microsoft::WRL::ComPtr<IUnknown>> sinks;
};

struct Workbook;

struct Sheet {
    std::wstring name;
    bool isChartSheet = false;
    std::map<std::pair<uint32_t, uint32_t>, xls::Cell> cells;
    std::vector<std::shared_ptr<ChartObject>> chartObjects;
    int nextChartNumber = 1;          // for "グラフ N", counted per sheet
    std::shared_ptr<Chart> chart;     // chart sheets only
    std::weak_ptr<Workbook> book;
    Connections events;
};

// A file as the file system knows it, whatever path named it: its volume
// and its index there.
struct FileId {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool known = false;
    bool operator==(const FileId& other) const {
        return known && other.known && volume == other.volume && index == other.index;
    }
};

struct Workbook {
    std::wstring name;       // Name: the file name, brackets shown as parentheses; or "BookN"
    std::wstring path;       // Path: the folder in the form the file was opened by, or an address; empty for a new book
    std::wstring fullName;   // FullName: that folder (or address) and the file's own name; empty for a new book
    FileId file;             // the file it was read from
    std::vector<std::shared_ptr<Sheet>> sheets;   // in tab order
    std::weak_ptr<Sheet> activeSheet;
    int nextChartSheetNumber = 1;
    // False once anything in it has changed since it was opened (or Saved
    // was put False); nothing is ever written, so only Saved = True sets it.
    bool saved = true;
    Connections events;
};

// Whether it is visible is the windows' (window.h).
struct App {
    // What a file opened by a program may run: msoAutomationSecurityLow
    // (1) at every start, ByUI (2), ForceDisable (3).
    long automationSecurity = 1;
    bool screenUpdating = true;
    bool displayAlerts = true;
    std::vector<std::shared_ptr<Workbook>> books;
    std::weak_ptr<Workbook> activeBook;
    // The embedded chart that was activated last, if still active.
    std::weak_ptr<Chart> activeEmbedded;
    int nextBookNumber = 1;
    Connections events;
};

// Where a chart lives.
struct ChartPlace {
    std::shared_ptr<Workbook> book;
    std::shared_ptr<Sheet> sheet;               // the chart sheet or the host sheet
    std::shared_ptr<ChartObject> object;        // null for a chart sheet
    explicit operator bool() const { return sheet != nullptr; }
};
ChartPlace FindChart(const App& app, const Chart* chart);

// Size of a chart's area in points.
Box ChartFrame(const App& app, const Chart* chart);

// The active chart: the active sheet when it is a chart sheet, else the
// embedded chart last activated on the active sheet. May be null.
std::shared_ptr<Chart> ActiveChart(const App& app);
std::shared_ptr<Workbook> ActiveBook(const App& app);

// A new blank workbook "BookN" with `sheets` worksheets, added and made active.
std::shared_ptr<Workbook> AddBlankBook(App& app, int sheets);
void AddBook(App& app, const std::shared_ptr<Workbook>& book);
// Removes a workbook; the next one becomes active.
void RemoveBook(App& app, const Workbook* book);
void ActivateSheet(App& app, const std::shared_ptr<Sheet>& sheet);

// Parses "A1", "$B$2", "A1:C4". False when it is no reference.
bool ParseReference(const std::wstring& text, CellRect& out);
std::wstring ColumnName(uint32_t col);

// Builds a chart's series from a block of cells, by columns (plotBy 2) or by
// rows (1), the first `categoryLabels` columns (rows) giving the category
// names and the first `seriesLabels` rows (columns) the series names. A
// column (row) with neither a name nor a value gives no series. Negative
// label counts mean "guess as the application does".
void BuildSeries(Chart& chart, const Sheet& sheet, const CellRect& source, int plotBy,
                 int categoryLabels, int seriesLabels);

// Default plot area of a chart area of the given size.
void ResetPlotArea(Chart& chart, double width, double height);
// Keeps the plot area in proportion when the chart area is resized.
void ScalePlotArea(Chart& chart, const Box& from, const Box& to);

// Default fill of the n-th series (from 0) of a new chart.
int DefaultSeriesColor(size_t n);

// Text of a cell as the grid shows it.
std::wstring CellText(const xls::Cell& cell);

std::wstring FromU16(const std::u16string& s);

}  // namespace standin
