// What the wrappers of the object model share across their families, each
// family in a file of its own: objects_application.cpp, objects_books.cpp
// (workbooks, workbook), objects_sheets.cpp (sheets, worksheet, range) and
// objects_charts.cpp (chart, chart objects and the chart's parts). Internal
// to those four files.
#pragma once

#include <wrl/client.h>

#include <memory>
#include <string>

#include "excel/owners.h"
#include "standin/dispatch.h"
#include "standin/events.h"
#include "standin/ids.h"
#include "standin/model.h"
#include "standin/server.h"

namespace standin::objects {

namespace dispid = xlids::dispid;
using Microsoft::WRL::ComPtr;

// Members the stand-in adds beyond the tool's, so that scripts and tests can
// read results back. Reached by name.
namespace extra {
inline constexpr DISPID Value = 0x6;
inline constexpr DISPID HasLegend = 0x35;
inline constexpr DISPID HasTitle = 0x36;
inline constexpr DISPID Delete = 0x75;
inline constexpr DISPID Text = 0x8A;
inline constexpr DISPID Item = 0xAA;
inline constexpr DISPID Path = 0x123;
inline constexpr DISPID Saved = 0x12A;
inline constexpr DISPID Address = 0xEC;
inline constexpr DISPID Sheets = 0x1E5;
inline constexpr DISPID UserControl = 0x4BA;
}  // namespace extra

inline App& TheApp() { return TheServer().app; }

// A new wrapper, made at one reference, which the owner returned takes over.
template <class T>
ComPtr<Object> Make(T* created) {
    return xl::Adopt<Object>(created);
}

// A wrapper over one model node; calls on a node that is gone (a closed
// workbook, a deleted chart) fail as on a disconnected object.
template <class T>
class Wrapper : public Object {
protected:
    Wrapper(Kind kind, const IID* iid, const Member* members, std::shared_ptr<T> target,
            const IID* eventIid = nullptr)
        : Object(kind, iid, members, eventIid), target_(std::move(target)) {}
    std::shared_ptr<T> Target() const {
        auto t = target_.lock();
        if (!t) Fail(RPC_E_DISCONNECTED);
        return t;
    }
    bool Gone() const override { return target_.expired(); }
    std::weak_ptr<T> target_;
};

inline bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

inline bool IsNumeric(const VARIANT& v) {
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
        return n >= 1 && static_cast<size_t>(n) <= count ? static_cast<size_t>(n - 1) : std::wstring::npos;
    }
    std::wstring name = call.Text(arg);
    for (size_t i = 0; i < count; ++i)
        if (SameText(nameOf(i), name)) return i;
    return std::wstring::npos;
}

// Sheets collections show one kind of sheet, or all.
enum SheetFilter { kAllSheets, kWorksheets, kChartSheets };

// The activation events of whatever a call changed, fired as it ends.
class ActivationEvents {
public:
    ActivationEvents() : before_(Active()) {}
    ~ActivationEvents() { FireActivation(before_.book, before_.sheet); }
    ActivationEvents(const ActivationEvents&) = delete;
    ActivationEvents& operator=(const ActivationEvents&) = delete;

private:
    ActiveNow before_;
};

// A sheet, and so its workbook, made active by an Activate call.
inline void SheetActivated(const std::shared_ptr<Sheet>& sheet) {
    App& app = TheApp();
    const ActivationEvents events;
    ActivateSheet(app, sheet);
    if (auto book = ActiveBook(app)) TheServer().BookActivated(*book);
}

// What one family makes or looks up of another's, by the file that defines it.

// objects_charts.cpp
ComPtr<Object> NewChart(const std::shared_ptr<Chart>& chart);
// A worksheet's chart objects: the collection, and one by number (from 1)
// or name.
ComPtr<Object> NewChartObjects(const std::shared_ptr<Sheet>& sheet);
ComPtr<Object> ChartObjectAt(const Sheet& sheet, const Call& c, size_t arg);
// Whether `o`, a Chart, is the wrapper of `chart`.
bool ChartIs(Object* o, const Chart* chart);

// objects_sheets.cpp
ComPtr<Object> NewSheets(const std::shared_ptr<Workbook>& book, int filter);
// The sheet and cells of `range`, a Range.
std::shared_ptr<Sheet> RangeSheet(Object* range, CellRect& rect);

// objects_books.cpp
ComPtr<Object> NewWorkbooks();

}  // namespace standin::objects
