#include "standin/server.h"

#include <oleauto.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "excel/excel_ids.h"
#include "standin/dispatch.h"
#include "standin/events.h"
#include "standin/objects.h"
#include "standin/question.h"
#include "standin/unknown.h"
#include "standin/window.h"
#include "standin/xls_open.h"

namespace standin {

namespace {

// An embedded instance that no client has reached within this time ends.
constexpr UINT kUnclaimedTimeoutMs = 60000;
// Time between Quit and the end of the process.
constexpr UINT kQuitDelayMs = 200;

// Class objects of the three creatable classes. Static: they are not
// counted among the live objects and never end the process.
class ClassFactory : public StaticUnknown<IClassFactory> {
public:
    explicit ClassFactory(const CLSID& clsid) : StaticUnknown(IID_IClassFactory), clsid_(clsid) {}
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Server& server = TheServer();
        Microsoft::WRL::ComPtr<Object> object;
        try {
            if (clsid_ == xlids::CLSID_Application) {
                object = server.application();
            } else if (clsid_ == xlids::CLSID_Workbook) {
                object = NewWorkbookObject(AddBlankBook(server.app, 3));
            } else {
                auto book = AddBlankBook(server.app, 1);
                object = NewWorksheetObject(book->sheets.front());
            }
            server.Changed();
        } catch (const std::exception&) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = object->QueryInterface(riid, ppv);
        server.RevokeClassObjects();
        server.ClientConnected();
        return hr;
    }

private:
    const CLSID clsid_;
};

// Calls of COM's own IRemUnknown: references a client adds and drops across
// processes, and its QueryInterface for another interface of an object it
// holds.
constexpr IID kIRemUnknown = {0x00000131, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr IID kIRemUnknown2 = {0x00000143, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Wine's activation asks a local server for its class object through
// IServiceProvider::QueryService, then calls IClassFactory::CreateInstance.
constexpr IID kIServiceProvider = {0x6D5140C1, 0x7436, 0x11CE, {0x80, 0x34, 0x00, 0xAA, 0x00, 0x60, 0x09, 0xFA}};

bool IsComsOwn(const IID& iid) {
    return iid == kIRemUnknown || iid == kIRemUnknown2 || iid == kIServiceProvider || iid == IID_IClassFactory;
}

// The apartment's message filter, as the application registers one: while
// busy it refuses every incoming call but COM's own (references, creation). The
// stand-in's own outgoing calls get the answers COM gives without a filter.
class MessageFilter : public StaticUnknown<IMessageFilter> {
public:
    MessageFilter() : StaticUnknown(IID_IMessageFilter) {}

    STDMETHODIMP_(DWORD) HandleInComingCall(DWORD callType, HTASK, DWORD, LPINTERFACEINFO info) override {
        Server& server = TheServer();
        server.SetRefusal(S_OK);
        const bool questionRefuses = server.settings.questionRefusal && QuestionUp();
        if (!server.Busy() && !questionRefuses) return SERVERCALL_ISHANDLED;
        // COM's own calls go through: refusing a release would leave it
        // undone for good, and a creation is answered by COM, not by the
        // object model.
        if (info && IsComsOwn(info->iid)) return SERVERCALL_ISHANDLED;
        // QuestionRefusal: the question's own refusal, through the filter.
        if (questionRefuses) {
            server.journal.Write(L"rejected", {L"question"});
            return SERVERCALL_REJECTED;
        }
        server.journal.Write(L"rejected", {std::to_wstring(callType)});
        server.Refused();
        // Busy in the object model: the call reaches the object, which
        // answers 0x800AC472.
        if (server.settings.busyCode == 1 || server.settings.busyCode == 2) {
            server.SetRefusal(kModalState);
            return SERVERCALL_ISHANDLED;
        }
        if (server.settings.busyReply == SERVERCALL_RETRYLATER) server.SetRefusal(RPC_E_SERVERCALL_RETRYLATER);
        return server.settings.busyReply;
    }
    STDMETHODIMP_(DWORD) RetryRejectedCall(HTASK, DWORD, DWORD) override { return static_cast<DWORD>(-1); }
    STDMETHODIMP_(DWORD) MessagePending(HTASK, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

MessageFilter g_messageFilter;

ClassFactory g_applicationFactory(xlids::CLSID_Application);
ClassFactory g_workbookFactory(xlids::CLSID_Workbook);
ClassFactory g_worksheetFactory(xlids::CLSID_Worksheet);

struct Registration {
    const CLSID* clsid;
    ClassFactory* factory;
};
const Registration kClasses[3] = {
    {&xlids::CLSID_Application, &g_applicationFactory},
    {&xlids::CLSID_Workbook, &g_workbookFactory},
    {&xlids::CLSID_Worksheet, &g_worksheetFactory},
};

}  // namespace

Server& TheServer() {
    static Server server;
    return server;
}

HRESULT Server::Start(HINSTANCE instance, bool embeddedStart) {
    embedded = embeddedStart;
    settings = ReadSettings();
    journal.SetPath(settings.journal);
    journal.Write(L"start", {GetCommandLineW()});
    StartBusy();
    filterRegistered_ = SUCCEEDED(CoRegisterMessageFilter(&g_messageFilter, nullptr));

    application_ = NewApplication();
    window = CreateApplicationWindow(instance);
    if (!window) return HRESULT_FROM_WIN32(GetLastError());
    OpenBooksAtStart();
    Changed();

    // An instance a program started, hidden, is not the running object
    // until it is shown (RunningWhenHidden: from its start, too).
    if (!embedded || settings.runningWhenHidden) RegisterRunning();

    if (!embedded) {
        // Started by hand, for the demo: a visible instance of its own.
        ShowApplication(true);
        return S_OK;
    }
    // Without the document classes only the Application class is served,
    // as registered.
    size_t classes = settings.noDocumentClasses ? 1 : std::size(kClasses);
    for (size_t i = 0; i < classes; ++i) {
        const HRESULT hr = CoRegisterClassObject(*kClasses[i].clsid, kClasses[i].factory, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                   &classCookies_[i]);
        if (FAILED(hr)) return hr;
    }
    SetTimer(window, kUnclaimedTimer, kUnclaimedTimeoutMs, nullptr);
    return S_OK;
}

void Server::RegisterRunning() {
    if (rotCookie_ || quitting_ || !application_) return;
    // Weak, so that the server learns when its last client has gone
    // (IExternalConnection).
    if (FAILED(RegisterActiveObject(static_cast<IDispatch*>(application_.Get()), xlids::CLSID_Application,
                                    ACTIVEOBJECT_WEAK, &rotCookie_)))
        rotCookie_ = 0;
}

// Opened before any client can call: no events, no questions. A file that
// does not read is left out, as the application leaves out a start-up file
// it cannot open.
void Server::OpenBooksAtStart() {
    const std::wstring& list = settings.booksAtStart;
    for (size_t from = 0; from < list.size();) {
        size_t end = list.find(L';', from);
        if (end == std::wstring::npos) end = list.size();
        const std::wstring path = list.substr(from, end - from);
        from = end + 1;
        if (path.empty()) continue;
        try {
            AddBook(app, ReadXlsWorkbook(path));
        } catch (const Failure&) {
            journal.Write(L"state", {L"book-at-start-unreadable", path});
        }
    }
}

void Server::RevokeClassObjects() {
    for (DWORD& cookie : classCookies_) {
        if (cookie) CoRevokeClassObject(cookie);
        cookie = 0;
    }
}

namespace {

Question SaveQuestion(const Workbook& book) {
    return {QuestionKind::SaveChanges, book.name, L"'" + book.name + L"' への変更を保存しますか?", MB_YESNOCANCEL, IDNO};
}

}  // namespace

void Server::Quit(bool byPerson) {
    // While a question stands the window takes no close (it is disabled).
    if (quitting_ || QuestionUp()) return;
    if (app.displayAlerts) {
        // The application asks about each unsaved book in turn and waits for
        // the person: [キャンセル] keeps it running with everything it has,
        // [いいえ] lets the book go unsaved, [はい] saves it.
        const auto books = app.books;
        for (const auto& book : books) {
            if (book->saved) continue;
            journal.Write(L"prompt", {book->name});
            const int answer = Ask(SaveQuestion(*book));
            if (quitting_) return;   // ended meanwhile
            if (answer == IDCANCEL) return;
            if (answer == IDYES) BookChanged(*book, kChangeSaved);
        }
    }
    End(byPerson);
}

namespace {

bool AnyModified(const App& app) {
    return std::any_of(app.books.begin(), app.books.end(), [](const auto& b) { return !b->saved; });
}

}  // namespace

bool Server::QueryEndSession() {
    if (quitting_) return true;
    const bool asks = QuestionUp() || (app.displayAlerts && AnyModified(app));
    journal.Write(L"session", {L"query", asks ? L"no" : L"yes"});
    if (!asks) return true;
    if (!QuestionUp() && window) PostMessageW(window, kMsgAskAtSessionEnd, 0, 0);
    return false;
}

void Server::AskAtSessionEnd() {
    if (app.displayAlerts && AnyModified(app)) Quit();
}

void Server::EndSession() {
    journal.Write(L"session", {L"end"});
    End();
    if (std::exchange(ending_, true)) return;
    // The system ends the process once the message is answered; a question
    // standing meanwhile goes with it.
    PostQuitMessage(0);
}

void Server::DiscardModified() {
    for (const auto& book : app.books)
        if (!book->saved) journal.Write(L"discarded", {book->name});
}

void Server::End(bool byPerson) {
    if (quitting_) return;
    DiscardModified();
    quitting_ = true;
    // Whether the application leaves the table at a person's close while a
    // client holds it is not documented: RunningAfterClose is the other form.
    if (rotCookie_ && !(byPerson && settings.runningAfterClose)) {
        RevokeActiveObject(rotCookie_, nullptr);
        rotCookie_ = 0;
    }
    RevokeClassObjects();
    // As the application does once it has quit: it hides, and goes on
    // running for as long as a client holds one of its objects.
    ShowApplication(false);
    journal.Write(L"quit", {L"held=" + std::to_wstring(LiveObject::ConnectedCount())});
    EndOnceReleased();
}

void Server::EndOnceReleased() {
    if (ending_ || LiveObject::ConnectedCount() > 0) return;
    ending_ = true;
    // Ending the message loop at once could end the process before COM has
    // sent the reply of the call that asked to quit: the caller would see
    // the call fail. Wait a moment, as the application's own shutdown does.
    if (window && SetTimer(window, kQuitTimer, kQuitDelayMs, nullptr)) return;
    PostQuitMessage(0);
}

void Server::ReloadSettings() {
    // The journal and the form of the windows stay what they were.
    Settings fresh = ReadSettings();
    fresh.journal = settings.journal;
    fresh.oneMainWindow = settings.oneMainWindow;
    settings = std::move(fresh);
    StartBusy();
}

void Server::StartBusy() {
    rejectEventDue_ = false;
    busyUntil_ = settings.busyMs && !settings.busyAfter ? GetTickCount64() + settings.busyMs : 0;
    refusalsOwed_ = 0;
}

HRESULT Server::Refusal(bool* asException) {
    const HRESULT refused = std::exchange(refusal_, S_OK);
    if (asException) *asException = refused == kModalState && settings.busyCode == 2;
    if (FAILED(refused)) return refused;
    if (!QuestionUp()) return S_OK;
    journal.Write(L"rejected", {L"question"});
    return kModalState;
}

void Server::Refused() {
    if (refusalsOwed_) --refusalsOwed_;
    if (!settings.eventAfterReject || rejectEventDue_ || !window) return;
    rejectEventDue_ = true;
    SetTimer(window, kRejectEventTimer, 30, nullptr);
}

void Server::FireRejectEvent() {
    KillTimer(window, kRejectEventTimer);
    // As a person's click on a workbook would: the application's event.
    FireWorkbookActivate();
    // The next spell fires one again.
    rejectEventDue_ = Busy();
}

bool Server::Busy() const {
    return settings.busy || refusalsOwed_ || (busyUntil_ && GetTickCount64() < busyUntil_);
}

namespace {

// Waits `ms` as a modal loop does: the window goes on painting and sent
// messages are answered; posted messages, incoming calls among them, wait.
void PaintFor(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_PAINT | QS_SENDMESSAGE, 0);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) DispatchMessageW(&msg);
    }
}

}  // namespace

void Server::BeforeCall(Kind kind, const wchar_t* member) {
    if (!settings.block || !settings.block->Count(KindName(kind), member)) return;
    RefreshWindows();
    PaintFor(settings.blockMs);
}

void Server::AfterCall(Kind kind, const wchar_t* member) {
    if (!settings.busyAfter || !settings.busyAfter->Count(KindName(kind), member)) return;
    busyUntil_ = GetTickCount64() + settings.busyMs;
    refusalsOwed_ = settings.busyCalls;
    rejectEventDue_ = false;
}

void Server::BookChanged(Workbook& book, const wchar_t* what) {
    book.saved = wcscmp(what, kChangeSaved) == 0;
    journal.Write(L"change", {book.name, what});
}

void Server::BookActivated(const Workbook& book, bool byPerson) {
    if (byPerson) journal.Write(L"activate", {book.name, L"window"});
    else journal.Write(L"activate", {book.name});
}

bool Server::PersonClosesBook(const std::shared_ptr<Workbook>& book, bool lastWindow) {
    // While a question stands the windows take no close (they are disabled).
    if (quitting_ || QuestionUp()) return false;
    if (lastWindow) {
        Quit(true);
        return false;
    }
    if (ActiveBook(app) != book) ActivateWorkbook(book, true);
    if (!book->saved && app.displayAlerts) {
        journal.Write(L"prompt", {book->name});
        const int answer = Ask(SaveQuestion(*book));
        if (quitting_ || answer == IDCANCEL) return false;
        if (answer == IDYES) BookChanged(*book, kChangeSaved);
    }
    // [いいえ], or no alerts: what was changed in it is lost.
    if (!book->saved) journal.Write(L"discarded", {book->name});
    CloseWorkbook(book);
    return true;
}

void Server::PersonActivatesBook(const std::shared_ptr<Workbook>& book) {
    if (quitting_ || QuestionUp() || ActiveBook(app) == book) return;
    ActivateWorkbook(book, true);
    Changed();
}

void Server::ClientConnected() { hadClient_ = true; }

void Server::Unclaimed() {
    if (embedded && !hadClient_ && !ApplicationShown()) End();
}

void Server::ClientReleased() {
    if (window && !ending_) PostMessageW(window, kMsgCheckIdle, 0, 0);
}

void Server::CheckIdle() {
    if (quitting_) return EndOnceReleased();
    if (!embedded || ApplicationShown()) return;
    // Every live object is held by a client: the server keeps none but its
    // Application, which counts as live while it exists.
    // Nobody is asked: whatever is unsaved is lost.
    if (LiveObject::ConnectedCount() == 0 && hadClient_) End();
}

void Server::Changed() {
    FollowBooks();
    if (app.screenUpdating) RefreshWindows();
}

const FaultRule* Server::FaultFor(Kind kind, const wchar_t* member) {
    const FaultRule* fired = nullptr;
    // Every rule of the member counts the call, also after one has fired.
    for (FaultRule& rule : settings.faults)
        if (rule.call.Count(KindName(kind), member) && !fired) fired = &rule;
    return fired;
}

size_t Server::LiveObjects() const { return LiveObject::LiveCount(); }

ULONG Server::ExternalRefs() const {
    ULONG sum = LiveObject::TotalRefs();
    return application_ && sum > 0 ? sum - 1 : sum;
}

namespace {

std::wstring Flag(bool b) { return b ? L"1" : L"0"; }
std::wstring Num(double d) { return FormatDouble(d); }

std::wstring ChartName(const App& app, const Chart* chart) {
    if (!chart) return {};
    ChartPlace place = FindChart(app, chart);
    if (!place) return {};
    return place.object ? place.sheet->name + L"/" + place.object->name : place.sheet->name;
}

template <class F>
std::wstring JoinSeries(const Chart& chart, F f) {
    std::wstring out;
    for (const auto& s : chart.series) {
        if (!out.empty()) out += L',';
        out += f(*s);
    }
    return out;
}

}  // namespace

void Server::WriteState() const {
    auto active = ActiveBook(app);
    journal.Write(L"state", {L"objects", LiveObject::Describe()});
    journal.Write(L"state", {L"lifetime", L"made=" + std::to_wstring(LiveObject::MadeCount()),
                             L"freed=" + std::to_wstring(LiveObject::FreedCount())});
    journal.Write(L"state", {L"app", L"visible=" + Flag(ApplicationShown()), L"screenupdating=" + Flag(app.screenUpdating),
                             L"displayalerts=" + Flag(app.displayAlerts),
                             L"workbooks=" + std::to_wstring(app.books.size()),
                             L"activeworkbook=" + (active ? active->name : std::wstring()),
                             L"activechart=" + ChartName(app, ActiveChart(app).get())});
    for (const auto& book : app.books) {
        size_t chartSheets = 0;
        for (const auto& sheet : book->sheets) chartSheets += sheet->isChartSheet ? 1 : 0;
        journal.Write(L"state", {L"workbook", L"name=" + book->name, L"path=" + book->path,
                                 L"sheets=" + std::to_wstring(book->sheets.size()),
                                 L"charts=" + std::to_wstring(chartSheets), L"saved=" + Flag(book->saved)});
        for (size_t i = 0; i < book->sheets.size(); ++i) {
            const Sheet& sheet = *book->sheets[i];
            journal.Write(L"state", {L"sheet", L"book=" + book->name, L"name=" + sheet.name,
                                     L"index=" + std::to_wstring(i + 1), L"cells=" + std::to_wstring(sheet.cells.size()),
                                     L"charts=" + std::to_wstring(sheet.chartObjects.size())});
            for (const auto& obj : sheet.chartObjects) {
                const Chart& c = *obj->chart;
                int fill = c.plotFill->colorIndex;
                journal.Write(L"state", {
                    L"chart", L"book=" + book->name, L"sheet=" + sheet.name, L"name=" + obj->name,
                    L"left=" + Num(obj->frame.left), L"top=" + Num(obj->frame.top),
                    L"width=" + Num(obj->frame.width), L"height=" + Num(obj->frame.height),
                    L"plottop=" + Num(c.plot->top),
                    L"plotfill=" + (fill == kNoFill ? std::wstring(L"none") : std::to_wstring(fill)),
                    L"areafont=" + Num(c.areaFont->size), L"titlefont=" + Num(c.titleFont->size),
                    L"title=" + (c.hasTitle ? c.title : std::wstring()), L"cattitle=" + c.categoryTitle,
                    L"valtitle=" + c.valueTitle, L"legend=" + Flag(c.hasLegend),
                    L"series=" + std::to_wstring(c.series.size()),
                    L"colors=" + JoinSeries(c, [](const Series& s) { return std::to_wstring(s.interior->colorIndex); }),
                    L"points=" + JoinSeries(c, [](const Series& s) { return std::to_wstring(s.values.size()); })});
            }
        }
    }
}

void Server::Finish() {
    KillTimer(window, kUnclaimedTimer);
    if (filterRegistered_) CoRegisterMessageFilter(nullptr, nullptr);
    filterRegistered_ = false;
    quitting_ = true;
    if (rotCookie_) RevokeActiveObject(rotCookie_, nullptr);
    rotCookie_ = 0;
    RevokeClassObjects();
    // The model lets go of the clients' event sinks.
    app.events.sinks.clear();
    for (auto& book : app.books) {
        book->events.sinks.clear();
        for (auto& sheet : book->sheets) sheet->events.sinks.clear();
    }
    if (application_) application_->Disown();
    application_.Reset();
    journal.Write(L"stats", {L"objects=" + std::to_wstring(LiveObjects()),
                             L"refs=" + std::to_wstring(ExternalRefs())});
    DestroyWindows();
    window = nullptr;
}

}  // namespace standin
