/*
 * Holds the rules of the document model: which book, sheet and chart are active, how charts are
 * found and laid out, and how a block of cells becomes chart series. The active objects are weak
 * pointers in App and Workbook, so AddBook, RemoveBook and ActivateSheet have to keep them in step
 * with the lists that own the objects. A chart has no link back to its sheet; FindChart searches
 * the books for it, and ChartFrame and ActiveChart build on that search. BuildSeries reads cells
 * through Lines, which hides whether series run down columns or along rows.
 */
#include "standin/model.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace standin {

namespace {

// The default palette of workbooks in the 97-2003 format, entries 1 to 56.
constexpr COLORREF kPalette[56] = {
    RGB(0, 0, 0),       RGB(255, 255, 255), RGB(255, 0, 0),     RGB(0, 255, 0),
    RGB(0, 0, 255),     RGB(255, 255, 0),   RGB(255, 0, 255),   RGB(0, 255, 255),
    RGB(128, 0, 0),     RGB(0, 128, 0),     RGB(0, 0, 128),     RGB(128, 128, 0),
    RGB(128, 0, 128),   RGB(0, 128, 128),   RGB(192, 192, 192), RGB(128, 128, 128),
    RGB(153, 153, 255), RGB(153, 51, 102),  RGB(255, 255, 204), RGB(204, 255, 255),
    RGB(102, 0, 102),   RGB(255, 128, 128), RGB(0, 102, 204),   RGB(204, 204, 255),
    RGB(0, 0, 128),     RGB(255, 0, 255),   RGB(255, 255, 0),   RGB(0, 255, 255),
    RGB(128, 0, 128),   RGB(128, 0, 0),     RGB(0, 128, 128),   RGB(0, 0, 255),
    RGB(0, 204, 255),   RGB(204, 255, 255), RGB(204, 255, 204), RGB(255, 255, 153),
    RGB(153, 204, 255), RGB(255, 153, 204), RGB(204, 153, 255), RGB(255, 204, 153),
    RGB(51, 102, 255),  RGB(51, 204, 204),  RGB(153, 204, 0),   RGB(255, 204, 0),
    RGB(255, 153, 0),   RGB(255, 102, 0),   RGB(102, 102, 153), RGB(150, 150, 150),
    RGB(0, 51, 102),    RGB(51, 153, 102),  RGB(0, 51, 0),      RGB(51, 51, 0),
    RGB(153, 51, 0),    RGB(153, 51, 102),  RGB(51, 51, 153),   RGB(51, 51, 51),
};

// Fills given to new series in turn: the chart fill entries 17 to 24.
constexpr int kSeriesColors[] = {17, 18, 19, 20, 21, 22, 23, 24};

// Both tests accept null, which stands for a cell that isn't stored. A text cell with an empty
// text doesn't count as text.
bool IsNumber(const xls::Cell* c) { return c && c->kind == xls::Cell::Kind::Number; }
bool IsText(const xls::Cell* c) { return c && c->kind == xls::Cell::Kind::Text && !c->text.empty(); }

// The block seen as lines (the future series) of positions (the categories).
class Lines {
public:
    // For B1:D4 by columns there are 3 lines of 4 positions, and at(0, 2) is B3; by rows there are
    // 4 lines of 3, and at(0, 2) is D1. The sheet is held by reference and must outlive this
    // object.
    Lines(const Sheet& sheet, const CellRect& r, bool byColumns)
        : sheet_(sheet), r_(r), byColumns_(byColumns) {}
    uint32_t count() const { return byColumns_ ? r_.col2 - r_.col1 + 1 : r_.row2 - r_.row1 + 1; }
    uint32_t length() const { return byColumns_ ? r_.row2 - r_.row1 + 1 : r_.col2 - r_.col1 + 1; }
    const xls::Cell* at(uint32_t line, uint32_t pos) const {
        uint32_t row = byColumns_ ? r_.row1 + pos : r_.row1 + line;
        uint32_t col = byColumns_ ? r_.col1 + line : r_.col1 + pos;
        auto it = sheet_.cells.find({row, col});
        return it == sheet_.cells.end() ? nullptr : &it->second;
    }
private:
    const Sheet& sheet_;
    CellRect r_;
    bool byColumns_;
};

// Joins the non-empty cell texts with single spaces. Without `across` it runs along one line over
// positions `from` up to, not including, `to`. With `across` the roles swap: `line` is then a
// position, and the range runs over the lines. Cells reading 2023 and Q1 give "2023 Q1".
std::wstring Joined(const Lines& lines, uint32_t line, uint32_t from, uint32_t to, bool across) {
    std::wstring out;
    for (uint32_t i = from; i < to; ++i) {
        const xls::Cell* c = across ? lines.at(i, line) : lines.at(line, i);
        if (!c) continue;
        std::wstring t = CellText(*c);
        if (t.empty()) continue;
        if (!out.empty()) out += L' ';
        out += t;
    }
    return out;
}

}  // namespace

COLORREF PaletteColor(int index) {
    // The special values for no fill and automatic fall outside the range as well, so they come
    // out white here.
    if (index < 1 || index > 56) return RGB(255, 255, 255);
    return kPalette[index - 1];
}

// The eight fills repeat: series 0 gets 17, series 7 gets 24 and series 8 gets 17 again.
int DefaultSeriesColor(size_t n) { return kSeriesColors[n % std::size(kSeriesColors)]; }

Chart::Chart() {
    areaFont->size = 10;
    titleFont->size = 12;
    axisTitleFont->size = 10;
    // These two starting colours, white and grey, are also what the objects over these fills put
    // in for the automatic colour, so the numbers there have to agree.
    areaFill->colorIndex = 2;
    plotFill->colorIndex = 15;
    ResetPlotArea(*this, kChartSheetWidth, kChartSheetHeight);
}

// On a 720 by 450 chart sheet this gives left 50.4, top 67.5, width 518.4 and height 315.
void ResetPlotArea(Chart& chart, double width, double height) {
    *chart.plot = Box{width * 0.07, height * 0.15, width * 0.72, height * 0.70};
}

void ScalePlotArea(Chart& chart, const Box& from, const Box& to) {
    // An empty old area gives no ratio to scale by, so the default layout is used. Otherwise each
    // side is multiplied: going from 720 by 450 to 360 by 216 uses the factors 0.5 and 0.48.
    if (from.width <= 0 || from.height <= 0) return ResetPlotArea(chart, to.width, to.height);
    double sx = to.width / from.width, sy = to.height / from.height;
    Box& p = *chart.plot;
    p = Box{p.left * sx, p.top * sy, p.width * sx, p.height * sy};
}

ChartPlace FindChart(const App& app, const Chart* chart) {
    for (const auto& book : app.books) {
        for (const auto& sheet : book->sheets) {
            // Charts are compared by address, so a copy of a chart is a different chart. For an
            // embedded chart the place carries its ChartObject; for a chart sheet that member
            // stays null.
            if (sheet->chart.get() == chart) return {book, sheet, nullptr};
            for (const auto& obj : sheet->chartObjects)
                if (obj->chart.get() == chart) return {book, sheet, obj};
        }
    }
    return {};
}

Box ChartFrame(const App& app, const Chart* chart) {
    ChartPlace place = FindChart(app, chart);
    if (place.object) return Box{0, 0, place.object->frame.width, place.object->frame.height};
    // Also the answer for a chart that is in no book, so a caller that is about to move a chart
    // must ask for its frame first.
    return Box{0, 0, kChartSheetWidth, kChartSheetHeight};
}

std::shared_ptr<Workbook> ActiveBook(const App& app) { return app.activeBook.lock(); }

std::shared_ptr<Chart> ActiveChart(const App& app) {
    auto book = ActiveBook(app);
    if (!book) return nullptr;
    auto sheet = book->activeSheet.lock();
    if (!sheet) return nullptr;
    if (sheet->isChartSheet) return sheet->chart;
    auto chart = app.activeEmbedded.lock();
    if (!chart) return nullptr;
    ChartPlace place = FindChart(app, chart.get());
    // The embedded chart counts only while its host is the active sheet of the active book. A
    // chart remembered from another sheet, or one no longer in a book, gives null.
    return place.sheet == sheet ? chart : nullptr;
}

void AddBook(App& app, const std::shared_ptr<Workbook>& book) {
    app.books.push_back(book);
    app.activeBook = book;
    app.activeEmbedded.reset();
}

std::shared_ptr<Workbook> AddBlankBook(App& app, int sheets) {
    auto book = std::make_shared<Workbook>();
    // The number is used up even if the book is closed later, so names given here don't come round
    // again.
    book->name = L"Book" + std::to_wstring(app.nextBookNumber++);
    for (int i = 1; i <= sheets; ++i) {
        auto sheet = std::make_shared<Sheet>();
        sheet->name = L"Sheet" + std::to_wstring(i);
        sheet->book = book;
        book->sheets.push_back(sheet);
    }
    if (!book->sheets.empty()) book->activeSheet = book->sheets.front();
    AddBook(app, book);
    return book;
}

void RemoveBook(App& app, const Workbook* book) {
    auto& books = app.books;
    auto it = std::find_if(books.begin(), books.end(), [&](const auto& b) { return b.get() == book; });
    if (it == books.end()) return;
    // Asked before the erase, which may release the last reference to the book and leave the weak
    // pointer empty.
    bool wasActive = app.activeBook.lock().get() == book;
    it = books.erase(it);
    if (!wasActive) return;
    app.activeEmbedded.reset();
    if (books.empty()) app.activeBook.reset();
    else app.activeBook = it == books.end() ? books.back() : *it;
}

void ActivateSheet(App& app, const std::shared_ptr<Sheet>& sheet) {
    auto book = sheet->book.lock();
    if (!book) return;
    // Activating the sheet that is already active in its book keeps the activated embedded chart.
    if (book->activeSheet.lock() != sheet) app.activeEmbedded.reset();
    book->activeSheet = sheet;
    app.activeBook = book;
}

std::wstring ColumnName(uint32_t col) {
    std::wstring name;
    // Letters count from 1 without a zero digit, hence the n - 1 in both places. Column 27 starts
    // as n = 28: it gives B, then n = 1 gives A, so the name is AB.
    for (uint32_t n = col + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<wchar_t>(L'A' + (n - 1) % 26));
    return name;
}

namespace {

// One cell reference such as "B2" or "$B$2"; advances `p`.
bool ParseCell(const wchar_t*& p, uint32_t& row, uint32_t& col) {
    if (*p == L'$') ++p;
    uint32_t c = 0;
    int letters = 0;
    // The test against 128 keeps out letters beyond ASCII, which iswalpha may accept. "AB" adds up
    // to 1 * 26 + 2 = 28, column 27 from 0, and "IV" to 256, the last column allowed. The limits
    // on letters and digits stop long input before the sums can overflow.
    while (std::iswalpha(*p) && *p < 128) {
        c = c * 26 + static_cast<uint32_t>(std::towupper(*p) - L'A' + 1);
        if (++letters > 3) return false;
        ++p;
    }
    if (letters == 0 || c > 256) return false;   // the 97-2003 format has 256 columns
    if (*p == L'$') ++p;
    uint32_t r = 0;
    int digits = 0;
    while (*p >= L'0' && *p <= L'9') {
        r = r * 10 + static_cast<uint32_t>(*p - L'0');
        if (++digits > 5) return false;
        ++p;
    }
    if (digits == 0 || r < 1 || r > 65536) return false;
    row = r - 1;
    col = c - 1;
    return true;
}

}  // namespace

bool ParseReference(const std::wstring& text, CellRect& out) {
    const wchar_t* p = text.c_str();
    CellRect r;
    if (!ParseCell(p, r.row1, r.col1)) return false;
    r.row2 = r.row1;
    r.col2 = r.col1;
    if (*p == L':') {
        ++p;
        if (!ParseCell(p, r.row2, r.col2)) return false;
    }
    // Text left over after the reference makes it invalid. `out` is written after this test, so a
    // failed parse leaves it as it was.
    if (*p != 0) return false;
    // The corners may come in either order: "C4:A1" gives the same block as "A1:C4", rows 0 to 3
    // and columns 0 to 2.
    out = CellRect{std::min(r.row1, r.row2), std::min(r.col1, r.col2), std::max(r.row1, r.row2),
                   std::max(r.col1, r.col2)};
    return true;
}

void BuildSeries(Chart& chart, const Sheet& sheet, const CellRect& source, int plotBy,
                 int categoryLabels, int seriesLabels) {
    uint32_t rows = source.row2 - source.row1 + 1, cols = source.col2 - source.col1 + 1;
    // With `plotBy` neither 1 nor 2 the longer side becomes the categories, and a square block
    // goes by columns. A1:C4 has 4 rows and 3 columns, so its columns become the lines.
    bool byColumns = plotBy == 2 || (plotBy != 1 && rows >= cols);
    Lines lines(sheet, source, byColumns);
    uint32_t n = lines.count(), len = lines.length();

    // Guesses: a first line with text and no numbers names the categories,
    // a first position with text and no numbers names the series.
    auto textOnly = [&](bool line, uint32_t from) {
        bool anyText = false;
        for (uint32_t i = from; i < (line ? len : n); ++i) {
            const xls::Cell* c = line ? lines.at(0, i) : lines.at(i, 0);
            if (IsNumber(c)) return false;
            anyText = anyText || IsText(c);
        }
        return anyText;
    };
    if (seriesLabels < 0) seriesLabels = textOnly(false, 1) ? 1 : 0;
    if (categoryLabels < 0) categoryLabels = textOnly(true, static_cast<uint32_t>(seriesLabels)) ? 1 : 0;
    // Label counts larger than the block are cut down to it. The loops below then have nothing to
    // visit, and no cell outside the block is read.
    uint32_t catLines = std::min<uint32_t>(static_cast<uint32_t>(categoryLabels), n);
    uint32_t namePositions = std::min<uint32_t>(static_cast<uint32_t>(seriesLabels), len);

    chart.categories.clear();
    for (uint32_t pos = namePositions; pos < len; ++pos) {
        std::wstring name = Joined(lines, pos, 0, catLines, true);
        // Without label lines the categories are numbered from 1; with them, a blank label stays
        // blank.
        if (catLines == 0) name = std::to_wstring(pos - namePositions + 1);
        chart.categories.push_back(name);
    }

    // The series are new nodes rather than updated ones, so objects that point weakly at the
    // former ones lose their target.
    chart.series.clear();
    for (uint32_t line = catLines; line < n; ++line) {
        auto s = std::make_shared<Series>();
        s->name = Joined(lines, line, 0, namePositions, false);
        bool anyValue = false;
        for (uint32_t pos = namePositions; pos < len; ++pos) {
            const xls::Cell* c = lines.at(line, pos);
            anyValue = anyValue || IsNumber(c);
            // Cells without a number are stored as 0 so that values and categories keep the same
            // positions.
            s->values.push_back(IsNumber(c) ? c->number : 0);
        }
        // Skipped lines take neither a number nor a colour, because both come from the count of
        // series kept so far.
        if (!anyValue && s->name.empty()) continue;
        if (s->name.empty()) s->name = L"系列" + std::to_wstring(chart.series.size() + 1);
        s->interior->colorIndex = DefaultSeriesColor(chart.series.size());
        chart.series.push_back(s);
    }
}

std::wstring CellText(const xls::Cell& cell) {
    switch (cell.kind) {
    case xls::Cell::Kind::Text:
        return FromU16(cell.text);
    case xls::Cell::Kind::Boolean:
        return cell.boolean ? L"TRUE" : L"FALSE";
    case xls::Cell::Kind::Error:
        switch (cell.error) {
        case 0x00: return L"#NULL!";
        case 0x07: return L"#DIV/0!";
        case 0x0F: return L"#VALUE!";
        case 0x17: return L"#REF!";
        case 0x1D: return L"#NAME?";
        case 0x24: return L"#NUM!";
        default: return L"#N/A";
        }
    case xls::Cell::Kind::Number:
        break;
    }
    // General format: up to ten significant digits.
    wchar_t buf[64];
    // At ten digits 0.1 + 0.2 shows as 0.3, while 10000000000 needs eleven and shows as 1e+10.
    std::swprintf(buf, 64, L"%.10g", cell.number);
    return buf;
}

// wchar_t has 16 bits on Windows, so the copy goes unit by unit and keeps surrogate pairs whole.
std::wstring FromU16(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }

}  // namespace standin
