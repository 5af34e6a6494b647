// An in-process automation object that records every call it receives and
// counts its references, for testing the connection handles and the call
// conventions without a server process.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <olectl.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "standin/unknown.h"

namespace fake {

struct Arg {
    VARTYPE vt;
    std::wstring value;  // "-1"/"0", numbers, text, "object"/"null", hex for VT_ERROR
    bool operator==(const Arg& o) const { return vt == o.vt && value == o.value; }
};

struct Call {
    DISPID member;
    WORD flags;
    LCID lcid;
    std::vector<DISPID> named;
    std::vector<Arg> args;  // in call order
    bool wantsResult;
};

std::wstring Describe(const VARIANT& v);

class Object final : public IDispatch, public IConnectionPointContainer, public IConnectionPoint {
public:
    using Answer = std::function<HRESULT(const Call&, VARIANT* result, EXCEPINFO* info)>;

    explicit Object(std::vector<IID> interfaces = {}, bool offersEvents = true,
                    IID events = IID_NULL)
        : interfaces_(std::move(interfaces)), offersEvents_(offersEvents), events_(events) {}

    // What the object does when called: by DISPID, and names for GetIDsOfNames.
    std::map<DISPID, Answer> answers;
    std::map<std::wstring, DISPID> names;
    HRESULT unadviseResult = S_OK;  // what Unadvise answers (a dead server fails)
    std::function<void()> onUnadvise;  // run while Unadvise is under way

    std::vector<Call> calls;
    std::vector<std::wstring> namesAsked;
    std::vector<LCID> namesLcids;
    std::vector<DWORD> advised, unadvised;
    IID adviseSinkAnswered = IID_NULL;  // the event IID the advised sink answered
    LONG refs() const { return refs_; }
    bool hasSink() const { return sink_ != nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }  // owned by the test

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* info, UINT* argError) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** out) override;

    // IConnectionPoint
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override {
        *iid = events_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** out) override {
        *out = this;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    std::vector<IID> interfaces_;
    bool offersEvents_;
    IID events_;
    LONG refs_ = 1;
    IUnknown* sink_ = nullptr;
    DWORD nextCookie_ = 7;
};

// A class object handing out one fake; counts the creations asked of it.
class Factory final : public standin::StaticUnknown<IClassFactory> {
public:
    explicit Factory(Object& product) : StaticUnknown(IID_IClassFactory), product_(product) {}
    int creations = 0;

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        ++creations;
        return product_.QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Object& product_;
};

// Registers a factory for a class while it lives.
class ClassRegistration {
public:
    ClassRegistration(const CLSID& clsid, Factory& factory);
    ~ClassRegistration();
    ClassRegistration(const ClassRegistration&) = delete;
    ClassRegistration& operator=(const ClassRegistration&) = delete;

private:
    DWORD cookie_ = 0;
};

// Registers an object as the running object of a class while it lives.
class ActiveRegistration {
public:
    ActiveRegistration(const CLSID& clsid, IUnknown* object);
    ~ActiveRegistration();
    ActiveRegistration(const ActiveRegistration&) = delete;
    ActiveRegistration& operator=(const ActiveRegistration&) = delete;

private:
    DWORD cookie_ = 0;
};

// Registers, while it lives, a running object of a class that the look-up
// (GetActiveObject) answers with success and no object, as Wine's does
// while the application ends: the object marshals itself by a class of its
// own, whose unmarshaling gives back nothing.
class EndingRegistration {
public:
    explicit EndingRegistration(const CLSID& clsid);
    ~EndingRegistration();
    EndingRegistration(const EndingRegistration&) = delete;
    EndingRegistration& operator=(const EndingRegistration&) = delete;

private:
    DWORD classCookie_ = 0;
    DWORD activeCookie_ = 0;
};

// Answers: a value of VT_BOOL / VT_I4, an object, a failure.
Object::Answer ReturnsBool(bool value);
Object::Answer ReturnsObject(IDispatch* object);
Object::Answer Fails(HRESULT hr);
Object::Answer Raises(HRESULT scode, const wchar_t* description);

}  // namespace fake
