#include "excel/excel_api.h"

namespace xl {

namespace id = xlids::dispid;

Variant Object::Get(DISPID member, LCID lcid, Args args) const {
    return Invoke(get(), member, DISPATCH_PROPERTYGET, lcid, args);
}

Variant Object::Call(DISPID member, LCID lcid, Args args) const {
    return Invoke(get(), member, DISPATCH_METHOD, lcid, args);
}

void Object::Do(DISPID member, LCID lcid, Args args) const {
    Invoke(get(), member, DISPATCH_METHOD, lcid, args, false);
}

void Object::Put(DISPID member, LCID lcid, const Variant& value) const {
    Invoke(get(), member, DISPATCH_PROPERTYPUT, lcid, {&value}, false);
}

// --- _Application -----------------------------------------------------------

_Application _Application::Application() const { return _Application(Get(id::Application).AsDispatch()); }

bool _Application::Visible(LCID lcid) const { return Get(id::Visible, lcid).AsBool(); }

void _Application::Visible(LCID lcid, bool value) const { Put(id::Visible, lcid, Variant::Bool(value)); }

void _Application::ScreenUpdating(LCID lcid, bool value) const {
    Put(id::ScreenUpdating, lcid, Variant::Bool(value));
}

void _Application::DisplayAlerts(LCID lcid, bool value) const {
    Put(id::DisplayAlerts, lcid, Variant::Bool(value));
}

Object _Application::ActiveWorkbook() const { return Object(Get(id::ActiveWorkbook).AsDispatch()); }

_Chart _Application::ActiveChart() const { return _Chart(Get(id::ActiveChart).AsDispatch()); }

Sheets _Application::Charts() const { return Sheets(Get(id::Charts).AsDispatch()); }

void _Application::Quit() const { Do(id::Quit, 0); }

// --- Sheets -----------------------------------------------------------------

Object Sheets::Add(const Variant& before, const Variant& after, const Variant& count,
                   const Variant& type, LCID lcid) const {
    return Object(Call(id::Add, lcid, {&before, &after, &count, &type}).AsDispatch());
}

Object Sheets::_Default(const Variant& index) const {
    return Object(Get(id::Default, 0, {&index}).AsDispatch());
}

// --- _Workbook, _Worksheet --------------------------------------------------

void _Workbook::Close(const Variant& saveChanges, const Variant& filename,
                      const Variant& routeWorkbook, LCID lcid) const {
    Do(id::Close, lcid, {&saveChanges, &filename, &routeWorkbook});
}

Sheets _Workbook::Worksheets() const { return Sheets(Get(id::Worksheets).AsDispatch()); }

Object _Worksheet::Range(const Variant& cell1, const Variant& cell2) const {
    return Object(Get(id::Range, 0, {&cell1, &cell2}).AsDispatch());
}

// --- _Chart -----------------------------------------------------------------

_Chart _Chart::Location(long where, const Variant& name) const {
    const Variant whereArg = Variant::I4(where);
    return _Chart(Call(id::Location, 0, {&whereArg, &name}).AsDispatch());
}

void _Chart::ChartWizard(const Variant& source, const Variant& gallery, const Variant& format,
                         const Variant& plotBy, const Variant& categoryLabels,
                         const Variant& seriesLabels, const Variant& hasLegend,
                         const Variant& title, const Variant& categoryTitle,
                         const Variant& valueTitle, const Variant& extraTitle, LCID lcid) const {
    Do(id::ChartWizard, lcid,
       {&source, &gallery, &format, &plotBy, &categoryLabels, &seriesLabels, &hasLegend, &title,
        &categoryTitle, &valueTitle, &extraTitle});
}

PlotArea _Chart::PlotArea(LCID lcid) const { return xl::PlotArea(Get(id::PlotArea, lcid).AsDispatch()); }

ChartArea _Chart::ChartArea(LCID lcid) const {
    return xl::ChartArea(Get(id::ChartArea, lcid).AsDispatch());
}

ChartTitle _Chart::ChartTitle(LCID lcid) const {
    return xl::ChartTitle(Get(id::ChartTitle, lcid).AsDispatch());
}

Object _Chart::SeriesCollection(const Variant& index, LCID lcid) const {
    return Object(Call(id::SeriesCollection, lcid, {&index}).AsDispatch());
}

// --- Chart parts ------------------------------------------------------------

void ChartObject::Left(double value) const { Put(id::Left, 0, Variant::R8(value)); }
void ChartObject::Top(double value) const { Put(id::Top, 0, Variant::R8(value)); }
void ChartObject::Width(double value) const { Put(id::Width, 0, Variant::R8(value)); }
void ChartObject::Height(double value) const { Put(id::Height, 0, Variant::R8(value)); }
void ChartObject::Activate() const { Call(id::Activate, 0, {}); }

void Interior::ColorIndex(const Variant& value) const { Put(id::ColorIndex, 0, value); }

void Font::Size(const Variant& value) const { Put(id::Size, 0, value); }

void PlotArea::Top(double value) const { Put(id::Top, 0, Variant::R8(value)); }

Interior PlotArea::Interior() const { return xl::Interior(Get(id::Interior).AsDispatch()); }

Font ChartArea::Font() const { return xl::Font(Get(id::Font).AsDispatch()); }

Font ChartTitle::Font() const { return xl::Font(Get(id::Font).AsDispatch()); }

}  // namespace xl

// --- The handles ------------------------------------------------------------

TExcelApplication::TExcelApplication() noexcept
    : TOleServerOf(xlids::CLSID_Application, xlids::IID_Application, xlids::DIID_AppEvents) {}

TExcelWorkbook::TExcelWorkbook() noexcept
    : TOleServerOf(xlids::CLSID_Workbook, xlids::IID_Workbook, xlids::DIID_WorkbookEvents) {}

void TExcelWorkbook::Close(const xl::Variant& saveChanges, const xl::Variant& filename) {
    const xl::Variant routeWorkbook = xl::Variant::Missing();
    xl::Invoke(Intf(), xlids::dispid::Close, DISPATCH_METHOD, 0, {&saveChanges, &filename, &routeWorkbook}, false);
}

TExcelWorksheet::TExcelWorksheet() noexcept
    : TOleServerOf(xlids::CLSID_Worksheet, xlids::IID_Worksheet, xlids::DIID_WorksheetEvents) {}

void TExcelWorksheet::Activate() { xl::Invoke(Intf(), xlids::dispid::Activate, DISPATCH_METHOD, 0, {}, false); }

xl::ComPtr<IDispatch> TExcelWorksheet::ChartObjects(const xl::Variant& index) {
    return xl::Invoke(Intf(), xlids::dispid::ChartObjects, DISPATCH_METHOD, 0, {&index}).AsDispatch();
}
