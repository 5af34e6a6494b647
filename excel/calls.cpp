/*
 * Turns a call by DISPID, by name or by interface query into an IDispatch or IUnknown call and
 * hands it to SendOrRaise or SendQuietly, which resend it while it is rejected. Calls by name
 * first resolve their names to DISPIDs, then share the Invoke path that calls by DISPID take.
 * Failures pass through Raise, which turns a result code into an exception; only the quiet put
 * returns its code instead. Raise and the sending loop consult the one BusyPolicy, so a give-up
 * during one call affects the steps after it. WaitKeepingWindowAlive fills the pause between two
 * attempts.
 */
#include "excel/calls.h"

#include <vector>

namespace xl {

void WaitKeepingWindowAlive(DWORD ms) noexcept {
    // COM's own modal wait, as during a call: the application's incoming
    // calls (events) are served, the window paints and answers sent
    // messages, input stays queued.
    const KernelHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The deadline is fixed once and each pass waits only for what is left: with ms 250, a wait
    // that ends early after 100 is followed by one of 150.
    const ULONGLONG end = GetTickCount64() + ms;
    // Nothing signals this event, so the COM wait can end in success only by mistake of the
    // handle; running out of time is its normal end.
    if (never) {
        HANDLE handle = never.get();
        for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
            DWORD index = 0;
            if (CoWaitForMultipleHandles(0, static_cast<DWORD>(end - now), 1, &handle, &index) == RPC_S_CALLPENDING)
                return;  // the time is up
        }
        return;
    }
    // Without the event, only paint and sent messages wake the wait and are removed, so keyboard
    // and mouse input keeps its place in the queue.
    for (ULONGLONG now = GetTickCount64(); now < end; now = GetTickCount64()) {
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(end - now), QS_PAINT | QS_SENDMESSAGE, 0);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | PM_QS_PAINT | PM_QS_SENDMESSAGE))
            DispatchMessageW(&msg);
    }
}

namespace detail {

void Raise(HRESULT hr, ExcepInfo* info, const wchar_t* subject) {
    if (SUCCEEDED(hr)) return;
    const BusyPolicy& policy = BusyPolicy::Current();
    // Tested before the other cases: Send answers RPC_E_CALL_REJECTED for a step it never sent
    // after a give-up, and the policy's code tells why the command stopped.
    if (policy.GaveUp() && LeftUndone(hr))
        throw ComError(policy.GaveUpCode(), L"the command was given up while the application kept it waiting");
    if (info && hr == DISP_E_EXCEPTION) Throw(hr, *info);
    if (!subject) Throw(hr);
    // What was called and the system's text for the code: app/ words the rest.
    const std::wstring text = SystemText(hr);
    throw ComError(hr, text.empty() ? std::wstring(subject) : subject + (L": " + text));
}

}  // namespace detail

namespace {

Variant InvokeParams(IDispatch* object, DISPID member, WORD flags, LCID lcid,
                     std::vector<VARIANTARG>& reversed, std::vector<DISPID>& named,
                     bool wantResult) {
    if (!object) Throw(E_POINTER);
    DISPPARAMS params{reversed.data(), named.data(), static_cast<UINT>(reversed.size()),
                      static_cast<UINT>(named.size())};
    // An empty vector's data() may be any pointer, so a zero count is paired with a plain null.
    if (reversed.empty()) params.rgvarg = nullptr;
    if (named.empty()) params.rgdispidNamedArgs = nullptr;
    Variant result;
    ExcepInfo info;
    UINT argError = 0;
    // The lambda may run several times. The parameters are built once outside it, so each attempt
    // sends the same arguments.
    SendOrRaise(
        [&] {
            return object->Invoke(member, IID_NULL, lcid, flags, &params, wantResult ? result.out() : nullptr,
                                  info.out(), &argError);
        },
        &info);
    return result;
}

// DISPPARAMS hold the arguments last to first; the VARIANTs stay owned by
// the caller, Invoke only reads them.
std::vector<VARIANTARG> Reversed(Args args) {
    std::vector<VARIANTARG> reversed;
    reversed.reserve(args.size());
    // Stepping back before reading keeps end() from being dereferenced: {a, b, c} gives c, b, a,
    // and an empty list gives nothing.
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

// The arguments sit on the stack as a borrowed copy of value, and a null object comes back as
// E_POINTER, since nothing may be thrown here.
HRESULT PutSent(IDispatch* object, DISPID member, LCID lcid, const Variant& value, Purpose purpose) noexcept {
    if (!object) return E_POINTER;
    VARIANTARG arg = *value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    ExcepInfo info;
    const HRESULT hr = SendQuietly(
        [&] { return object->Invoke(member, IID_NULL, lcid, DISPATCH_PROPERTYPUT, &params, nullptr, info.out(), nullptr); },
        purpose, &info);
    if (FAILED(hr)) Trace(L"a setting could not be put back", hr);
    return hr;
}

}  // namespace

// Tidy lets the put go out even after the user has given up, when a Step would be held back.
HRESULT PutQuietly(IDispatch* object, DISPID member, LCID lcid, const Variant& value) noexcept {
    return PutSent(object, member, lcid, value, Purpose::Tidy);
}

namespace {

// Resolves the member name followed by its argument names in one call.
std::vector<DISPID> IdsOfNames(IDispatch* object, std::vector<const wchar_t*> names) {
    if (!object) Throw(E_POINTER);
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    SendOrRaise([&] {
        return object->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names.data()), static_cast<UINT>(names.size()),
                                     GetThreadLocale(), ids.data());
    });
    return ids;
}

}  // namespace

Variant GetByName(IDispatch* object, const wchar_t* member) { return NamedMembers().Get(object, member); }

Variant CallByName(IDispatch* object, const wchar_t* member, std::initializer_list<NamedArg> args, bool wantResult) {
    std::vector<const wchar_t*> names{member};
    for (const NamedArg& arg : args) names.push_back(arg.name);
    std::vector<DISPID> ids = IdsOfNames(object, names);
    // rgvarg[i] is the value of the argument named rgdispidNamedArgs[i].
    std::vector<VARIANTARG> values;
    // ids[0] is the member and the rest follow the order of args, so two arguments give named =
    // ids[1], ids[2]. Named arguments pair by index and need no reversing.
    std::vector<DISPID> named(ids.begin() + 1, ids.end());
    for (const NamedArg& arg : args) values.push_back(*arg.value);
    return InvokeParams(object, ids[0], DISPATCH_METHOD, 0, values, named, wantResult);
}

void PutByName(IDispatch* object, const wchar_t* member, const Variant& value) {
    NamedMembers().Put(object, member, value);
}

std::optional<DISPID> IdOfName(IDispatch* object, const wchar_t* member) {
    try {
        return IdsOfNames(object, {member})[0];
    } catch (const ComError& e) {
        // Only an unknown name means absence; a busy or given-up call must not be mistaken for a
        // missing member.
        if (e.Code() == DISP_E_UNKNOWNNAME) return std::nullopt;
        throw;
    }
}

DISPID NamedMembers::Id(IDispatch* object, const wchar_t* member) {
    for (const auto& [name, id] : ids_)
        if (name == member) return id;
    const DISPID id = IdsOfNames(object, {member})[0];
    // Reached only when the look-up succeeded, so a failed name is asked for again next time.
    ids_.emplace_back(member, id);
    return id;
}

Variant NamedMembers::Get(IDispatch* object, const wchar_t* member) {
    const DISPID id = Id(object, member);
    return Invoke(object, id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0);
}

void NamedMembers::Put(IDispatch* object, const wchar_t* member, const Variant& value) {
    const DISPID id = Id(object, member);
    Invoke(object, id, DISPATCH_PROPERTYPUT, 0, {&value}, false);
}

ComPtr<IDispatch> Query(IUnknown* object, const IID& iid) {
    if (!object) return nullptr;
    ComPtr<IDispatch> result;
    // Releasing before each attempt keeps a resent query from overwriting a pointer still held.
    SendOrRaise([&] { return object->QueryInterface(iid, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf())); });
    return result;
}

}  // namespace xl
