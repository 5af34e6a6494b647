// Calls, windows, the guard, the instance, sinks and the temporary folder.
#include "tools/probe_app/probe.h"

#include <oleauto.h>

#include <algorithm>

#include "excel/excel_ids.h"

namespace probe {

// The text of std::runtime_error is narrow and fixed; the reason that goes into the report is the
// wide `why`.
Unmeasurable::Unmeasurable(const std::wstring& reason) : std::runtime_error("unmeasurable"), why(reason) {}

// Eight digits with leading zeros, so that codes can be compared as text: 1 becomes 0x00000001.
// With "0x" and the null that takes 11 of the 16 characters.
std::wstring Hex(unsigned long value) {
    wchar_t text[16];
    swprintf(text, 16, L"0x%08lX", value);
    return text;
}

// ---------------------------------------------------------------------------
// Replies and calls

std::wstring Reply::Code() const {
    // S_OK is the one success spelled out; another success code, S_FALSE for example, comes out as
    // its number. For DISP_E_EXCEPTION the code that tells the cases apart is in scode, so it is
    // added.
    if (hr == S_OK) return L"S_OK";
    if (hr == DISP_E_EXCEPTION) return L"DISP_E_EXCEPTION " + Hex(static_cast<unsigned long>(scode));
    return Hex(static_cast<unsigned long>(hr));
}

// Null for a failed call and for a result that is not an object, so callers can test the pointer
// alone.
ComPtr<IDispatch> Reply::Object() const {
    if (!ok() || value.vt() != VT_DISPATCH) return nullptr;
    return ComPtr<IDispatch>((*value).pdispVal);
}

// Converts into a copy and leaves the reply as it came. A value that cannot be read as a 32-bit
// integer, or does not fit one, gives no value. The copy needs no clearing, as a VT_I4 owns
// nothing.
std::optional<long> Reply::Long() const {
    VARIANT copy;
    VariantInit(&copy);
    if (!ok() || FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&*value), 0, VT_I4))) return std::nullopt;
    return copy.lVal;
}

std::optional<bool> Reply::Bool() const {
    VARIANT copy;
    VariantInit(&copy);
    if (!ok() || FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&*value), 0, VT_BOOL))) return std::nullopt;
    return copy.boolVal != VARIANT_FALSE;
}

// The length comes from the BSTR itself and not from the first null character. Unlike Long and
// Bool this converts nothing, so a number gives an empty text.
std::wstring Reply::Text() const {
    if (!ok() || value.vt() != VT_BSTR) return L"";
    return std::wstring((*value).bstrVal, SysStringLen((*value).bstrVal));
}

namespace {

Reply InvokeId(IDispatch* object, DISPID id, WORD flags, std::vector<Variant>& args) {
    Reply reply;
    if (!object) {
        reply.hr = E_POINTER;
        return reply;
    }
    std::vector<VARIANTARG> reversed;
    // IDispatch takes arguments last first: Range("A1", "C4") is passed as C4, A1. The copies are
    // shallow, and `args` keeps owning the strings and objects, so it must outlive the Invoke.
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(**it);
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    // A property put has to name its new value with DISPID_PROPERTYPUT; without this the call is
    // refused.
    if (flags == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO info{};
    // Armed right before the call, so that the guard's list of windows already there is fresh and
    // a window that appears during the call stands out.
    TheGuard().Arm();
    reply.hr = object->Invoke(id, IID_NULL, 0, flags, &params, reply.value.out(), &info, nullptr);
    TheGuard().Disarm();
    // A server may put off filling in the exception details until asked; this has to run before
    // scode and the strings are read.
    if (info.pfnDeferredFillIn) info.pfnDeferredFillIn(&info);
    // A server fills in either scode or wCode, so the other one is the fallback.
    reply.scode = info.scode ? info.scode : static_cast<SCODE>(info.wCode);
    // The three strings belong to the caller, who has to free them; SysFreeString accepts null.
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    return reply;
}

Reply InvokeName(IDispatch* object, const wchar_t* member, WORD flags, std::vector<Variant>& args) {
    Reply reply;
    if (!object) {
        reply.hr = E_POINTER;
        return reply;
    }
    DISPID id = DISPID_UNKNOWN;
    auto* name = const_cast<LPOLESTR>(member);
    // The look-up is a call into the application as well and can hang, so the step limit covers
    // it. With false it leaves the planned answer for the Invoke that follows.
    TheGuard().Arm(false);
    reply.hr = object->GetIDsOfNames(IID_NULL, &name, 1, GetThreadLocale(), &id);
    TheGuard().Disarm();
    if (FAILED(reply.hr)) return reply;
    return InvokeId(object, id, flags, args);
}

}  // namespace

Reply Get(IDispatch* object, const wchar_t* member, std::vector<Variant> args) {
    // Both flags together, because some members that return an object are properties and others
    // are methods, and the caller need not know which.
    return InvokeName(object, member, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}

Reply Do(IDispatch* object, const wchar_t* member, std::vector<Variant> args) {
    return InvokeName(object, member, DISPATCH_METHOD, args);
}

Reply Put(IDispatch* object, const wchar_t* member, Variant value) {
    auto args = Args(std::move(value));
    return InvokeName(object, member, DISPATCH_PROPERTYPUT, args);
}

// Calls by number and so saves the look-up, which would be a second call into the application.
Reply GetById(IDispatch* object, DISPID member) {
    std::vector<Variant> none;
    return InvokeId(object, member, DISPATCH_PROPERTYGET, none);
}

ComPtr<IDispatch> Need(IDispatch* object, const wchar_t* member, std::vector<Variant> args) {
    Reply reply = Get(object, member, std::move(args));
    // A call that succeeded without giving an object fails here too; the reason then reads, for
    // example, "ActiveChart answered S_OK".
    if (!reply.Object()) throw Unmeasurable(std::wstring(member) + L" answered " + reply.Code());
    return reply.Object();
}

void NeedOk(const Reply& reply, const wchar_t* what) {
    if (!reply.ok()) throw Unmeasurable(std::wstring(what) + L" answered " + reply.Code());
}

// ---------------------------------------------------------------------------
// Windows

namespace {

// A filter and its results for one pass of EnumWindows. A pid of 0 or a null class leaves that
// test out.
struct WindowSearch {
    DWORD pid;
    const wchar_t* windowClass;
    std::vector<HWND> found;
};

// Returns TRUE for windows that do not match as well, because FALSE would end the enumeration.
BOOL CALLBACK Collect(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    if (search->pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid != search->pid) return TRUE;
    }
    if (search->windowClass) {
        wchar_t name[32] = {};
        GetClassNameW(window, name, 32);
        if (wcscmp(name, search->windowClass) != 0) return TRUE;
    }
    search->found.push_back(window);
    return TRUE;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

bool Contains(const std::vector<HWND>& list, HWND window) {
    return std::find(list.begin(), list.end(), window) != list.end();
}

// The order here is the order in which a question's buttons are listed in the report, so a box
// with Yes and No reads "IDYES IDNO" whatever their order on the screen.
constexpr int kStandardButtons[] = {IDOK, IDCANCEL, IDYES, IDNO};
// The safest answer a question can have: keep, else give up, else acknowledge.
constexpr int kSafest[] = {IDNO, IDCANCEL, IDOK};

const wchar_t* ButtonName(int id) {
    switch (id) {
    case IDOK: return L"IDOK";
    case IDCANCEL: return L"IDCANCEL";
    case IDYES: return L"IDYES";
    case IDNO: return L"IDNO";
    default: return L"?";
    }
}

std::vector<int> ButtonsOf(HWND question) {
    std::vector<int> ids;
    for (int id : kStandardButtons)
        if (GetDlgItem(question, id)) ids.push_back(id);
    return ids;
}

}  // namespace

// A pid of 0 would match the windows of every process, so Arm and Loop check for it before
// calling.
std::vector<HWND> WindowsOf(DWORD pid) {
    WindowSearch search{pid, nullptr, {}};
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> MainWindows(DWORD pid) {
    WindowSearch search{pid, xlids::MainWindowClass, {}};
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring CaptionOf(HWND window) {
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

std::wstring QuestionSeen::Buttons() const {
    std::wstring text;
    for (int id : buttons) text += (text.empty() ? L"" : L" ") + std::wstring(ButtonName(id));
    return text.empty() ? L"no standard button" : text;
}

// ---------------------------------------------------------------------------
// The guard

namespace {

Guard* g_guard = nullptr;

// A second client, in a thread and apartment of its own: Visible by DISPID
// (a name look-up would be a call too). Its reply's code, or that it gave
// none in time (the thread is then left to the process's end). The
// Application comes marshaled in a stream, not through the global interface
// table: under Wine a proxy registered there keeps a reference on the
// instance after it is revoked, and the instance never ends.
std::wstring CallFromSecondClient(IStream* marshaled) {
    // Held by a shared_ptr on both sides: if the wait below gives up, the thread may still finish
    // and write here after this function has returned.
    struct Shared {
        std::mutex mutex;
        std::wstring code;
        bool done = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, marshaled] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::wstring code = L"no Application for a second client";
        {
            // The inner block releases the Application before CoUninitialize, after which its
            // proxy must not be used.
            ComPtr<IDispatch> app;
            // Unmarshaling releases the stream.
            if (SUCCEEDED(CoGetInterfaceAndReleaseStream(marshaled, IID_PPV_ARGS(&app)))) {
                std::vector<Variant> none;
                VARIANT result;
                VariantInit(&result);
                DISPPARAMS params{};
                EXCEPINFO info{};
                Reply reply;
                reply.hr = app->Invoke(xlids::dispid::Visible, IID_NULL, 0, DISPATCH_PROPERTYGET, &params, &result,
                                       &info, nullptr);
                reply.scode = info.scode;
                VariantClear(&result);
                SysFreeString(info.bstrSource);
                SysFreeString(info.bstrDescription);
                SysFreeString(info.bstrHelpFile);
                code = reply.Code();
            }
        }
        CoUninitialize();
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->code = code;
        shared->done = true;
    }).detach();
    // Runs on the guard's thread, before the question is answered, so the call really does meet a
    // standing question. It looks about every 20 ms for up to five seconds.
    for (ULONGLONG end = GetTickCount64() + 5000; GetTickCount64() < end; Sleep(20)) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->done) return shared->code;
    }
    return L"no answer within 5 s";
}

}  // namespace

// Dereferences without a check, so a Guard must exist before the first call through Get, Do, Put
// or an Advice, and outlive the last one.
Guard& TheGuard() { return *g_guard; }

Guard::Guard(std::function<void(const std::wstring&)> runOut)
    : runOut_(std::move(runOut)), runEnd_(GetTickCount64() + kRunMs), thread_([this] { Loop(); }) {
    g_guard = this;
}

Guard::~Guard() {
    stop_ = true;
    // The pointer behind TheGuard is cleared after the thread has ended, which can take as long as
    // a question still being handled.
    thread_.join();
    g_guard = nullptr;
}

// A pid of 0 turns the watching for questions off; the time limits go on.
void Guard::Target(DWORD pid, HWND mainWindow) {
    std::lock_guard<std::mutex> lock(mutex_);
    pid_ = pid;
    main_ = mainWindow;
}

// Waits in next_ until an Arm for an Invoke takes it up.
void Guard::Plan(QuestionPlan plan) {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = plan;
}

void Guard::Arm(bool invoke) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Windows open before the call are remembered and left alone, so that an ordinary window of
    // the application is not taken for a question.
    before_ = pid_ ? WindowsOf(pid_) : std::vector<HWND>{};
    invoke_ = invoke;
    // A plan serves one Invoke: exchange empties next_, so the following call does not inherit the
    // answer. A name look-up leaves next_ as it is.
    plan_ = invoke ? std::exchange(next_, QuestionPlan{}) : QuestionPlan{};
    seen_ = QuestionSeen{};
    stepEnd_ = GetTickCount64() + kStepMs;
    armed_ = true;
}

QuestionSeen Guard::Disarm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    // Look-ups and advising do not overwrite last_, so it keeps what the latest Invoke, or
    // WatchFor, saw.
    if (invoke_) last_ = seen_;
    // A second client's Application that no question took.
    if (IStream* unused = std::exchange(plan_.callMeanwhile, nullptr)) {
        // Without this the marshaled data would keep its reference on the Application, and the
        // instance could outlive the last release. It has to be done while the stream still
        // exists.
        CoReleaseMarshalData(unused);
        unused->Release();
    }
    return seen_;
}

QuestionSeen Guard::Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// For a stretch of time with no call of the probe's in it. A question closed without a button has
// answeredWith 0, so then the full time is waited.
QuestionSeen Guard::WatchFor(DWORD ms) {
    Arm(true);
    for (ULONGLONG end = GetTickCount64() + ms; GetTickCount64() < end; Sleep(20)) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.seen && seen_.answeredWith) break;
    }
    return Disarm();
}

void Guard::Loop() {
    std::vector<HWND> answered;
    while (!stop_) {
        Sleep(20);
        if (GetTickCount64() > runEnd_)
            runOut_(L"the run took longer than its limit of " + std::to_wstring(kRunMs / 1000) + L" s");
        HWND question = nullptr;
        bool stepOver;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stepOver = armed_ && GetTickCount64() > stepEnd_;
        }
        if (stepOver) runOut_(L"a call took longer than the step limit of " + std::to_wstring(kStepMs / 1000) + L" s");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!armed_ || !pid_) continue;
            // Owned by any of its main windows: with a window per workbook,
            // the active one's.
            const std::vector<HWND> mains = MainWindows(pid_);
            for (HWND w : WindowsOf(pid_)) {
                if (Contains(before_, w) || Contains(answered, w) || Contains(mains, w)) continue;
                if (Contains(mains, GetWindow(w, GW_OWNER)) || ClassOf(w) == L"#32770") {
                    question = w;
                    break;
                }
            }
        }
        if (!question) continue;
        answered.push_back(question);
        Handle(question);
    }
}

void Guard::Handle(HWND question) {
    // Its buttons are made one by one right after the window; once its thread
    // answers a sent message it is in the box's own loop, every button made.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(question, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    for (int i = 0; i < 50 && ButtonsOf(question).empty(); ++i) Sleep(20);
    QuestionPlan plan;
    HWND main;
    bool first;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        first = !seen_.seen;
        plan = first ? std::exchange(plan_, QuestionPlan{}) : QuestionPlan{};
        main = main_;
    }
    QuestionSeen seen;
    seen.seen = true;
    seen.windowClass = ClassOf(question);
    seen.owner = GetWindow(question, GW_OWNER);
    seen.visible = IsWindowVisible(question) != FALSE;
    seen.buttons = ButtonsOf(question);
    if (plan.callMeanwhile) seen.meanwhile = CallFromSecondClient(plan.callMeanwhile);
    if (plan.showMainWindow) {
        // As the tool's busy box shows a hidden application.
        ShowWindowAsync(main, SW_SHOWNORMAL);
        for (int i = 0; i < 100 && !IsWindowVisible(question); ++i) Sleep(20);
        seen.visibleAfterShow = IsWindowVisible(question) != FALSE;
    }
    int answer = 0;
    if (plan.answer && GetDlgItem(question, plan.answer)) answer = plan.answer;
    for (int id : kSafest)
        if (!answer && GetDlgItem(question, id)) answer = id;
    // Recorded before the answer: the answer lets the call return, and the
    // call's end reads what was seen.
    seen.answeredWith = answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (first) seen_ = seen;
    }
    if (answer)
        PostMessageW(question, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(question, answer)));
    else
        PostMessageW(question, WM_CLOSE, 0, 0);
}

// ---------------------------------------------------------------------------
// The instance

Instance::~Instance() {
    // Covers groups that broke off: an Application still held is quit. One already released is
    // left alone.
    if (app_) QuitAndEnd();
}

void Instance::Start(long& held) {
    // Listed before the start, so that the new instance's main window can be told from those of
    // applications already running.
    const std::vector<HWND> before = MainWindows();
    // Drops the previous instance's window and pid, so the first calls below are not matched
    // against them.
    TheGuard().Target(0, nullptr);
    HRESULT hr = CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&app_));
    if (FAILED(hr)) throw Unmeasurable(L"the application could not be started: " + Hex(static_cast<unsigned long>(hr)));
    // The look: how many workbooks it holds, and nothing else yet.
    Reply books = Get(app_.Get(), L"Workbooks");
    Reply count = books.Object() ? Get(books.Object().Get(), L"Count") : Reply{};
    if (!count.Long()) {
        // Released first, because the exception leads to the destructor, which would otherwise
        // quit an instance whose contents are unknown.
        Release();
        throw Unmeasurable(L"its Workbooks.Count could not be read (" + (books.ok() ? count : books).Code() +
                           L"): the probe stopped, touching nothing");
    }
    held = *count.Long();
    // Returns with the Application held but no main window or process noted, and the guard without
    // a target. The caller has to release it.
    if (held) return;
    // Its main window: the XLMAIN that was not there before.
    for (int i = 0; i < 100 && !main_; ++i, Sleep(20))
        for (HWND w : MainWindows())
            if (!Contains(before, w)) main_ = w;
    if (main_) {
        // The pid comes from the window, as COM does not tell which process it started.
        GetWindowThreadProcessId(main_, &pid_);
        // SYNCHRONIZE is what allows waiting for the end. The open handle also keeps the pid from
        // being given to another process.
        process_ = xl::KernelHandle(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_));
    }
    TheGuard().Target(pid_, main_);
    if (!main_ || !process_) {
        // Without the window the guard could not recognise questions, so the instance, found above
        // to hold no workbook, is quit rather than measured.
        QuitAndEnd();
        throw Unmeasurable(L"its main window (XLMAIN) was not found: its questions could not be watched");
    }
}

// A zero timeout makes this a look and not a wait. Without a process handle the answer is false.
bool Instance::Alive() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

void Instance::Release() { app_.Reset(); }

// The replies are ignored, since the application may already be on its way out. The reference goes
// before the wait, because it could keep the process alive. With the Application already released
// this is just the wait.
bool Instance::QuitAndEnd() {
    if (app_) {
        Put(app_.Get(), L"DisplayAlerts", Variant::Bool(false));
        Do(app_.Get(), L"Quit");
    }
    Release();
    return WaitForEnd(kEndMs);
}

bool Instance::WaitForEnd(DWORD ms) const {
    // False here means that the end could not be observed, not that the process is known to be
    // running.
    if (!process_) return false;
    // Pumps meanwhile: the instance may still call the probe's sinks.
    for (ULONGLONG end = GetTickCount64() + ms;;) {
        // Tested before the time limit, so a limit of 0 still gives one look.
        if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return true;
        if (GetTickCount64() > end) return false;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(20);
    }
}

// ---------------------------------------------------------------------------
// Event sinks

void EventLog::Add(std::wstring event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
}

std::wstring EventLog::Take() {
    // Events can arrive after the call that caused them has returned, and in a single-threaded
    // apartment they come in through the message queue. So messages are pumped for 300 ms before
    // the log is read.
    for (ULONGLONG end = GetTickCount64() + 300; GetTickCount64() < end; Sleep(10)) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    // Locked after the pumping: an event dispatched in the loop calls Add on this same thread,
    // which would then wait for a mutex the thread already holds.
    std::lock_guard<std::mutex> lock(mutex_);
    std::wstring text;
    for (const auto& e : events_) text += (text.empty() ? L"" : L", ") + e;
    // Emptied with each reading, so a row holds just what happened since the one before. An empty
    // log reads "none", the word the table uses.
    events_.clear();
    return text.empty() ? L"none" : text;
}

namespace {

// The published DISPIDs of the events the stand-in models; any other event
// is named by its DISPID.
struct EventName {
    DISPID id;
    const wchar_t* name;
};
constexpr EventName kEventNames[] = {
    {0x130, L"Activate"},         {0x60A, L"BeforeClose"},      {0x60D, L"NewSheet"},
    {0x619, L"SheetActivate"},    {0x620, L"WorkbookActivate"}, {0x622, L"WorkbookBeforeClose"},
    {0x625, L"WorkbookNewSheet"},
};

// An unlisted event still shows in its row: 0x61A would appear as 0x0000061A and make the row
// differ instead of passing unnoticed.
std::wstring EventNameOf(DISPID id) {
    for (const auto& e : kEventNames)
        if (e.id == id) return e.name;
    return Hex(static_cast<unsigned long>(id));
}

// Receives events by Invoke, notes the source and the event's name, and ignores the arguments. It
// keeps a reference to the log, which must outlive the advice.
class Sink : public xl::ComObject<IDispatch> {
public:
    Sink(const IID& events, std::wstring source, EventLog& log) : events_(events), source_(std::move(source)), log_(log) {}
    // The source asks a new sink for its own event interface, so the sink has to answer to that id
    // as well as to IDispatch.
    bool Offers(REFIID riid) const noexcept override { return riid == IID_IDispatch || riid == events_; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) noexcept override {
        try {
            // An exception must not pass through a COM call into the caller, so one thrown here,
            // for want of memory say, costs the entry and nothing more.
            log_.Add(source_ + L"." + EventNameOf(id));
        } catch (...) {
        }
        return S_OK;
    }
private:
    IID events_;
    std::wstring source_;
    EventLog& log_;
};

}  // namespace

Advice::Advice(IDispatch* source, const IID& events, const wchar_t* name, EventLog& log) {
    ComPtr<IConnectionPointContainer> container;
    if (!source || FAILED(source->QueryInterface(IID_PPV_ARGS(&container))))
        throw Unmeasurable(std::wstring(name) + L" offers no connection points");
    TheGuard().Arm(false);
    HRESULT hr = container->FindConnectionPoint(events, &point_);
    if (SUCCEEDED(hr)) {
        const ComPtr<IDispatch> sink = xl::Adopt<IDispatch>(new Sink(events, name, log));
        hr = point_->Advise(sink.Get(), &cookie_);
    }
    TheGuard().Disarm();
    if (FAILED(hr)) throw Unmeasurable(std::wstring(name) + L" refused the sink: " + Hex(static_cast<unsigned long>(hr)));
}

Advice::~Advice() {
    // No connection was made, so there is nothing to undo.
    if (!point_ || !cookie_) return;
    TheGuard().Arm(false);
    // The result is ignored: the source may be a workbook already closed, and a destructor has
    // nobody to tell.
    point_->Unadvise(cookie_);
    TheGuard().Disarm();
}

// ---------------------------------------------------------------------------
// The temporary folder

TempFolder::TempFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    if (!GetTempPathW(MAX_PATH + 1, temp)) throw Unmeasurable(L"no temporary folder");
    // CreateDirectoryW fails for a name that exists, so the folder accepted is one made here, and
    // Remove can later delete it without touching anybody else's. A taken name leads to the next
    // tick value, up to 20 tries.
    for (int i = 0; i < 20 && path_.empty(); ++i) {
        std::wstring candidate = std::wstring(temp) + L"xlchart-probe-" + std::to_wstring(GetCurrentProcessId()) +
                                 L"-" + std::to_wstring(GetTickCount64() + static_cast<ULONGLONG>(i));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) path_ = candidate;
    }
    if (path_.empty()) throw Unmeasurable(L"no new temporary folder could be made");
}

TempFolder::~TempFolder() {
    std::wstring left;
    if (!removed_) Remove(left);
}

// Copies a fixture from the probe's own resources to a path relative to the temporary folder, and
// returns the full path. The resource memory belongs to the module and is not freed.
std::wstring TempFolder::Write(const wchar_t* resource, const std::wstring& relative) {
    HRSRC found = FindResourceW(nullptr, resource, reinterpret_cast<LPCWSTR>(RT_RCDATA));
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = found ? SizeofResource(nullptr, found) : 0;
    if (!bytes) throw Unmeasurable(L"fixture missing from the probe: " + std::wstring(resource));
    // For other\same.xls the part before the last backslash, "other", is made first.
    // CreateDirectoryW makes one level, so a deeper path would need its parents to exist.
    const size_t slash = relative.rfind(L'\\');
    if (slash != std::wstring::npos) {
        const std::wstring folder = path_ + L"\\" + relative.substr(0, slash);
        // A subfolder made earlier is not made again, since a second CreateDirectoryW would fail
        // and be taken for an error.
        if (std::find(folders_.begin(), folders_.end(), folder) == folders_.end()) {
            if (!CreateDirectoryW(folder.c_str(), nullptr)) throw Unmeasurable(L"could not make " + folder);
            folders_.push_back(folder);
        }
    }
    const std::wstring path = path_ + L"\\" + relative;
    // A new file only: nothing is ever written over.
    HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) throw Unmeasurable(L"could not write " + path);
    xl::KernelHandle file(created);
    // Noted before the contents are written, so that a file left half written is still deleted at
    // the end.
    files_.push_back(path);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes, size, &written, nullptr) || written != size)
        throw Unmeasurable(L"could not write " + path);
    return path;
}

// Returns true when everything is gone; otherwise `left` lists the paths that stayed, separated by
// commas.
bool TempFolder::Remove(std::wstring& left) {
    // Set first, so the destructor does not go through the retries a second time.
    removed_ = true;
    // The application may let go of a file a moment after it closed it.
    auto retry = [](auto remove) {
        // Up to 25 tries, 200 ms apart: about five seconds for each file that is still held.
        for (int i = 0; i < 25; ++i, Sleep(200))
            if (remove()) return true;
        return false;
    };
    bool all = true;
    // A file that is already gone counts as removed.
    for (const auto& f : files_)
        if (GetFileAttributesW(f.c_str()) != INVALID_FILE_ATTRIBUTES && !retry([&] { return DeleteFileW(f.c_str()) != 0; })) {
            all = false;
            left += (left.empty() ? L"" : L", ") + f;
        }
    // The newest folder goes first, so one inside another is removed before its parent. Results
    // are not checked here, because a subfolder that stays makes the removal of path_ fail below.
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
    if (!retry([&] { return RemoveDirectoryW(path_.c_str()) != 0; })) {
        all = false;
        left += (left.empty() ? L"" : L", ") + path_;
    }
    return all;
}

}  // namespace probe
