// The measurements, in the order they run, in three instances the probe
// starts itself. Each group works on copies of the probe's fixtures in its
// temporary folder; a group that cannot go on leaves its open rows "could
// not measure".
#include <windows.h>
#include <winver.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "excel/excel_ids.h"
#include "tools/probe_app/probe.h"

namespace probe {

namespace {

// Drives the spreadsheet application through its automation calls and turns each observed
// behaviour into a sentence for the report. MeasureAll starts four instances one after another,
// and each must pass StartOwn's look before anything else is asked of it. Inside a Measure
// function, Group confines a failure to its own rows, and Held ties a call to the guard's plan for
// the question it may raise. The groups on the first instance share its state, above all
// DisplayAlerts and the open books, so each restores alerts and closes its books for the next.
constexpr long kLocationAsObject = xlids::xlLocationAsObject;

// Both texts are built before the choice is made, so neither may depend on the condition being
// true.
std::wstring YesNo(bool b, const std::wstring& yes, const std::wstring& no) { return b ? yes : no; }

// "question IDYES IDNO" or "no question".
std::wstring Asked(const QuestionSeen& seen) {
    // The window class is added only when it is not the standard dialog class. A question drawn in
    // another kind of window therefore makes the row differ even when its buttons match.
    return seen.seen ? L"question " + seen.Buttons() + (seen.windowClass == L"#32770" ? L"" : L" (" + seen.windowClass + L")")
                     : L"no question";
}

// A call that raises a question, with the guard's plan for it.
Reply Held(QuestionPlan plan, QuestionSeen& seen, IDispatch* object, const wchar_t* member,
           std::vector<Variant> args) {
    // The plan goes to the next Invoke, whichever it is, so nothing may be invoked between Plan
    // and Do. Callers fetch the Workbooks object before they come here for the same reason.
    TheGuard().Plan(plan);
    Reply reply = Do(object, member, std::move(args));
    // Read straight after the call, because Last describes the most recent Invoke and the next one
    // replaces it.
    seen = TheGuard().Last();
    return reply;
}

// A refusal throws Unmeasurable: rows measured with alerts in the wrong state would mean nothing.
void Alerts(IDispatch* app, bool on) { NeedOk(Put(app, L"DisplayAlerts", Variant::Bool(on)), L"DisplayAlerts"); }

// Returns the active workbook rather than the one Open answered, so it relies on the opened book
// becoming the active one. OpenAnswered is the variant that uses the answer itself.
ComPtr<IDispatch> OpenBook(IDispatch* app, const std::wstring& path) {
    ComPtr<IDispatch> books = Need(app, L"Workbooks");
    Reply opened = Do(books.Get(), L"Open", Args(Variant::Str(path)));
    NeedOk(opened, L"Workbooks.Open");
    return Need(app, L"ActiveWorkbook");
}

// Workbooks.Open, and the workbook it answers.
ComPtr<IDispatch> OpenAnswered(IDispatch* books, const std::wstring& path) {
    Reply opened = Do(books, L"Open", Args(Variant::Str(path)));
    NeedOk(opened, L"Workbooks.Open");
    ComPtr<IDispatch> book = opened.Object();
    // Open can succeed without handing back an object; the callers would otherwise go on with a
    // null workbook.
    if (!book) throw Unmeasurable(L"Workbooks.Open answered no workbook");
    return book;
}

// Looked up by name, so a book without a sheet called "Sheet1" ends the group.
ComPtr<IDispatch> Sheet1(IDispatch* book) {
    ComPtr<IDispatch> sheets = Need(book, L"Worksheets");
    return Need(sheets.Get(), L"Item", Args(Variant::Str(L"Sheet1")));
}

// Charts.Add, then Location of the new chart onto the active sheet's
// "Sheet1", as the tool does.
void EmbedChart(IDispatch* app) {
    // Works through the application's active objects: Charts.Add must leave the new chart active
    // for ActiveChart to find it. The caller activates the target sheet beforehand.
    ComPtr<IDispatch> charts = Need(app, L"Charts");
    // Missing holds the places of Before and After so that the 1 lands on Count.
    NeedOk(Do(charts.Get(), L"Add", Args(Variant::Missing(), Variant::Missing(), Variant::I4(1))), L"Charts.Add");
    ComPtr<IDispatch> chart = Need(app, L"ActiveChart");
    NeedOk(Do(chart.Get(), L"Location", Args(Variant::I4(kLocationAsObject), Variant::Str(L"Sheet1"))), L"Location");
}

// Takes the object with the highest index for the newest chart. Indexes start at 1, so with a
// Count of 2 it reads the name of item 2; a Count of 0 is reported as not measurable.
std::wstring LastChartName(IDispatch* sheet) {
    ComPtr<IDispatch> objects = Need(sheet, L"ChartObjects");
    Reply count = Get(objects.Get(), L"Count");
    if (!count.Long() || *count.Long() < 1) throw Unmeasurable(L"ChartObjects.Count answered " + count.Code());
    ComPtr<IDispatch> last = Need(objects.Get(), L"Item", Args(Variant::I4(*count.Long())));
    Reply name = Get(last.Get(), L"Name");
    NeedOk(name, L"ChartObject.Name");
    return name.Text();
}

// The member name also serves as the text of the failure, so the row shows which property was
// refused.
void Set(IDispatch* object, const wchar_t* member, Variant value) {
    NeedOk(Put(object, member, std::move(value)), member);
}

// Which instance a program that attaches finds: none (the code), or this
// one. No call goes to the one found: it may be the user's.
std::wstring RunningNow(IDispatch* app) {
    // Asks the running object table for the application's class and compares what it finds with
    // `app`. Finding nothing is a result, written with its code; finding another instance is not,
    // since it says nothing about this one, and throws.
    ComPtr<IUnknown> running, self;
    const HRESULT hr = GetActiveObject(xlids::CLSID_Application, nullptr, &running);
    if (FAILED(hr)) return L"none: " + Hex(static_cast<unsigned long>(hr));
    // COM guarantees one stable pointer per object for IUnknown alone, so both sides are compared
    // through that interface and not through IDispatch.
    app->QueryInterface(IID_PPV_ARGS(&self));
    if (running != self) throw Unmeasurable(L"another instance is the running one");
    return L"this instance";
}

// One visible window is enough to decide. A process that has ended has no windows left and reads
// as having none visible.
std::wstring AnyShown(DWORD pid) {
    for (HWND w : MainWindows(pid))
        if (IsWindowVisible(w)) return L"a window of it visible";
    return L"no window of it visible";
}

// Runs one group; whatever stops it leaves its open rows unmeasured.
template <class Body>
void Group(std::initializer_list<const wchar_t*> rows, Body body) {
    // The list must name every row the body measures: a row left out would stay open after a
    // failure, without this reason. Rows measured before the failure keep their result, since
    // Unmeasured touches open rows only.
    std::wstring why;
    try {
        body();
        return;
    } catch (const Unmeasurable& e) {
        // Unmeasurable derives from std::exception, so its handler has to come first or the
        // specific reason would be lost.
        why = e.why;
    } catch (const std::exception&) {
        why = L"the probe ran out of memory";
    }
    for (const wchar_t* id : rows) TheReport().Unmeasured(id, why);
}

// The instance shows, hidden, its UserControl, its questions hidden and
// shown from outside; then the Open questions, with alerts on and off, and
// a second client's call while one stands.
void MeasureOpen(Instance& a, TempFolder& folder) {
    IDispatch* app = a.app();
    // Read before a window of the instance has been shown. The group with the first question shows
    // XLMAIN and then reads the same property again as user-control-after.
    Group({L"user-control-before"}, [&] {
        Reply control = Get(app, L"UserControl");
        if (!control.Bool()) throw Unmeasurable(L"UserControl answered " + control.Code());
        TheReport().Measured(L"user-control-before", YesNo(*control.Bool(), L"True", L"False"));
    });
    // Which instance a program that attaches finds while this one, started
    // by a program, is hidden. No call goes to the one found: it may be the
    // user's.
    Group({L"running-hidden"}, [&] { TheReport().Measured(L"running-hidden", RunningNow(app)); });
    Group({L"automation-security-start"}, [&] {
        Reply security = Get(app, L"AutomationSecurity");
        // A refused read is written as its code, which makes the row differ instead of leaving it
        // unmeasured.
        TheReport().Measured(L"automation-security-start",
                             security.Long() ? std::to_wstring(*security.Long()) : security.Code());
    });
    Group({L"question-hidden", L"not-xls-alerts-on", L"user-control-after"}, [&] {
        const std::wstring text = folder.Write(L"TEXT_XLS", L"text.xls");
        // Set explicitly, so that the row does not depend on the state in which the instance
        // started.
        Alerts(app, true);
        QuestionSeen seen;
        ComPtr<IDispatch> books = Need(app, L"Workbooks");
        // The only Open here that has the guard show the main window. The guard notes the
        // question's visibility before and after doing so, and one question thus serves two rows.
        Reply opened = Held({IDNO, true, nullptr}, seen, books.Get(), L"Open", Args(Variant::Str(text)));
        TheReport().Measured(L"question-hidden",
                             !seen.seen ? L"no question"
                                        : YesNo(seen.visible, L"visible", L"not visible") +
                                              YesNo(seen.visibleAfterShow, L"; visible once XLMAIN is shown from outside",
                                                    L"; still not visible once XLMAIN is shown from outside"));
        // With both buttons seen, IDNO pressed and the call refused, this reads "question IDYES
        // IDNO; after IDNO: DISP_E_EXCEPTION 0x800A03EC". If another button had to be pressed,
        // "IDNO: " is absent and the row differs.
        TheReport().Measured(L"not-xls-alerts-on", Asked(seen) + (seen.seen ? L"; after " : L"; ") +
                                                       (seen.answeredWith == IDNO ? L"IDNO: " : L"") + opened.Code());
        Reply control = Get(app, L"UserControl");
        if (!control.Bool()) throw Unmeasurable(L"UserControl answered " + control.Code());
        TheReport().Measured(L"user-control-after", YesNo(*control.Bool(), L"True", L"False"));
    });
    Group({L"not-xls-alerts-off"}, [&] {
        // Each case writes the same fixture under a new name, so an earlier Open of the file
        // cannot affect this one.
        const std::wstring text = folder.Write(L"TEXT_XLS", L"text2.xls");
        Alerts(app, false);
        QuestionSeen seen;
        ComPtr<IDispatch> books = Need(app, L"Workbooks");
        // An empty plan leaves the choice to the guard, which presses the safest standard button
        // should a question come up after all.
        Reply opened = Held({}, seen, books.Get(), L"Open", Args(Variant::Str(text)));
        // Put back at once, before anything else can throw; the next group expects its question
        // and does not set alerts itself.
        Alerts(app, true);
        TheReport().Measured(L"not-xls-alerts-off", Asked(seen) + L"; " + (opened.ok() ? L"opened" : opened.Code()));
        // False declines to save, so no question about changes is raised. The reply is ignored
        // because the row is already decided.
        if (auto book = opened.Object()) Do(book.Get(), L"Close", Args(Variant::Bool(false)));
    });
    // Answered Yes: what the application makes of a file of another format.
    Group({L"not-xls-yes"}, [&] {
        const std::wstring text = folder.Write(L"TEXT_XLS", L"text3.xls");
        QuestionSeen seen;
        ComPtr<IDispatch> books = Need(app, L"Workbooks");
        Reply opened = Held({IDYES, false, nullptr}, seen, books.Get(), L"Open", Args(Variant::Str(text)));
        // The code stands unless a workbook came back. With one, the text becomes for example
        // "opened, 1 sheet(s), the first text3".
        std::wstring made = opened.Code();
        if (auto book = opened.Object()) {
            ComPtr<IDispatch> sheets = Need(book.Get(), L"Worksheets");
            Reply count = Get(sheets.Get(), L"Count");
            // Collections of the application count from 1, so this is the first sheet.
            Reply first = Get(Need(sheets.Get(), L"Item", Args(Variant::I4(1))).Get(), L"Name");
            made = L"opened, " + (count.Long() ? std::to_wstring(*count.Long()) : count.Code()) + L" sheet(s), the first " +
                   first.Text();
            Do(book.Get(), L"Close", Args(Variant::Bool(false)));
        }
        TheReport().Measured(L"not-xls-yes", Asked(seen) + (seen.answeredWith == IDYES ? L"; after IDYES: " : L"; ") + made);
    });
    Group({L"reopen-alerts-on", L"call-during-question", L"reopen-alerts-off"}, [&] {
        const std::wstring path = folder.Write(L"BOOK_XLS", L"reopen.xls");
        ComPtr<IDispatch> book = OpenBook(app, path);
        // Marks the book as modified without touching a cell. Opening the same path again then has
        // changes to lose, and Saved tells afterwards which book came back: false for the one
        // still open, true for one read anew.
        Set(book.Get(), L"Saved", Variant::Bool(false));
        QuestionSeen seen;
        ComPtr<IDispatch> books = Need(app, L"Workbooks");
        IStream* marshaled = nullptr;
        // A COM pointer may not simply be handed to another thread's apartment. The stream carries
        // it to the second client, which calls while this thread is held in Open.
        if (FAILED(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, app, &marshaled)))
            throw Unmeasurable(L"the Application could not be marshaled for a second client");
        Reply again = Held({IDNO, false, marshaled}, seen, books.Get(), L"Open", Args(Variant::Str(path)));
        // Without an object there is nothing to ask; the default Reply has no Bool, so the text
        // below falls to the code.
        Reply saved = again.Object() ? Get(again.Object().Get(), L"Saved") : Reply{};
        TheReport().Measured(L"reopen-alerts-on",
                             Asked(seen) + (seen.answeredWith == IDNO ? L"; after IDNO: " : L"; ") +
                                 (!again.ok() ? again.Code()
                                  : saved.Bool() ? YesNo(!*saved.Bool(), L"the open book, still modified",
                                                         L"the book read again, its changes lost")
                                                 : L"Saved answered " + saved.Code()));
        // The second client calls only while a question stands. Without one there is no reply to
        // compare, so the row is closed with that reason.
        if (seen.seen) TheReport().Measured(L"call-during-question", seen.meanwhile);
        else TheReport().Unmeasured(L"call-during-question", L"no question stood");

        // Marked again, so that the second half starts from a modified book whichever way the
        // first half went.
        Set(book.Get(), L"Saved", Variant::Bool(false));
        Alerts(app, false);
        Reply reopened = Held({}, seen, books.Get(), L"Open", Args(Variant::Str(path)));
        Alerts(app, true);
        Reply fresh = reopened.Object() ? Get(reopened.Object().Get(), L"Saved") : Reply{};
        // Asks the object obtained before the reopening. A failure code here shows that the
        // application replaced the workbook and cut off the old reference.
        Reply old = Get(book.Get(), L"Name");
        TheReport().Measured(L"reopen-alerts-off",
                             Asked(seen) + L"; " +
                                 (!reopened.ok() ? reopened.Code()
                                  : fresh.Bool() ? YesNo(*fresh.Bool(), L"the book read again, its changes lost",
                                                         L"the open book, still modified")
                                                 : L"Saved answered " + fresh.Code()) +
                                 L"; the old Workbook object answers " + old.Code());
        // Closes through the newly answered object, since the old one may no longer reach a
        // workbook.
        if (auto current = reopened.Object()) Do(current.Get(), L"Close", Args(Variant::Bool(false)));
    });
    Group({L"same-name-alerts-on", L"same-name-alerts-off"}, [&] {
        const std::wstring first = folder.Write(L"BOOK_XLS", L"same.xls");
        // The same file name in a subfolder: the paths differ, so any clash can come from the name
        // alone.
        const std::wstring second = folder.Write(L"BOOK_XLS", L"other\\same.xls");
        ComPtr<IDispatch> book = OpenBook(app, first);
        ComPtr<IDispatch> books = Need(app, L"Workbooks");
        QuestionSeen seen;
        // IDOK is planned because the model expects a question with that one button; pressing it
        // lets the held Open return its code.
        Reply on = Held({IDOK, false, nullptr}, seen, books.Get(), L"Open", Args(Variant::Str(second)));
        TheReport().Measured(L"same-name-alerts-on", Asked(seen) + (seen.seen ? L"; then " : L"; ") + on.Code());
        Alerts(app, false);
        Reply off = Held({}, seen, books.Get(), L"Open", Args(Variant::Str(second)));
        Alerts(app, true);
        TheReport().Measured(L"same-name-alerts-off", Asked(seen) + L"; " + off.Code());
        Do(book.Get(), L"Close", Args(Variant::Bool(false)));
    });
    // A file with brackets in its name: its Name, its FullName, and which
    // name Workbooks() finds it by.
    Group({L"bracket-name"}, [&] {
        // The model expects the brackets to become parentheses in Name while FullName keeps them.
        // Both spellings are then looked up in Workbooks to see which one the collection goes by.
        const std::wstring path = folder.Write(L"BOOK_XLS", L"x[1].xls");
        ComPtr<IDispatch> books = Need(app, L"Workbooks");
        ComPtr<IDispatch> book = OpenAnswered(books.Get(), path);
        const std::wstring full = Get(book.Get(), L"FullName").Text();
        // The trailing backslash keeps a folder whose name merely begins alike from matching.
        // Replacing the prefix with "the folder, " takes the changing temporary path out of the
        // text, so it can equal a fixed model.
        const std::wstring inFolder = folder.path() + L"\\";
        auto lookUp = [&](const wchar_t* name) {
            // A name that is not found is a result here, so the code is returned instead of being
            // raised as a failure.
            Reply found = Get(books.Get(), L"Item", Args(Variant::Str(name)));
            return found.ok() ? std::wstring(L"finds it") : found.Code();
        };
        TheReport().Measured(L"bracket-name",
                             L"Name " + Get(book.Get(), L"Name").Text() + L"; FullName " +
                                 (full.compare(0, inFolder.size(), inFolder) == 0 ? L"the folder, " + full.substr(inFolder.size())
                                                                                 : L"not in the folder") +
                                 L"; Workbooks(\"x(1).xls\") " + lookUp(L"x(1).xls") + L"; Workbooks(\"x[1].xls\") " +
                                 lookUp(L"x[1].xls"));
        Do(book.Get(), L"Close", Args(Variant::Bool(false)));
    });
    // The FullName of a file opened by another spelling of its name (the
    // folder spelled as the probe made it).
    struct Spelling {
        const wchar_t* row;
        const wchar_t* file;
        // Returns the path spelled another way, or unchanged when there is no other spelling; the
        // loop below takes equality as the sign that nothing can be measured.
        std::wstring (*spell)(const std::wstring&);
    };
    const Spelling spellings[] = {
        {L"full-name-short-path", L"a long file name.xls",
         [](const std::wstring& path) {
             wchar_t buffer[MAX_PATH * 2] = {};
             const DWORD n = GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 2);
             // Zero is a failure, and a value of at least the buffer size means the result did not
             // fit. In both cases the unchanged path reports that no short form is available.
             if (!n || n >= MAX_PATH * 2) return path;
             const std::wstring shortPath = buffer;
             // Only the last component is shortened and the folder stays as the probe made it, so
             // a difference can come from the file name alone.
             return path.substr(0, path.rfind(L'\\')) + shortPath.substr(shortPath.rfind(L'\\'));
         }},
        {L"full-name-other-case", L"case.xls",
         [](const std::wstring& path) {
             std::wstring upper = path;
             // Works in place from the last backslash on: "\case.xls" becomes "\CASE.XLS". The
             // folder before it is untouched, and the backslash has no upper case.
             CharUpperBuffW(upper.data() + upper.rfind(L'\\'), static_cast<DWORD>(upper.size() - upper.rfind(L'\\')));
             return upper;
         }},
    };
    for (const Spelling& spelling : spellings) {
        // Each spelling has its own group, so a volume without short names costs one row and the
        // test of letter case still runs.
        Group({spelling.row}, [&] {
            const std::wstring path = folder.Write(L"BOOK_XLS", spelling.file);
            const std::wstring spelled = spelling.spell(path);
            if (spelled == path) throw Unmeasurable(L"the path has no other spelling here (8.3 names off)");
            ComPtr<IDispatch> book = OpenAnswered(Need(app, L"Workbooks").Get(), spelled);
            // Each as given, as the file system spells it, or another form.
            auto form = [&](const std::wstring& got, const std::wstring& given, const std::wstring& own) {
                // The given spelling is tested first. The two spellings are known to differ by
                // now, so "as given" cannot also mean the file system's form.
                return got == given ? L"as given" : got == own ? L"as the file system spells it" : L"another form";
            };
            auto last = [](const std::wstring& p) { return p.substr(p.rfind(L'\\') + 1); };
            TheReport().Measured(spelling.row, std::wstring(L"FullName ") +
                                                   form(Get(book.Get(), L"FullName").Text(), spelled, path) +
                                                   L"; Name " + form(Get(book.Get(), L"Name").Text(), last(spelled), last(path)));
            Do(book.Get(), L"Close", Args(Variant::Bool(false)));
        });
    }
}

// Reads the handle through the application's Hwnd property. When `number` is passed, it tells
// whether the value came as a VT_I4, which the hwnd row reports as well.
HWND HwndOf(IDispatch* app, bool* number = nullptr) {
    Reply hwnd = Get(app, L"Hwnd");
    NeedOk(hwnd, L"Hwnd");
    if (number) *number = hwnd.value.vt() == VT_I4;
    // Widened through LONG_PTR because a handle is wider than a long in a 64-bit process. A value
    // that is no number gives a null window.
    return reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwnd.Long().value_or(0)));
}

// Which window `hwnd` is: one the probe has named already, or a new one,
// told by its class, its process and whether its caption holds `book`.
std::wstring WhichWindow(HWND hwnd, const std::vector<std::pair<HWND, const wchar_t*>>& named, DWORD pid,
                         const std::wstring& book) {
    // Names are tried in list order, so a handle listed twice gets its first name. If the first
    // book reused the starting window, for example, it would be called the window from before any
    // workbook.
    for (const auto& [window, name] : named)
        if (window == hwnd) return name;
    const std::vector<HWND> mains = MainWindows(pid);
    if (std::find(mains.begin(), mains.end(), hwnd) == mains.end()) return L"not an XLMAIN window of the instance";
    return std::wstring(L"a new XLMAIN window of the instance, ") +
           (CaptionOf(hwnd).find(book) != std::wstring::npos ? L"captioned with its name" : L"its caption without its name");
}

// The windows of two workbooks: Hwnd after each open, after the other is
// activated and after the active one is closed; the owner of a question;
// Visible with every window hidden from outside, then put True; a person's
// close of one workbook's window. Every book is an unmodified copy.
void MeasureWindows(Instance& a, TempFolder& folder) {
    IDispatch* app = a.app();
    Group({L"hwnd", L"hwnd-second-open", L"question-owner", L"hwnd-after-activate", L"visible-all-hidden",
           L"visible-true", L"hwnd-after-close", L"person-closes-one-window"},
          [&] {
        const DWORD pid = a.pid();
        bool number = false;
        // The window before any book of this group is open. Later comparisons need it to tell a
        // window made for a book from one the instance already had.
        const HWND none = HwndOf(app);
        ComPtr<IDispatch> first = OpenBook(app, folder.Write(L"BOOK_XLS", L"first.xls"));
        const HWND one = HwndOf(app, &number);
        TheReport().Measured(L"hwnd", std::wstring(number ? L"VT_I4, " : L"not VT_I4, ") +
                                          WhichWindow(one, {{none, L"the window it had before"}}, pid, L"first.xls"));
        ComPtr<IDispatch> second = OpenBook(app, folder.Write(L"BOOK_XLS", L"second.xls"));
        const HWND two = HwndOf(app);
        const std::vector<std::pair<HWND, const wchar_t*>> named = {
            {none, L"the window it had before any workbook"}, {one, L"the first book's window"}, {two, L"the second book's window"}};
        // Only the first two names are passed: with the second book's own entry in the list, its
        // window would match itself and could not be reported as new.
        TheReport().Measured(L"hwnd-second-open",
                             WhichWindow(two, {named[0], named[1]}, pid, L"second.xls"));

        Alerts(app, true);
        QuestionSeen seen;
        ComPtr<IDispatch> books = Need(app, L"Workbooks");
        // The text file serves only to raise a question while the second book is active. IDNO
        // refuses it, so no further workbook should join the two.
        Held({IDNO, false, nullptr}, seen, books.Get(), L"Open", Args(Variant::Str(folder.Write(L"TEXT_XLS", L"text4.xls"))));
        // The second book was opened last and is therefore the active one, so an owner equal to
        // `two` gives the model's words.
        TheReport().Measured(L"question-owner",
                             !seen.seen ? L"no question"
                             : seen.owner == two ? L"the active workbook's window"
                                                 : L"owned by " + WhichWindow(seen.owner, named, pid, L"second.xls"));

        // Moves the focus back to the first book. The close further down relies on this too, since
        // it is meant to hit the active workbook.
        NeedOk(Do(first.Get(), L"Activate"), L"Workbook.Activate");
        TheReport().Measured(L"hwnd-after-activate", WhichWindow(HwndOf(app), named, pid, L"first.xls"));

        // Hidden from outside, as another program hides them; then Visible.
        std::vector<HWND> hidden;
        // Remembers only the windows hidden here, so that the count after Visible is set does not
        // include one that was hidden before.
        for (HWND w : MainWindows(pid))
            if (IsWindowVisible(w)) {
                ShowWindow(w, SW_HIDE);
                hidden.push_back(w);
            }
        // Gives the application a moment to take note of the change before it is asked for
        // Visible.
        Sleep(300);
        Reply visible = Get(app, L"Visible");
        if (!visible.Bool()) throw Unmeasurable(L"Visible answered " + visible.Code());
        TheReport().Measured(L"visible-all-hidden", YesNo(*visible.Bool(), L"True", L"False"));
        Set(app, L"Visible", Variant::Bool(true));
        Reply shown = Get(app, L"Visible");
        size_t back = 0;
        for (HWND w : hidden) back += IsWindowVisible(w) ? 1 : 0;
        // With two windows hidden and two back, the text ends in "; every hidden window shown";
        // with one back it ends in "; 1 of the 2 hidden windows shown".
        TheReport().Measured(L"visible-true",
                             (shown.Bool() ? YesNo(*shown.Bool(), L"True", L"False") : L"Visible answered " + shown.Code()) +
                                 (back == hidden.size() ? std::wstring(L"; every hidden window shown")
                                                        : L"; " + std::to_wstring(back) + L" of the " +
                                                              std::to_wstring(hidden.size()) + L" hidden windows shown"));

        NeedOk(Do(first.Get(), L"Close", Args(Variant::Bool(false))), L"Workbook.Close");
        // Drops the reference to the closed book, so that the probe does not hold on to it while
        // the remaining window is read.
        first.Reset();
        TheReport().Measured(L"hwnd-after-close", WhichWindow(HwndOf(app), named, pid, L"second.xls"));

        // A person's click on the close box of the window of a third book.
        ComPtr<IDispatch> third = OpenBook(app, folder.Write(L"BOOK_XLS", L"third.xls"));
        const HWND closing = HwndOf(app);
        third.Reset();
        // When Hwnd names a window seen before, the close box would act on something other than
        // the third book, so the row is given up before the click.
        if (closing == two || closing == none) throw Unmeasurable(L"the third book has no window of its own");
        TheGuard().Plan({IDNO, false, nullptr});
        // Posted and not sent: the message returns at once, and the probe stays free to watch for
        // a question that the close may raise.
        PostMessageW(closing, WM_SYSCOMMAND, SC_CLOSE, 0);
        // No call of the probe is running at this point, so the guard has to be told to watch for
        // a while.
        const QuestionSeen asked = TheGuard().WatchFor(2000);
        Reply count = Get(books.Get(), L"Count");
        // The name is read only when exactly one book is left; otherwise the empty Reply makes the
        // text below give the count.
        Reply left = count.Long() && *count.Long() == 1 ? Get(Need(books.Get(), L"Item", Args(Variant::I4(1))).Get(), L"Name")
                                                        : Reply{};
        TheReport().Measured(L"person-closes-one-window",
                             (asked.seen ? Asked(asked) + L"; " : L"") +
                                 YesNo(a.Alive(), L"the instance kept", L"the instance ended") +
                                 (!count.Long() ? L", Workbooks.Count answered " + count.Code()
                                  : left.Text() == L"second.xls" ? std::wstring(L", with its other workbook")
                                                                 : L", with " + std::to_wstring(*count.Long()) + L" workbooks"));
    });
    // Whatever stopped the group, the books it opened go: the next groups
    // start from none.
    ComPtr<IDispatch> books = Need(app, L"Workbooks");
    // Runs also when the group has failed halfway. It closes item 1 each time, because the
    // remaining books move down, and the limit of eight rounds together with the breaks keeps a
    // book that will not close from holding the run.
    for (int i = 0; i < 8; ++i) {
        Reply count = Get(books.Get(), L"Count");
        if (!count.Long() || *count.Long() < 1) break;
        Reply book = Get(books.Get(), L"Item", Args(Variant::I4(1)));
        if (!book.Object() || !Do(book.Object().Get(), L"Close", Args(Variant::Bool(false))).ok()) break;
    }
}

// The tool's calls on a book of its own with sinks advised at the
// application, the workbook and Sheet1; the charts it makes, named.
void MeasureCharts(Instance& a, TempFolder& folder) {
    IDispatch* app = a.app();
    Group({L"events-open", L"events-book-activate", L"events-sheet-activate", L"events-charts-add",
           L"events-location", L"location-old-chart", L"events-chart-wizard", L"chart-name-no-chart",
           L"events-chart-object-activate", L"events-format", L"chart-name-one-chart", L"events-close"},
          [&] {
        const std::wstring path = folder.Write(L"BOOK_XLS", L"charts.xls");
        // Declared before the sinks, so it is destroyed after them: they are given a reference to
        // it and may record until they are unadvised.
        EventLog log;
        // Advised before the book is opened, or the events of the opening would be missed. The
        // workbook and the sheet can have sinks only once they exist, so events-open can hold
        // application events alone.
        Advice appSink(app, xlids::DIID_AppEvents, L"Application", log);
        ComPtr<IDispatch> book = OpenBook(app, path);
        TheReport().Measured(L"events-open", log.Take());
        Advice bookSink(book.Get(), xlids::DIID_WorkbookEvents, L"Workbook", log);
        ComPtr<IDispatch> sheet = Sheet1(book.Get());
        Advice sheetSink(sheet.Get(), xlids::DIID_WorksheetEvents, L"Worksheet", log);
        // Discards whatever was fired while the other sinks were being attached. Every Take
        // empties the log, so each row sees only the events since the one before.
        log.Take();

        // The freshly opened book and its sheet are expected to be active already, which is why
        // the model has no event for either call.
        NeedOk(Do(book.Get(), L"Activate"), L"Workbook.Activate");
        TheReport().Measured(L"events-book-activate", log.Take());
        NeedOk(Do(sheet.Get(), L"Activate"), L"Worksheet.Activate");
        TheReport().Measured(L"events-sheet-activate", log.Take());

        ComPtr<IDispatch> charts = Need(app, L"Charts");
        NeedOk(Do(charts.Get(), L"Add", Args(Variant::Missing(), Variant::Missing(), Variant::I4(1))), L"Charts.Add");
        TheReport().Measured(L"events-charts-add", log.Take());
        ComPtr<IDispatch> range = Need(sheet.Get(), L"Range", Args(Variant::Str(L"A1"), Variant::Str(L"C4")));
        // Kept from before the move. Location answers the embedded chart as an object of its own,
        // and the row location-old-chart asks whether this first reference still works.
        ComPtr<IDispatch> old = Need(app, L"ActiveChart");
        Reply moved = Do(old.Get(), L"Location", Args(Variant::I4(kLocationAsObject), Variant::Str(L"Sheet1")));
        ComPtr<IDispatch> chart = moved.Object();
        // All the later steps work on the embedded chart, so the group stops here when none came
        // back.
        if (!chart) throw Unmeasurable(L"Location answered " + moved.Code());
        TheReport().Measured(L"events-location", log.Take());
        Reply oldName = Get(old.Get(), L"Name");
        TheReport().Measured(L"location-old-chart", oldName.ok() ? L"answers" : L"fails " + oldName.Code());

        // The arguments go by position, and the Missing values keep the places of the ones left
        // out. Shifting one would turn a title or a label count into another setting.
        NeedOk(Do(chart.Get(), L"ChartWizard",
                  Args(Variant::Dispatch(range.Get()), Variant::I4(xlids::xlColumn), Variant::Missing(),
                       Variant::I4(xlids::xlColumns), Variant::I4(1), Variant::I4(1), Variant::Bool(true),
                       Variant::Str(L"グラフサンプル"), Variant::Str(L"製品名"), Variant::Str(L"出荷数"),
                       Variant::Missing())),
               L"ChartWizard");
        TheReport().Measured(L"events-chart-wizard", log.Take());
        // The first chart made on this sheet, so its name shows where the numbering begins; it is
        // also the key for fetching the object below.
        const std::wstring first = LastChartName(sheet.Get());
        TheReport().Measured(L"chart-name-no-chart", first);
        log.Take();

        ComPtr<IDispatch> object = Need(sheet.Get(), L"ChartObjects", Args(Variant::Str(first)));
        Set(object.Get(), L"Left", Variant::R8(20));
        Set(object.Get(), L"Top", Variant::R8(100));
        Set(object.Get(), L"Width", Variant::R8(400));
        Set(object.Get(), L"Height", Variant::R8(300));
        // Activating the object makes its chart the ActiveChart, through which all the formatting
        // below goes.
        NeedOk(Do(object.Get(), L"Activate"), L"ChartObject.Activate");
        TheReport().Measured(L"events-chart-object-activate", log.Take());

        ComPtr<IDispatch> active = Need(app, L"ActiveChart");
        // The formatting touches the plot area, chart area, title and one series in turn. Their
        // events are taken together afterwards, so the row covers the whole sequence and not a
        // single property.
        Set(Need(active.Get(), L"PlotArea").Get(), L"Top", Variant::R8(20));
        Set(Need(Need(active.Get(), L"PlotArea").Get(), L"Interior").Get(), L"ColorIndex", Variant::I4(xlids::xlNone));
        Set(Need(Need(active.Get(), L"ChartArea").Get(), L"Font").Get(), L"Size", Variant::I4(12));
        Set(Need(Need(active.Get(), L"ChartTitle").Get(), L"Font").Get(), L"Size", Variant::I4(20));
        ComPtr<IDispatch> series = Need(active.Get(), L"SeriesCollection", Args(Variant::I4(1)));
        Set(Need(series.Get(), L"Interior").Get(), L"ColorIndex", Variant::I4(35));
        TheReport().Measured(L"events-format", log.Take());

        // Goes back from the chart to the sheet before a second one is added, so that EmbedChart
        // starts from the same position as the first time.
        NeedOk(Do(sheet.Get(), L"Activate"), L"Worksheet.Activate");
        EmbedChart(app);
        TheReport().Measured(L"chart-name-one-chart", LastChartName(sheet.Get()));
        // Empties the log of the second chart's events, which would otherwise be counted among
        // those of the close.
        log.Take();

        NeedOk(Do(book.Get(), L"Close", Args(Variant::Bool(false))), L"Workbook.Close");
        TheReport().Measured(L"events-close", log.Take());
    });
    // A new chart on a sheet that holds a drawing, or a chart, in its file.
    struct FileCase {
        // The id of the row that this fixture decides; the two cases share the steps and differ
        // only in what the sheet holds beforehand.
        const wchar_t* row;
        const wchar_t* fixture;
        const wchar_t* file;
    };
    for (const FileCase& f : {FileCase{L"chart-name-drawing", L"DRAWING_XLS", L"drawing.xls"},
                              FileCase{L"chart-name-file-chart", L"CHART_XLS", L"chart.xls"}}) {
        Group({f.row}, [&] {
            ComPtr<IDispatch> book = OpenBook(app, folder.Write(f.fixture, f.file));
            ComPtr<IDispatch> sheet = Sheet1(book.Get());
            // Makes Sheet1 the active sheet, whichever sheet the file was saved with, before the
            // chart is added.
            NeedOk(Do(sheet.Get(), L"Activate"), L"Worksheet.Activate");
            EmbedChart(app);
            // Compared with the name given on an empty sheet, this shows whether an object loaded
            // from the file uses up a number: the model expects 1 beside a drawing and 2 beside a
            // chart.
            TheReport().Measured(f.row, LastChartName(sheet.Get()));
            Do(book.Get(), L"Close", Args(Variant::Bool(false)));
        });
    }
}

// The deletion of a chart sheet, which the tool never asks for: whether the
// application asks first, with alerts on and off. The question is answered
// [キャンセル] where it has one: the sheet is the probe's, in its own copy.
void MeasureChartSheetDelete(Instance& a, TempFolder& folder) {
    IDispatch* app = a.app();
    Group({L"chart-sheet-delete-alerts-on", L"chart-sheet-delete-alerts-off"}, [&] {
        ComPtr<IDispatch> book = OpenBook(app, folder.Write(L"BOOK_XLS", L"delete.xls"));
        // The book's own collection and not the application's, so the counts cannot include
        // another workbook's chart sheets.
        ComPtr<IDispatch> charts = Need(book.Get(), L"Charts");
        auto count = [&] {
            Reply n = Get(charts.Get(), L"Count");
            if (!n.Long()) throw Unmeasurable(L"Charts.Count answered " + n.Code());
            return *n.Long();
        };
        const auto added = [&] {
            Reply chart = Do(charts.Get(), L"Add", Args(Variant::Missing(), Variant::Missing(), Variant::I4(1)));
            if (!chart.Object()) throw Unmeasurable(L"Charts.Add answered " + chart.Code());
            return chart.Object();
        };
        auto kept = [&](long before) {
            // Judged by the count and not by Delete's reply, since a cancelled deletion may return
            // success too. With 1 sheet before, 1 afterwards means kept and 0 means deleted.
            return count() == before ? std::wstring(L"the chart sheet kept") : std::wstring(L"the chart sheet deleted");
        };
        Alerts(app, true);
        ComPtr<IDispatch> chart = added();
        QuestionSeen seen;
        // Counted after the sheet was added, so that it includes the one about to be deleted.
        long before = count();
        Reply on = Held({IDCANCEL, true, nullptr}, seen, chart.Get(), L"Delete", {});
        TheReport().Measured(L"chart-sheet-delete-alerts-on",
                             Asked(seen) + (seen.answeredWith == IDCANCEL ? L"; after IDCANCEL: " : L"; ") +
                                 (on.ok() ? kept(before) : on.Code()));
        Alerts(app, false);
        // A second chart sheet, because the first may or may not have survived. If the first was
        // kept and the book began with none, the count is now 2 and must fall to 1.
        chart = added();
        before = count();
        Reply off = Held({}, seen, chart.Get(), L"Delete", {});
        Alerts(app, true);
        TheReport().Measured(L"chart-sheet-delete-alerts-off",
                             Asked(seen) + L"; " + (off.ok() ? kept(before) : off.Code()));
        Do(book.Get(), L"Close", Args(Variant::Bool(false)));
    });
}

// The instance shown with an unmodified book of the probe's and held by the
// probe: still the running one once the probe hides it (Visible False, as
// another program would), and once a person closes it (the close box of
// the window Hwnd names, the book's). Last of the instance: closed, it only
// answers the probe's Quit.
void MeasureRunningAfterClose(Instance& a, TempFolder& folder) {
    IDispatch* app = a.app();
    Group({L"running-after-program-hide", L"running-after-person-close"}, [&] {
        ComPtr<IDispatch> book = OpenBook(app, folder.Write(L"BOOK_XLS", L"close.xls"));
        // Shown first, so that the hiding on the next line is a real change from visible to hidden
        // and not the state of an instance that was never shown.
        Set(app, L"Visible", Variant::Bool(true));
        Set(app, L"Visible", Variant::Bool(false));
        Sleep(300);
        TheReport().Measured(L"running-after-program-hide", RunningNow(app) + L"; " + AnyShown(a.pid()));
        // Shown again because the second half needs a window that a person could close.
        Set(app, L"Visible", Variant::Bool(true));
        const HWND window = HwndOf(app);
        // Only the application object is held from here on, so a book reference cannot be what
        // keeps the workbook alive after the close.
        book.Reset();
        TheGuard().Plan({IDNO, false, nullptr});
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
        const QuestionSeen asked = TheGuard().WatchFor(2000);
        // The instance is found or not through the running object table and its windows are looked
        // at from outside, so no automation call to it can alter the state being described.
        TheReport().Measured(L"running-after-person-close",
                             (asked.seen ? Asked(asked) + L"; " : L"") + RunningNow(app) + L"; " + AnyShown(a.pid()));
    });
}

// Quit while the probe still holds an object of the instance.
void MeasureQuitHeld(Instance& b) {
    Group({L"quit-held"}, [&] {
        // Taken before Quit, since it is the object whose hold on the instance is being measured.
        ComPtr<IDispatch> books = Need(b.app(), L"Workbooks");
        // Keeps Quit from raising a question, which would mix a second effect into the row.
        NeedOk(Put(b.app(), L"DisplayAlerts", Variant::Bool(false)), L"DisplayAlerts");
        NeedOk(Do(b.app(), L"Quit"), L"Quit");
        // Without a pause, a process that is merely slow to end would be taken for one that is
        // kept alive.
        Sleep(1000);
        const bool alive = b.Alive();
        Reply count = Get(books.Get(), L"Count");
        // Both references go before the wait: the collection here and the application next. Either
        // one left over could keep the process running.
        books.Reset();
        b.Release();
        const bool ended = b.WaitForEnd(kEndMs);
        TheReport().Measured(L"quit-held", YesNo(alive, L"alive", L"ended") + L" while held; a call answers " +
                                               count.Code() + L"; " +
                                               YesNo(ended, L"ended at the last release", L"still running after the last release"));
    });
}

// A hidden instance with a modified book of the probe's at its last release.
void MeasureLastRelease(Instance& c, TempFolder& folder) {
    Group({L"hidden-last-release"}, [&] {
        const std::wstring path = folder.Write(L"BOOK_XLS", L"last.xls");
        WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
        // The file's time and size are taken before the opening, as the reference for whether the
        // instance saved anything on its way out.
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before);
        {
            // The scope ends the book reference while the book itself stays open and modified. The
            // Release that follows is then the last one the probe holds.
            ComPtr<IDispatch> book = OpenBook(c.app(), path);
            Set(book.Get(), L"Saved", Variant::Bool(false));
        }
        c.Release();
        // A question it asks now is answered [いいえ]: the book is the probe's copy.
        TheGuard().Plan({IDNO, false, nullptr});
        // The release is no Invoke, so the guard watches on its own for three seconds before the
        // end of the process is awaited.
        QuestionSeen seen = TheGuard().WatchFor(3000);
        const bool ended = c.WaitForEnd(kEndMs);
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after);
        // A changed write time or a changed size counts as written. The time alone would be enough
        // in the usual case, and the size is a second sign.
        const bool written = CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime) != 0 ||
                             before.nFileSizeLow != after.nFileSizeLow;
        TheReport().Measured(L"hidden-last-release", Asked(seen) + L"; " + YesNo(ended, L"ended", L"still running") +
                                                         L"; " + YesNo(written, L"the file written", L"the file not written"));
    });
}

// Quit with alerts on and an unsaved book of the probe's: Cancel keeps the
// instance and the book; then No lets the book go, and it ends.
void MeasureQuitAsking(Instance& d, TempFolder& folder) {
    Group({L"quit-alerts-on-unsaved"}, [&] {
        const std::wstring path = folder.Write(L"BOOK_XLS", L"unsaved.xls");
        WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &before);
        // The workbook reference is a temporary that ends with this statement, so only the
        // application object is held when Quit is called.
        Set(OpenBook(d.app(), path).Get(), L"Saved", Variant::Bool(false));
        Alerts(d.app(), true);
        QuestionSeen seen;
        Held({IDCANCEL, false, nullptr}, seen, d.app(), L"Quit", {});
        Sleep(1000);
        // Whether the cancel worked shows in two ways: the process still runs, and the count still
        // includes the unsaved book.
        Reply count = Get(Need(d.app(), L"Workbooks").Get(), L"Count");
        // Built before the second Quit, because Held overwrites `seen` with the new question.
        std::wstring measured = Asked(seen) + (seen.answeredWith == IDCANCEL ? L"; after IDCANCEL: " : L"; ") +
                                YesNo(d.Alive(), L"running", L"ended") + L", " +
                                (count.Long() ? std::to_wstring(*count.Long()) + L" book(s)" : count.Code());
        Held({IDNO, false, nullptr}, seen, d.app(), L"Quit", {});
        // Released before waiting, so that the probe's own reference cannot be the reason the
        // process stays.
        d.Release();
        const bool ended = d.WaitForEnd(kEndMs);
        GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &after);
        const bool written = CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime) != 0 ||
                             before.nFileSizeLow != after.nFileSizeLow;
        // With IDNO pressed and the process gone, this adds "; then question IDCANCEL IDYES IDNO,
        // after IDNO: ended, the file not written" to the first half.
        measured += L"; then " + Asked(seen) + (seen.answeredWith == IDNO ? L", after IDNO: " : L": ") +
                    YesNo(ended, L"ended", L"still running") + L", " +
                    YesNo(written, L"the file written", L"the file not written");
        TheReport().Measured(L"quit-alerts-on-unsaved", measured);
    });
}

// The caller has done the waiting and passes the outcome. The limit named in the note is kEndMs /
// 1000, that is 15 s.
void NoteEnd(const wchar_t* which, Instance& instance, bool ended) {
    TheReport().Note(std::wstring(L"instance ") + which + L" (pid " + std::to_wstring(instance.pid()) + L"): " +
                     YesNo(ended, L"ended", L"STILL RUNNING after " + std::to_wstring(kEndMs / 1000) + L" s"));
}

// Which application answered: its exe and file version, read from outside.
void NoteApplication(DWORD pid) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = MAX_PATH;
    // The limited right is enough to read the image path and is granted in more cases than full
    // query access.
    xl::KernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process || !QueryFullProcessImageNameW(process.get(), 0, path.data(), &size)) {
        TheReport().Note(L"application: (its exe could not be read)");
        return;
    }
    // On return `size` holds the number of characters without the terminator; the rest of the
    // MAX_PATH buffer has to go before the path is used.
    path.resize(size);
    std::wstring version = L"no version resource";
    DWORD ignored = 0;
    // A file without version information gives size 0 and an empty vector, and the default text
    // stays. Otherwise `fixed` will point into this buffer, which must outlive its use.
    std::vector<BYTE> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!info.empty() && GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()) &&
        VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed)
        version = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) +
                  L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    TheReport().Note(L"application: " + path + L", version " + version);
}

// Starts an instance and takes the look; false (and the run stops) when it
// already holds workbooks.
bool StartOwn(Instance& instance, const wchar_t* which) {
    // Start fills in the number of workbooks the new instance already holds. Zero lets the run go
    // on; a failed start throws past this function to MeasureAll.
    long held = 0;
    instance.Start(held);
    if (!held) return true;
    // Released without Quit and without any further call, because the workbooks found may belong
    // to the user.
    instance.Release();
    TheReport().Note(std::wstring(L"STOPPED: the instance the probe started (") + which + L") already held " +
                     std::to_wstring(held) + L" workbook(s), which may be yours: nothing was touched");
    TheReport().CloseOpen(L"the probe stopped: its instance already held a workbook");
    return false;
}

}  // namespace

// Each instance lives in its own block, so it is destroyed before the next one starts and cannot
// be mistaken for it. The return value tells only whether the safety look stopped the run.
bool MeasureAll(TempFolder& folder) {
    try {
        {
            Instance a;
            if (!StartOwn(a, L"the first")) return false;
            NoteApplication(a.pid());
            MeasureOpen(a, folder);
            MeasureWindows(a, folder);
            MeasureCharts(a, folder);
            MeasureChartSheetDelete(a, folder);
            // Has to be the last on this instance, because it closes the window as a person would,
            // and the instance may then accept nothing but Quit.
            MeasureRunningAfterClose(a, folder);
            NoteEnd(L"the first", a, a.QuitAndEnd());
        }
        {
            Instance b;
            if (!StartOwn(b, L"the second")) return false;
            MeasureQuitHeld(b);
            // A wait of zero only looks: MeasureQuitHeld has already released the instance and
            // waited for it.
            NoteEnd(L"the second", b, b.WaitForEnd(0));
        }
        {
            Instance c;
            if (!StartOwn(c, L"the third")) return false;
            MeasureLastRelease(c, folder);
            // Quit is asked for only if the process is still there, since the measurement normally
            // ends with the instance gone.
            NoteEnd(L"the third", c, c.WaitForEnd(0) || c.QuitAndEnd());
        }
        {
            Instance d;
            if (!StartOwn(d, L"the fourth")) return false;
            MeasureQuitAsking(d, folder);
            NoteEnd(L"the fourth", d, d.WaitForEnd(0) || d.QuitAndEnd());
        }
    } catch (const Unmeasurable& e) {
        // Reached when an instance cannot be started or a call outside the groups fails. The
        // instances after it are skipped, and all their rows carry this reason.
        TheReport().CloseOpen(e.why);
    }
    // True even then, as the run was not stopped by the look; the unmeasured rows lead to exit
    // code 1 through AllSame.
    return true;
}

}  // namespace probe
