/*
 * Answers automation calls by reading and changing the document model. Each class has a member
 * table that ties names and DISPIDs to its methods; a method gets a Call, locks its weak pointer
 * to the model node, does its work and returns a value or a newly made wrapper. Changes to a book
 * are reported to the server through BookChanged, and activation events fire from a scope object
 * as the method ends. Moving a chart, closing a book or opening it afresh drops the old node,
 * after which a posted message has the leftover objects disconnected. The members shown by the
 * classes share one App, reached through TheApp.
 */
#include "standin/objects.h"

#include <algorithm>
#include <cmath>

#include "standin/events.h"
#include "standin/ids.h"
#include "standin/question.h"
#include "standin/server.h"
#include "standin/window.h"
#include "standin/xls_open.h"

namespace standin {

namespace dispid = xlids::dispid;
using Microsoft::WRL::ComPtr;

namespace {

// Members the stand-in adds beyond the tool's, so that scripts and tests can
// read results back. Reached by name.
namespace extra {
inline constexpr DISPID Value = 0x6;
inline constexpr DISPID Chart = 0x7;
inline constexpr DISPID HasLegend = 0x35;
inline constexpr DISPID HasTitle = 0x36;
inline constexpr DISPID Name = 0x6E;
inline constexpr DISPID Text = 0x8A;
inline constexpr DISPID Item = 0xAA;
inline constexpr DISPID Path = 0x123;
inline constexpr DISPID Saved = 0x12A;
inline constexpr DISPID Address = 0xEC;
inline constexpr DISPID Sheets = 0x1E5;
}  // namespace extra

constexpr DISPID kOpen2000 = dispid::Open2000;


App& TheApp() { return TheServer().app; }

// Attach takes over the reference the new object starts with. Handing the raw pointer to the
// ComPtr in the ordinary way would count a second one that nobody releases.
template <class T>
ComPtr<Object> Make(T* raw) {
    ComPtr<Object> p;
    p.Attach(raw);
    return p;
}

// A wrapper over one model node; calls on a node that is gone (a closed
// workbook, a deleted chart) fail as on a disconnected object.
template <class T>
class Wrapper : public Object {
protected:
    Wrapper(Kind kind, const IID* iid, const Member* members, std::shared_ptr<T> target,
            const IID* eventIid = nullptr)
        : Object(kind, iid, members, eventIid), target_(std::move(target)) {}
    // The shared pointer a method gets here keeps the node alive until the method ends, even when
    // the method itself takes the node out of the model, as Close and Location do. Code after this
    // call relies on Fail not returning, since the pointer would be null.
    std::shared_ptr<T> Target() const {
        auto t = target_.lock();
        if (!t) Fail(RPC_E_DISCONNECTED);
        return t;
    }
    bool Gone() const override { return target_.expired(); }
    // Weak, so that an object a client still holds doesn't keep a closed book or a moved chart
    // alive.
    std::weak_ptr<T> target_;
};

bool SameText(const std::wstring& a, const std::wstring& b) {
    // Ordinal comparison without regard to case, independent of the user's language. The lengths
    // are passed, so null characters inside a name take part too.
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// Decides whether an index is a position or a name. A text such as "2" isn't numeric and is looked
// up as a name; dates aren't numeric either.
bool IsNumeric(const VARIANT& v) {
    switch (v.vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_CY: case VT_DECIMAL:
        return true;
    default:
        return false;
    }
}

// Resolves a collection index (a number from 1 or a name) to a position from
// 0 among `count` items; npos when there is none.
template <class NameOf>
size_t ResolveIndex(const Call& call, size_t arg, size_t count, NameOf nameOf) {
    const VARIANT& v = call.Raw(arg);
    if (IsNumeric(v) || v.vt == VT_BOOL) {
        long n = call.Long(arg);
        // The lower bound is tested before the cast, as a negative number would turn into a huge
        // size_t. With 3 items, 1 to 3 give 0 to 2, while 0 and 4 give npos.
        return n >= 1 && static_cast<size_t>(n) <= count ? static_cast<size_t>(n - 1) : std::wstring::npos;
    }
    std::wstring name = call.Text(arg);
    // The first match wins when two items share a name.
    for (size_t i = 0; i < count; ++i)
        if (SameText(nameOf(i), name)) return i;
    return std::wstring::npos;
}

// Declared ahead because the chart and fill classes return each other's objects before the classes
// concerned are defined.
ComPtr<Object> NewChart(const std::shared_ptr<Chart>& chart);
ComPtr<Object> NewSheets(const std::shared_ptr<Workbook>& book, int filter);
ComPtr<Object> NewRange(const std::shared_ptr<Sheet>& sheet, const CellRect& rect);
ComPtr<Object> NewInterior(const std::shared_ptr<Fill>& fill, int automatic, const std::shared_ptr<Chart>& chart);

// Sheets collections show one kind of sheet, or all.
enum SheetFilter { kAllSheets, kWorksheets, kChartSheets };

bool Shows(int filter, const Sheet& s) {
    // For the two narrow filters the comparison does both jobs: kWorksheets makes the left side
    // true and takes sheets that aren't chart sheets, kChartSheets makes it false and takes those
    // that are.
    return filter == kAllSheets || (filter == kWorksheets) == !s.isChartSheet;
}

std::shared_ptr<Sheet> FindWorksheet(const Workbook& book, const std::wstring& name) {
    // Chart sheets are passed over even when the name matches, because an embedded chart needs a
    // worksheet to sit on.
    for (const auto& s : book.sheets)
        if (!s->isChartSheet && SameText(s->name, name)) return s;
    return nullptr;
}

// A change to the workbook that holds `chart` (none when the chart is gone).
void ChartChanged(const Chart* chart, const wchar_t* what = kChangeChartChanged) {
    // The book is found through the chart's present place, so call this while the chart is in the
    // model. Location, which takes the chart out on the way, reports the change with the book it
    // looked up beforehand.
    ChartPlace place = FindChart(TheApp(), chart);
    if (place.book) TheServer().BookChanged(*place.book, what);
}

// The activation events of whatever a call changed, fired as it ends.
class ActivationEvents {
public:
    // Notes the active book and sheet at construction, so it must be created before the call
    // changes either. The destructor hands that earlier state to FireActivation once the method is
    // done, on an early return too, and so after the model and the server have been brought up to
    // date.
    ActivationEvents() : before_(Active()) {}
    ~ActivationEvents() { FireActivation(before_.book, before_.sheet); }
    ActivationEvents(const ActivationEvents&) = delete;
    ActivationEvents& operator=(const ActivationEvents&) = delete;

private:
    ActiveNow before_;
};

// A sheet, and so its workbook, made active by an Activate call.
void SheetActivated(const std::shared_ptr<Sheet>& sheet) {
    App& app = TheApp();
    const ActivationEvents events;
    ActivateSheet(app, sheet);
    // The active book is read back rather than taken from the sheet, because ActivateSheet does
    // nothing for a sheet whose book is gone. This runs before `events` goes out of scope, so the
    // server knows of the change before the events fire.
    if (auto book = ActiveBook(app)) TheServer().BookActivated(*book);
}

// ---------------------------------------------------------------------------
// Interior and Font

class InteriorObject : public Wrapper<Fill> {
public:
    // `chart`: the chart the fill belongs to, whose workbook a change marks.
    InteriorObject(std::shared_ptr<Fill> fill, int automatic, std::shared_ptr<Chart> chart)
        : Wrapper(Kind::Interior, &xlids::IID_Interior, kMembers, std::move(fill)),
          automatic_(automatic), chart_(chart) {}

    void ColorIndex(Call& c) {
        auto fill = Target();
        if (!c.IsPut()) return c.ReturnLong(fill->colorIndex);
        long index = c.PutLong();
        // The automatic colour is replaced by its number before the range test and is stored that
        // way. Putting -4105 on a plot area therefore reads back as 15. A refused number leaves
        // the fill unchanged.
        if (index == kAutomatic) index = automatic_;
        if (index != kNoFill && (index < 1 || index > 56))
            FailApp(L"Interior クラスの ColorIndex プロパティを設定できません。色の番号は 1 から 56 です。");
        fill->colorIndex = static_cast<int>(index);
        ChartChanged(chart_.lock().get());
    }

private:
    // What the automatic colour means for this fill: 2 for a chart area, 15 for a plot area, and
    // for a series the colour its position gives.
    int automatic_;
    // Kept beside the target because a Fill has no way back to its chart, and the chart is what
    // leads to the book to be marked.
    std::weak_ptr<Chart> chart_;
    static const Member kMembers[];
};

// A row holds the name, the DISPID, the ways it may be invoked, the parameter names, a count and
// the method. In the tables here the count is 1 where the method reads argument 0 without first
// asking whether it was given. New rows go before the empty one, which ends the table.
const Member InteriorObject::kMembers[] = {
    {L"ColorIndex", dispid::ColorIndex, kGet | kPut, L"", 0, &Thunk<InteriorObject, &InteriorObject::ColorIndex>},
    {},  // end
};

ComPtr<Object> NewInterior(const std::shared_ptr<Fill>& fill, int automatic, const std::shared_ptr<Chart>& chart) {
    return Make(new InteriorObject(fill, automatic, chart));
}

// A chart's font. The chart area's font is the chart's base font: setting
// its size sets every text of the chart, as in the application.
class FontObject : public Wrapper<Chart> {
public:
    enum Part { kArea, kTitle };
    FontObject(std::shared_ptr<Chart> chart, Part part)
        : Wrapper(Kind::Font, &xlids::IID_Font, kMembers, std::move(chart)), part_(part) {}

    void Size(Call& c) {
        auto chart = Target();
        FontData& font = part_ == kArea ? *chart->areaFont : *chart->titleFont;
        if (!c.IsPut()) return c.ReturnDouble(font.size);
        double size = c.PutDouble();
        // Written as a negated range so that a NaN, which fails both comparisons, is refused as
        // well.
        if (!(size >= 1 && size <= 409))
            FailApp(L"Font クラスの Size プロパティを設定できません。サイズは 1 から 409 ポイントです。");
        font.size = size;
        // Overwrites sizes set earlier: a title at 20 falls to 10 when the area is set to 10.
        // Setting the title afterwards changes the title alone.
        if (part_ == kArea) chart->titleFont->size = chart->axisTitleFont->size = size;
        ChartChanged(chart.get());
    }

private:
    Part part_;
    static const Member kMembers[];
};

const Member FontObject::kMembers[] = {
    {L"Size", dispid::Size, kGet | kPut, L"", 0, &Thunk<FontObject, &FontObject::Size>},
    {},  // end
};

// ---------------------------------------------------------------------------
// Chart parts

// Sides of a box that the members Left, Top, Width and Height reach.
enum Side { kLeft, kTop, kWidth, kHeight };

// Returns a reference, so one function serves reading and writing. The last return is there for a
// value outside the enum.
double& SideOf(Box& b, Side s) {
    switch (s) {
    case kLeft: return b.left;
    case kTop: return b.top;
    case kWidth: return b.width;
    case kHeight: return b.height;
    }
    return b.left;
}

class PlotAreaObject : public Wrapper<Chart> {
public:
    explicit PlotAreaObject(std::shared_ptr<Chart> chart)
        : Wrapper(Kind::PlotArea, &xlids::IID_PlotArea, kMembers, std::move(chart)) {}

    // The side is a template argument, so four table rows share one body and each is compiled for
    // its own side.
    template <Side S>
    void Position(Call& c) {
        auto chart = Target();
        Box& plot = *chart->plot;
        if (!c.IsPut()) return c.ReturnDouble(SideOf(plot, S));
        double v = c.PutDouble();
        // Checked before the clamp, because a NaN would pass through std::clamp unchanged and end
        // up in the model.
        if (!std::isfinite(v)) Fail(DISP_E_OVERFLOW);
        // The plot area stays inside the chart area: moves are limited,
        // sizes shrink to what is left.
        Box area = ChartFrame(TheApp(), chart.get());
        // Each side is limited against the present value of its partner, so the order of puts
        // matters. In an area 360 wide with a plot 259.2 wide, Left = 200 is cut to 100.8; setting
        // a smaller Width first leaves room for 200. The inner max keeps the upper limit from
        // falling below 0, which std::clamp requires.
        switch (S) {
        case kLeft: plot.left = std::clamp(v, 0.0, std::max(0.0, area.width - plot.width)); break;
        case kTop: plot.top = std::clamp(v, 0.0, std::max(0.0, area.height - plot.height)); break;
        case kWidth: plot.width = std::clamp(v, 0.0, std::max(0.0, area.width - plot.left)); break;
        case kHeight: plot.height = std::clamp(v, 0.0, std::max(0.0, area.height - plot.top)); break;
        }
        ChartChanged(chart.get());
    }
    void Interior(Call& c) {
        auto chart = Target();
        // 15 is the same grey that the Chart constructor gives a new plot area.
        c.Return(NewInterior(chart->plotFill, 15, chart));
    }

private:
    static const Member kMembers[];
};

const Member PlotAreaObject::kMembers[] = {
    {L"Left", dispid::Left, kGet | kPut, L"", 0, &Thunk<PlotAreaObject, &PlotAreaObject::Position<kLeft>>},
    {L"Top", dispid::Top, kGet | kPut, L"", 0, &Thunk<PlotAreaObject, &PlotAreaObject::Position<kTop>>},
    {L"Width", dispid::Width, kGet | kPut, L"", 0, &Thunk<PlotAreaObject, &PlotAreaObject::Position<kWidth>>},
    {L"Height", dispid::Height, kGet | kPut, L"", 0, &Thunk<PlotAreaObject, &PlotAreaObject::Position<kHeight>>},
    {L"Interior", dispid::Interior, kGet, L"", 0, &Thunk<PlotAreaObject, &PlotAreaObject::Interior>},
    {},  // end
};

class ChartAreaObject : public Wrapper<Chart> {
public:
    explicit ChartAreaObject(std::shared_ptr<Chart> chart)
        : Wrapper(Kind::ChartArea, &xlids::IID_ChartArea, kMembers, std::move(chart)) {}
    void Font(Call& c) { c.Return(Make(new FontObject(Target(), FontObject::kArea))); }
    void Interior(Call& c) {
        auto chart = Target();
        c.Return(NewInterior(chart->areaFill, 2, chart));
    }

private:
    static const Member kMembers[];
};

const Member ChartAreaObject::kMembers[] = {
    {L"Font", dispid::Font, kGet, L"", 0, &Thunk<ChartAreaObject, &ChartAreaObject::Font>},
    {L"Interior", dispid::Interior, kGet, L"", 0, &Thunk<ChartAreaObject, &ChartAreaObject::Interior>},
    {},  // end
};

class ChartTitleObject : public Wrapper<Chart> {
public:
    explicit ChartTitleObject(std::shared_ptr<Chart> chart)
        : Wrapper(Kind::ChartTitle, &xlids::IID_ChartTitle, kMembers, std::move(chart)) {}
    void Font(Call& c) { c.Return(Make(new FontObject(Target(), FontObject::kTitle))); }
    void Text(Call& c) {
        auto chart = Target();
        if (!c.IsPut()) return c.ReturnText(chart->title);
        // Changes the text alone; whether the chart has a title stays with hasTitle.
        chart->title = c.PutText();
        ChartChanged(chart.get());
    }

private:
    static const Member kMembers[];
};

// Text and Caption are two names for one method, so they read and set the same string.
const Member ChartTitleObject::kMembers[] = {
    {L"Font", dispid::Font, kGet, L"", 0, &Thunk<ChartTitleObject, &ChartTitleObject::Font>},
    {L"Text", extra::Text, kGet | kPut, L"", 0, &Thunk<ChartTitleObject, &ChartTitleObject::Text>},
    {L"Caption", 0x8B, kGet | kPut, L"", 0, &Thunk<ChartTitleObject, &ChartTitleObject::Text>},
    {},  // end
};

// Points at the series node itself rather than at a chart and a position. When ChartWizard
// rebuilds the series, an object from before is disconnected and doesn't slide over to the new
// series in its place.
class SeriesObject : public Wrapper<Series> {
public:
    SeriesObject(std::shared_ptr<Series> series, size_t number, std::shared_ptr<Chart> chart)
        : Wrapper(Kind::Series, &xlids::IID_Series, kMembers, std::move(series)),
          number_(number), chart_(chart) {}
    void Interior(Call& c) {
        c.Return(NewInterior(Target()->interior, DefaultSeriesColor(number_), chart_.lock()));
    }
    void Name(Call& c) { c.ReturnText(Target()->name); }

private:
    // Position from 0 at the time the object was made; it picks the fill that the automatic colour
    // stands for.
    size_t number_;
    std::weak_ptr<Chart> chart_;
    static const Member kMembers[];
};

const Member SeriesObject::kMembers[] = {
    {L"Interior", dispid::Interior, kGet, L"", 0, &Thunk<SeriesObject, &SeriesObject::Interior>},
    {L"Name", extra::Name, kGet, L"", 0, &Thunk<SeriesObject, &SeriesObject::Name>},
    {},  // end
};

// The series of a chart by number (from 1) or name.
ComPtr<Object> SeriesAt(const std::shared_ptr<Chart>& chart, const Call& c, size_t arg) {
    const auto& series = chart->series;
    // The position found is from 0, although callers count from 1. It is handed on to the
    // SeriesObject for its automatic colour.
    size_t i = ResolveIndex(c, arg, series.size(), [&](size_t k) { return series[k]->name; });
    if (i == std::wstring::npos)
        FailApp(L"_Chart クラスの SeriesCollection メソッドが失敗しました: 指定された系列はありません (系列の数 " +
                std::to_wstring(series.size()) + L")。");
    return Make(new SeriesObject(series[i], i, chart));
}

class SeriesCollectionObject : public Wrapper<Chart> {
public:
    explicit SeriesCollectionObject(std::shared_ptr<Chart> chart)
        : Wrapper(Kind::SeriesCollection, &xlids::IID_SeriesCollection, kMembers,
                  std::move(chart)) {}
    void Item(Call& c) { c.Return(SeriesAt(Target(), c, 0)); }
    void Count(Call& c) { c.ReturnLong(static_cast<long>(Target()->series.size())); }

private:
    static const Member kMembers[];
};

const Member SeriesCollectionObject::kMembers[] = {
    {L"_Default", dispid::Default, kGetOrCall, L"Index", 1, &Thunk<SeriesCollectionObject, &SeriesCollectionObject::Item>},
    {L"Item", extra::Item, kGetOrCall, L"Index", 1, &Thunk<SeriesCollectionObject, &SeriesCollectionObject::Item>},
    {L"Count", dispid::Count, kGet, L"", 0, &Thunk<SeriesCollectionObject, &SeriesCollectionObject::Count>},
    {},  // end
};

// ---------------------------------------------------------------------------
// Chart

class ChartWrapper : public Wrapper<Chart> {
public:
    explicit ChartWrapper(std::shared_ptr<Chart> chart)
        : Wrapper(Kind::Chart, &xlids::IID_Chart, kMembers, std::move(chart)) {}
    // Compares without failing, unlike Target: an object whose chart is gone simply doesn't match
    // an existing chart.
    bool Is(const Chart* c) const { return target_.lock().get() == c; }

    void Activate(Call&) {
        auto chart = Target();
        App& app = TheApp();
        ChartPlace place = FindChart(app, chart.get());
        if (!place) Fail(RPC_E_DISCONNECTED);
        // The sheet comes first, since ActivateSheet forgets the activated embedded chart when it
        // changes the sheet. Set the other way round, the new value could be lost. A chart sheet
        // needs no second step, because ActiveChart finds its chart through the sheet.
        SheetActivated(place.sheet);
        if (place.object) app.activeEmbedded = chart;
    }

    void Location(Call& c) {
        auto chart = Target();
        App& app = TheApp();
        const ActivationEvents events;
        ChartPlace place = FindChart(app, chart.get());
        if (!place) Fail(RPC_E_DISCONNECTED);
        long where = c.Long(0);
        // Has to be read before Detach. Afterwards the chart is no longer found, and ChartFrame
        // would answer with the size of a chart sheet, giving the wrong scale.
        Box from = ChartFrame(app, chart.get());
        if (where == xlids::xlLocationAsObject) {
            if (!c.Has(1)) FailApp(L"_Chart クラスの Location メソッドが失敗しました: 移動先のシート名がありません。");
            std::wstring name = c.Text(1);
            auto target = FindWorksheet(*place.book, name);
            if (!target)
                FailApp(L"_Chart クラスの Location メソッドが失敗しました: ワークシート '" + name + L"' はありません。");
            // Already embedded on the sheet asked for: nothing moves, and the chart keeps its
            // node, so existing objects stay valid.
            if (place.object && place.sheet == target) return c.Return(NewChart(chart));
            // A chart that was embedded elsewhere keeps its position and size; one from a chart
            // sheet gets the standard frame.
            Box frame = place.object ? place.object->frame : kEmbeddedFrame;
            Detach(place);
            auto moved = Moved(chart);
            auto obj = std::make_shared<ChartObject>();
            // The counter belongs to the target sheet and goes up with each chart placed there by
            // this method, so a number isn't given out twice on that sheet.
            obj->name = L"グラフ " + std::to_wstring(target->nextChartNumber++);
            obj->frame = frame;
            obj->chart = moved;
            target->chartObjects.push_back(obj);
            // Keeps the plot area in proportion to the new frame. From a 720 by 450 chart sheet
            // into the 360 by 216 frame, a plot area at left 50.4 and top 67.5 goes to 25.2 and
            // 32.4.
            ScalePlotArea(*moved, from, Box{0, 0, frame.width, frame.height});
            // The order counts here too: changing the active sheet clears activeEmbedded, so the
            // moved chart is set after it. The plain ActivateSheet is used because this method has
            // its own ActivationEvents, and one set of events covers the whole move.
            ActivateSheet(app, target);
            app.activeEmbedded = moved;
            TheServer().BookChanged(*place.book, kChangeChartEmbedded);
            return c.Return(NewChart(moved));
        }
        if (where == 1) {   // xlLocationAsNewSheet
            std::wstring name = c.TextOr(1, L"グラフ" + std::to_wstring(place.book->nextChartSheetNumber));
            // A chart sheet asked to move to a new sheet of its present name, compared without
            // case, stays as it is. An embedded chart goes on to a new sheet whatever the name.
            if (place.object || !SameText(place.sheet->name, name)) {
                auto sheet = std::make_shared<Sheet>();
                sheet->isChartSheet = true;
                sheet->name = name;
                sheet->book = place.book;
                sheet->chart = Moved(chart);
                // Counts up even when the caller chose the name, so the next default name skips a
                // number.
                ++place.book->nextChartSheetNumber;
                auto& sheets = place.book->sheets;
                auto at = std::find(sheets.begin(), sheets.end(), place.sheet);
                Detach(place);
                sheets.insert(std::min(at, sheets.end()), sheet);
                ScalePlotArea(*sheet->chart, from, Box{0, 0, kChartSheetWidth, kChartSheetHeight});
                ActivateSheet(app, sheet);
                TheServer().BookChanged(*place.book, kChangeChartSheetAdded);
                return c.Return(NewChart(sheet->chart));
            }
            return c.Return(NewChart(chart));
        }
        FailApp(L"_Chart クラスの Location メソッドが失敗しました: Where の値 " + std::to_wstring(where) +
                L" は使えません。");
    }

    void ChartWizard(Call& c) {
        auto chart = Target();
        std::shared_ptr<Sheet> sourceSheet = chart->sourceSheet.lock();
        CellRect source = chart->source;
        // A Source given here must be one of this server's Range objects; another kind of object
        // is a type mismatch. Without it the cells of the previous call are used again, and a
        // chart that has none is refused.
        if (c.Has(0)) {
            Object* o = c.Own(0);
            if (!o || o->kind() != Kind::Range) Fail(DISP_E_TYPEMISMATCH);
            sourceSheet = RangeSheet(o, source);
        }
        if (!sourceSheet)
            FailApp(L"_Chart クラスの ChartWizard メソッドが失敗しました: 元のデータの範囲がありません。");
        // -1 stands for "not given" and lets BuildSeries choose the direction. A caller who passes
        // -1 is refused, since the test below asks whether the argument was present.
        long plotBy = c.LongOr(3, -1);
        if (c.Has(3) && plotBy != 1 && plotBy != xlids::xlColumns)
            FailApp(L"_Chart クラスの ChartWizard メソッドが失敗しました: PlotBy は 1 か 2 です。");
        long gallery = c.LongOr(1, chart->gallery);
        if (gallery < 1 || gallery > 15)
            FailApp(L"_Chart クラスの ChartWizard メソッドが失敗しました: Gallery の値 " + std::to_wstring(gallery) +
                    L" は使えません。");
        // Source, PlotBy and Gallery have been checked by now, so a bad one leaves the former
        // series in place. Label counts that aren't given go in as -1, which makes BuildSeries
        // guess them.
        BuildSeries(*chart, *sourceSheet, source, static_cast<int>(plotBy), static_cast<int>(c.LongOr(4, -1)),
                    static_cast<int>(c.LongOr(5, -1)));
        chart->sourceSheet = sourceSheet;
        chart->source = source;
        chart->gallery = static_cast<int>(gallery);
        // From here on an argument that isn't given keeps what the chart has, so repeated calls
        // can change one thing at a time.
        chart->hasLegend = c.BoolOr(6, chart->hasLegend);
        if (c.Has(7)) {
            chart->title = c.Text(7);
            // An empty title given on purpose takes the title away, whereas leaving the argument
            // out keeps it.
            chart->hasTitle = !chart->title.empty();
        }
        if (c.Has(8)) chart->categoryTitle = c.Text(8);
        if (c.Has(9)) chart->valueTitle = c.Text(9);
        ChartChanged(chart.get());
    }

    void PlotArea(Call& c) { c.Return(Make(new PlotAreaObject(Target()))); }
    void ChartArea(Call& c) { c.Return(Make(new ChartAreaObject(Target()))); }
    void ChartTitle(Call& c) {
        auto chart = Target();
        // A title object exists only for a chart that has a title, so a client has to set
        // HasTitle, or give ChartWizard a title, before asking for it.
        if (!chart->hasTitle)
            FailApp(L"_Chart クラスの ChartTitle プロパティを取得できません: グラフにタイトルがありません。");
        c.Return(Make(new ChartTitleObject(chart)));
    }
    void SeriesCollection(Call& c) {
        auto chart = Target();
        // One member with two results: without an index it gives the collection, with one it gives
        // that series at once.
        if (!c.Has(0)) return c.Return(Make(new SeriesCollectionObject(chart)));
        c.Return(SeriesAt(chart, c, 0));
    }
    void HasTitle(Call& c) {
        auto chart = Target();
        if (!c.IsPut()) return c.ReturnBool(chart->hasTitle);
        // The title text isn't touched, so switching the title off and on again brings the same
        // text back.
        chart->hasTitle = c.PutBool();
        ChartChanged(chart.get());
    }
    void HasLegend(Call& c) {
        auto chart = Target();
        if (!c.IsPut()) return c.ReturnBool(chart->hasLegend);
        chart->hasLegend = c.PutBool();
        ChartChanged(chart.get());
    }
    void Name(Call& c) {
        auto chart = Target();
        ChartPlace place = FindChart(TheApp(), chart.get());
        if (!place) Fail(RPC_E_DISCONNECTED);
        // An embedded chart answers with its sheet's name and its own, as in "Sheet1 グラフ 1"; a
        // chart sheet answers with the sheet's name.
        c.ReturnText(place.object ? place.sheet->name + L" " + place.object->name : place.sheet->name);
    }

private:
    // The chart in its new place is a new node: the chart object Location
    // was called on, and every other object of the chart from before (its
    // plot area, title, ...), is no longer valid, as the application
    // documents. Their calls fail with RPC_E_DISCONNECTED, and once this
    // call has returned they are cut off from their clients.
    static std::shared_ptr<Chart> Moved(const std::shared_ptr<Chart>& chart) {
        // The copy goes member by member, so series, fills, fonts and the plot box are carried
        // over as the same nodes, and the Chart node alone is new. The message is posted and not
        // sent, so it is handled by the message loop later and not in the middle of this call.
        auto moved = std::make_shared<Chart>(*chart);
        PostMessageW(TheServer().window, kMsgDisconnectGone, 0, 0);
        return moved;
    }
    // Takes a chart off its sheet, or removes its chart sheet.
    static void Detach(const ChartPlace& place) {
        // `place` holds shared pointers of its own, so the sheet and the chart object it names
        // stay usable for the caller after they have left the lists.
        if (place.object) {
            auto& objs = place.sheet->chartObjects;
            objs.erase(std::remove(objs.begin(), objs.end(), place.object), objs.end());
            return;
        }
        auto& sheets = place.book->sheets;
        sheets.erase(std::remove(sheets.begin(), sheets.end(), place.sheet), sheets.end());
    }
    static std::shared_ptr<Sheet> RangeSheet(Object* range, CellRect& rect);

    static const Member kMembers[];
};

const Member ChartWrapper::kMembers[] = {
    {L"Activate", dispid::Activate, kMethod, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::Activate>},
    {L"Location", dispid::Location, kMethod, L"Where,Name", 1, &Thunk<ChartWrapper, &ChartWrapper::Location>},
    {L"ChartWizard", dispid::ChartWizard, kMethod,
     L"Source,Gallery,Format,PlotBy,CategoryLabels,SeriesLabels,HasLegend,Title,CategoryTitle,ValueTitle,ExtraTitle",
     0, &Thunk<ChartWrapper, &ChartWrapper::ChartWizard>},
    {L"PlotArea", dispid::PlotArea, kGet, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::PlotArea>},
    {L"ChartArea", dispid::ChartArea, kGet, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::ChartArea>},
    {L"ChartTitle", dispid::ChartTitle, kGet, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::ChartTitle>},
    {L"SeriesCollection", dispid::SeriesCollection, kGetOrCall, L"Index", 0,
     &Thunk<ChartWrapper, &ChartWrapper::SeriesCollection>},
    {L"HasTitle", extra::HasTitle, kGet | kPut, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::HasTitle>},
    {L"HasLegend", extra::HasLegend, kGet | kPut, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::HasLegend>},
    {L"Name", extra::Name, kGet, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::Name>},
    {},  // end
};

// Makes another object at each call, so two requests for one chart give two objects. Compare their
// nodes, as Is does, and not the object pointers.
ComPtr<Object> NewChart(const std::shared_ptr<Chart>& chart) { return Make(new ChartWrapper(chart)); }

// ---------------------------------------------------------------------------
// Embedded charts

class ChartObjectWrapper : public Wrapper<ChartObject> {
public:
    explicit ChartObjectWrapper(std::shared_ptr<ChartObject> obj)
        : Wrapper(Kind::ChartObject, &xlids::IID_ChartObject, kMembers, std::move(obj)) {}

    template <Side S>
    void Position(Call& c) {
        auto obj = Target();
        if (!c.IsPut()) return c.ReturnDouble(SideOf(obj->frame, S));
        double v = c.PutDouble();
        // The finite test is needed beside the limit, since comparing a NaN with it would be false
        // and let the value in. Left and Top may be negative within the limit; a negative Width or
        // Height is refused next.
        if (!std::isfinite(v) || std::fabs(v) > 169056) Fail(DISP_E_OVERFLOW);
        if ((S == kWidth || S == kHeight) && v < 0)
            FailApp(L"ChartObject クラスの大きさを設定できません: 値が負です。");
        // The old size is kept for the scaling, which needs both. Narrowing a frame from 360 to
        // 180 halves the plot area's left and width and leaves its top and height alone. Moving
        // the frame doesn't touch the plot area, which is relative to the chart.
        Box from = obj->frame;
        SideOf(obj->frame, S) = v;
        if (S == kWidth || S == kHeight)
            ScalePlotArea(*obj->chart, Box{0, 0, from.width, from.height},
                          Box{0, 0, obj->frame.width, obj->frame.height});
        ChartChanged(obj->chart.get());
    }
    void Activate(Call& c) {
        auto obj = Target();
        App& app = TheApp();
        ChartPlace place = FindChart(app, obj->chart.get());
        if (!place) Fail(RPC_E_DISCONNECTED);
        SheetActivated(place.sheet);
        // Set after the sheet's activation, which may clear it. If the sheet was active already,
        // this is what switches from one embedded chart to another.
        app.activeEmbedded = obj->chart;
        c.ReturnBool(true);
    }
    void Name(Call& c) { c.ReturnText(Target()->name); }
    void Chart(Call& c) { c.Return(NewChart(Target()->chart)); }

private:
    static const Member kMembers[];
};

const Member ChartObjectWrapper::kMembers[] = {
    {L"Left", dispid::Left, kGet | kPut, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Position<kLeft>>},
    {L"Top", dispid::Top, kGet | kPut, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Position<kTop>>},
    {L"Width", dispid::Width, kGet | kPut, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Position<kWidth>>},
    {L"Height", dispid::Height, kGet | kPut, L"", 0,
     &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Position<kHeight>>},
    {L"Activate", dispid::Activate, kMethod, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Activate>},
    {L"Name", extra::Name, kGet, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Name>},
    {L"Chart", extra::Chart, kGet, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Chart>},
    {},  // end
};

ComPtr<Object> ChartObjectAt(const Sheet& sheet, const Call& c, size_t arg) {
    const auto& objs = sheet.chartObjects;
    size_t i = ResolveIndex(c, arg, objs.size(), [&](size_t k) { return objs[k]->name; });
    if (i == std::wstring::npos) {
        // Shows a position as a bare number and a name in quotes, so the message tells which way
        // the index was understood.
        std::wstring what = IsNumeric(c.Raw(arg)) ? std::to_wstring(c.Long(arg)) : L"'" + c.Text(arg) + L"'";
        FailApp(L"Worksheet クラスの ChartObjects プロパティを取得できません: グラフ " + what + L" はシート '" +
                sheet.name + L"' にありません。");
    }
    return Make(new ChartObjectWrapper(objs[i]));
}

class ChartObjectsWrapper : public Wrapper<Sheet> {
public:
    explicit ChartObjectsWrapper(std::shared_ptr<Sheet> sheet)
        : Wrapper(Kind::ChartObjects, nullptr, kMembers, std::move(sheet)) {}
    void Item(Call& c) { c.Return(ChartObjectAt(*Target(), c, 0)); }
    // Counted from the sheet at each call, so a collection that a client keeps follows charts as
    // they come and go.
    void Count(Call& c) { c.ReturnLong(static_cast<long>(Target()->chartObjects.size())); }

private:
    static const Member kMembers[];
};

const Member ChartObjectsWrapper::kMembers[] = {
    {L"_Default", dispid::Default, kGetOrCall, L"Index", 1, &Thunk<ChartObjectsWrapper, &ChartObjectsWrapper::Item>},
    {L"Item", extra::Item, kGetOrCall, L"Index", 1, &Thunk<ChartObjectsWrapper, &ChartObjectsWrapper::Item>},
    {L"Count", dispid::Count, kGet, L"", 0, &Thunk<ChartObjectsWrapper, &ChartObjectsWrapper::Count>},
    {},  // end
};

// ---------------------------------------------------------------------------
// Range

class RangeWrapper : public Wrapper<Sheet> {
public:
    // The block is fixed when the object is made, while cell contents are looked up at each read.
    RangeWrapper(std::shared_ptr<Sheet> sheet, const CellRect& rect)
        : Wrapper(Kind::Range, nullptr, kMembers, std::move(sheet)), rect_(rect) {}

    const CellRect& rect() const { return rect_; }
    std::shared_ptr<Sheet> sheet() const { return Target(); }

    void Value(Call& c) {
        auto sheet = Target();
        // A single cell gives a plain value; a larger block gives a two-dimensional array. Clients
        // have to expect both forms.
        if (rect_.row1 == rect_.row2 && rect_.col1 == rect_.col2) return c.ReturnVariant(CellValue(*sheet, rect_.row1, rect_.col1));
        // Both dimensions count from 1, rows first. B2:C4 gives 3 by 2 elements, with B2 at (1, 1)
        // and C4 at (3, 2).
        SAFEARRAYBOUND bounds[2] = {{rect_.row2 - rect_.row1 + 1, 1}, {rect_.col2 - rect_.col1 + 1, 1}};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        if (!array) Fail(E_OUTOFMEMORY);
        for (uint32_t r = rect_.row1; r <= rect_.row2; ++r) {
            for (uint32_t col = rect_.col1; col <= rect_.col2; ++col) {
                LONG at[2] = {static_cast<LONG>(r - rect_.row1 + 1), static_cast<LONG>(col - rect_.col1 + 1)};
                VARIANT v = CellValue(*sheet, r, col);
                SafeArrayPutElement(array, at, &v);
                // SafeArrayPutElement stores a copy, string included, so the local value has to be
                // freed at each turn or its text would leak.
                VariantClear(&v);
            }
        }
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_ARRAY | VT_VARIANT;
        out.parray = array;
        c.ReturnVariant(out);
    }
    void Address(Call& c) {
        // Rows are kept from 0 and shown from 1. Rows 1 to 3 and columns 1 to 2 read $B$2:$C$4,
        // and a single cell has no second part.
        std::wstring a = L"$" + ColumnName(rect_.col1) + L"$" + std::to_wstring(rect_.row1 + 1);
        if (rect_.row1 != rect_.row2 || rect_.col1 != rect_.col2)
            a += L":$" + ColumnName(rect_.col2) + L"$" + std::to_wstring(rect_.row2 + 1);
        c.ReturnText(a);
    }

private:
    static VARIANT CellValue(const Sheet& sheet, uint32_t row, uint32_t col) {
        VARIANT v;
        VariantInit(&v);
        auto it = sheet.cells.find({row, col});
        // A cell that isn't stored gives an empty VARIANT, not 0 or an empty text.
        if (it == sheet.cells.end()) return v;
        const xls::Cell& cell = it->second;
        switch (cell.kind) {
        case xls::Cell::Kind::Number: v.vt = VT_R8; v.dblVal = cell.number; break;
        case xls::Cell::Kind::Boolean: v.vt = VT_BOOL; v.boolVal = cell.boolean ? VARIANT_TRUE : VARIANT_FALSE; break;
        // The cell's error code is added to a fixed base: #DIV/0! has code 0x07 and gives
        // 0x800A07D7.
        case xls::Cell::Kind::Error: v.vt = VT_ERROR; v.scode = static_cast<SCODE>(0x800A07D0 + cell.error); break;
        case xls::Cell::Kind::Text: {
            std::wstring t = FromU16(cell.text);
            v.vt = VT_BSTR;
            // The new string belongs to the caller, who has to clear the VARIANT or pass it on.
            v.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
            break;
        }
        }
        return v;
    }
    CellRect rect_;
    static const Member kMembers[];
};

const Member RangeWrapper::kMembers[] = {
    {L"Value", extra::Value, kGet, L"", 0, &Thunk<RangeWrapper, &RangeWrapper::Value>},
    {L"Address", extra::Address, kGet, L"", 0, &Thunk<RangeWrapper, &RangeWrapper::Address>},
    {},  // end
};

ComPtr<Object> NewRange(const std::shared_ptr<Sheet>& sheet, const CellRect& rect) {
    return Make(new RangeWrapper(sheet, rect));
}

// Defined down here because it needs the complete RangeWrapper, which comes after ChartWrapper.
// The cast isn't checked, so the caller must have made sure that the object's kind is Range.
std::shared_ptr<Sheet> ChartWrapper::RangeSheet(Object* range, CellRect& rect) {
    auto* r = static_cast<RangeWrapper*>(range);
    rect = r->rect();
    return r->sheet();
}

// ---------------------------------------------------------------------------
// Worksheet

class WorksheetWrapper : public Wrapper<Sheet> {
public:
    explicit WorksheetWrapper(std::shared_ptr<Sheet> sheet)
        : Wrapper(Kind::Worksheet, &xlids::IID_Worksheet, kMembers, std::move(sheet),
                  &xlids::DIID_WorksheetEvents) {}

    Connections* EventConnections() override {
        // Uses lock and not Target, so a sheet that is gone gives null instead of a failed call.
        // The sinks live in the model's sheet, and so each wrapper of one sheet reaches the same
        // connections.
        auto s = target_.lock();
        return s ? &s->events : nullptr;
    }
    bool Is(const Sheet* s) const { return target_.lock().get() == s; }

    void Activate(Call&) { SheetActivated(Target()); }

    void Range(Call& c) {
        auto sheet = Target();
        // Each argument may itself be a block, and the result is the smallest block around both.
        // Range("B2:C3", "A5") gives A2:C5. With one argument the second corner is the same block.
        CellRect a = Corner(*sheet, c, 0), b = c.Has(1) ? Corner(*sheet, c, 1) : a;
        CellRect r{std::min(a.row1, b.row1), std::min(a.col1, b.col1), std::max(a.row2, b.row2),
                   std::max(a.col2, b.col2)};
        c.Return(NewRange(sheet, r));
    }

    void ChartObjects(Call& c) {
        auto sheet = Target();
        if (!c.Has(0)) return c.Return(Make(new ChartObjectsWrapper(sheet)));
        c.Return(ChartObjectAt(*sheet, c, 0));
    }

    void Name(Call& c) {
        auto sheet = Target();
        if (!c.IsPut()) return c.ReturnText(sheet->name);
        sheet->name = c.PutText();
        if (auto book = sheet->book.lock()) TheServer().BookChanged(*book, kChangeModified);
    }

private:
    // One argument of Range: a reference text or a Range of the same sheet.
    static CellRect Corner(const Sheet& sheet, const Call& c, size_t arg) {
        const VARIANT& v = c.Raw(arg);
        if (v.vt == VT_DISPATCH) {
            Object* o = c.Own(arg);
            if (!o || o->kind() != Kind::Range) Fail(DISP_E_TYPEMISMATCH);
            auto* r = static_cast<RangeWrapper*>(o);
            // Compares the sheet nodes by address, so a sheet of the same name in another book is
            // refused. If the range's own sheet is gone, sheet() fails the call before the
            // comparison.
            if (r->sheet().get() != &sheet)
                FailApp(L"_Worksheet クラスの Range プロパティを取得できません: 別のシートのセル範囲です。");
            return r->rect();
        }
        std::wstring text = c.Text(arg);
        CellRect rect;
        if (!ParseReference(text, rect))
            FailApp(L"_Worksheet クラスの Range プロパティを取得できません: '" + text + L"' はセル範囲ではありません。");
        return rect;
    }
    static const Member kMembers[];
};

const Member WorksheetWrapper::kMembers[] = {
    {L"Activate", dispid::Activate, kMethod, L"", 0, &Thunk<WorksheetWrapper, &WorksheetWrapper::Activate>},
    {L"Range", dispid::Range, kGetOrCall, L"Cell1,Cell2", 1, &Thunk<WorksheetWrapper, &WorksheetWrapper::Range>},
    {L"ChartObjects", dispid::ChartObjects, kGetOrCall, L"Index", 0,
     &Thunk<WorksheetWrapper, &WorksheetWrapper::ChartObjects>},
    {L"Name", extra::Name, kGet | kPut, L"", 0, &Thunk<WorksheetWrapper, &WorksheetWrapper::Name>},
    {},  // end
};

// A sheet as the object of its kind.
ComPtr<Object> SheetObject(const std::shared_ptr<Sheet>& sheet) {
    // A chart sheet is answered as its Chart, so going through Sheets can give two kinds of
    // object.
    if (sheet->isChartSheet) return NewChart(sheet->chart);
    return Make(new WorksheetWrapper(sheet));
}

// ---------------------------------------------------------------------------
// Sheets

class SheetsWrapper : public Wrapper<Workbook> {
public:
    SheetsWrapper(std::shared_ptr<Workbook> book, int filter)
        : Wrapper(Kind::Sheets, &xlids::IID_Sheets, kMembers, std::move(book)),
          filter_(filter) {}

    void Add(Call& c) {
        auto book = Target();
        App& app = TheApp();
        std::shared_ptr<Sheet> before = SheetArg(*book, c, 0), after = SheetArg(*book, c, 1);
        if (before && after) FailApp(L"Sheets クラスの Add メソッドが失敗しました: Before と After は同時に指定できません。");
        long count = c.LongOr(2, 1);
        if (count < 1 || count > 255) FailApp(L"Sheets クラスの Add メソッドが失敗しました: Count は 1 から 255 です。");
        // The collection decides what is added: chart sheets through Charts, worksheets through
        // Worksheets and through Sheets.
        bool charts = filter_ == kChartSheets;
        auto& sheets = book->sheets;
        // New sheets go before the given sheet, after it, or before the
        // active sheet.
        auto anchor = before ? before : after ? after : book->activeSheet.lock();
        auto at = std::find(sheets.begin(), sheets.end(), anchor);
        // Kept as a number, because each insertion below may invalidate iterators. An anchor that
        // isn't found, as in a book without an active sheet, puts the new sheets at the end.
        size_t pos = at == sheets.end() ? sheets.size() : static_cast<size_t>(at - sheets.begin()) + (after ? 1 : 0);
        const ActivationEvents events;
        std::shared_ptr<Sheet> last;
        std::vector<std::shared_ptr<Sheet>> added;
        for (long i = 0; i < count; ++i) {
            auto sheet = std::make_shared<Sheet>();
            sheet->book = book;
            sheet->isChartSheet = charts;
            if (charts) {
                sheet->name = L"グラフ" + std::to_wstring(book->nextChartSheetNumber++);
                sheet->chart = std::make_shared<Chart>();
            } else {
                // The name is chosen against the sheets present, so each sheet must be inserted
                // before the next one is named.
                sheet->name = UnusedSheetName(*book);
            }
            // Every sheet goes in at the same position and pushes the earlier ones along. Adding 2
            // before Sheet2 in a book of Sheet1 to Sheet3 gives Sheet1, Sheet5, Sheet4, Sheet2,
            // Sheet3, and Sheet5, the last one made, becomes active.
            sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(pos), sheet);
            last = sheet;
            added.push_back(sheet);
            TheServer().BookChanged(*book, charts ? kChangeChartSheetAdded : kChangeModified);
        }
        // Fired once the whole batch is in place, so the sheet list isn't being changed by the
        // loop above while handlers run. The activation events follow later, when `events` goes
        // out of scope.
        for (const auto& sheet : added) FireNewSheet(sheet);
        ActivateSheet(app, last);
        c.Return(SheetObject(last));
    }

    void Item(Call& c) {
        auto book = Target();
        // Positions count the sheets this collection shows. With the tabs Sheet1, グラフ1 and Sheet2,
        // Worksheets(2) is Sheet2 while Sheets(2) is the chart.
        std::vector<std::shared_ptr<Sheet>> shown = Shown(*book);
        size_t i = ResolveIndex(c, 0, shown.size(), [&](size_t k) { return shown[k]->name; });
        if (i == std::wstring::npos) Fail(DISP_E_BADINDEX);
        c.Return(SheetObject(shown[i]));
    }

    void Count(Call& c) { c.ReturnLong(static_cast<long>(Shown(*Target()).size())); }

private:
    std::vector<std::shared_ptr<Sheet>> Shown(const Workbook& book) const {
        std::vector<std::shared_ptr<Sheet>> out;
        for (const auto& s : book.sheets)
            if (Shows(filter_, *s)) out.push_back(s);
        return out;
    }
    // A Before or After argument: a sheet of this workbook.
    static std::shared_ptr<Sheet> SheetArg(const Workbook& book, const Call& c, size_t arg) {
        if (!c.Has(arg)) return nullptr;
        Object* o = c.Own(arg);
        // An argument that Own gives no object for is treated like one left out. One of this
        // server's objects that isn't a sheet of this book fails the call.
        if (!o) return nullptr;
        for (const auto& s : book.sheets)
            if (ObjectIsSheet(o, *s)) return s;
        FailApp(L"Sheets クラスの Add メソッドが失敗しました: Before/After がこのブックのシートではありません。");
    }
    static bool ObjectIsSheet(Object* o, const Sheet& s);
    static std::wstring UnusedSheetName(const Workbook& book) {
        // Ends at the first free number, since a book has finitely many sheets. Chart sheets are
        // compared as well, because names are looked up across all tabs.
        for (int n = 1;; ++n) {
            std::wstring name = L"Sheet" + std::to_wstring(n);
            if (std::none_of(book.sheets.begin(), book.sheets.end(),
                             [&](const auto& s) { return SameText(s->name, name); }))
                return name;
        }
    }
    int filter_;
    static const Member kMembers[];
};

const Member SheetsWrapper::kMembers[] = {
    {L"Add", dispid::Add, kMethod, L"Before,After,Count,Type", 0, &Thunk<SheetsWrapper, &SheetsWrapper::Add>},
    {L"_Default", dispid::Default, kGetOrCall, L"Index", 1, &Thunk<SheetsWrapper, &SheetsWrapper::Item>},
    {L"Item", extra::Item, kGetOrCall, L"Index", 1, &Thunk<SheetsWrapper, &SheetsWrapper::Item>},
    {L"Count", dispid::Count, kGet, L"", 0, &Thunk<SheetsWrapper, &SheetsWrapper::Count>},
    {},  // end
};

bool SheetsWrapper::ObjectIsSheet(Object* o, const Sheet& s) {
    // The kind is tested first because the casts aren't checked. A Chart object stands for a sheet
    // only when it is the chart of that chart sheet, so an embedded chart doesn't match.
    if (o->kind() == Kind::Worksheet) return static_cast<WorksheetWrapper*>(o)->Is(&s);
    if (o->kind() == Kind::Chart) return s.isChartSheet && static_cast<ChartWrapper*>(o)->Is(s.chart.get());
    return false;
}

ComPtr<Object> NewSheets(const std::shared_ptr<Workbook>& book, int filter) {
    return Make(new SheetsWrapper(book, filter));
}

// ---------------------------------------------------------------------------
// Workbook

class WorkbookWrapper : public Wrapper<Workbook> {
public:
    explicit WorkbookWrapper(std::shared_ptr<Workbook> book)
        : Wrapper(Kind::Workbook, &xlids::IID_Workbook, kMembers, std::move(book),
                  &xlids::DIID_WorkbookEvents) {}

    Connections* EventConnections() override {
        // As for a worksheet, a book that is gone gives null, and the sinks belong to the book's
        // node and not to this object.
        auto b = target_.lock();
        return b ? &b->events : nullptr;
    }

    // Closes without writing anything, whatever SaveChanges and Filename say.
    void Close(Call& c) {
        auto book = Target();
        c.BoolOr(0, false);   // type-checked like the application does
        // The text isn't used; reading it makes a value of the wrong type show up as an error.
        if (c.Has(1)) c.Text(1);
        c.BoolOr(2, false);
        // Goes out first, while the book is still open and its sinks are still connected.
        // ActivationEvents starts after it, so the state it compares with is the one the handlers
        // have left.
        FireBeforeClose(book);
        const ActivationEvents events;
        // Cleared before the activation events fire at the end, so the closed book's own sinks
        // don't hear of what follows. Clearing also releases the server's references to the
        // client's sinks.
        book->events.sinks.clear();
        TheServer().BookChanged(*book, kChangeClosed);
        // Picks the next active book itself if this one was active. `book` still holds the node,
        // so it lives until the method returns.
        RemoveBook(TheApp(), book.get());
        // Once this call has returned, the closed book's objects are cut off.
        PostMessageW(TheServer().window, kMsgDisconnectGone, 0, 0);
    }
    void Worksheets(Call& c) { c.Return(NewSheets(Target(), kWorksheets)); }
    void Charts(Call& c) { c.Return(NewSheets(Target(), kChartSheets)); }
    void Sheets(Call& c) { c.Return(NewSheets(Target(), kAllSheets)); }
    // The book becomes the active one, and with it its active sheet.
    void Activate(Call&) {
        auto book = Target();
        const ActivationEvents events;
        TheApp().activeBook = book;
        // The activated embedded chart may belong to the book that was active before. The book's
        // own active sheet is left as it was.
        TheApp().activeEmbedded.reset();
        TheServer().BookActivated(*book);
    }
    void Name(Call& c) { c.ReturnText(Target()->name); }
    void Path(Call& c) { c.ReturnText(Target()->path); }
    void FullName(Call& c) {
        auto book = Target();
        // A new book has no folder and answers with its name alone, such as Book1.
        c.ReturnText(book->path.empty() ? book->name : book->path + L"\\" + book->name);
    }
    // Saved = False marks the book modified, as a person's edit would; True
    // marks it saved, though nothing is written.
    void Saved(Call& c) {
        auto book = Target();
        if (!c.IsPut()) return c.ReturnBool(book->saved);
        // The flag isn't written here: BookChanged is given the kind of change, the same way as
        // for other edits.
        TheServer().BookChanged(*book, c.PutBool() ? kChangeSaved : kChangeModified);
    }

private:
    static const Member kMembers[];
};

const Member WorkbookWrapper::kMembers[] = {
    {L"Close", dispid::Close, kMethod, L"SaveChanges,Filename,RouteWorkbook", 0,
     &Thunk<WorkbookWrapper, &WorkbookWrapper::Close>},
    {L"Worksheets", dispid::Worksheets, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Worksheets>},
    {L"Charts", dispid::Charts, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Charts>},
    {L"Sheets", extra::Sheets, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Sheets>},
    {L"Activate", dispid::Activate, kMethod, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Activate>},
    {L"Name", extra::Name, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Name>},
    {L"Path", extra::Path, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Path>},
    {L"FullName", dispid::FullName, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::FullName>},
    {L"Saved", extra::Saved, kGet | kPut, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Saved>},
    {},  // end
};

// ---------------------------------------------------------------------------
// Workbooks

class WorkbooksWrapper : public Object {
public:
    // Derived from Object directly: the list of books is part of the server's App and not a node
    // that can go away, so there is nothing to lock.
    WorkbooksWrapper() : Object(Kind::Workbooks, &xlids::IID_Workbooks, kMembers) {}

    // Opens the file, asking what the application asks on the way (see
    // standin/README.md, "Questions").
    void Open(Call& c) {
        App& app = TheApp();
        const ActivationEvents events;
        const std::wstring path = FullPath(c.Text(0));
        const std::wstring name = FileName(path);
        // Has to come before the name test below, since the same file also has the same name and
        // would be refused instead of opened again. The loop returns at once, which matters
        // because OpenAgain may change the list being walked.
        for (const auto& b : app.books)
            if (!b->path.empty() && SameText(b->path + L"\\" + b->name, path)) return OpenAgain(c, b, path);
        for (const auto& b : app.books)
            if (SameText(b->name, name)) RefuseSameName(name);
        // The question appears only when the file doesn't look like the expected format, and only
        // No stops the opening.
        if (!LooksLikeXls(path) &&
            Ask({QuestionKind::NotXls, name,
                 L"'" + name + L"' のファイル形式と拡張子が一致しません。ファイルが破損しているか、安全でない可能性が"
                 L"あります。\n\nこのまま開きますか?",
                 MB_YESNO, IDYES}) == IDNO)
            FailApp(L"ファイル '" + path + L"' を開けません: ファイル形式と拡張子が一致しないため、開くのを取り消しました。");
        // Questions and reading come before AddBook, so an Open given up at one of them leaves the
        // list of books as it was.
        AskNamedQuestions(c, name, path);
        auto book = ReadXlsWorkbook(path);
        AddBook(app, book);
        // May make a different book active, but the call still returns the book it has opened.
        ActivateAsAMacroWould();
        c.Return(NewWorkbookObject(book));
    }
    void Add(Call& c) {
        const ActivationEvents events;
        if (c.Has(0)) FailApp(L"Workbooks クラスの Add メソッドが失敗しました: テンプレートには対応していません。");
        // Three worksheets, Sheet1 to Sheet3, with the first one active.
        c.Return(NewWorkbookObject(AddBlankBook(TheApp(), 3)));
    }
    void Item(Call& c) {
        const auto& books = TheApp().books;
        size_t i = ResolveIndex(c, 0, books.size(), [&](size_t k) { return books[k]->name; });
        if (i == std::wstring::npos) Fail(DISP_E_BADINDEX);
        c.Return(NewWorkbookObject(books[i]));
    }
    void Count(Call& c) { c.ReturnLong(static_cast<long>(TheApp().books.size())); }

private:
    static std::wstring FileName(const std::wstring& path) {
        // Accepts both kinds of slash, so the last part of an address is found as well as that of
        // a file path. Without a slash the whole text is the name.
        size_t slash = path.find_last_of(L"\\/");
        return slash == std::wstring::npos ? path : path.substr(slash + 1);
    }

    // Two workbooks of one name cannot be open at once: the application says
    // so in a message box of its own (OK), which holds the Open until it is
    // answered; then the Open fails.
    [[noreturn]] static void RefuseSameName(const std::wstring& name) {
        const std::wstring text = L"'" + name + L"' と同じ名前のブックが既に開いています。同じ名前のブックを同時に開く"
                                  L"ことはできません。もう一方のブックを閉じてから開いてください。";
        Ask({QuestionKind::SameName, name, text, MB_OK, IDOK});
        FailApp(text);
    }

    // ActivateAfterOpen: a macro of the opened file makes another open
    // workbook the active one before the Open returns.
    static void ActivateAsAMacroWould() {
        App& app = TheApp();
        const std::wstring& name = TheServer().settings.activateAfterOpen;
        if (name.empty()) return;
        for (const auto& b : app.books) {
            // Searches the open books by name without regard to case and stops at the first match;
            // a name that isn't open changes nothing. Callers run this after adding or activating
            // their book, so this choice wins, and inside their ActivationEvents scope, so the
            // events reflect the final state.
            if (!SameText(b->name, name)) continue;
            app.activeBook = b;
            app.activeEmbedded.reset();
            TheServer().BookActivated(*b);
            return;
        }
    }

    // The file is open already: activated, or, modified, the person is asked
    // whether to open it again, discarding the changes (the default without
    // alerts: the application's own is not known, so the harmful one).
    void OpenAgain(Call& c, std::shared_ptr<Workbook> open, const std::wstring& path) {
        // `open` is taken by value on purpose: the caller passes an element of app.books, which
        // RemoveBook erases below, and a reference would then point at nothing.
        App& app = TheApp();
        // An unmodified book raises no question and is just activated. Answering No to the
        // question leads to the same place, with the changes kept.
        if (!open->saved &&
            Ask({QuestionKind::Reopen, open->name,
                 L"'" + open->name + L"' は既に開いています。もう一度開くと、加えた変更は破棄されます。\n\n"
                 L"'" + open->name + L"' を開き直しますか?",
                 MB_YESNO, IDYES}) == IDYES) {
            // Read before the old book is removed, so a file that can no longer be read leaves the
            // open book and its changes in place.
            auto fresh = ReadXlsWorkbook(path);
            TheServer().journal.Write(L"discarded", {open->name});
            // The old book goes without a before-close event, and its sinks aren't carried over to
            // the new node, so a client has to connect to the book returned.
            open->events.sinks.clear();
            RemoveBook(app, open.get());
            AddBook(app, fresh);
            PostMessageW(TheServer().window, kMsgDisconnectGone, 0, 0);
            ActivateAsAMacroWould();
            return c.Return(NewWorkbookObject(fresh));
        }
        app.activeBook = open;
        app.activeEmbedded.reset();
        TheServer().BookActivated(*open);
        ActivateAsAMacroWould();
        c.Return(NewWorkbookObject(open));
    }

    // The questions a file named in OpenQuestions raises, as one that holds
    // a password, is saved read-only recommended or links to other files.
    void AskNamedQuestions(Call& c, const std::wstring& name, const std::wstring& path) {
        const std::wstring& named = TheServer().settings.openQuestions;
        auto names = [&](const wchar_t* kind) {
            return NamedIn(named, kind, name);
        };
        // Argument numbers count from 0 in the parameter list of Open: 4 is Password, 6
        // IgnoreReadOnlyRecommended and 1 UpdateLinks. An argument passed by the client answers
        // its question in advance. Here both buttons end in a failed Open, and the answer only
        // selects the message.
        if (names(L"password") && !c.Has(4)) {
            const int answer = Ask({QuestionKind::Password, name,
                                    L"'" + name + L"' は保護されています。パスワードを入力してください。", MB_OKCANCEL,
                                    IDCANCEL});
            FailApp(L"ファイル '" + path + (answer == IDOK ? L"' を開けません: パスワードが正しくありません。"
                                                           : L"' を開けません: パスワードの入力が取り消されました。"));
        }
        // Yes and No both go on to open the file in the same way; only Cancel stops it.
        if (names(L"read-only") && !c.BoolOr(6, false) &&
            Ask({QuestionKind::ReadOnly, name,
                 L"'" + name + L"' は読み取り専用で開くことが推奨されています。読み取り専用で開きますか?\n\n"
                 L"[はい] 読み取り専用 / [いいえ] 読み書き可能 / [キャンセル] 開かない",
                 MB_YESNOCANCEL, IDYES}) == IDCANCEL)
            FailApp(L"ファイル '" + path + L"' を開けません: 開くのを取り消しました。");
        // The answer isn't looked at, so this question holds up the Open but doesn't change its
        // outcome.
        if (names(L"links") && !c.Has(1))
            Ask({QuestionKind::Links, name,
                 L"このブックには、ほかのファイルへのリンクが含まれています。リンクを更新しますか?", MB_YESNO, IDYES});
    }

    // "kind=file;kind=file": whether `name` is named for `kind`.
    static bool NamedIn(const std::wstring& list, const wchar_t* kind, const std::wstring& name) {
        size_t start = 0;
        while (start < list.size()) {
            // Walks the entries between semicolons. In "password=a.xls;links=b.xls" the kind links
            // matches b.xls but not a.xls. An entry without an equals sign is passed over, and
            // spaces aren't trimmed, so they count as part of the name.
            size_t end = list.find(L';', start);
            if (end == std::wstring::npos) end = list.size();
            const std::wstring entry = list.substr(start, end - start);
            const size_t eq = entry.find(L'=');
            if (eq != std::wstring::npos && SameText(entry.substr(0, eq), kind) && SameText(entry.substr(eq + 1), name))
                return true;
            start = end + 1;
        }
        return false;
    }

    static const Member kMembers[];
};

// Adjacent string literals are joined by the compiler, which lets one entry below add its two
// extra names at the end. The shared names keep their positions, and so the argument numbers used
// in Open hold for both entries.
#define OPEN_PARAMS                                                                                        \
    L"FileName,UpdateLinks,ReadOnly,Format,Password,WriteResPassword,IgnoreReadOnlyRecommended,Origin," \
    L"Delimiter,Editable,Notify,Converter,AddToMru"

// Open is listed under two DISPIDs, because clients bound to different versions of the interface
// call different numbers. Both lead to the same method.
const Member WorkbooksWrapper::kMembers[] = {
    {L"Open", dispid::Open, kMethod, OPEN_PARAMS L",Local,CorruptLoad", 1,
     &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Open>},
    {L"Open", kOpen2000, kMethod, OPEN_PARAMS, 1, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Open>},
    {L"Add", dispid::Add, kMethod, L"Template", 0, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Add>},
    {L"_Default", dispid::Default, kGetOrCall, L"Index", 1, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Item>},
    {L"Item", extra::Item, kGetOrCall, L"Index", 1, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Item>},
    {L"Count", dispid::Count, kGet, L"", 0, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Count>},
    {},  // end
};

#undef OPEN_PARAMS

// ---------------------------------------------------------------------------
// Application

class ApplicationWrapper : public Object {
public:
    ApplicationWrapper()
        : Object(Kind::Application, &xlids::IID_Application, kMembers, &xlids::DIID_AppEvents, true) {}

    // The application's sinks are part of App, so there is always a place to connect to and no
    // null case as with a book or sheet.
    Connections* EventConnections() override { return &TheApp().events; }

    void Visible(Call& c) {
        App& app = TheApp();
        if (!c.IsPut()) return c.ReturnBool(app.visible);
        app.visible = c.PutBool();
        ShowMainWindow(app.visible);
    }
    void ScreenUpdating(Call& c) {
        App& app = TheApp();
        if (!c.IsPut()) return c.ReturnBool(app.screenUpdating);
        app.screenUpdating = c.PutBool();
    }
    void DisplayAlerts(Call& c) {
        App& app = TheApp();
        if (!c.IsPut()) return c.ReturnBool(app.displayAlerts);
        app.displayAlerts = c.PutBool();
    }
    void Workbooks(Call& c) { c.Return(Make(new WorkbooksWrapper())); }
    void ActiveWorkbook(Call& c) {
        auto book = ActiveBook(TheApp());
        // No open book is an ordinary state here and gives an empty object reference, whereas
        // Charts below can't work without a book and fails.
        if (!book) return c.ReturnNothing();
        c.Return(NewWorkbookObject(book));
    }
    void ActiveChart(Call& c) {
        // The qualified name is needed: inside the class, ActiveChart means this method and hides
        // the model's function.
        auto chart = standin::ActiveChart(TheApp());
        if (!chart) return c.ReturnNothing();
        c.Return(NewChart(chart));
    }
    void Charts(Call& c) {
        auto book = ActiveBook(TheApp());
        if (!book) FailApp(L"_Application クラスの Charts プロパティを取得できません: 開いているブックがありません。");
        c.Return(NewSheets(book, kChartSheets));
    }
    void Quit(Call&) { TheServer().Quit(); }
    void Name(Call& c) { c.ReturnText(L"XlStandIn"); }
    // The main window's handle, as a number.
    void Hwnd(Call& c) { c.ReturnLong(static_cast<long>(reinterpret_cast<LONG_PTR>(TheServer().window))); }

private:
    static const Member kMembers[];
};

const Member ApplicationWrapper::kMembers[] = {
    {L"Visible", dispid::Visible, kGet | kPut, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Visible>},
    {L"ScreenUpdating", dispid::ScreenUpdating, kGet | kPut, L"", 0,
     &Thunk<ApplicationWrapper, &ApplicationWrapper::ScreenUpdating>},
    {L"DisplayAlerts", dispid::DisplayAlerts, kGet | kPut, L"", 0,
     &Thunk<ApplicationWrapper, &ApplicationWrapper::DisplayAlerts>},
    {L"Workbooks", dispid::Workbooks, kGet, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Workbooks>},
    {L"ActiveWorkbook", dispid::ActiveWorkbook, kGet, L"", 0,
     &Thunk<ApplicationWrapper, &ApplicationWrapper::ActiveWorkbook>},
    {L"ActiveChart", dispid::ActiveChart, kGet, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::ActiveChart>},
    {L"Charts", dispid::Charts, kGet, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Charts>},
    {L"Quit", dispid::Quit, kMethod, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Quit>},
    {L"Name", extra::Name, kGet, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Name>},
    {L"Hwnd", dispid::Hwnd, kGet, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Hwnd>},
    {},  // end
};

}  // namespace

ComPtr<Object> NewApplication() { return Make(new ApplicationWrapper()); }

ComPtr<Object> NewWorkbookObject(const std::shared_ptr<Workbook>& book) { return Make(new WorkbookWrapper(book)); }

// Goes through SheetObject, so despite its name it returns a Chart object when the sheet is a
// chart sheet.
ComPtr<Object> NewWorksheetObject(const std::shared_ptr<Sheet>& sheet) { return SheetObject(sheet); }

}  // namespace standin
