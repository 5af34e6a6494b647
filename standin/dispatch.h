// The base of every COM object the stand-in hands out: reference counting
// that the server can sum up, IDispatch driven by a table of members, the
// argument conventions of an automation server, and connection points.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>
#include <wrl/client.h>

#include <string>
#include <vector>

#include "standin/model.h"

namespace standin {

enum class Kind {
    Application, Workbooks, Workbook, Sheets, Worksheet, Range, Chart, ChartObject, ChartObjects,
    PlotArea, ChartArea, ChartTitle, Interior, Font, Series, SeriesCollection, ConnectionPoint,
};
const wchar_t* KindName(Kind kind);

// Every COM object of the server is one of these. The stub manager of COM
// tells each one through IExternalConnection when its first client
// reference arrives and when its last one goes; an object counts as live
// while it has such a connection (the Application always), which tells a
// client's last release as it happens; the object's own count reaches zero
// only once the stub manager lets go too, and then it is deleted.
class LiveObject : public IExternalConnection {
public:
    LiveObject(const LiveObject&) = delete;
    LiveObject& operator=(const LiveObject&) = delete;
    ULONG refs() const { return refs_; }
    bool counted() const { return always_ || connections_ > 0; }
    // The server lets go of its Application: from now on it counts only
    // while a client holds it.
    void Disown() { always_ = false; }
    // Disconnected from its clients: it no longer counts, whatever proxies
    // of it they still hold.
    void ForgetConnections() { connections_ = 0; }

    STDMETHODIMP_(DWORD) AddConnection(DWORD type, DWORD) override;
    STDMETHODIMP_(DWORD) ReleaseConnection(DWORD type, DWORD, BOOL) override;

    // Live objects and the sum of their reference counts.
    static size_t LiveCount();
    static ULONG TotalRefs();
    // Objects that a client holds now.
    static size_t ConnectedCount();
    // "Kind#id:refs,..." of every live object, for the state dump.
    static std::wstring Describe();
    // Objects made since the server started, and those of them whose last
    // Release reached zero and deleted them.
    static size_t MadeCount();
    static size_t FreedCount();
protected:
    // `always`: counted for as long as it exists, as the Application.
    explicit LiveObject(bool always = false);
    virtual ~LiveObject();
    virtual std::wstring Label() const = 0;
    ULONG AddRefImpl() { return ++refs_; }
    ULONG ReleaseImpl();
private:
    ULONG refs_ = 1;
    bool always_;
    long connections_ = 0;
};

// A failed call: the HRESULT that Invoke returns, or DISP_E_EXCEPTION with an
// EXCEPINFO when there is a description; argErr for argument errors.
struct Failure {
    HRESULT hr;
    std::wstring description;
    UINT argErr = static_cast<UINT>(-1);
};
[[noreturn]] void Fail(HRESULT hr, std::wstring description = {});
// The application's usual failure of a member: 0x800A03EC with a text.
[[noreturn]] void FailApp(std::wstring description);

// An owned VARIANT.
class Variant {
public:
    Variant() { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &v_; }
    const VARIANT* get() const { return &v_; }
    VARIANT Detach() { VARIANT out = v_; VariantInit(&v_); return out; }
private:
    VARIANT v_;
};

class Object;

// One Invoke, with its arguments bound to the member's parameters.
class Call {
public:
    Call(WORD, LCID lcid) : lcid_(lcid) {}
    bool IsPut() const { return put_ != nullptr; }
    LCID lcid() const { return lcid_; }

    // Arguments by parameter position; "missing" means not passed or passed
    // as the missing value (VT_ERROR DISP_E_PARAMNOTFOUND).
    bool Has(size_t i) const { return i < args_.size() && args_[i] != nullptr; }
    long Long(size_t i) const;
    long LongOr(size_t i, long fallback) const { return Has(i) ? Long(i) : fallback; }
    double Double(size_t i) const;
    bool BoolOr(size_t i, bool fallback) const;
    std::wstring Text(size_t i) const;
    std::wstring TextOr(size_t i, const std::wstring& fallback) const { return Has(i) ? Text(i) : fallback; }
    // The argument as an object of this server (null for Nothing), or throws
    // DISP_E_TYPEMISMATCH for anything else.
    Object* Own(size_t i) const;
    // The argument with any VT_BYREF resolved.
    const VARIANT& Raw(size_t i) const;

    // The value of a property put.
    double PutDouble() const;
    long PutLong() const;
    bool PutBool() const;
    std::wstring PutText() const;

    void Return(Microsoft::WRL::ComPtr<Object> object);
    void ReturnNothing();
    void ReturnBool(bool b);
    void ReturnLong(long n);
    void ReturnDouble(double d);
    void ReturnText(const std::wstring& s);
    void ReturnVariant(VARIANT v);   // takes ownership
    VARIANT TakeResult() { return result_.Detach(); }

private:
    friend class Object;
    void Convert(const VARIANT* v, UINT argErr, VARTYPE vt, Variant& out) const;
    LCID lcid_;
    std::vector<const VARIANT*> args_;
    std::vector<UINT> argIndex_;   // rgvarg index of each argument
    const VARIANT* put_ = nullptr;
    UINT putIndex_ = 0;
    Variant result_;
};

using Handler = void (*)(Object& self, Call& call);

inline constexpr WORD kMethod = DISPATCH_METHOD;
inline constexpr WORD kGet = DISPATCH_PROPERTYGET;
inline constexpr WORD kPut = DISPATCH_PROPERTYPUT;
// Collections and members with arguments answer a method call and a get.
inline constexpr WORD kGetOrCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

struct Member {
    const wchar_t* name;
    DISPID id;
    WORD invoke;            // the invoke kinds it answers
    const wchar_t* params;  // parameter names, comma-separated, in order
    int required;           // how many leading parameters must be passed
    Handler handler;
};

// Turns a member function of a wrapper into a table entry's handler.
template <class T, void (T::*F)(Call&)>
void Thunk(Object& self, Call& call) {
    (static_cast<T&>(self).*F)(call);
}

class Object : public LiveObject, public IDispatch, public IConnectionPointContainer {
public:
    Kind kind() const { return kind_; }
    std::wstring Label() const override;   // "Kind#id"

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }
    // IDispatch
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;
    // IConnectionPointContainer
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

    // The model's advise list of this object's events, or null when it has
    // none (or its model object is gone).
    virtual Connections* EventConnections() { return nullptr; }
    const IID* EventIid() const { return eventIid_; }

    // Our own object behind a pointer that came in as an argument, or null.
    static Object* FromPointer(IUnknown* p);

    // Whether the model node behind the wrapper is gone (a closed workbook).
    virtual bool Gone() const { return false; }
    // Disconnects every wrapper whose node is gone from its clients, as the
    // application does with a closed workbook's objects: their proxies then
    // fail and no longer count as held.
    static void DisconnectGone();

protected:
    // `members` ends with an entry without a name.
    Object(Kind kind, const IID* iid, const Member* members, const IID* eventIid = nullptr, bool always = false);
    ~Object() override;

private:
    const Member* Find(DISPID id) const;
    const Member* Find(const wchar_t* name) const;
    HRESULT Bind(const Member& m, WORD flags, const DISPPARAMS& dp, Call& call, UINT* argErr) const;
    HRESULT Run(const Member& m, WORD flags, LCID lcid, const DISPPARAMS& dp, VARIANT* result, Failure& failure,
                UINT* argErr);
    void Application(Call& call);

    Kind kind_;
    int serial_;
    const IID* iid_;
    const Member* members_;
    const IID* eventIid_;
};

// "Kind#id" of our object, "null", or "foreign".
std::wstring ObjectLabel(IUnknown* p);

}  // namespace standin
