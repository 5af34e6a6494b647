// The sheets of a workbook (the Sheets, Worksheets and Charts collections),
// the worksheet and its ranges.
#include <algorithm>

#include "standin/objects.h"
#include "standin/objects_shared.h"

namespace standin {
namespace objects {

namespace {

// With kWorksheets the right side is true and matches sheets that are not chart sheets. Any other
// filter except kAllSheets makes it false, which matches chart sheets only.
bool Shows(int filter, const Sheet& s) {
    return filter == kAllSheets || (filter == kWorksheets) == !s.isChartSheet;
}

// ---------------------------------------------------------------------------
// Range

class RangeWrapper : public Wrapper<Sheet> {
public:
    RangeWrapper(std::shared_ptr<Sheet> sheet, const CellRect& rect)
        : Wrapper(Kind::Range, nullptr, kMembers, std::move(sheet)), rect_(rect) {}

    const CellRect& rect() const { return rect_; }
    std::shared_ptr<Sheet> sheet() const { return Target(); }

    // One cell comes back as a plain value, a larger range as a two-dimensional array whose
    // indices start at 1. With row1 = 1, row2 = 3, col1 = 1, col2 = 2 the bounds are 3 by 2, and
    // the last cell lands at index {3, 2}.
    void Value(Call& c) {
        auto sheet = Target();
        if (rect_.row1 == rect_.row2 && rect_.col1 == rect_.col2) return c.ReturnVariant(CellValue(*sheet, rect_.row1, rect_.col1));
        SAFEARRAYBOUND bounds[2] = {{rect_.row2 - rect_.row1 + 1, 1}, {rect_.col2 - rect_.col1 + 1, 1}};
        SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
        if (!array) Fail(E_OUTOFMEMORY);
        for (uint32_t r = rect_.row1; r <= rect_.row2; ++r) {
            for (uint32_t col = rect_.col1; col <= rect_.col2; ++col) {
                LONG at[2] = {static_cast<LONG>(r - rect_.row1 + 1), static_cast<LONG>(col - rect_.col1 + 1)};
                VARIANT v = CellValue(*sheet, r, col);
                SafeArrayPutElement(array, at, &v);
                // SafeArrayPutElement stores a copy, string included, so the local variant still
                // owns its BSTR and would leak it for each text cell if it were not cleared.
                VariantClear(&v);
            }
        }
        VARIANT out;
        VariantInit(&out);
        out.vt = VT_ARRAY | VT_VARIANT;
        out.parray = array;
        c.ReturnVariant(out);
    }
    // Rows are stored from zero and written from one: row1 = 1 and row2 = 3 read as 2 and 4. The
    // second corner is added only when the range spans more than one cell.
    void Address(Call& c) {
        std::wstring a = L"$" + ColumnName(rect_.col1) + L"$" + std::to_wstring(rect_.row1 + 1);
        if (rect_.row1 != rect_.row2 || rect_.col1 != rect_.col2)
            a += L":$" + ColumnName(rect_.col2) + L"$" + std::to_wstring(rect_.row2 + 1);
        c.ReturnText(a);
    }

private:
    // The caller owns the variant and must clear it, since a text cell carries an allocated
    // string. The cell map is sparse: a position without an entry gives VT_EMPTY.
    static VARIANT CellValue(const Sheet& sheet, uint32_t row, uint32_t col) {
        VARIANT v;
        VariantInit(&v);
        auto it = sheet.cells.find({row, col});
        if (it == sheet.cells.end()) return v;
        const xls::Cell& cell = it->second;
        switch (cell.kind) {
        case xls::Cell::Kind::Number: v.vt = VT_R8; v.dblVal = cell.number; break;
        case xls::Cell::Kind::Boolean: v.vt = VT_BOOL; v.boolVal = cell.boolean ? VARIANT_TRUE : VARIANT_FALSE; break;
        // The cell's own error code is added to a fixed base, so different errors stay distinct:
        // code 7 gives 0x800A07D7.
        case xls::Cell::Kind::Error: v.vt = VT_ERROR; v.scode = static_cast<SCODE>(0x800A07D0 + cell.error); break;
        case xls::Cell::Kind::Text: {
            std::wstring t = FromU16(cell.text);
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(t.data(), static_cast<UINT>(t.size()));
            break;
        }
        }
        return v;
    }
    // Both corners belong to the range, so a single cell has row1 == row2 and col1 == col2.
    CellRect rect_;
    static const Member kMembers[];
};

const Member RangeWrapper::kMembers[] = {
    {L"Value", extra::Value, kGet, L"", 0, &Thunk<RangeWrapper, &RangeWrapper::Value>},
    {L"Address", extra::Address, kGet, L"", 0, &Thunk<RangeWrapper, &RangeWrapper::Address>},
    {},  // end
};

// The rectangle is stored as given. Callers must pass row1 <= row2 and col1 <= col2, because Value
// turns the differences into array bounds and loops upward.
ComPtr<Object> NewRange(const std::shared_ptr<Sheet>& sheet, const CellRect& rect) {
    return Make(new RangeWrapper(sheet, rect));
}

// ---------------------------------------------------------------------------
// Worksheet

class WorksheetWrapper : public Wrapper<Sheet> {
public:
    explicit WorksheetWrapper(std::shared_ptr<Sheet> sheet)
        : Wrapper(Kind::Worksheet, &xlids::IID_Worksheet, kMembers, std::move(sheet),
                  &xlids::DIID_WorksheetEvents) {}

    // The sheet is held weakly, so null is returned once it is gone. The pointer leads into the
    // Sheet itself and keeps nothing alive: it must not be kept longer than the sheet.
    Connections* EventConnections() override {
        auto s = target_.lock();
        return s ? &s->events : nullptr;
    }
    // Compares the sheets, not the wrappers: two wrappers made for the same sheet both match it.
    bool Is(const Sheet* s) const { return target_.lock().get() == s; }

    void Activate(Call&) { SheetActivated(Target()); }

    // The result is the smallest rectangle that holds both arguments, whichever comes first and
    // even when each spans several cells. Corners at row 3, column 2 and row 1, column 0 give rows
    // 1 to 3 and columns 0 to 2. With one argument, that range itself is the result.
    void Range(Call& c) {
        auto sheet = Target();
        CellRect a = Corner(*sheet, c, 0), b = c.Has(1) ? Corner(*sheet, c, 1) : a;
        CellRect r{std::min(a.row1, b.row1), std::min(a.col1, b.col1), std::max(a.row2, b.row2),
                   std::max(a.col2, b.col2)};
        c.Return(NewRange(sheet, r));
    }

    void ChartObjects(Call& c) {
        auto sheet = Target();
        if (!c.Has(0)) return c.Return(NewChartObjects(sheet));
        c.Return(ChartObjectAt(*sheet, c, 0));
    }

    void Name(Call& c) {
        auto sheet = Target();
        if (!c.IsPut()) return c.ReturnText(sheet->name);
        sheet->name = c.PutText();
        // This marks the book as unsaved, so closing it asks about the changes while alerts are
        // on. A sheet whose book is already gone is renamed without a record.
        if (auto book = sheet->book.lock()) TheServer().BookChanged(*book, kChangeModified);
    }

private:
    // One argument of Range: a reference text or a Range of the same sheet.
    static CellRect Corner(const Sheet& sheet, const Call& c, size_t arg) {
        const VARIANT& v = c.Raw(arg);
        if (v.vt == VT_DISPATCH) {
            Object* o = c.Own(arg);
            if (!o || o->kind() != Kind::Range) Fail(DISP_E_TYPEMISMATCH);
            // The cast checks nothing at run time, so the kind test above has to come first.
            auto* r = static_cast<RangeWrapper*>(o);
            // A rectangle carries no sheet. Without this test, a range of another sheet would
            // silently select the cells at the same position on this one.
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
    {L"Name", dispid::Name, kGet | kPut, L"", 0, &Thunk<WorksheetWrapper, &WorksheetWrapper::Name>},
    {},  // end
};

// A sheet as the object of its kind.
ComPtr<Object> SheetObject(const std::shared_ptr<Sheet>& sheet) {
    // A chart sheet is handed out as its chart, so its chart member must be set before the sheet
    // gets here, as Add does for the ones it makes.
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

    // The arguments are checked before the book is touched, so a refused call leaves it unchanged.
    // Then all sheets are inserted, the NewSheet events fire, and the sheet made last is activated
    // and returned.
    void Add(Call& c) {
        auto book = Target();
        App& app = TheApp();
        std::shared_ptr<Sheet> before = SheetArg(*book, c, 0), after = SheetArg(*book, c, 1);
        if (before && after) FailApp(L"Sheets クラスの Add メソッドが失敗しました: Before と After は同時に指定できません。");
        long count = c.LongOr(2, 1);
        if (count < 1 || count > 255) FailApp(L"Sheets クラスの Add メソッドが失敗しました: Count は 1 から 255 です。");
        bool charts = filter_ == kChartSheets;
        auto& sheets = book->sheets;
        // New sheets go before the given sheet, after it, or before the
        // active sheet.
        auto anchor = before ? before : after ? after : book->activeSheet.lock();
        auto at = std::find(sheets.begin(), sheets.end(), anchor);
        // An anchor that is null or not in the list puts the new sheets at the end. For the second
        // of three sheets (index 1), Before gives position 1 and After gives position 2.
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
                sheet->name = UnusedSheetName(*book);
            }
            // The position stays the same for each insertion, so a later sheet lands in front of
            // the earlier ones: three sheets added at position 1 stand as third, second, first.
            // Inserting inside the loop also lets UnusedSheetName see the names just given.
            sheets.insert(sheets.begin() + static_cast<std::ptrdiff_t>(pos), sheet);
            last = sheet;
            added.push_back(sheet);
            TheServer().BookChanged(*book, charts ? kChangeChartSheetAdded : kChangeModified);
        }
        // The events wait until the whole batch is in the book. The loop runs over its own list,
        // so a handler that adds or removes sheets does not disturb it.
        for (const auto& sheet : added) FireNewSheet(sheet);
        ActivateSheet(app, last);
        c.Return(SheetObject(last));
    }

    // Index and name are looked up in the filtered list, not in the whole book. With a worksheet,
    // a chart sheet and a worksheet in the book, the worksheets collection has two entries, and
    // its second is the book's third sheet.
    void Item(Call& c) {
        auto book = Target();
        std::vector<std::shared_ptr<Sheet>> shown = Shown(*book);
        size_t i = ResolveIndex(c, 0, shown.size(), [&](size_t k) { return shown[k]->name; });
        if (i == std::wstring::npos) Fail(DISP_E_BADINDEX);
        c.Return(SheetObject(shown[i]));
    }

    void Count(Call& c) { c.ReturnLong(static_cast<long>(Shown(*Target()).size())); }

private:
    // Built anew for each call, in the book's order, so Item and Count follow sheets that were
    // added or removed since. The shared pointers keep the listed sheets alive while the list is
    // in use.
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
        // An argument that yields no object of ours counts as left out, so Add goes by the other
        // argument or the active sheet.
        if (!o) return nullptr;
        for (const auto& s : book.sheets)
            if (ObjectIsSheet(o, *s)) return s;
        FailApp(L"Sheets クラスの Add メソッドが失敗しました: Before/After がこのブックのシートではありません。");
    }
    static bool ObjectIsSheet(Object* o, const Sheet& s);
    // Finds the lowest free number: with Sheet1 and Sheet3 present the result is Sheet2. Chart
    // sheets are compared too, since all sheets of a book share one list of names.
    static std::wstring UnusedSheetName(const Workbook& book) {
        for (int n = 1;; ++n) {
            std::wstring name = L"Sheet" + std::to_wstring(n);
            if (std::none_of(book.sheets.begin(), book.sheets.end(),
                             [&](const auto& s) { return SameText(s->name, name); }))
                return name;
        }
    }
    // Decides which sheets Item and Count see, and the kind that Add makes: chart sheets under
    // kChartSheets, worksheets otherwise.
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

// The kind is tested before the unchecked cast. A Chart object stands for a sheet only if it is
// the chart of a chart sheet.
bool SheetsWrapper::ObjectIsSheet(Object* o, const Sheet& s) {
    if (o->kind() == Kind::Worksheet) return static_cast<WorksheetWrapper*>(o)->Is(&s);
    if (o->kind() == Kind::Chart) return s.isChartSheet && ChartIs(o, s.chart.get());
    return false;
}

}  // namespace

// The caller must have made sure that the object is a Range, because the cast does not check it.
// The result comes in two parts: the sheet is returned and the rectangle is written to rect.
std::shared_ptr<Sheet> RangeSheet(Object* range, CellRect& rect) {
    auto* r = static_cast<RangeWrapper*>(range);
    rect = r->rect();
    return r->sheet();
}

ComPtr<Object> NewSheets(const std::shared_ptr<Workbook>& book, int filter) {
    return Make(new SheetsWrapper(book, filter));
}

}  // namespace objects

Microsoft::WRL::ComPtr<Object> NewWorksheetObject(const std::shared_ptr<Sheet>& sheet) {
    return objects::SheetObject(sheet);
}

}  // namespace standin
