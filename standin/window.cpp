#include "standin/window.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "excel/excel_ids.h"
#include "standin/handles.h"
#include "standin/instance_probe.h"
#include "standin/question.h"
#include "standin/server.h"

namespace standin {

namespace {

// Sheet geometry in pixels at 96 per inch: a point is 4/3 pixel.
constexpr double kPxPerPt = 96.0 / 72.0;
// DrawGrid lays out cells with these sizes, and Paint offsets embedded charts by the two header
// sizes. Both must use the same ones, or charts shift against the cells.
constexpr int kRowHeaderWidth = 40;
constexpr int kColumnHeaderHeight = 20;
constexpr int kColumnWidth = 64;    // 48 pt
constexpr int kRowHeight = 18;      // 13.5 pt
constexpr int kTabBarHeight = 24;
constexpr int kWindowWidth = 1000, kWindowHeight = 720;
constexpr wchar_t kFace[] = L"ＭＳ Ｐゴシック";

// Points to whole pixels, rounded to the nearest: 48 pt gives 64, 13.5 pt gives 18.
int Px(double pt) { return static_cast<int>(std::lround(pt * kPxPerPt)); }

// A negative height asks for the character height, without internal leading, as point sizes mean
// it. It is held at 1 or more because 0 would make GDI pick a default size. The escapement is in
// tenths of a degree, counterclockwise.
HFONT MakeFont(double points, bool bold = false, int escapement = 0) {
    return CreateFontW(-std::max(1, Px(points)), 0, escapement, escapement, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                       FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, kFace);
}

SIZE TextSize(HDC dc, const std::wstring& s) {
    // Starts at zero, so a failed measurement counts as no width instead of an undefined one.
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return size;
}

void Text(HDC dc, int x, int y, const std::wstring& s) { TextOutW(dc, x, y, s.c_str(), static_cast<int>(s.size())); }

void FillBox(HDC dc, const RECT& r, COLORREF color) {
    GdiObject brush(CreateSolidBrush(color));
    FillRect(dc, &r, static_cast<HBRUSH>(brush.get()));
}

void Frame(HDC dc, const RECT& r, COLORREF color) {
    GdiObject brush(CreateSolidBrush(color));
    FrameRect(dc, &r, static_cast<HBRUSH>(brush.get()));
}

// LineTo leaves out the end point, so the pixel at (x2, y2) is not drawn.
void Line(HDC dc, int x1, int y1, int x2, int y2, COLORREF color) {
    GdiObject pen(CreatePen(PS_SOLID, 1, color));
    Selected sel(dc, pen.get());
    MoveToEx(dc, x1, y1, nullptr);
    LineTo(dc, x2, y2);
}

// A value axis from lo to hi in steps of `step`, around the data.
struct Scale {
    // These defaults also form the axis of a chart without data.
    double lo = 0, hi = 1, step = 0.2;
};

// Picks a step of 1, 2, 5 or 10 times a power of ten, at least a fifth of the data's range, and
// widens both ends to whole steps. Values from 3 to 47 give a range of 0 to 47, a raw step of 9.4,
// a magnitude of 1 and so a step of 10 and an axis from 0 to 50.
Scale NiceScale(const Chart& chart) {
    // Starting both at 0 keeps zero on the axis, even when the values all lie on one side of it.
    double lo = 0, hi = 0;
    for (const auto& s : chart.series)
        for (double v : s->values) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    // No series, no values or only zeros. Going on would take the logarithm of zero.
    if (hi - lo <= 0) return Scale{0, 1, 0.2};
    double raw = (hi - lo) / 5;
    double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        step = m * mag;
        if (step >= raw) break;
    }
    Scale s;
    s.step = step;
    s.lo = std::floor(lo / step) * step;
    s.hi = std::ceil(hi / step) * step;
    // DrawChart divides by hi - lo, so the span must stay above zero.
    if (s.hi <= s.lo) s.hi = s.lo + step;
    return s;
}

std::wstring AxisLabel(double v) {
    wchar_t buf[32];
    // Adding up steps can miss zero by a rounding error, which %g would print as something like
    // 5.55112e-17.
    swprintf(buf, 32, L"%g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return buf;
}

// Draws a chart whose chart area takes `area` (pixels).
void DrawChart(HDC dc, const Chart& chart, const RECT& area) {
    const GdiObject clip(CreateRectRgn(area.left, area.top, area.right, area.bottom));
    SelectClipRgn(dc, static_cast<HRGN>(clip.get()));

    if (chart.areaFill->colorIndex != kNoFill) FillBox(dc, area, PaletteColor(chart.areaFill->colorIndex));
    Frame(dc, area, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));

    // The plot area's box holds the axes' labels; the columns stand in the
    // inner box, as in the application.
    RECT outer{area.left + Px(chart.plot->left), area.top + Px(chart.plot->top),
               area.left + Px(chart.plot->left + chart.plot->width),
               area.top + Px(chart.plot->top + chart.plot->height)};
    if (chart.plotFill->colorIndex != kNoFill) FillBox(dc, outer, PaletteColor(chart.plotFill->colorIndex));

    GdiObject font(MakeFont(chart.areaFont->size));
    Selected useFont(dc, font.get());
    int textHeight = TextSize(dc, L"0").cy;

    Scale scale = NiceScale(chart);
    int labelsWidth = 0;
    for (double v = scale.lo; v <= scale.hi + scale.step / 2; v += scale.step)
        labelsWidth = std::max<int>(labelsWidth, TextSize(dc, AxisLabel(v)).cx);
    RECT plot{outer.left + labelsWidth + 8, outer.top + textHeight / 2 + 2, outer.right - 4,
              outer.bottom - textHeight - 8};
    if (plot.right <= plot.left) plot.right = plot.left + 1;
    if (plot.bottom <= plot.top) plot.bottom = plot.top + 1;

    // Value axis: gridlines and labels.
    int plotH = plot.bottom - plot.top, plotW = plot.right - plot.left;
    auto yOf = [&](double v) { return plot.bottom - static_cast<int>(std::lround((v - scale.lo) / (scale.hi - scale.lo) * plotH)); };
    for (double v = scale.lo; v <= scale.hi + scale.step / 2; v += scale.step) {
        int y = yOf(v);
        Line(dc, plot.left, y, plot.right, y, RGB(128, 128, 128));
        std::wstring label = AxisLabel(v);
        SIZE sz = TextSize(dc, label);
        Text(dc, plot.left - 6 - sz.cx, y - sz.cy / 2, label);
    }
    Line(dc, plot.left, plot.top, plot.left, plot.bottom, RGB(0, 0, 0));
    Line(dc, plot.left, yOf(std::max(0.0, scale.lo)), plot.right, yOf(std::max(0.0, scale.lo)), RGB(0, 0, 0));
    Frame(dc, plot, RGB(128, 128, 128));

    // Columns, one group a category.
    size_t categories = chart.categories.size();
    for (const auto& s : chart.series) categories = std::max(categories, s->values.size());
    size_t n = chart.series.size();
    if (categories > 0 && n > 0) {
        double group = static_cast<double>(plotW) / static_cast<double>(categories);
        double bar = group / (static_cast<double>(n) + 1.5);   // gap width 150 %
        int zero = yOf(std::clamp(0.0, scale.lo, scale.hi));
        for (size_t k = 0; k < n; ++k) {
            const Series& s = *chart.series[k];
            COLORREF color = s.interior->colorIndex == kNoFill ? RGB(255, 255, 255) : PaletteColor(s.interior->colorIndex);
            for (size_t g = 0; g < s.values.size(); ++g) {
                int x1 = plot.left + static_cast<int>(std::lround(group * g + bar * 0.75 + bar * k));
                int x2 = plot.left + static_cast<int>(std::lround(group * g + bar * 0.75 + bar * (k + 1)));
                int y = yOf(s.values[g]);
                RECT r{x1, std::min(y, zero), x2, std::max(y, zero) + 1};
                FillBox(dc, r, color);
                Frame(dc, r, RGB(0, 0, 0));
            }
        }
        for (size_t g = 0; g < chart.categories.size(); ++g) {
            const std::wstring& label = chart.categories[g];
            SIZE sz = TextSize(dc, label);
            int cx = plot.left + static_cast<int>(std::lround(group * (g + 0.5)));
            Text(dc, cx - sz.cx / 2, plot.bottom + 4, label);
        }
    }

    // Legend, at the right of the chart area.
    if (chart.hasLegend && n > 0) {
        int width = 0;
        for (const auto& s : chart.series) width = std::max<int>(width, TextSize(dc, s->name).cx);
        int boxW = width + 30, boxH = static_cast<int>(n) * (textHeight + 4) + 8;
        RECT box{area.right - boxW - 8, (area.top + area.bottom - boxH) / 2, 0, 0};
        box.right = box.left + boxW;
        box.bottom = box.top + boxH;
        FillBox(dc, box, RGB(255, 255, 255));
        Frame(dc, box, RGB(0, 0, 0));
        for (size_t k = 0; k < n; ++k) {
            const Series& s = *chart.series[k];
            int y = box.top + 4 + static_cast<int>(k) * (textHeight + 4);
            RECT swatch{box.left + 8, y + textHeight / 2 - 4, box.left + 16, y + textHeight / 2 + 4};
            if (s.interior->colorIndex != kNoFill) FillBox(dc, swatch, PaletteColor(s.interior->colorIndex));
            Frame(dc, swatch, RGB(0, 0, 0));
            Text(dc, box.left + 22, y, s.name);
        }
    }

    // Axis titles at their font size.
    GdiObject axisFont(MakeFont(chart.axisTitleFont->size, true));
    if (!chart.categoryTitle.empty()) {
        Selected use(dc, axisFont.get());
        SIZE sz = TextSize(dc, chart.categoryTitle);
        Text(dc, (plot.left + plot.right - sz.cx) / 2, outer.bottom + 4, chart.categoryTitle);
    }
    if (!chart.valueTitle.empty()) {
        GdiObject rotated(MakeFont(chart.axisTitleFont->size, true, 900));
        Selected use(dc, rotated.get());
        SIZE sz = TextSize(dc, chart.valueTitle);
        Text(dc, outer.left - 6 - sz.cy, (plot.top + plot.bottom + sz.cx) / 2, chart.valueTitle);
    }
    if (chart.hasTitle) {
        GdiObject titleFont(MakeFont(chart.titleFont->size, true));
        Selected use(dc, titleFont.get());
        SIZE sz = TextSize(dc, chart.title);
        Text(dc, (area.left + area.right - sz.cx) / 2, area.top + 6, chart.title);
    }
    SelectClipRgn(dc, nullptr);
}

// Draws from cell A1 on, without scrolling. The counts round down and then add one, so a column or
// row cut by the window's edge is drawn too.
void DrawGrid(HDC dc, const Sheet& sheet, const RECT& client) {
    int cols = (client.right - kRowHeaderWidth) / kColumnWidth + 1;
    int rows = (client.bottom - kColumnHeaderHeight) / kRowHeight + 1;
    RECT colHeader{0, 0, client.right, kColumnHeaderHeight};
    RECT rowHeader{0, 0, kRowHeaderWidth, client.bottom};
    FillBox(dc, colHeader, RGB(236, 233, 216));
    FillBox(dc, rowHeader, RGB(236, 233, 216));
    GdiObject font(MakeFont(9));
    Selected useFont(dc, font.get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(0, 0, 0));
    for (int c = 0; c <= cols; ++c) {
        int x = kRowHeaderWidth + c * kColumnWidth;
        Line(dc, x, 0, x, client.bottom, RGB(208, 215, 229));
        RECT r{x, 0, x + kColumnWidth, kColumnHeaderHeight};
        std::wstring name = ColumnName(static_cast<uint32_t>(c));
        DrawTextW(dc, name.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    for (int r = 0; r <= rows; ++r) {
        int y = kColumnHeaderHeight + r * kRowHeight;
        Line(dc, 0, y, client.right, y, RGB(208, 215, 229));
        RECT box{0, y, kRowHeaderWidth, y + kRowHeight};
        std::wstring number = std::to_wstring(r + 1);
        DrawTextW(dc, number.c_str(), -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    // Keys are (row, column) from 0. Cells beyond the drawn rows and columns are skipped before
    // their text is made.
    for (const auto& [at, cell] : sheet.cells) {
        if (at.first > static_cast<uint32_t>(rows) || at.second > static_cast<uint32_t>(cols)) continue;
        int x = kRowHeaderWidth + static_cast<int>(at.second) * kColumnWidth;
        int y = kColumnHeaderHeight + static_cast<int>(at.first) * kRowHeight;
        RECT box{x + 3, y, x + kColumnWidth - 3, y + kRowHeight};
        bool right = cell.kind == xls::Cell::Kind::Number;
        UINT align = right ? DT_RIGHT : cell.kind == xls::Cell::Kind::Text ? DT_LEFT : DT_CENTER;
        std::wstring text = CellText(cell);
        // Numbers are cut off at their cell's box, while other contents may run over into the
        // neighbouring columns.
        DrawTextW(dc, text.c_str(), -1, &box, align | DT_VCENTER | DT_SINGLELINE | (right ? 0 : DT_NOCLIP));
    }
}

void DrawTabs(HDC dc, const Workbook& book, const RECT& bar) {
    FillBox(dc, bar, RGB(236, 233, 216));
    GdiObject font(MakeFont(9));
    Selected useFont(dc, font.get());
    // If the active sheet is gone, lock gives null, which equals no sheet in the list, and no tab
    // is shown as active.
    auto active = book.activeSheet.lock();
    int x = bar.left + 8;
    for (const auto& sheet : book.sheets) {
        SIZE sz = TextSize(dc, sheet->name);
        RECT tab{x, bar.top, x + sz.cx + 16, bar.bottom - 3};
        FillBox(dc, tab, sheet == active ? RGB(255, 255, 255) : RGB(212, 208, 200));
        Frame(dc, tab, RGB(128, 128, 128));
        DrawTextW(dc, sheet->name.c_str(), -1, &tab, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        x = tab.right + 2;
    }
}

// Draws `book`'s active sheet, or the empty frame of no workbook.
void Paint(HDC dc, const RECT& client, const Workbook* book) {
    FillBox(dc, client, RGB(255, 255, 255));
    auto sheet = book ? book->activeSheet.lock() : nullptr;
    if (!sheet) {
        FillBox(dc, client, RGB(128, 128, 128));
        return;
    }
    RECT sheetArea{client.left, client.top, client.right, client.bottom - kTabBarHeight};
    if (sheet->isChartSheet) {
        FillBox(dc, sheetArea, RGB(128, 128, 128));
        RECT area{16, 16, 16 + Px(kChartSheetWidth), 16 + Px(kChartSheetHeight)};
        DrawChart(dc, *sheet->chart, area);
    } else {
        DrawGrid(dc, *sheet, sheetArea);
        for (const auto& obj : sheet->chartObjects) {
            RECT area{kRowHeaderWidth + Px(obj->frame.left), kColumnHeaderHeight + Px(obj->frame.top), 0, 0};
            area.right = area.left + Px(obj->frame.width);
            area.bottom = area.top + Px(obj->frame.height);
            DrawChart(dc, *obj->chart, area);
        }
    }
    DrawTabs(dc, *book, RECT{client.left, client.bottom - kTabBarHeight, client.right, client.bottom});
}

// ---------------------------------------------------------------------------
// The windows

// The default form's workbook windows, in the order they were made.
struct BookWindow {
    std::weak_ptr<Workbook> book;
    HWND hwnd;
};
std::vector<BookWindow> g_bookWindows;
// The window the system activated last: an activation it has since
// replaced by another is no person's.
HWND g_lastActivated = nullptr;
// The active workbook whose window was last made the active one.
std::weak_ptr<Workbook> g_activeBook;

bool OneWindow() { return TheServer().settings.oneMainWindow; }
HWND ApplicationWindow() { return TheServer().window; }

std::shared_ptr<Workbook> BookOf(HWND hwnd) {
    for (const BookWindow& w : g_bookWindows)
        if (w.hwnd == hwnd) return w.book.lock();
    return nullptr;
}

HWND WindowOf(const Workbook* book) {
    for (const BookWindow& w : g_bookWindows)
        if (w.book.lock().get() == book) return w.hwnd;
    return nullptr;
}

// What a window draws: the one window the active workbook; a workbook's
// window its book; the application window of the default form nothing.
std::shared_ptr<Workbook> DrawnBy(HWND hwnd) {
    if (hwnd != ApplicationWindow()) return BookOf(hwnd);
    return OneWindow() ? ActiveBook(TheServer().app) : nullptr;
}

void OnPaint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    // Drawn off screen first, so that a repaint does not flicker.
    {
        const MemoryDc mem(CreateCompatibleDC(dc));
        const GdiObject bitmap(CreateCompatibleBitmap(dc, std::max(1L, client.right), std::max(1L, client.bottom)));
        const Selected use(mem.get(), bitmap.get());
        Paint(mem.get(), client, DrawnBy(hwnd).get());
        BitBlt(dc, 0, 0, client.right, client.bottom, mem.get(), 0, 0, SRCCOPY);
    }
    EndPaint(hwnd, &ps);
}

HWND NewWindow(const std::wstring& title, int x, int y) {
    return CreateWindowExW(0, xlids::MainWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, x, y, kWindowWidth,
                           kWindowHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

void SetTitle(HWND hwnd, const std::wstring& title) {
    wchar_t shown[256] = {};
    GetWindowTextW(hwnd, shown, 256);
    if (title != shown) SetWindowTextW(hwnd, title.c_str());
}

bool AnyBookWindowShown(HWND except = nullptr) {
    return std::any_of(g_bookWindows.begin(), g_bookWindows.end(),
                       [&](const BookWindow& w) { return w.hwnd != except && IsWindowVisible(w.hwnd); });
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Server& server = TheServer();
    const bool application = hwnd == server.window;
    switch (msg) {
    case WM_PAINT:
        OnPaint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_CLOSE:
        // Closed by a person. The application window: the application's
        // close, as on Quit, asking about unsaved books. A workbook's window:
        // that workbook, from the message loop, since its events are calls
        // out that a message sent from another process may not make.
        if (application) server.Quit(true);
        else PostMessageW(server.window, kMsgPersonClosesWindow, reinterpret_cast<WPARAM>(hwnd), 0);
        return 0;
    case WM_ACTIVATE:
        // A workbook's window activated, by a person or by the system: its
        // book becomes the active one once the activation has settled.
        if (!application && LOWORD(wp) != WA_INACTIVE) {
            g_lastActivated = hwnd;
            PostMessageW(server.window, kMsgPersonActivatesWindow, reinterpret_cast<WPARAM>(hwnd), 0);
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_SHOWWINDOW:
        // Shown by anyone (Visible, or another process showing a window):
        // the application is visible, and so is its question. The default
        // form's application window shown while workbooks are open shows
        // them, as Visible does.
        if (wp && !lp) {
            QuestionFollowsWindow(true);
            if (application && !OneWindow() && !server.app.books.empty())
                PostMessageW(server.window, kMsgShowApplication, 0, 0);
        }
        // The first window shown makes an instance a program started the
        // running object.
        if (wp) server.RegisterRunning();
        return DefWindowProcW(hwnd, msg, wp, lp);
    // The equipment's messages, answered by every window of the application.
    case kMsgLiveObjects:
        return static_cast<LRESULT>(server.LiveObjects());
    case kMsgExternalRefs:
        return static_cast<LRESULT>(server.ExternalRefs());
    case kMsgWriteState:
        server.WriteState();
        return 1;
    case kMsgReloadSettings:
        server.ReloadSettings();
        return 1;
    case kMsgQuestion:
        return reinterpret_cast<LRESULT>(QuestionWindow());
    default:
        break;
    }
    // The rest is the application's: its window answers it.
    if (!application) {
        // The application answers the session's end through its window.
        if (msg == WM_QUERYENDSESSION) return TRUE;
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
    switch (msg) {
    case WM_QUERYENDSESSION:
        return server.QueryEndSession() ? TRUE : FALSE;
    case kMsgAskAtSessionEnd:
        server.AskAtSessionEnd();
        return 0;
    case WM_ENDSESSION:
        if (!wp) return 0;
        // Answered first: ending revokes the running object, a call out
        // that a message sent from another thread must not make.
        if (InSendMessage()) ReplyMessage(0);
        server.EndSession();
        return 0;
    case WM_TIMER:
        if (wp == kUnclaimedTimer) {
            KillTimer(hwnd, kUnclaimedTimer);
            server.Unclaimed();
        }
        if (wp == kRejectEventTimer) server.FireRejectEvent();
        if (wp == kQuitTimer) {
            KillTimer(hwnd, kQuitTimer);
            PostQuitMessage(0);
        }
        return 0;
    case kMsgCheckIdle:
        server.CheckIdle();
        return 0;
    case kMsgDisconnectGone:
        Object::DisconnectGone();
        server.CheckIdle();
        return 0;
    case kMsgPersonClosesWindow: {
        const HWND closed = reinterpret_cast<HWND>(wp);
        const bool last = !AnyBookWindowShown(closed);
        bool gone = false;
        if (auto book = BookOf(closed)) gone = server.PersonClosesBook(book, last);
        // Its objects cut off before its window goes, now that nothing holds
        // the book: whoever sees the window go finds them gone too.
        if (gone) Object::DisconnectGone();
        server.Changed();
        return 0;
    }
    case kMsgPersonActivatesWindow:
        if (reinterpret_cast<HWND>(wp) != g_lastActivated) return 0;
        if (auto book = BookOf(reinterpret_cast<HWND>(wp))) server.PersonActivatesBook(book);
        return 0;
    case kMsgShowApplication:
        ShowApplication(true);
        return 0;
    default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

}  // namespace

// The default form: a window made for each new workbook (shown when the
// application is visible), and the window of one that has gone destroyed;
// the application window shown as the empty frame of a visible application
// with no workbook, hidden while a workbook's window stands.
void FollowBooks() {
    if (OneWindow()) return;
    const App& app = TheServer().app;
    const bool visible = ApplicationShown();
    auto open = [&](const Workbook* book) {
        return std::any_of(app.books.begin(), app.books.end(), [&](const auto& b) { return b.get() == book; });
    };
    for (auto it = g_bookWindows.begin(); it != g_bookWindows.end();) {
        auto book = it->book.lock();
        if (book && open(book.get())) {
            SetTitle(it->hwnd, book->name);
            ++it;
            continue;
        }
        // Activated before its window goes, the active workbook's window
        // stays the active one, not whichever the system would pick.
        const HWND gone = it->hwnd;
        it = g_bookWindows.erase(it);
        if (gone == g_lastActivated) {
            g_lastActivated = nullptr;
            HWND next = WindowOf(ActiveBook(app).get());
            if (next && IsWindowVisible(next)) SetActiveWindow(next);
        }
        DestroyWindow(gone);
    }
    for (const auto& book : app.books) {
        if (WindowOf(book.get())) continue;
        // Cascaded, so that a person sees each one.
        const int step = 24 * static_cast<int>(g_bookWindows.size() % 10);
        const HWND hwnd = NewWindow(book->name, step, step);
        if (!hwnd) continue;
        g_bookWindows.push_back({book, hwnd});
        if (visible) ShowWindow(hwnd, SW_SHOWNA);
    }
    const HWND frame = ApplicationWindow();
    if (!app.books.empty() && IsWindowVisible(frame)) ShowWindow(frame, SW_HIDE);
    if (app.books.empty() && visible && !IsWindowVisible(frame)) ShowWindow(frame, SW_SHOWNA);
    // A workbook made active by a call has its window made the
    // application's active one, so that a person's activation of another is
    // told apart; in front only when the application itself is (the system
    // keeps the foreground).
    auto activeBook = ActiveBook(app);
    if (activeBook == g_activeBook.lock()) return;
    const HWND active = WindowOf(activeBook.get());
    if (!active || !IsWindowVisible(active) || QuestionUp()) return;
    g_activeBook = activeBook;
    if (GetActiveWindow() != active) SetActiveWindow(active);
}

HWND CreateApplicationWindow(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = xlids::MainWindowClass;
    if (!RegisterClassExW(&wc)) return nullptr;
    HWND hwnd = NewWindow(L"XlStandIn", 0, 0);
    // So that the equipment finds the window that answers its messages.
    if (hwnd) SetPropW(hwnd, kApplicationWindowProperty, reinterpret_cast<HANDLE>(1));
    return hwnd;
}

bool ApplicationShown() {
    const HWND frame = ApplicationWindow();
    return (frame && IsWindowVisible(frame)) || AnyBookWindowShown();
}

void ShowApplication(bool visible) {
    const HWND frame = ApplicationWindow();
    if (!frame) return;
    FollowBooks();
    if (!visible) {
        for (const BookWindow& w : g_bookWindows) ShowWindow(w.hwnd, SW_HIDE);
        ShowWindow(frame, SW_HIDE);
    } else if (OneWindow() || TheServer().app.books.empty()) {
        if (!IsWindowVisible(frame)) ShowWindow(frame, SW_SHOWNORMAL);
    } else {
        // Every hidden window shown, the active workbook's last, as the one
        // in front.
        const HWND active = WindowOf(ActiveBook(TheServer().app).get());
        for (const BookWindow& w : g_bookWindows)
            if (w.hwnd != active && !IsWindowVisible(w.hwnd)) ShowWindow(w.hwnd, SW_SHOWNA);
        if (active && !IsWindowVisible(active)) ShowWindow(active, SW_SHOWNORMAL);
        FollowBooks();
    }
    QuestionFollowsWindow(visible);
    if (visible) RefreshWindows();
}

HWND ActiveBookWindow() {
    FollowBooks();
    if (OneWindow()) return ApplicationWindow();
    const HWND book = WindowOf(ActiveBook(TheServer().app).get());
    return book ? book : ApplicationWindow();
}

std::vector<HWND> AllWindows() {
    std::vector<HWND> windows;
    if (ApplicationWindow()) windows.push_back(ApplicationWindow());
    for (const BookWindow& w : g_bookWindows) windows.push_back(w.hwnd);
    return windows;
}

void RefreshWindows() {
    const HWND frame = ApplicationWindow();
    if (!frame) return;
    FollowBooks();
    if (OneWindow()) {
        auto book = ActiveBook(TheServer().app);
        SetTitle(frame, book ? L"XlStandIn - " + book->name : L"XlStandIn");
    }
    for (HWND hwnd : AllWindows()) InvalidateRect(hwnd, nullptr, FALSE);
}

void DestroyWindows() {
    for (const BookWindow& w : g_bookWindows) DestroyWindow(w.hwnd);
    g_bookWindows.clear();
    if (ApplicationWindow()) DestroyWindow(ApplicationWindow());
}

}  // namespace standin
