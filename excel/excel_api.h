// The members of the application's object model that the tool calls, as
// typed wrappers. A member of a dual interface is invoked by its DISPID on the
// interface's IDispatch side: gets as property get, puts as property put,
// methods as method; typed arguments become VT_I4 / VT_BOOL / VT_R8. A
// locale-taking member receives its locale as Invoke's lcid, others pass 0.
#pragma once

#include "excel/calls.h"
#include "excel/excel_ids.h"
#include "excel/excel_link.h"
#include "excel/owners.h"

namespace xl {

// An object of the application, held by its IDispatch side.
class Object {
public:
    Object() = default;
    explicit Object(ComPtr<IDispatch> object) : p_(std::move(object)) {}
    IDispatch* get() const noexcept { return p_.Get(); }

protected:
    Variant Get(DISPID member, LCID lcid = 0, Args args = {}) const;
    Variant Call(DISPID member, LCID lcid, Args args) const;      // method, result kept
    void Do(DISPID member, LCID lcid, Args args = {}) const;      // method, no result
    void Put(DISPID member, LCID lcid, const Variant& value) const;

    ComPtr<IDispatch> p_;
};

class _Chart;
class Charts;
class Sheets;
class Workbook;
class Workbooks;

class _Application : public Object {
public:
    static constexpr const IID& iid = xlids::IID_Application;
    using Object::Object;
    const _Application* operator->() const { return this; }

    _Application Application() const;
    bool Visible(LCID lcid) const;
    void Visible(LCID lcid, bool value) const;
    void ScreenUpdating(LCID lcid, bool value) const;
    void DisplayAlerts(LCID lcid, bool value) const;
    xl::Workbook ActiveWorkbook() const;
    void Quit() const;
    // By name: its main window, as a number (the instance's XLMAIN).
    HWND Hwnd() const;
    // The same, the name looked up once for the command's reads.
    HWND Hwnd(NamedMembers& names) const;
    // By name.
    xl::Workbooks Workbooks() const;
    // AutomationSecurity, by name: its DISPID, none for an application
    // from before 2002, which does not know the name; then its value, got
    // and put by that DISPID (locale 0).
    std::optional<DISPID> AutomationSecurityId() const;
    long AutomationSecurity(DISPID id) const;
    void AutomationSecurity(DISPID id, long value) const;
};

class Sheets : public Object {
public:
    using Object::Object;
    Object _Default(const Variant& index) const;
};

// The chart sheets of one workbook.
class Charts : public Sheets {
public:
    using Sheets::Sheets;
    // The new chart sheet's chart, as Add returns it.
    _Chart Add(const Variant& before, const Variant& after, const Variant& count, const Variant& type,
               LCID lcid) const;
};

// A workbook on its IDispatch side, as the tool finds or opens it before
// binding one; these members are called by name.
class Workbook : public Object {
public:
    using Object::Object;
    // Its path and file name; empty when the answer is not a string.
    std::wstring FullName() const;
    // True only when the application answers True.
    bool Saved() const;
    void Activate() const;
    // SaveChanges named; the other arguments left out.
    void Close(const Variant& saveChanges) const;
};

class Workbooks : public Object {
public:
    using Object::Object;
    // Workbooks(index): a number from 1, or a file name in any case
    // (method or property get, locale 0).
    Workbook _Default(const Variant& index) const;
    // By name, FileName named. The result is asked for: Wine's proxy keeps
    // an object result that was not asked for, and with it the application.
    Workbook Open(const Variant& fileName) const;
};

class _Workbook : public Workbook {
public:
    static constexpr const IID& iid = xlids::IID_Workbook;
    using Workbook::Workbook;
    const _Workbook* operator->() const { return this; }

    using Workbook::Close;
    // The interface's Close: four arguments, the locale as lcid (ExcelLCID).
    void Close(const Variant& saveChanges, const Variant& filename, const Variant& routeWorkbook,
               LCID lcid) const;
    Sheets Worksheets() const;
    // By name: the workbook's own chart sheets, whichever workbook is active.
    xl::Charts Charts() const;
};

class _Worksheet : public Object {
public:
    static constexpr const IID& iid = xlids::IID_Worksheet;
    using Object::Object;
    const _Worksheet* operator->() const { return this; }

    // Activate and ChartObjects are called through the handle's short forms.
    Object Range(const Variant& cell1, const Variant& cell2) const;
    // By name: the sheet's name as it is now (the user may have renamed it).
    std::wstring Name() const;
};

class PlotArea;
class ChartArea;
class ChartTitle;
class Series;

class _Chart : public Object {
public:
    using Object::Object;
    _Chart Location(long where, const Variant& name) const;
    void ChartWizard(const Object& source, const Variant& gallery, const Variant& format,
                     const Variant& plotBy, const Variant& categoryLabels,
                     const Variant& seriesLabels, const Variant& hasLegend, const Variant& title,
                     const Variant& categoryTitle, const Variant& valueTitle,
                     const Variant& extraTitle, LCID lcid) const;
    xl::PlotArea PlotArea(LCID lcid) const;
    xl::ChartArea ChartArea(LCID lcid) const;
    xl::ChartTitle ChartTitle(LCID lcid) const;
    xl::Series SeriesCollection(const Variant& index, LCID lcid) const;
};

// The parts of a chart, reached through their dispatch interfaces, locale 0.
class ChartObject : public Object {
public:
    static constexpr const IID& iid = xlids::IID_ChartObject;
    using Object::Object;
    void Left(double value) const;
    void Top(double value) const;
    void Width(double value) const;
    void Height(double value) const;
    void Activate() const;
    // By name: the chart the object holds.
    _Chart Chart() const;
};

class Interior : public Object {
public:
    using Object::Object;
    void ColorIndex(const Variant& value) const;
    // By name, the name looked up once for the command's interiors.
    void ColorIndex(NamedMembers& names, const Variant& value) const;
};

class Series : public Object {
public:
    using Object::Object;
    // By name, the name looked up once for the command's series.
    xl::Interior Interior(NamedMembers& names) const;
};

class Font : public Object {
public:
    using Object::Object;
    void Size(const Variant& value) const;
};

class PlotArea : public Object {
public:
    using Object::Object;
    void Top(double value) const;
    xl::Interior Interior() const;
};

class ChartArea : public Object {
public:
    using Object::Object;
    xl::Font Font() const;
};

class ChartTitle : public Object {
public:
    using Object::Object;
    xl::Font Font() const;
};

// QueryInterface for a typed interface; null stays null.
template <class T>
T QueryAs(const Object& object) {
    return T(Query(object.get(), T::iid));
}

}  // namespace xl

// The three connection handles the window owns. Their members are those of
// their interface (handle->Member()); the short forms a handle offers itself
// (handle.Member()) take no locale and pass 0.

// AutoQuit is false: disconnecting never quits the application.
class TExcelApplication : public TOleServerOf<xl::_Application> {
public:
    TExcelApplication() noexcept;
};

class TExcelWorkbook : public TOleServerOf<xl::_Workbook> {
public:
    TExcelWorkbook() noexcept;
    // The handle's short form: two arguments (RouteWorkbook missing), locale 0.
    void Close(const xl::Variant& saveChanges, const xl::Variant& filename);
};

class TExcelWorksheet : public TOleServerOf<xl::_Worksheet> {
public:
    TExcelWorksheet() noexcept;
    // The handle's short forms, locale 0.
    void Activate();
    // The chart object of that name, called through its dispatch interface
    // as it comes: no query for ChartObject needed to call its members.
    xl::ChartObject ChartObjects(const xl::Variant& index);
};
