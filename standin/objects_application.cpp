// The application.
#include "standin/objects.h"
#include "standin/objects_shared.h"
#include "standin/window.h"

#include <vector>

namespace standin {
namespace objects {

namespace {

// ---------------------------------------------------------------------------
// Application

class ApplicationWrapper : public Object {
public:
    // The member table is picked once, at construction, so a wrapper keeps the table the setting
    // called for when it was made.
    ApplicationWrapper()
        : Object(Kind::Application, &xlids::IID_Application, MembersOf(TheServer().settings.noAutomationSecurity),
                 &xlids::DIID_AppEvents, true) {}

    // The connections belong to the App, not to this wrapper, so every application wrapper hands
    // out the same set.
    Connections* EventConnections() override { return &TheApp().events; }

    // One handler serves both get and put, as its table entry has both flags; IsPut tells them
    // apart. No flag is kept here: the get asks for the window state, as UserControl does.
    void Visible(Call& c) {
        if (!c.IsPut()) return c.ReturnBool(ApplicationShown());
        ShowApplication(c.PutBool());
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
    void Workbooks(Call& c) { c.Return(NewWorkbooks()); }
    // With no workbook open the get still succeeds and returns nothing, where Charts fails.
    void ActiveWorkbook(Call& c) {
        auto book = ActiveBook(TheApp());
        if (!book) return c.ReturnNothing();
        c.Return(NewWorkbookObject(book));
    }
    void ActiveChart(Call& c) {
        // The qualifier is needed: inside this class a plain ActiveChart names the member above,
        // which hides the namespace's function.
        auto chart = standin::ActiveChart(TheApp());
        if (!chart) return c.ReturnNothing();
        c.Return(NewChart(chart));
    }
    void Charts(Call& c) {
        auto book = ActiveBook(TheApp());
        // FailApp does not return, so NewSheets below is never given a null book.
        if (!book) FailApp(L"_Application クラスの Charts プロパティを取得できません: 開いているブックがありません。");
        c.Return(NewSheets(book, kChartSheets));
    }
    void Quit(Call&) { TheServer().Quit(); }
    void Name(Call& c) { c.ReturnText(L"XlStandIn"); }
    // As the application documents it: true while it is visible or when a
    // person started it, false for an instance a program started that is
    // hidden (which ends at its last client's release).
    void UserControl(Call& c) { c.ReturnBool(ApplicationShown() || !TheServer().embedded); }
    // The active workbook's window (the application window with none open,
    // or the one window), as a number.
    void Hwnd(Call& c) { c.ReturnLong(static_cast<long>(reinterpret_cast<LONG_PTR>(ActiveBookWindow()))); }
    // What a file opened by a program may run: Low at every start.
    void AutomationSecurity(Call& c) {
        App& app = TheApp();
        if (!c.IsPut()) return c.ReturnLong(app.automationSecurity);
        const long value = c.PutLong();
        // Both ends of the range are accepted. The check comes before the store, so a refused put
        // leaves the earlier setting in force. Workbooks.Open reads that setting to decide whether
        // an opened file's code runs: Low runs it, ByUI leaves it to the Trust Center setting, and
        // anything else disables it.
        if (value < xlids::msoAutomationSecurityLow || value > xlids::msoAutomationSecurityForceDisable)
            FailApp(L"_Application クラスの AutomationSecurity プロパティを設定できません。");
        app.automationSecurity = value;
    }

    // An application from before 2002 has no AutomationSecurity.
    static const Member* MembersOf(bool before2002) {
        // Built on the first call, whichever table is asked for, and kept until the process ends,
        // so the pointer from data() stays valid for every wrapper holding it. The vector must not
        // change afterwards, since growth could move its storage.
        static const std::vector<Member> old = [] {
            std::vector<Member> members;
            // The walk stops at the entry with a null name, so the end marker is not copied.
            for (const Member* m = kMembers; m->name; ++m)
                if (m->id != dispid::AutomationSecurity) members.push_back(*m);
            // Puts the end marker back; without it, a reader walking the table by name would run
            // past the vector's last entry.
            members.push_back({});
            return members;
        }();
        return before2002 ? old.data() : kMembers;
    }

private:
    // Declared without a size, so code above the definition can't use sizeof on it and has to rely
    // on the end marker.
    static const Member kMembers[];
};

// The empty entry must stay last, as MembersOf walks up to it. MembersOf drops entries by dispid,
// not by position, so the order of the others doesn't matter to it.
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
    {L"Name", dispid::Name, kGet, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Name>},
    {L"Hwnd", dispid::Hwnd, kGet, L"", 0, &Thunk<ApplicationWrapper, &ApplicationWrapper::Hwnd>},
    {L"UserControl", extra::UserControl, kGet, L"", 0,
     &Thunk<ApplicationWrapper, &ApplicationWrapper::UserControl>},
    {L"AutomationSecurity", dispid::AutomationSecurity, kGet | kPut, L"", 0,
     &Thunk<ApplicationWrapper, &ApplicationWrapper::AutomationSecurity>},
    {},  // end
};

}  // namespace

}  // namespace objects

// The wrapper class is local to its source file, so other files get an application object through
// this function. The settings it exposes live in the App, so a new wrapper shows the current
// values, not defaults.
Microsoft::WRL::ComPtr<Object> NewApplication() { return objects::Make(new objects::ApplicationWrapper()); }

}  // namespace standin
