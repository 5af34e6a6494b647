#include "excel/excel_link.h"

#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "excel/excel_ids.h"

namespace xl {

ComError::ComError(HRESULT code, std::wstring message)
    : code_(code), message_(std::move(message)), utf8_(ToUtf8(message_)) {}

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::wstring FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

void Trace(const wchar_t* what, HRESULT hr) noexcept {
    wchar_t line[256];
    std::swprintf(line, 256, L"xlchart: %ls (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    OutputDebugStringW(line);
}

void ThrowLastError(const wchar_t* call) {
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    throw ComError(hr, std::wstring(call) + L": " + SystemText(hr));
}

std::wstring SystemText(HRESULT hr) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result(text ? text : L"", length);
    LocalFree(text);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r')) result.pop_back();
    if (!result.empty()) return result;
    wchar_t hex[32];
    std::swprintf(hex, 32, L"OLE error 0x%08lX", static_cast<unsigned long>(hr));
    return hex;
}

void Throw(HRESULT hr, EXCEPINFO* info) {
    if (!info) throw ComError(hr, SystemText(hr));
    if (info->pfnDeferredFillIn) info->pfnDeferredFillIn(info);
    // The strings of the EXCEPINFO are ours to free.
    Bstr source, description, helpFile;
    *source.out() = info->bstrSource;
    *description.out() = info->bstrDescription;
    *helpFile.out() = info->bstrHelpFile;
    const HRESULT code = info->scode ? info->scode : hr;
    std::wstring text = description.str();
    throw ComError(code, text.empty() ? SystemText(code) : text);
}

bool ObjectDisconnected(HRESULT hr) noexcept {
    // A proxy whose object the server has disconnected answers
    // RPC_E_DISCONNECTED on Windows, RPC_S_UNKNOWN_IF under Wine.
    return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED ||
           static_cast<unsigned long>(hr) == 0x800706B5;  // RPC_S_UNKNOWN_IF
}

bool ApplicationGone(HRESULT hr) noexcept {
    // The RPC failures of a call whose server process is no longer there.
    static constexpr unsigned long kGone[] = {
        0x800706BA,  // RPC_S_SERVER_UNAVAILABLE
        0x800706BE,  // RPC_S_CALL_FAILED
        0x800706BF,  // RPC_S_CALL_FAILED_DNE
        0x80010007,  // RPC_E_SERVER_DIED
        0x80010012,  // RPC_E_SERVER_DIED_DNE
    };
    for (unsigned long gone : kGone)
        if (static_cast<unsigned long>(hr) == gone) return true;
    return ObjectDisconnected(hr);
}

// --- A busy application ----------------------------------------------------

const wchar_t kGaveUpText[] = L"表計算アプリケーションが応答しないため、操作を中止しました";

BusyPolicy& BusyPolicy::Current() {
    static BusyPolicy policy;
    return policy;
}

void BusyPolicy::BeginCall() noexcept {
    nextAskMs_ = kPatienceMs;
    retries_ = 0;
    outstandingSince_ = GetTickCount64();
}

bool BusyPolicy::KeepWaiting(DWORD elapsedMs) {
    // After giving up, the rest of the command waits out what is left of one
    // patience, in all, and asks nothing.
    if (gaveUp_) return GetTickCount64() - gaveUpAt_ < kPatienceMs;
    if (elapsedMs < nextAskMs_) return true;
    if (!prompt_ || unattended_ || prompt_() == BusyAnswer::GiveUp) {
        gaveUp_ = true;
        gaveUpAt_ = GetTickCount64();
        return false;
    }
    // Asked again a patience after the answer, however long the question stood.
    const ULONGLONG since = outstandingSince_;
    nextAskMs_ = static_cast<DWORD>((since ? GetTickCount64() - since : elapsedMs) + kPatienceMs);
    return true;
}

DWORD BusyPolicy::RejectedWait(DWORD elapsedMs) {
    if (!KeepWaiting(elapsedMs)) return kGiveUp;
    const DWORD wait = retries_ < 8 ? kFirstRetryMs << retries_ : kLongestRetryMs;
    ++retries_;
    return wait < kLongestRetryMs ? wait : kLongestRetryMs;
}

bool BusyPolicy::GiveUpWaiting(DWORD elapsedMs) { return !KeepWaiting(elapsedMs); }

namespace {

bool Rejected(HRESULT hr) { return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER; }

// Between two attempts of a rejected call the window keeps painting and
// answering sent messages; input waits in the queue, as during a call.
void WaitKeepingWindowAlive(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_PAINT | QS_SENDMESSAGE, 0);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE))
            DispatchMessageW(&msg);
    }
}

// The IUnknown of the tool's own COM objects: counted references from 1
// (the creator's), deleted at 0, and the interfaces Offers names besides
// IUnknown.
template <class Interface>
class ComObject : public Interface {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;
    virtual bool Offers(REFIID riid) const noexcept = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid != IID_IUnknown && !Offers(riid)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }

private:
    LONG refs_ = 1;
};

// A call of a command's steps, one that tidies up on the way out (a setting
// put back, event connections let go), or one that must reach the
// application however the command went (the alerts switched back on).
enum class Purpose { Step, Tidy, Insist };

// Sends one call to the application, again while it comes back rejected, as
// the policy says. The result of the last attempt. Once the user has given
// up, the command's further steps are not sent at all.
template <class Call>
HRESULT Send(Call&& call, Purpose purpose = Purpose::Step) {
    BusyPolicy& policy = BusyPolicy::Current();
    if (policy.GaveUp() && purpose == Purpose::Step) return RPC_E_CALL_REJECTED;
    const bool gaveUpBefore = purpose == Purpose::Insist && policy.ResumeAsking();
    policy.BeginCall();
    const ULONGLONG start = GetTickCount64();
    HRESULT hr = call();
    while (Rejected(hr)) {
        const DWORD wait = policy.RejectedWait(static_cast<DWORD>(GetTickCount64() - start));
        if (wait == BusyPolicy::kGiveUp) break;
        WaitKeepingWindowAlive(wait);
        hr = call();
    }
    policy.EndCall();
    if (gaveUpBefore) policy.GiveUp();
    return hr;
}

// A call the user gave up on fails with its own text.
void CheckGaveUp(HRESULT hr) {
    if (FAILED(hr) && BusyPolicy::Current().GaveUp() && (Rejected(hr) || hr == RPC_E_CALL_CANCELED))
        throw ComError(hr, kGaveUpText);
}

class MessageFilter final : public ComObject<IMessageFilter> {
public:
    bool Offers(REFIID riid) const noexcept override { return riid == IID_IMessageFilter; }
    // The application's event calls are served at once.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        return SERVERCALL_ISHANDLED;
    }
    // COM sends the call again after the returned wait (100 ms or more), or
    // gives up on -1.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsedMs, DWORD rejectType) override {
        if (rejectType != SERVERCALL_REJECTED && rejectType != SERVERCALL_RETRYLATER) return static_cast<DWORD>(-1);
        const DWORD wait = BusyPolicy::Current().RejectedWait(elapsedMs);
        if (wait == BusyPolicy::kGiveUp) return static_cast<DWORD>(-1);
        return wait < 100 ? 100 : wait;
    }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD elapsedMs, DWORD) override {
        return BusyPolicy::Current().GiveUpWaiting(elapsedMs) ? PENDINGMSG_CANCELCALL : PENDINGMSG_WAITDEFPROCESS;
    }
};

struct Ticker {
    HANDLE stop;
    DWORD guiThread;
};

DWORD WINAPI Tick(void* param) {
    std::unique_ptr<Ticker> ticker(static_cast<Ticker*>(param));
    constexpr DWORD kTickMs = 250;
    while (WaitForSingleObject(ticker->stop, kTickMs) == WAIT_TIMEOUT) {
        const ULONGLONG since = BusyPolicy::Current().OutstandingSince();
        if (since && GetTickCount64() - since + kTickMs >= BusyPolicy::kPatienceMs)
            PostThreadMessageW(ticker->guiThread, WM_NULL, 0, 0);
    }
    return 0;
}

}  // namespace

MessageFilterRegistration::MessageFilterRegistration() {
    filter_.Attach(new MessageFilter);
    ComPtr<IMessageFilter> previous;
    registered_ = CoRegisterMessageFilter(filter_.Get(), previous.GetAddressOf());
    if (FAILED(registered_)) return;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* ticker = new Ticker{stop_, GetCurrentThreadId()};
    ticker_ = stop_ ? CreateThread(nullptr, 0, Tick, ticker, 0, nullptr) : nullptr;
    if (!ticker_) delete ticker;
}

MessageFilterRegistration::~MessageFilterRegistration() {
    if (ticker_) {
        SetEvent(stop_);
        WaitForSingleObject(ticker_, INFINITE);
        CloseHandle(ticker_);
    }
    if (stop_) CloseHandle(stop_);
    if (SUCCEEDED(registered_)) {
        ComPtr<IMessageFilter> ours;
        CoRegisterMessageFilter(nullptr, ours.GetAddressOf());
    }
}

// --- Bstr -------------------------------------------------------------------

Bstr::Bstr(std::wstring_view text)
    : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    if (!s_) Throw(E_OUTOFMEMORY);
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
    if (this != &other) *out() = other.release();
    return *this;
}

BSTR Bstr::release() noexcept { return std::exchange(s_, nullptr); }

BSTR* Bstr::out() noexcept {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
}

// --- Variant ----------------------------------------------------------------

Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        VariantClear(&v_);
        v_ = other.v_;
        VariantInit(&other.v_);
    }
    return *this;
}

VARIANT* Variant::out() noexcept {
    VariantClear(&v_);
    return &v_;
}

Variant Variant::Bool(bool value) {
    Variant v;
    V_VT(&v.v_) = VT_BOOL;
    V_BOOL(&v.v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::I4(long value) {
    Variant v;
    V_VT(&v.v_) = VT_I4;
    V_I4(&v.v_) = value;
    return v;
}

Variant Variant::R8(double value) {
    Variant v;
    V_VT(&v.v_) = VT_R8;
    V_R8(&v.v_) = value;
    return v;
}

Variant Variant::Str(std::wstring_view text) {
    Bstr s(text);
    Variant v;
    V_VT(&v.v_) = VT_BSTR;
    V_BSTR(&v.v_) = s.release();
    return v;
}

Variant Variant::Dispatch(IDispatch* object) {
    Variant v;
    V_VT(&v.v_) = VT_DISPATCH;
    V_DISPATCH(&v.v_) = object;
    if (object) object->AddRef();
    return v;
}

Variant Variant::Missing() {
    Variant v;
    V_VT(&v.v_) = VT_ERROR;
    V_ERROR(&v.v_) = DISP_E_PARAMNOTFOUND;
    return v;
}

bool Variant::AsBool() const {
    if (V_VT(&v_) == VT_BOOL) return V_BOOL(&v_) != VARIANT_FALSE;
    Variant b;
    Check(VariantChangeType(b.out(), const_cast<VARIANT*>(&v_), 0, VT_BOOL));
    return V_BOOL(&b.v_) != VARIANT_FALSE;
}

long Variant::AsLong() const {
    if (V_VT(&v_) == VT_I4) return V_I4(&v_);
    Variant n;
    Check(VariantChangeType(n.out(), const_cast<VARIANT*>(&v_), 0, VT_I4));
    return V_I4(&n.v_);
}

ComPtr<IDispatch> Variant::AsDispatch() const {
    if (V_VT(&v_) == VT_EMPTY) return nullptr;
    if (V_VT(&v_) != VT_DISPATCH) Throw(DISP_E_TYPEMISMATCH);
    return V_DISPATCH(&v_);
}

// --- Calls ------------------------------------------------------------------

namespace {

Variant InvokeParams(IDispatch* object, DISPID member, WORD flags, LCID lcid,
                     std::vector<VARIANTARG>& reversed, std::vector<DISPID>& named,
                     bool wantResult) {
    if (!object) Throw(E_POINTER);
    DISPPARAMS params{reversed.data(), named.data(), static_cast<UINT>(reversed.size()),
                      static_cast<UINT>(named.size())};
    if (reversed.empty()) params.rgvarg = nullptr;
    if (named.empty()) params.rgdispidNamedArgs = nullptr;
    Variant result;
    EXCEPINFO info{};
    UINT argError = 0;
    const HRESULT hr = Send([&] {
        return object->Invoke(member, IID_NULL, lcid, flags, &params, wantResult ? result.out() : nullptr, &info,
                              &argError);
    });
    CheckGaveUp(hr);
    if (hr == DISP_E_EXCEPTION) Throw(hr, &info);
    Check(hr);
    return result;
}

// DISPPARAMS hold the arguments last to first; the VARIANTs stay owned by
// the caller, Invoke only reads them.
std::vector<VARIANTARG> Reversed(Args args) {
    std::vector<VARIANTARG> reversed;
    reversed.reserve(args.size());
    for (auto it = args.end(); it != args.begin();) {
        const Variant* arg = *--it;
        reversed.push_back(**arg);
    }
    return reversed;
}

}  // namespace

Variant Invoke(IDispatch* object, DISPID member, WORD flags, LCID lcid, Args args,
               bool wantResult) {
    std::vector<VARIANTARG> reversed = Reversed(args);
    std::vector<DISPID> named;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) named.push_back(DISPID_PROPERTYPUT);
    return InvokeParams(object, member, flags, lcid, reversed, named, wantResult);
}

namespace {

HRESULT PutSent(IDispatch* object, DISPID member, LCID lcid, const Variant& value, Purpose purpose) noexcept {
    if (!object) return E_POINTER;
    VARIANTARG arg = *value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    EXCEPINFO info{};
    const HRESULT hr = Send(
        [&] { return object->Invoke(member, IID_NULL, lcid, DISPATCH_PROPERTYPUT, &params, nullptr, &info, nullptr); },
        purpose);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    if (FAILED(hr)) Trace(L"a setting could not be put back", hr);
    return hr == DISP_E_EXCEPTION && info.scode ? info.scode : hr;
}

}  // namespace

HRESULT PutQuietly(IDispatch* object, DISPID member, LCID lcid, const Variant& value) noexcept {
    return PutSent(object, member, lcid, value, Purpose::Tidy);
}

HRESULT PutInsisting(IDispatch* object, DISPID member, LCID lcid, const Variant& value) noexcept {
    return PutSent(object, member, lcid, value, Purpose::Insist);
}

namespace {

// Resolves the member name followed by its argument names in one call.
std::vector<DISPID> IdsOfNames(IDispatch* object, std::vector<const wchar_t*> names) {
    if (!object) Throw(E_POINTER);
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    const HRESULT hr = Send([&] {
        return object->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()),
                                     GetThreadLocale(), ids.data());
    });
    CheckGaveUp(hr);
    Check(hr);
    return ids;
}

}  // namespace

Variant GetByName(IDispatch* object, const wchar_t* member) {
    const DISPID id = IdsOfNames(object, {member})[0];
    return Invoke(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0);
}

void CallByName(IDispatch* object, const wchar_t* member, std::initializer_list<NamedArg> args) {
    std::vector<const wchar_t*> names{member};
    for (const NamedArg& arg : args) names.push_back(arg.name);
    std::vector<DISPID> ids = IdsOfNames(object, names);
    // rgvarg[i] is the value of the argument named rgdispidNamedArgs[i].
    std::vector<VARIANTARG> values;
    std::vector<DISPID> named(ids.begin() + 1, ids.end());
    for (const NamedArg& arg : args) values.push_back(*arg.value);
    InvokeParams(object, ids[0], DISPATCH_METHOD, 0, values, named, false);
}

void PutByName(IDispatch* object, const wchar_t* member, const Variant& value) {
    const DISPID id = IdsOfNames(object, {member})[0];
    Invoke(object, id, DISPATCH_PROPERTYPUT, 0, {&value}, false);
}

ComPtr<IDispatch> Query(IDispatch* object, const IID& iid) {
    if (!object) return nullptr;
    ComPtr<IDispatch> result;
    const HRESULT hr =
        Send([&] { return object->QueryInterface(iid, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf())); });
    CheckGaveUp(hr);
    Check(hr);
    return result;
}

// --- Window lock ------------------------------------------------------------

ExcelWindowLock::ExcelWindowLock() noexcept {
    // LockWindowUpdate(NULL) would lift a lock the thread holds elsewhere:
    // with no main window there is nothing to lock, and nothing is called.
    const HWND main = FindWindowW(xlids::MainWindowClass, nullptr);
    locked_ = main && LockWindowUpdate(main);
    if (main && !locked_) Trace(L"the application's window could not be locked", HRESULT_FROM_WIN32(GetLastError()));
}

void ExcelWindowLock::Release() noexcept {
    if (!std::exchange(locked_, false)) return;
    LockWindowUpdate(nullptr);
}

}  // namespace xl

// --- Connection handles -----------------------------------------------------

namespace {

// Answers every event of the application with success and does nothing.
class EventSink final : public xl::ComObject<IDispatch> {
public:
    explicit EventSink(const IID& events) : events_(events) {}

    bool Offers(REFIID riid) const noexcept override { return riid == IID_IDispatch || riid == events_; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        if (result) VariantInit(result);
        return S_OK;
    }

private:
    const IID events_;
};

}  // namespace

TOleServer::TOleServer(const CLSID& serverClass, const IID& intf, const IID& events) noexcept
    : serverClass_(serverClass), intf_id_(intf), events_(events) {}

void TOleServer::Connect() {
    if (intf_) return;
    xl::ComPtr<IUnknown> object;
    if (FAILED(GetActiveObject(serverClass_, nullptr, object.GetAddressOf()))) {
        const HRESULT hr = xl::Send([&] {
            return CoCreateInstance(serverClass_, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                    reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
        });
        if (FAILED(hr)) {
            xl::CheckGaveUp(hr);
            wchar_t braced[40] = L"";
            StringFromGUID2(serverClass_, braced, 40);
            throw xl::ComError(hr, xl::SystemText(hr) + L", ClassID: " + braced);
        }
    }
    Advise(object.Get());
    const HRESULT hr = xl::Send(
        [&] { return object->QueryInterface(intf_id_, reinterpret_cast<void**>(intf_.ReleaseAndGetAddressOf())); });
    if (FAILED(hr)) {
        Disconnect();
        xl::CheckGaveUp(hr);
        xl::Throw(hr);
    }
}

void TOleServer::ConnectTo(IDispatch* object) {
    Disconnect();
    intf_ = object;
    if (object) Advise(object);
}

void TOleServer::Advise(IUnknown* object) noexcept {
    xl::ComPtr<IConnectionPointContainer> container;
    if (FAILED(xl::Send([&] {
            return object->QueryInterface(IID_IConnectionPointContainer,
                                          reinterpret_cast<void**>(container.ReleaseAndGetAddressOf()));
        })))
        return;
    xl::ComPtr<IConnectionPoint> point;
    const HRESULT found =
        xl::Send([&] { return container->FindConnectionPoint(events_, point.ReleaseAndGetAddressOf()); });
    if (FAILED(found)) {
        xl::Trace(L"the object offers no connection point for its events", found);
        return;
    }
    EventSink* sink = new (std::nothrow) EventSink(events_);
    if (!sink) return;
    sink_.Attach(sink);
    DWORD cookie = 0;
    const HRESULT advised = xl::Send([&] { return point->Advise(sink_.Get(), &cookie); });
    if (FAILED(advised)) {
        xl::Trace(L"the event sink could not be advised", advised);
        sink_.Reset();
        return;
    }
    point_ = point;
    cookie_ = cookie;
}

void TOleServer::Disconnect() noexcept {
    if (point_) {
        const HRESULT hr = xl::Send([&] { return point_->Unadvise(cookie_); }, xl::Purpose::Tidy);
        if (FAILED(hr)) xl::Trace(L"the event sink could not be unadvised", hr);
    }
    point_.Reset();
    cookie_ = 0;
    sink_.Reset();
    intf_.Reset();
}

IDispatch* TOleServer::Intf() {
    Connect();
    return intf_.Get();
}

TExcelApplication::TExcelApplication() noexcept
    : TOleServerOf(xlids::CLSID_Application, xlids::IID_Application, xlids::DIID_AppEvents) {}

TExcelWorkbook::TExcelWorkbook() noexcept
    : TOleServerOf(xlids::CLSID_Workbook, xlids::IID_Workbook, xlids::DIID_WorkbookEvents) {}

void TExcelWorkbook::Close(const xl::Variant& saveChanges, const xl::Variant& filename) {
    const xl::Variant routeWorkbook = xl::Variant::Missing();
    xl::Invoke(Intf(), xlids::dispid::Close, DISPATCH_METHOD, 0,
               {&saveChanges, &filename, &routeWorkbook}, false);
}

TExcelWorksheet::TExcelWorksheet() noexcept
    : TOleServerOf(xlids::CLSID_Worksheet, xlids::IID_Worksheet, xlids::DIID_WorksheetEvents) {}

void TExcelWorksheet::Activate() {
    xl::Invoke(Intf(), xlids::dispid::Activate, DISPATCH_METHOD, 0, {}, false);
}

xl::ComPtr<IDispatch> TExcelWorksheet::ChartObjects(const xl::Variant& index) {
    return xl::Invoke(Intf(), xlids::dispid::ChartObjects, DISPATCH_METHOD, 0, {&index}).AsDispatch();
}
