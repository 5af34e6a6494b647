/*
 * Carries calls on the application's objects over IDispatch: arguments go out as Variants, and the
 * answer comes back as a plain value or as another wrapper. A member is reached by its fixed
 * DISPID through Object's helpers, by name through GetByName or CallByName, or through a
 * NamedMembers that the caller shares between calls. Wrappers chain this way from application to
 * workbook to sheet to chart part. The handles at the end derive from TOleServerOf instead of
 * Object, so their short forms pass Intf() to Invoke themselves.
 */
#include "excel/excel_api.h"

namespace xl {

namespace id = xlids::dispid;

// Arguments travel as addresses of Variants, here and in the helpers below, so each Variant must
// outlive the call.
Variant Object::Get(DISPID member, LCID lcid, Args args) const {
    return Invoke(get(), member, DISPATCH_PROPERTYGET, lcid, args);
}

Variant Object::Call(DISPID member, LCID lcid, Args args) const {
    return Invoke(get(), member, DISPATCH_METHOD, lcid, args);
}

// The final false tells Invoke that no result is wanted; use Call where the answer matters.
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

Workbook _Application::ActiveWorkbook() const { return Workbook(Get(id::ActiveWorkbook).AsDispatch()); }

void _Application::Quit() const { Do(id::Quit, 0); }

// The lookup table lives for this one call, so the name is looked up each time; for repeated reads
// pass a shared NamedMembers to the overload below.
HWND _Application::Hwnd() const {
    NamedMembers names;
    return Hwnd(names);
}

HWND _Application::Hwnd(NamedMembers& names) const {
    // The handle arrives as a 32-bit number. Going through LONG_PTR sign-extends it to pointer
    // size, which is how Windows widens window handles in a 64-bit process.
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(names.Get(get(), L"Hwnd").AsLong()));
}

// The xl:: is needed because inside this class the bare name means the method, not the wrapper
// type; the same holds for Charts, PlotArea, Interior and Font below.
Workbooks _Application::Workbooks() const { return xl::Workbooks(GetByName(get(), L"Workbooks").AsDispatch()); }

std::optional<DISPID> _Application::AutomationSecurityId() const { return IdOfName(get(), L"AutomationSecurity"); }

long _Application::AutomationSecurity(DISPID id) const {
    // Both flags are set, so the server may answer the member as a method or as a property get.
    return Invoke(get(), id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0).AsLong();
}

void _Application::AutomationSecurity(DISPID id, long value) const { Put(id, 0, Variant::I4(value)); }

// --- Workbooks, Workbook by name -------------------------------------------

Workbook Workbooks::_Default(const Variant& index) const {
    // DISPID_VALUE addresses the collection's default member, so index 1 asks for the same
    // workbook as Workbooks(1) in a macro.
    return Workbook(Invoke(get(), DISPID_VALUE, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {&index}).AsDispatch());
}

Workbook Workbooks::Open(const Variant& fileName) const {
    return Workbook(CallByName(get(), L"Open", {{L"FileName", fileName}}, true).AsDispatch());
}

std::wstring Workbook::FullName() const {
    const Variant name = GetByName(get(), L"FullName");
    // A BSTR may be null, which stands for an empty string, so both the type and the pointer are
    // checked. The text is copied out because the Variant holding it ends with this method.
    if (name.vt() != VT_BSTR || !V_BSTR(&*name)) return std::wstring();
    return std::wstring(V_BSTR(&*name), SysStringLen(V_BSTR(&*name)));
}

bool Workbook::Saved() const {
    const Variant saved = GetByName(get(), L"Saved");
    // An answer of another type counts as unsaved. The comparison is with VARIANT_FALSE because a
    // true VARIANT_BOOL is -1, not 1.
    return saved.vt() == VT_BOOL && V_BOOL(&*saved) != VARIANT_FALSE;
}

void Workbook::Activate() const { CallByName(get(), L"Activate", {}); }

void Workbook::Close(const Variant& saveChanges) const { CallByName(get(), L"Close", {{L"SaveChanges", saveChanges}}); }

// --- Sheets -----------------------------------------------------------------

Object Sheets::_Default(const Variant& index) const {
    // The sheet comes back as a plain Object; QueryAs gets a typed interface such as _Worksheet
    // from it.
    return Object(Get(id::Default, 0, {&index}).AsDispatch());
}

// Arguments are positional, so all four slots are filled on every call and their order must stay
// Before, After, Count, Type.
_Chart Charts::Add(const Variant& before, const Variant& after, const Variant& count, const Variant& type,
                   LCID lcid) const {
    return _Chart(Call(id::Add, lcid, {&before, &after, &count, &type}).AsDispatch());
}

// --- _Workbook, _Worksheet --------------------------------------------------

void _Workbook::Close(const Variant& saveChanges, const Variant& filename,
                      const Variant& routeWorkbook, LCID lcid) const {
    // Goes by DISPID with positional arguments, unlike the inherited one-argument Close, which
    // names SaveChanges.
    Do(id::Close, lcid, {&saveChanges, &filename, &routeWorkbook});
}

// This collection leaves chart sheets out, so a numeric index into it counts worksheets only.
Sheets _Workbook::Worksheets() const { return Sheets(Get(id::Worksheets).AsDispatch()); }

Charts _Workbook::Charts() const { return xl::Charts(GetByName(get(), L"Charts").AsDispatch()); }

Object _Worksheet::Range(const Variant& cell1, const Variant& cell2) const {
    return Object(Get(id::Range, 0, {&cell1, &cell2}).AsDispatch());
}

std::wstring _Worksheet::Name() const { return GetByName(get(), L"Name").AsText(); }

// --- _Chart -----------------------------------------------------------------

_Chart _Chart::Location(long where, const Variant& name) const {
    // A named local, because the argument list below holds its address. The returned wrapper is
    // built from the call's answer, while this one keeps its old pointer.
    const Variant whereArg = Variant::I4(where);
    return _Chart(Call(id::Location, 0, {&whereArg, &name}).AsDispatch());
}

void _Chart::ChartWizard(const Object& source, const Variant& gallery, const Variant& format,
                         const Variant& plotBy, const Variant& categoryLabels,
                         const Variant& seriesLabels, const Variant& hasLegend,
                         const Variant& title, const Variant& categoryTitle,
                         const Variant& valueTitle, const Variant& extraTitle, LCID lcid) const {
    // The source range becomes the first of eleven positional arguments. The other ten are all
    // Variants, so swapping two of them would still compile but set the wrong chart option.
    const Variant sourceArg = Variant::Dispatch(source.get());
    Do(id::ChartWizard, lcid,
       {&sourceArg, &gallery, &format, &plotBy, &categoryLabels, &seriesLabels, &hasLegend, &title,
        &categoryTitle, &valueTitle, &extraTitle});
}

PlotArea _Chart::PlotArea(LCID lcid) const { return xl::PlotArea(Get(id::PlotArea, lcid).AsDispatch()); }

ChartArea _Chart::ChartArea(LCID lcid) const {
    return xl::ChartArea(Get(id::ChartArea, lcid).AsDispatch());
}

ChartTitle _Chart::ChartTitle(LCID lcid) const {
    return xl::ChartTitle(Get(id::ChartTitle, lcid).AsDispatch());
}

// The index must pick one series, because the answer is wrapped as a Series; without an index the
// application answers with the whole collection.
Series _Chart::SeriesCollection(const Variant& index, LCID lcid) const {
    return Series(Call(id::SeriesCollection, lcid, {&index}).AsDispatch());
}

// --- Chart parts ------------------------------------------------------------

void ChartObject::Left(double value) const { Put(id::Left, 0, Variant::R8(value)); }
void ChartObject::Top(double value) const { Put(id::Top, 0, Variant::R8(value)); }
void ChartObject::Width(double value) const { Put(id::Width, 0, Variant::R8(value)); }
void ChartObject::Height(double value) const { Put(id::Height, 0, Variant::R8(value)); }
// Goes through Call, so a result is asked for and dropped with the temporary Variant; the
// worksheet handle's Activate asks for none.
void ChartObject::Activate() const { Call(id::Activate, 0, {}); }
_Chart ChartObject::Chart() const { return _Chart(GetByName(get(), L"Chart").AsDispatch()); }

void Interior::ColorIndex(const Variant& value) const { Put(id::ColorIndex, 0, value); }

// Pairs with Series::Interior: one NamedMembers can serve both while a command colours several
// series.
void Interior::ColorIndex(NamedMembers& names, const Variant& value) const { names.Put(get(), L"ColorIndex", value); }

Interior Series::Interior(NamedMembers& names) const { return xl::Interior(names.Get(get(), L"Interior").AsDispatch()); }

// The caller's Variant is passed on unchanged, so the caller chooses its type; the double setters
// fix theirs to VT_R8.
void Font::Size(const Variant& value) const { Put(id::Size, 0, value); }

void PlotArea::Top(double value) const { Put(id::Top, 0, Variant::R8(value)); }

Interior PlotArea::Interior() const { return xl::Interior(Get(id::Interior).AsDispatch()); }

Font ChartArea::Font() const { return xl::Font(Get(id::Font).AsDispatch()); }

Font ChartTitle::Font() const { return xl::Font(Get(id::Font).AsDispatch()); }

}  // namespace xl

// --- The handles ------------------------------------------------------------

TExcelApplication::TExcelApplication() noexcept
    : TOleServerOf(xlids::CLSID_Application, xlids::IID_Application, xlids::DIID_AppEvents) {}

// The order is class, interface, event interface. All three are GUIDs, so the compiler would not
// notice a swap.
TExcelWorkbook::TExcelWorkbook() noexcept
    : TOleServerOf(xlids::CLSID_Workbook, xlids::IID_Workbook, xlids::DIID_WorkbookEvents) {}

// Fills the third slot with a missing argument, so the server sees the same three positions as in
// _Workbook::Close.
void TExcelWorkbook::Close(const xl::Variant& saveChanges, const xl::Variant& filename) {
    const xl::Variant routeWorkbook = xl::Variant::Missing();
    xl::Invoke(Intf(), xlids::dispid::Close, DISPATCH_METHOD, 0, {&saveChanges, &filename, &routeWorkbook}, false);
}

TExcelWorksheet::TExcelWorksheet() noexcept
    : TOleServerOf(xlids::CLSID_Worksheet, xlids::IID_Worksheet, xlids::DIID_WorksheetEvents) {}

void TExcelWorksheet::Activate() { xl::Invoke(Intf(), xlids::dispid::Activate, DISPATCH_METHOD, 0, {}, false); }

// The index must select a single chart object, by name or number, since the answer is wrapped as
// one and not as the collection.
xl::ChartObject TExcelWorksheet::ChartObjects(const xl::Variant& index) {
    return xl::ChartObject(
        xl::Invoke(Intf(), xlids::dispid::ChartObjects, DISPATCH_METHOD, 0, {&index}).AsDispatch());
}
