// The chart and its parts (plot area, chart area, title, series, interior,
// font), and the chart objects that hold embedded charts.
#include <algorithm>
#include <cmath>

#include "standin/objects_shared.h"
#include "standin/question.h"

namespace standin::objects {

namespace {

// Chart sheets are skipped because the callers need a sheet that can hold embedded charts, so the
// name of a chart sheet gives null just as an unknown name does. SameText ignores case.
std::shared_ptr<Sheet> FindWorksheet(const Workbook& book, const std::wstring& name) {
    for (const auto& s : book.sheets)
        if (!s->isChartSheet && SameText(s->name, name)) return s;
    return nullptr;
}

// A change to the workbook that holds `chart` (none when the chart is gone).
void ChartChanged(const Chart* chart, const wchar_t* what = kChangeChartChanged) {
    // The workbook is looked up from the chart at each change and not stored in the wrappers, so a
    // wrapper made earlier still marks the workbook that holds the chart now. With no place found,
    // nothing is marked.
    ChartPlace place = FindChart(TheApp(), chart);
    if (place.book) TheServer().BookChanged(*place.book, what);
}

// ---------------------------------------------------------------------------
// Interior and Font

class InteriorObject : public Wrapper<Fill> {
public:
    // `chart`: the chart the fill belongs to, whose workbook a change marks.
    InteriorObject(std::shared_ptr<Fill> fill, int automatic, std::shared_ptr<Chart> chart)
        : Wrapper(Kind::Interior, &xlids::IID_Interior, kMembers, std::move(fill)),
          automatic_(automatic), chart_(chart) {}

    // The fill is shared with the chart, so writing here recolours the chart itself. An automatic
    // index is replaced by the concrete default before it is stored: for a plot area, made with
    // 15, putting kAutomatic stores 15, and a later read gives 15, not kAutomatic.
    void ColorIndex(Call& c) {
        auto fill = Target();
        if (!c.IsPut()) return c.ReturnLong(fill->colorIndex);
        long index = c.PutLong();
        if (index == kAutomatic) index = automatic_;
        // kNoFill lies outside the palette range and has to be let through by name. The range
        // check comes after the automatic index is resolved, since kAutomatic itself is not a
        // number to store.
        if (index != kNoFill && (index < 1 || index > 56))
            FailApp(L"Interior クラスの ColorIndex プロパティを設定できません。色の番号は 1 から 56 です。");
        fill->colorIndex = static_cast<int>(index);
        // The chart may be gone while the fill was still reachable; lock() then gives null and
        // ChartChanged finds no workbook to mark.
        ChartChanged(chart_.lock().get());
    }

private:
    int automatic_;
    // Weak, so that a client holding on to an Interior does not keep a removed chart alive.
    std::weak_ptr<Chart> chart_;
    static const Member kMembers[];
};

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
    // The wrapper targets the chart and not the font data, because a size set on the area font has
    // to reach the other fonts of the chart too. The part tells which font is read and written.
    enum Part { kArea, kTitle };
    FontObject(std::shared_ptr<Chart> chart, Part part)
        : Wrapper(Kind::Font, &xlids::IID_Font, kMembers, std::move(chart)), part_(part) {}

    void Size(Call& c) {
        auto chart = Target();
        FontData& font = part_ == kArea ? *chart->areaFont : *chart->titleFont;
        if (!c.IsPut()) return c.ReturnDouble(font.size);
        double size = c.PutDouble();
        // Written as a negated range test so that NaN, for which both comparisons are false, is
        // refused as well.
        if (!(size >= 1 && size <= 409))
            FailApp(L"Font クラスの Size プロパティを設定できません。サイズは 1 から 409 ポイントです。");
        font.size = size;
        // The area size overwrites sizes set earlier on single texts. With the title at 14,
        // putting 10 on the chart area makes title and axis titles 10; putting 14 on the title
        // afterwards changes the title alone.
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

// Returns a reference so that one accessor serves both reading and writing a side. The return
// after the switch is reached only by a value outside the enum.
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

    // The side is a template argument, not a run-time one, because each entry of the member table
    // needs a method of its own to point to; kMembers below names the four instances.
    template <Side S>
    void Position(Call& c) {
        auto chart = Target();
        Box& plot = *chart->plot;
        if (!c.IsPut()) return c.ReturnDouble(SideOf(plot, S));
        double v = c.PutDouble();
        // NaN would pass through std::clamp unchanged, as its comparisons are false, and end up
        // stored in the box. This test has to come before the switch.
        if (!std::isfinite(v)) Fail(DISP_E_OVERFLOW);
        // The plot area stays inside the chart area: moves are limited,
        // sizes shrink to what is left.
        Box area = ChartFrame(TheApp(), chart.get());
        // Each side is limited against its partner on the same axis as it stands now, so the order
        // of puts matters. In an area 400 wide with a plot 300 wide, putting Left 150 stores 100;
        // setting Width to 200 first would let 150 stand. The inner std::max keeps the upper bound
        // from falling below 0 when the plot is larger than the area, since std::clamp requires
        // low <= high.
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
        // The number is the colour index that an automatic fill resolves to for this part; the
        // chart area and the series pass their own.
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
    // The font object is given the chart as its target, so it fails as disconnected once the chart
    // is gone, like the chart area it came from.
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
    // The text is stored whether or not the title is shown. Putting an empty text does not touch
    // hasTitle, unlike the Title argument of ChartWizard.
    void Text(Call& c) {
        auto chart = Target();
        if (!c.IsPut()) return c.ReturnText(chart->title);
        chart->title = c.PutText();
        ChartChanged(chart.get());
    }

private:
    static const Member kMembers[];
};

// Text and Caption are two names, with two ids, for one method, so a change through either is seen
// through the other.
const Member ChartTitleObject::kMembers[] = {
    {L"Font", dispid::Font, kGet, L"", 0, &Thunk<ChartTitleObject, &ChartTitleObject::Font>},
    {L"Text", extra::Text, kGet | kPut, L"", 0, &Thunk<ChartTitleObject, &ChartTitleObject::Text>},
    {L"Caption", 0x8B, kGet | kPut, L"", 0, &Thunk<ChartTitleObject, &ChartTitleObject::Text>},
    {},  // end
};

// Targets the series, which is not asked for its chart; the chart is therefore held beside it, to
// mark the workbook when the fill changes.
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
    // Position from 0 in the chart's series list at the time the object was made. It serves only
    // to pick the default colour.
    size_t number_;
    std::weak_ptr<Chart> chart_;
    static const Member kMembers[];
};

const Member SeriesObject::kMembers[] = {
    {L"Interior", dispid::Interior, kGet, L"", 0, &Thunk<SeriesObject, &SeriesObject::Interior>},
    {L"Name", dispid::Name, kGet, L"", 0, &Thunk<SeriesObject, &SeriesObject::Name>},
    {},  // end
};

// The series of a chart by number (from 1) or name.
ComPtr<Object> SeriesAt(const std::shared_ptr<Chart>& chart, const Call& c, size_t arg) {
    const auto& series = chart->series;
    // The client counts from 1, the result from 0: index 2 among three series gives i = 1. The
    // same i becomes the number of the series object, so DefaultSeriesColor gets a position from
    // 0.
    size_t i = ResolveIndex(c, arg, series.size(), [&](size_t k) { return series[k]->name; });
    if (i == std::wstring::npos)
        FailApp(L"_Chart クラスの SeriesCollection メソッドが失敗しました: 指定された系列はありません (系列の数 " +
                std::to_wstring(series.size()) + L")。");
    return Make(new SeriesObject(series[i], i, chart));
}

// Holds the chart and not a copy of its series, so Count and Item follow the list as it is at the
// time of the call.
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
    // Reads target_ directly instead of through Target(), so asking about a wrapper whose chart is
    // gone gives false for a live chart and does not fail.
    bool Is(const Chart* c) const { return target_.lock().get() == c; }

    void Activate(Call&) {
        auto chart = Target();
        App& app = TheApp();
        ChartPlace place = FindChart(app, chart.get());
        // A live node is not enough: the chart must also be found on a sheet of an open workbook,
        // or there is nothing to activate.
        if (!place) Fail(RPC_E_DISCONNECTED);
        SheetActivated(place.sheet);
        // SheetActivated fires its activation events before it returns, so this is set after those
        // events have run. A chart on a chart sheet leaves it as it is.
        if (place.object) app.activeEmbedded = chart;
    }

    void Location(Call& c) {
        auto chart = Target();
        App& app = TheApp();
        // Remembers what is active before the move and fires the activation events when the call
        // returns. It must be created before ActivateSheet runs below, or the old and new state
        // would look the same.
        const ActivationEvents events;
        ChartPlace place = FindChart(app, chart.get());
        if (!place) Fail(RPC_E_DISCONNECTED);
        long where = c.Long(0);
        // Read while the chart still has its place. After Detach the chart is on no sheet, and the
        // old size is needed to rescale the plot area.
        Box from = ChartFrame(app, chart.get());
        if (where == xlids::xlLocationAsObject) {
            if (!c.Has(1)) FailApp(L"_Chart クラスの Location メソッドが失敗しました: 移動先のシート名がありません。");
            std::wstring name = c.Text(1);
            auto target = FindWorksheet(*place.book, name);
            if (!target)
                FailApp(L"_Chart クラスの Location メソッドが失敗しました: ワークシート '" + name + L"' はありません。");
            // Nothing to move: the chart stays the same node, so objects made from it earlier
            // remain valid, and the workbook is not marked as changed.
            if (place.object && place.sheet == target) return c.Return(NewChart(chart));
            // A chart that was already embedded keeps its position and size on the new sheet; one
            // that comes from a chart sheet gets the standard frame.
            Box frame = place.object ? place.object->frame : kEmbeddedFrame;
            // The local `chart` keeps the node alive past this point, so it can still be copied by
            // Moved after it has left its sheet.
            Detach(place);
            auto moved = Moved(chart);
            auto obj = std::make_shared<ChartObject>();
            // The counter belongs to the target sheet and only goes up here, so the number of a
            // chart that has left is not given again by this line. A counter at 3 names the chart
            // "グラフ 3" and leaves 4.
            obj->name = L"グラフ " + std::to_wstring(target->nextChartNumber++);
            obj->frame = frame;
            obj->chart = moved;
            target->chartObjects.push_back(obj);
            ScalePlotArea(*moved, from, Box{0, 0, frame.width, frame.height});
            // ActivateSheet is used and not SheetActivated, which would fire activation events of
            // its own in addition to those of `events`.
            ActivateSheet(app, target);
            app.activeEmbedded = moved;
            TheServer().BookChanged(*place.book, kChangeChartEmbedded);
            return c.Return(NewChart(moved));
        }
        if (where == 1) {   // xlLocationAsNewSheet
            // The default name takes the workbook's counter without a space: a counter at 2 gives
            // "グラフ2". The counter goes up below for a given name too.
            std::wstring name = c.TextOr(1, L"グラフ" + std::to_wstring(place.book->nextChartSheetNumber));
            // A chart sheet that already bears the name, case ignored, is left where it is, and
            // the same chart is returned. An embedded chart goes on to a new sheet whatever the
            // name.
            if (place.object || !SameText(place.sheet->name, name)) {
                auto sheet = std::make_shared<Sheet>();
                sheet->isChartSheet = true;
                sheet->name = name;
                sheet->book = place.book;
                sheet->chart = Moved(chart);
                ++place.book->nextChartSheetNumber;
                auto& sheets = place.book->sheets;
                // For an embedded chart this is the worksheet it sits on, and the new sheet goes
                // in front of it: with sheets A and B and the chart on B, the order becomes A, new
                // sheet, B.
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

    // A chart sheet asks before it goes, as the deletion of a sheet does
    // with alerts on ([OK] deletes, [キャンセル] keeps it; without alerts it
    // goes). Its chart's objects are then cut off. An embedded chart is
    // deleted through its chart object in the application: not modelled.
    void Delete(Call&) {
        auto chart = Target();
        App& app = TheApp();
        ChartPlace place = FindChart(app, chart.get());
        if (!place) Fail(RPC_E_DISCONNECTED);
        if (place.object) FailApp(L"_Chart クラスの Delete メソッドが失敗しました: 埋め込みグラフはグラフ オブジェクトから削除します。");
        if (Ask({QuestionKind::DeleteSheet, place.book->name,
                 L"シート '" + place.sheet->name + L"' は完全に削除されます。続けますか?", MB_OKCANCEL, IDOK}) != IDOK)
            return;
        // Created after the question, so a refusal ends the call without any activation events
        // from here, and the remembered state is the one after the answer.
        const ActivationEvents events;
        auto& sheets = place.book->sheets;
        auto at = std::find(sheets.begin(), sheets.end(), place.sheet);
        const bool wasActive = place.book->activeSheet.lock() == place.sheet;
        // erase returns the sheet that followed. If the deleted sheet was active, that one becomes
        // active, or the last one when none followed: of A, B, C, deleting B activates C, and
        // deleting C activates B. Deleting an inactive sheet leaves the active one alone.
        at = sheets.erase(at);
        if (wasActive && !sheets.empty()) ActivateSheet(app, at == sheets.end() ? sheets.back() : *at);
        TheServer().BookChanged(*place.book, kChangeModified);
        // Posted, so it is handled after this call is over; until then the local `chart` and
        // `place` still hold the chart, and its wrappers do not yet count as gone.
        PostMessageW(TheServer().window, kMsgDisconnectGone, 0, 0);
    }

    // The argument numbers follow the names listed in kMembers, from 0. An omitted source,
    // gallery, legend or title keeps what the chart has, so a second call can change one thing
    // alone.
    void ChartWizard(Call& c) {
        auto chart = Target();
        std::shared_ptr<Sheet> sourceSheet = chart->sourceSheet.lock();
        CellRect source = chart->source;
        if (c.Has(0)) {
            Object* o = c.Own(0);
            if (!o || o->kind() != Kind::Range) Fail(DISP_E_TYPEMISMATCH);
            // RangeSheet returns the sheet and writes the cells into `source`, replacing the
            // chart's own range taken above.
            sourceSheet = RangeSheet(o, source);
        }
        // Reached when no range was given and the chart has no source sheet, or the one it had is
        // gone, as the chart holds it only weakly.
        if (!sourceSheet)
            FailApp(L"_Chart クラスの ChartWizard メソッドが失敗しました: 元のデータの範囲がありません。");
        // -1 stands for an omitted argument and is passed on to BuildSeries as such. The Has test
        // keeps a client from giving -1 itself.
        long plotBy = c.LongOr(3, -1);
        if (c.Has(3) && plotBy != 1 && plotBy != xlids::xlColumns)
            FailApp(L"_Chart クラスの ChartWizard メソッドが失敗しました: PlotBy は 1 か 2 です。");
        long gallery = c.LongOr(1, chart->gallery);
        if (gallery < 1 || gallery > 15)
            FailApp(L"_Chart クラスの ChartWizard メソッドが失敗しました: Gallery の値 " + std::to_wstring(gallery) +
                    L" は使えません。");
        // The source, PlotBy and Gallery checks come before this, so a call they refuse leaves the
        // chart as it was. The new source is stored only after the series have been built from it.
        BuildSeries(*chart, *sourceSheet, source, static_cast<int>(plotBy), static_cast<int>(c.LongOr(4, -1)),
                    static_cast<int>(c.LongOr(5, -1)));
        chart->sourceSheet = sourceSheet;
        chart->source = source;
        chart->gallery = static_cast<int>(gallery);
        chart->hasLegend = c.BoolOr(6, chart->hasLegend);
        // A given title also decides whether one is shown: "Sales" turns it on, an empty text
        // turns it off. An omitted title leaves both the text and the flag.
        if (c.Has(7)) {
            chart->title = c.Text(7);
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
        // The title object exists for clients only while the title is shown, so HasTitle must be
        // put to True, or a title given to ChartWizard, first.
        if (!chart->hasTitle)
            FailApp(L"_Chart クラスの ChartTitle プロパティを取得できません: グラフにタイトルがありません。");
        c.Return(Make(new ChartTitleObject(chart)));
    }
    void SeriesCollection(Call& c) {
        auto chart = Target();
        // Without an index the whole collection is returned, with one a single series. This is why
        // the member table requires no argument here.
        if (!c.Has(0)) return c.Return(Make(new SeriesCollectionObject(chart)));
        c.Return(SeriesAt(chart, c, 0));
    }
    void HasTitle(Call& c) {
        auto chart = Target();
        if (!c.IsPut()) return c.ReturnBool(chart->hasTitle);
        // Only the flag changes. The text stays in the chart, so turning the title off and on
        // again brings it back.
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
        // An embedded chart is named by its sheet and its chart object, as "Sheet1 グラフ 1"; a chart
        // sheet gives its own name.
        c.ReturnText(place.object ? place.sheet->name + L" " + place.object->name : place.sheet->name);
    }

private:
    // The chart in its new place is a new node: the chart object Location
    // was called on, and every other object of the chart from before (its
    // plot area, title, ...), is no longer valid, as the application
    // documents. Their calls fail with RPC_E_DISCONNECTED, and once this
    // call has returned they are cut off from their clients.
    static std::shared_ptr<Chart> Moved(const std::shared_ptr<Chart>& chart) {
        auto moved = std::make_shared<Chart>(*chart);
        PostMessageW(TheServer().window, kMsgDisconnectGone, 0, 0);
        return moved;
    }
    // Takes a chart off its sheet, or removes its chart sheet.
    static void Detach(const ChartPlace& place) {
        // Only the lists change here. The caller must hold the chart itself and make another sheet
        // active afterwards, since the sheet removed may have been the active one.
        if (place.object) {
            auto& objs = place.sheet->chartObjects;
            objs.erase(std::remove(objs.begin(), objs.end(), place.object), objs.end());
            return;
        }
        auto& sheets = place.book->sheets;
        sheets.erase(std::remove(sheets.begin(), sheets.end(), place.sheet), sheets.end());
    }
    static const Member kMembers[];
};

// The number after the argument names is how many of them must be given: Location needs Where but
// not Name, and ChartWizard can be called with none.
const Member ChartWrapper::kMembers[] = {
    {L"Activate", dispid::Activate, kMethod, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::Activate>},
    {L"Location", dispid::Location, kMethod, L"Where,Name", 1, &Thunk<ChartWrapper, &ChartWrapper::Location>},
    {L"Delete", extra::Delete, kMethod, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::Delete>},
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
    {L"Name", dispid::Name, kGet, L"", 0, &Thunk<ChartWrapper, &ChartWrapper::Name>},
    {},  // end
};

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
        // The limit applies in both directions, so Left and Top may be negative down to the same
        // bound; the next test refuses negative values for the two sizes only.
        if (!std::isfinite(v) || std::fabs(v) > 169056) Fail(DISP_E_OVERFLOW);
        if ((S == kWidth || S == kHeight) && v < 0)
            FailApp(L"ChartObject クラスの大きさを設定できません: 値が負です。");
        // A copy, because SideOf writes into the frame in place and the old size is needed for the
        // rescaling.
        Box from = obj->frame;
        SideOf(obj->frame, S) = v;
        // Moving the frame leaves the plot area alone, as its position is relative to the chart.
        // Only a change of size has to be carried over to it, and both boxes start at 0, 0 for
        // that reason.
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
        // Sheet first, embedded chart second, as in ChartWrapper::Activate; the activation events
        // fire between the two.
        SheetActivated(place.sheet);
        app.activeEmbedded = obj->chart;
        c.ReturnBool(true);
    }
    void Name(Call& c) { c.ReturnText(Target()->name); }
    // Gives the same kind of object as the other ways to a chart, so the result can be passed to
    // ChartIs.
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
    {L"Name", dispid::Name, kGet, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Name>},
    {L"Chart", dispid::Chart, kGet, L"", 0, &Thunk<ChartObjectWrapper, &ChartObjectWrapper::Chart>},
    {},  // end
};

// Targets the worksheet, so the collection follows its charts as they come and go, and fails as
// disconnected when the sheet is gone.
class ChartObjectsWrapper : public Wrapper<Sheet> {
public:
    explicit ChartObjectsWrapper(std::shared_ptr<Sheet> sheet)
        : Wrapper(Kind::ChartObjects, nullptr, kMembers, std::move(sheet)) {}
    void Item(Call& c) { c.Return(ChartObjectAt(*Target(), c, 0)); }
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

}  // namespace

// Makes a new wrapper at each call, so two objects for one chart differ as pointers. ChartIs
// compares the charts behind them instead.
ComPtr<Object> NewChart(const std::shared_ptr<Chart>& chart) { return Make(new ChartWrapper(chart)); }

ComPtr<Object> NewChartObjects(const std::shared_ptr<Sheet>& sheet) { return Make(new ChartObjectsWrapper(sheet)); }

ComPtr<Object> ChartObjectAt(const Sheet& sheet, const Call& c, size_t arg) {
    const auto& objs = sheet.chartObjects;
    size_t i = ResolveIndex(c, arg, objs.size(), [&](size_t k) { return objs[k]->name; });
    if (i == std::wstring::npos) {
        // Built only for the message: a number is shown bare and a name in quotes, so the client
        // can see how the index was taken.
        std::wstring what = IsNumeric(c.Raw(arg)) ? std::to_wstring(c.Long(arg)) : L"'" + c.Text(arg) + L"'";
        FailApp(L"Worksheet クラスの ChartObjects プロパティを取得できません: グラフ " + what + L" はシート '" +
                sheet.name + L"' にありません。");
    }
    return Make(new ChartObjectWrapper(objs[i]));
}

// The cast is unchecked: the caller must make sure that `o` is of Kind::Chart before calling.
bool ChartIs(Object* o, const Chart* chart) { return static_cast<ChartWrapper*>(o)->Is(chart); }

}  // namespace standin::objects
