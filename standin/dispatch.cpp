/*
 * Implements the base of the server's COM objects: the registry of live objects, argument
 * conversion, and IDispatch driven by member tables. Invoke settles refusals, delays and fault
 * rules, then Run has Bind match the caller's DISPPARAMS to the member's parameters and passes the
 * handler a Call. The handler reads its arguments and sets its result through that Call, or throws
 * a Failure, which Run turns into an HRESULT and Invoke into an EXCEPINFO. The registries, serials
 * and counters are shared by all objects and have no lock, so they rely on being used from one
 * thread.
 */
#include "standin/dispatch.h"

#include <map>
#include <new>
#include <set>

#include "excel/excel_ids.h"
#include "standin/connection_points.h"
#include "standin/server.h"

namespace standin {

namespace {

std::set<LiveObject*>& Live() {
    static std::set<LiveObject*> live;
    return live;
}

size_t g_made = 0, g_freed = 0;

std::set<Object*>& Objects() {
    static std::set<Object*> objects;
    return objects;
}

// Each kind counts on its own from 1, so a Range#1 and a Workbook#1 can exist together. Numbers
// are not reused after an object is deleted.
int NextSerial(Kind kind) {
    static std::map<Kind, int> serials;
    return ++serials[kind];
}

// A caller may wrap the missing value in a by-reference VARIANT, so one such level is looked
// through first.
bool IsMissing(const VARIANT* v) {
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    return v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND;
}

// Resolves a reference to a whole VARIANT, one level deep. Typed references such as VT_BYREF |
// VT_DISPATCH come back unchanged, which is why Own handles that one itself.
const VARIANT& Deref(const VARIANT& v) {
    if (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) return *v.pvarVal;
    return v;
}

// The names of a member's parameters.
std::vector<std::wstring> ParamNames(const wchar_t* csv) {
    std::vector<std::wstring> names;
    std::wstring s = csv;
    size_t start = 0;
    // For "A,B" the first pass takes "A" and moves start to 2, the second takes "B" and moves it
    // to 4, past the end. An empty list gives no names, so the size of the result is the parameter
    // count that Bind uses.
    while (start < s.size()) {
        size_t end = s.find(L',', start);
        if (end == std::wstring::npos) end = s.size();
        names.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Ignores case but no locale takes part, so a name matches alike whatever LCID the client sends.
bool SameName(const wchar_t* a, const wchar_t* b) {
    return CompareStringOrdinal(a, -1, b, -1, TRUE) == CSTR_EQUAL;
}

// Both Find overloads try this entry before the object's own table. Its null handler tells Run to
// call Object::Application.
constexpr Member kCommon = {L"Application", xlids::dispid::Application, kGet, L"", 0, nullptr};

}  // namespace

const wchar_t* KindName(Kind kind) {
    // Indexed by the value of Kind, so the order here must stay that of the enum.
    static const wchar_t* const names[] = {
        L"Application", L"Workbooks", L"Workbook", L"Sheets", L"Worksheet", L"Range", L"Chart",
        L"ChartObject", L"ChartObjects", L"PlotArea", L"ChartArea", L"ChartTitle", L"Interior",
        L"Font", L"Series", L"SeriesCollection", L"ConnectionPoint",
    };
    return names[static_cast<int>(kind)];
}

// ---------------------------------------------------------------------------
// Counting

LiveObject::LiveObject(bool always) : always_(always) {
    Live().insert(this);
    ++g_made;
}

STDMETHODIMP_(DWORD) LiveObject::AddConnection(DWORD type, DWORD) {
    // Weak connections leave the count alone; a strong one makes the object count as live.
    if (type & EXTCONN_STRONG) {
        ++connections_;
        TheServer().ClientConnected();
    }
    return static_cast<DWORD>(connections_);
}

STDMETHODIMP_(DWORD) LiveObject::ReleaseConnection(DWORD type, DWORD, BOOL) {
    // The test for a positive count keeps a release that arrives after ForgetConnections from
    // driving it below zero. The server is told when the last strong connection goes, not at each
    // release.
    if ((type & EXTCONN_STRONG) && connections_ > 0 && --connections_ == 0) TheServer().ClientReleased();
    return static_cast<DWORD>(connections_);
}

LiveObject::~LiveObject() {
    // Erased before the server is told, so a count taken during ClientReleased no longer includes
    // this object.
    Live().erase(this);
    TheServer().ClientReleased();
}

ULONG LiveObject::ReleaseImpl() {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    ULONG r = --refs_;
    if (r == 0) {
        ++g_freed;
        delete this;
    }
    return r;
}

size_t LiveObject::MadeCount() { return g_made; }

size_t LiveObject::FreedCount() { return g_freed; }

size_t LiveObject::LiveCount() {
    size_t n = 0;
    for (const LiveObject* o : Live()) n += o->counted() ? 1 : 0;
    return n;
}

std::wstring LiveObject::Describe() {
    std::wstring out;
    for (const LiveObject* o : Live()) {
        if (!o->counted()) continue;
        if (!out.empty()) out += L',';
        out += o->Label() + L":" + std::to_wstring(o->refs_);
    }
    return out;
}

size_t LiveObject::ConnectedCount() {
    size_t n = 0;
    for (const LiveObject* o : Live()) n += o->connections_ > 0 ? 1 : 0;
    return n;
}

ULONG LiveObject::TotalRefs() {
    ULONG sum = 0;
    for (const LiveObject* o : Live()) sum += o->counted() ? o->refs_ : 0;
    return sum;
}

// ---------------------------------------------------------------------------
// Failures

void Fail(HRESULT hr, std::wstring description) { throw Failure{hr, std::move(description)}; }

void FailApp(std::wstring description) { throw Failure{static_cast<HRESULT>(0x800A03EC), std::move(description)}; }

// ---------------------------------------------------------------------------
// Arguments

void Call::Convert(const VARIANT* v, UINT argErr, VARTYPE vt, Variant& out) const {
    // An LCID of 0 falls back to the user's locale. The locale decides how text is read: with a
    // German one, "1,5" converts to the number 1.5.
    LCID lcid = lcid_ ? lcid_ : LOCALE_USER_DEFAULT;
    HRESULT hr = VariantChangeTypeEx(out.get(), const_cast<VARIANT*>(v), lcid, 0, vt);
    if (FAILED(hr)) {
        // Overflow keeps its own code, as when 3000000000 is asked for as VT_I4; other conversion
        // failures become a type mismatch. argErr is the index in the caller's rgvarg, not the
        // parameter position.
        Failure f{hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH, {}};
        f.argErr = argErr;
        throw f;
    }
}

long Call::Long(size_t i) const {
    Variant out;
    // The argument must be present, since at() checks the position but not for a null entry;
    // LongOr asks Has first. Halves round to the even number: 2.5 gives 2 and 3.5 gives 4.
    Convert(args_.at(i), argIndex_.at(i), VT_I4, out);
    return out.get()->lVal;
}

double Call::Double(size_t i) const {
    Variant out;
    Convert(args_.at(i), argIndex_.at(i), VT_R8, out);
    return out.get()->dblVal;
}

bool Call::BoolOr(size_t i, bool fallback) const {
    if (!Has(i)) return fallback;
    Variant out;
    Convert(args_[i], argIndex_[i], VT_BOOL, out);
    return out.get()->boolVal != VARIANT_FALSE;
}

std::wstring Call::Text(size_t i) const {
    Variant out;
    Convert(args_.at(i), argIndex_.at(i), VT_BSTR, out);
    BSTR s = out.get()->bstrVal;
    // The length comes from the BSTR, so embedded null characters survive, and a null BSTR reads
    // as empty text.
    return s ? std::wstring(s, SysStringLen(s)) : std::wstring();
}

const VARIANT& Call::Raw(size_t i) const { return Deref(*args_.at(i)); }

Object* Call::Own(size_t i) const {
    const VARIANT& v = Raw(i);
    IUnknown* p = nullptr;
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) p = v.punkVal;
    else if (v.vt == (VT_BYREF | VT_DISPATCH) && v.ppdispVal) p = *v.ppdispVal;
    else {
        Failure f{DISP_E_TYPEMISMATCH, {}};
        f.argErr = argIndex_[i];
        throw f;
    }
    if (!p) return nullptr;
    // The pointer returned is borrowed: no reference is added, so a handler that keeps the object
    // must take its own.
    Object* o = Object::FromPointer(p);
    if (!o) {
        Failure f{DISP_E_TYPEMISMATCH, {}};
        f.argErr = argIndex_[i];
        throw f;
    }
    return o;
}

double Call::PutDouble() const {
    Variant out;
    Convert(put_, putIndex_, VT_R8, out);
    return out.get()->dblVal;
}

long Call::PutLong() const {
    Variant out;
    Convert(put_, putIndex_, VT_I4, out);
    return out.get()->lVal;
}

bool Call::PutBool() const {
    Variant out;
    Convert(put_, putIndex_, VT_BOOL, out);
    return out.get()->boolVal != VARIANT_FALSE;
}

std::wstring Call::PutText() const {
    Variant out;
    Convert(put_, putIndex_, VT_BSTR, out);
    BSTR s = out.get()->bstrVal;
    return s ? std::wstring(s, SysStringLen(s)) : std::wstring();
}

void Call::Return(Microsoft::WRL::ComPtr<Object> object) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    // The reference moves from the ComPtr into the VARIANT without a count change. The result then
    // owns it until TakeResult passes it on.
    v.pdispVal = object.Detach();
    ReturnVariant(v);
}

void Call::ReturnNothing() {
    VARIANT v;
    VariantInit(&v);
    // A null VT_DISPATCH is how Nothing is returned; leaving the result untouched would give
    // VT_EMPTY instead.
    v.vt = VT_DISPATCH;
    v.pdispVal = nullptr;
    ReturnVariant(v);
}

void Call::ReturnBool(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    ReturnVariant(v);
}

void Call::ReturnLong(long n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    ReturnVariant(v);
}

void Call::ReturnDouble(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    ReturnVariant(v);
}

void Call::ReturnText(const std::wstring& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    // Run catches this and returns E_OUTOFMEMORY.
    if (!v.bstrVal) throw std::bad_alloc();
    ReturnVariant(v);
}

void Call::ReturnVariant(VARIANT v) {
    // Frees what an earlier Return call left, so a handler may set its result more than once and
    // the last one counts.
    VariantClear(result_.get());
    *result_.get() = v;
}

// ---------------------------------------------------------------------------
// Object

Object::Object(Kind kind, const IID* iid, const Member* members, const IID* eventIid, bool always)
    : LiveObject(always), kind_(kind), serial_(NextSerial(kind)), iid_(iid), members_(members), eventIid_(eventIid) {
    Objects().insert(this);
}

Object::~Object() { Objects().erase(this); }

std::wstring Object::Label() const { return std::wstring(KindName(kind_)) + L"#" + std::to_wstring(serial_); }

Object* Object::FromPointer(IUnknown* p) {
    for (Object* o : Objects()) {
        // The two bases sit at different addresses inside one object, so both are compared. The
        // incoming pointer is compared but not called, so a foreign object is not disturbed.
        if (p == static_cast<IDispatch*>(o) || p == static_cast<IConnectionPointContainer*>(o)) return o;
    }
    return nullptr;
}

void Object::DisconnectGone() {
    // References are collected first because disconnecting can release the last outside one.
    // Without them an object could delete itself and leave Objects() in the middle of a walk over
    // it.
    std::vector<Microsoft::WRL::ComPtr<Object>> gone;
    for (Object* o : Objects())
        if (o->Gone() && o->counted()) gone.emplace_back(o);
    for (auto& o : gone) {
        // COM drops the clients' external references here, and ForgetConnections then zeroes
        // whatever is still counted, so later releases find nothing to subtract.
        CoDisconnectObject(static_cast<IDispatch*>(o.Get()), 0);
        o->ForgetConnections();
    }
}

std::wstring ObjectLabel(IUnknown* p) {
    if (!p) return L"null";
    Object* o = Object::FromPointer(p);
    return o ? o->Label() : L"foreign";
}

STDMETHODIMP Object::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown, IDispatch and the object's own interface share one pointer, which keeps COM
    // identity and is also an address that FromPointer recognizes.
    if (riid == IID_IUnknown || riid == IID_IDispatch || (iid_ && riid == *iid_)) {
        *ppv = static_cast<IDispatch*>(this);
    } else if (riid == IID_IExternalConnection) {
        *ppv = static_cast<IExternalConnection*>(this);
    } else if (riid == IID_IConnectionPointContainer && eventIid_ && !TheServer().settings.noConnectionPoints) {
        *ppv = static_cast<IConnectionPointContainer*>(this);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP Object::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

STDMETHODIMP Object::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return DISP_E_BADINDEX;
}

const Member* Object::Find(DISPID id) const {
    // The common entry wins over a table entry with the same id. The walk below stops at the entry
    // with a null name, so a table without one would be read past its end.
    if (id == kCommon.id) return &kCommon;
    for (const Member* m = members_; m->name; ++m)
        if (m->id == id) return m;
    return nullptr;
}

const Member* Object::Find(const wchar_t* name) const {
    if (SameName(name, kCommon.name)) return &kCommon;
    for (const Member* m = members_; m->name; ++m)
        if (SameName(name, m->name)) return m;
    return nullptr;
}

STDMETHODIMP Object::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) {
    if (HRESULT refused = TheServer().Refusal(); FAILED(refused)) return refused;
    HRESULT hr = S_OK;
    std::wstring list;
    if (riid != IID_NULL) hr = DISP_E_UNKNOWNINTERFACE;
    else if (!names || !ids || count == 0) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        // names[0] is the member and the rest are its parameters, whose ids are their positions.
        // With parameters "Before,After", a request for the member and "After" puts 1 in ids[1].
        // Names not found stay DISPID_UNKNOWN and fail the call, but the ids that were found are
        // still filled in.
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        const Member* m = Find(names[0]);
        if (m) ids[0] = m->id;
        else hr = DISP_E_UNKNOWNNAME;
        std::vector<std::wstring> params = m ? ParamNames(m->params) : std::vector<std::wstring>();
        for (UINT i = 1; i < count; ++i) {
            for (size_t p = 0; p < params.size(); ++p)
                if (SameName(names[i], params[p].c_str())) ids[i] = static_cast<DISPID>(p);
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
    }
    for (UINT i = 0; names && i < count; ++i) {
        if (i) list += L',';
        list += names[i] ? names[i] : L"";
    }
    TheServer().journal.Write(L"names", {Label(), list, std::to_wstring(lcid), HexResult(hr)});
    return hr;
}

HRESULT Object::Bind(const Member& m, WORD flags, const DISPPARAMS& dp, Call& call, UINT* argErr) const {
    size_t nparams = ParamNames(m.params).size();
    // Named arguments take the first slots of rgvarg and positional ones the rest, in reverse
    // order.
    UINT positional = dp.cArgs - dp.cNamedArgs;
    auto fail = [&](HRESULT hr, UINT index) {
        if (argErr) *argErr = index;
        return hr;
    };
    // A caller may combine flags, so it counts as a put when both the request and the member allow
    // one.
    bool put = (flags & kPut) && (m.invoke & kPut);
    call.args_.assign(nparams, nullptr);
    call.argIndex_.assign(nparams, 0);
    for (UINT j = 0; j < dp.cNamedArgs; ++j) {
        DISPID named = dp.rgdispidNamedArgs[j];
        // Tested before the range check below, because DISPID_PROPERTYPUT is negative and would be
        // rejected there.
        if (named == DISPID_PROPERTYPUT && put) {
            call.put_ = &dp.rgvarg[j];
            call.putIndex_ = j;
            continue;
        }
        // Refuses an id outside the parameters, one named twice, and one that a positional
        // argument already covers. With two positional arguments, positions 0 and 1 are taken, so
        // a named 1 fails and a named 2 passes if the member has a third parameter.
        if (named < 0 || static_cast<size_t>(named) >= nparams || call.args_[named] ||
            static_cast<UINT>(named) < positional)
            return fail(DISP_E_PARAMNOTFOUND, j);
        call.args_[named] = &dp.rgvarg[j];
        call.argIndex_[named] = j;
    }
    if (put && !call.put_) return DISP_E_PARAMNOTOPTIONAL;
    if (positional > nparams) return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < positional; ++i) {
        // With three arguments of which one is named, positional is 2: parameter 0 comes from
        // rgvarg[2] and parameter 1 from rgvarg[1], while rgvarg[0] holds the named one.
        UINT index = dp.cArgs - 1 - i;
        call.args_[i] = &dp.rgvarg[index];
        call.argIndex_[i] = index;
    }
    for (size_t i = 0; i < nparams; ++i) {
        // An optional argument passed as the missing value becomes null, so Has treats it like one
        // not passed. For a required one the two cases differ: the missing value gives
        // DISP_E_PARAMNOTOPTIONAL with its index, and no argument at all gives
        // DISP_E_BADPARAMCOUNT.
        if (call.args_[i] && IsMissing(call.args_[i])) {
            if (static_cast<int>(i) < m.required) return fail(DISP_E_PARAMNOTOPTIONAL, call.argIndex_[i]);
            call.args_[i] = nullptr;
        } else if (!call.args_[i] && static_cast<int>(i) < m.required) {
            return DISP_E_BADPARAMCOUNT;
        }
    }
    return S_OK;
}

void Object::Application(Call& call) { call.Return(TheServer().application()); }

HRESULT Object::Run(const Member& m, WORD flags, LCID lcid, const DISPPARAMS& dp, VARIANT* result,
                    Failure& failure, UINT* argErr) {
    Call call(flags, lcid);
    HRESULT hr = Bind(m, flags, dp, call, argErr);
    if (FAILED(hr)) return hr;
    try {
        if (m.handler) m.handler(*this, call);
        else Application(call);
        // The result leaves the Call here and has one owner from now on: the caller, or the
        // VariantClear below when no result was asked for, so that an object or string is not
        // leaked.
        VARIANT out = call.TakeResult();
        if (result) *result = out;
        else VariantClear(&out);
        return S_OK;
    } catch (const Failure& f) {
        failure = f;
        // An argErr of -1 marks a failure that concerns no argument, and the caller's value is
        // then left alone.
        if (f.argErr != static_cast<UINT>(-1) && argErr) *argErr = f.argErr;
        // With a description the caller gets DISP_E_EXCEPTION, and Invoke puts the real code in
        // EXCEPINFO; without one the code is returned directly.
        return f.description.empty() ? f.hr : DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        return E_FAIL;
    }
}

STDMETHODIMP Object::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    Server& server = TheServer();
    bool asException = false;
    if (HRESULT refused = server.Refusal(&asException); FAILED(refused)) {
        if (!asException) return refused;
        // As the application reports it through Invoke: the code in EXCEPINFO.
        if (excep) {
            *excep = EXCEPINFO{};
            excep->scode = refused;
            excep->bstrSource = SysAllocString(L"XlStandIn");
        }
        return DISP_E_EXCEPTION;
    }
    // A call the server makes on itself (a default member) is not delayed
    // a second time.
    static int depth = 0;
    // The destructor lowers the depth on whichever path leaves Invoke. An outermost call runs at
    // depth 1 and the default member call it makes at depth 2.
    struct Nesting {
        Nesting() { ++depth; }
        ~Nesting() { --depth; }
    } nesting;
    if (server.settings.delayMs && depth == 1) Sleep(server.settings.delayMs);
    // Done before any check can fail, so the caller finds VT_EMPTY after an error. Old contents
    // are not freed, as the result is an output only.
    if (result) VariantInit(result);

    DISPPARAMS empty = {nullptr, nullptr, 0, 0};
    const DISPPARAMS& dp = params ? *params : empty;
    std::wstring named, args;
    for (UINT j = 0; j < dp.cNamedArgs && dp.rgdispidNamedArgs; ++j) {
        if (j) named += L',';
        named += std::to_wstring(dp.rgdispidNamedArgs[j]);
    }
    // Walks rgvarg backwards so that the journal shows the positional arguments in the order they
    // were written, followed by the named ones.
    for (UINT i = dp.cArgs; dp.rgvarg && i > 0; --i) {
        if (i != dp.cArgs) args += L'|';
        args += FormatArgument(dp.rgvarg[i - 1]);
    }

    const Member* m = Find(id);
    if (m) server.BeforeCall(kind_, m->name);
    HRESULT hr = S_OK;
    Failure failure{S_OK, {}};
    bool filled = false;   // EXCEPINFO already filled by a nested call
    // The first check that fails decides the code. A fault rule is looked up for a known member
    // before its invoke kind is tested, so the rule applies even to a call with the wrong flags.
    if (riid != IID_NULL) hr = DISP_E_UNKNOWNINTERFACE;
    else if (!m) hr = DISP_E_MEMBERNOTFOUND;
    else if (dp.cArgs && !dp.rgvarg) hr = E_INVALIDARG;
    else if (const FaultRule* fault = server.FaultFor(kind_, m->name)) {
        failure = Failure{fault->hr, fault->description};
        hr = fault->hasDescription ? DISP_E_EXCEPTION : fault->hr;
    } else if (!(flags & m->invoke)) hr = DISP_E_MEMBERNOTFOUND;
    else if (!*m->params && dp.cArgs > dp.cNamedArgs && (flags & kGet) && !(flags & kPut)) {
        // A property without parameters called with arguments: the
        // arguments go to the default member of the object it returns, as
        // in `Workbooks("Book1")` or `wb.Worksheets("Sheet1")`.
        Variant object;
        // The property is read with no arguments, then the original ones go to the default member
        // of what it returned. For Worksheets("Sheet1") this gets the collection, and the inner
        // Invoke receives "Sheet1". The local Variant holds the object until that call is over.
        hr = Run(*m, kGet, lcid, empty, object.get(), failure, argErr);
        if (SUCCEEDED(hr) && object.get()->vt == VT_DISPATCH && object.get()->pdispVal) {
            hr = object.get()->pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, flags, params, result, excep, argErr);
            // The inner call has already written excep, and the empty failure here must not
            // overwrite it.
            filled = true;
        } else if (SUCCEEDED(hr)) {
            // The property returned something other than an object, so nothing can take the
            // arguments.
            hr = DISP_E_BADPARAMCOUNT;
        }
    } else {
        hr = Run(*m, flags, lcid, dp, result, failure, argErr);
    }
    if (hr == DISP_E_EXCEPTION && excep && !filled) {
        *excep = EXCEPINFO{};
        excep->scode = failure.hr;
        excep->bstrSource = SysAllocString(L"XlStandIn");
        excep->bstrDescription = SysAllocString(failure.description.c_str());
    }
    // Written after the call so that the line carries its result. With a default member, the line
    // of the inner call therefore comes before that of the outer one.
    server.journal.Write(L"call", {Label(), m ? m->name : L"?", HexDispid(id), std::to_wstring(flags),
                                   std::to_wstring(lcid), named, args, HexResult(hr)});
    if (m) server.AfterCall(kind_, m->name);
    server.Changed();
    return hr;
}

STDMETHODIMP Object::EnumConnectionPoints(IEnumConnectionPoints** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP Object::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (HRESULT refused = TheServer().Refusal(); FAILED(refused)) return refused;
    // One event interface per object is supported; an object without one fails here for any riid.
    if (!eventIid_ || riid != *eventIid_) return CONNECT_E_NOCONNECTION;
    *out = NewConnectionPoint(this).Detach();
    // Each request makes a new point, and Detach hands its reference to the caller. Points for the
    // same object share its advise list, so a client need not keep the one it advised through.
    return S_OK;
}

}  // namespace standin
