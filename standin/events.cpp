/*
 * Delivers events to advised sinks by calling IDispatch::Invoke on each, synchronously and in
 * turn. The public functions pick which application, workbook and worksheet lists hear of a change
 * and in what order, going from the application inwards, and wrap the model objects as arguments.
 * They all go through Fire, which builds the argument array once per event and journals each
 * sink's answer. For an activation, the caller takes Active() before the change and passes it to
 * FireActivation afterwards.
 */
#include "standin/events.h"

#include <oleauto.h>

#include <vector>

#include "standin/ids.h"
#include "standin/objects.h"
#include "standin/server.h"

namespace standin {

namespace {

// One argument of an event: an object of ours, or the Cancel flag by reference.
struct EventArg {
    Microsoft::WRL::ComPtr<Object> object;
    bool cancel = false;
};

// Calls every sink of `list` with the arguments (in call order), one
// `event` line each. The list is copied first: a sink may unadvise meanwhile.
void Fire(Connections& list, const wchar_t* source, const wchar_t* name, DISPID id, std::vector<EventArg> args) {
    if (list.sinks.empty()) return;
    // The copy also fixes who is called: a sink removed during the loop still gets this event, and
    // one added during it does not.
    const auto sinks = list.sinks;
    std::vector<VARIANTARG> reversed(args.size());
    VARIANT_BOOL cancel = VARIANT_FALSE;
    for (size_t i = 0; i < args.size(); ++i) {
        // DISPPARAMS wants the last argument first: for a workbook and Cancel, Cancel lands in
        // reversed[0] and the workbook in reversed[1].
        VARIANTARG& v = reversed[args.size() - 1 - i];
        VariantInit(&v);
        if (args[i].cancel) {
            v.vt = VT_BOOL | VT_BYREF;
            // All sinks of this one call share the flag, so a later sink sees what an earlier one
            // wrote.
            v.pboolVal = &cancel;
        } else {
            v.vt = VT_DISPATCH;
            v.pdispVal = static_cast<IDispatch*>(args[i].object.Get());
        }
    }
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    for (const auto& [cookie, sink] : sinks) {
        // The sink was queried for the event dispinterface: it is an IDispatch.
        auto* dispatch = static_cast<IDispatch*>(static_cast<void*>(sink.Get()));
        EXCEPINFO info{};
        const HRESULT hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &info, nullptr);
        // The caller of Invoke owns the EXCEPINFO strings. SysFreeString accepts null, so a sink
        // that filled in nothing needs no special case.
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        TheServer().journal.Write(L"event", {source, name, HexDispid(id), std::to_wstring(cookie), HexResult(hr)});
    }
}

}  // namespace

// Either pointer can be null: there may be no active book, or its weak reference to the active
// sheet may be empty.
ActiveNow Active() {
    ActiveNow now;
    now.book = ActiveBook(TheServer().app);
    if (now.book) now.sheet = now.book->activeSheet.lock();
    return now;
}

// Compares the state passed in with the current one, so the old pair must be read before the
// change. Another sheet in the same book fires only the three sheet events; another book fires its
// two events first and then those three.
void FireActivation(const std::shared_ptr<Workbook>& oldBook, const std::shared_ptr<Sheet>& oldSheet) {
    App& app = TheServer().app;
    const ActiveNow now = Active();
    if (!now.book) return;
    if (now.book != oldBook) {
        Fire(app.events, L"Application", L"WorkbookActivate", xlids::event::WorkbookActivate, {{NewWorkbookObject(now.book)}});
        Fire(now.book->events, L"Workbook", L"Activate", xlids::event::Activate, {});
    }
    if (!now.sheet || (now.book == oldBook && now.sheet == oldSheet)) return;
    Fire(app.events, L"Application", L"SheetActivate", xlids::event::SheetActivate, {{NewWorksheetObject(now.sheet)}});
    Fire(now.book->events, L"Workbook", L"SheetActivate", xlids::event::SheetActivate, {{NewWorksheetObject(now.sheet)}});
    Fire(now.sheet->events, L"Worksheet", L"Activate", xlids::event::Activate, {});
}

void FireWorkbookActivate() {
    if (auto book = ActiveBook(TheServer().app))
        Fire(TheServer().app.events, L"Application", L"WorkbookActivate", xlids::event::WorkbookActivate,
             {{NewWorkbookObject(book)}});
}

// The application and the workbook event each get their own Cancel flag, so what a sink sets in
// the first is not visible in the second.
void FireBeforeClose(const std::shared_ptr<Workbook>& book) {
    Fire(TheServer().app.events, L"Application", L"WorkbookBeforeClose", xlids::event::WorkbookBeforeClose,
         {{NewWorkbookObject(book)}, {nullptr, true}});
    Fire(book->events, L"Workbook", L"BeforeClose", xlids::event::BeforeClose, {{nullptr, true}});
}

void FireNewSheet(const std::shared_ptr<Sheet>& sheet) {
    // A sheet refers to its book weakly, so nothing fires once the book is gone. The locked
    // pointer keeps the book and its sink list alive through both events.
    auto book = sheet->book.lock();
    if (!book) return;
    Fire(TheServer().app.events, L"Application", L"WorkbookNewSheet", xlids::event::WorkbookNewSheet,
         {{NewWorkbookObject(book)}, {NewWorksheetObject(sheet)}});
    Fire(book->events, L"Workbook", L"NewSheet", xlids::event::NewSheet, {{NewWorksheetObject(sheet)}});
}

}  // namespace standin
