#include "fake_automation.h"

#include <cwchar>
#include <stdexcept>

namespace fake {

std::wstring Describe(const VARIANT& v) {
    wchar_t text[64];
    switch (V_VT(&v)) {
    case VT_EMPTY: return L"";
    // The value as sent: true is VARIANT_TRUE (-1), and a 1 would show.
    case VT_BOOL: return std::to_wstring(V_BOOL(&v));
    case VT_I4: return std::to_wstring(V_I4(&v));
    case VT_R8: std::swprintf(text, 64, L"%g", V_R8(&v)); return text;
    // The stored length is used so that embedded null characters survive; a null BSTR reads as
    // empty.
    case VT_BSTR: return V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : L"";
    case VT_DISPATCH: return V_DISPATCH(&v) ? L"object" : L"null";
    case VT_ERROR: std::swprintf(text, 64, L"0x%08lX", static_cast<unsigned long>(V_ERROR(&v))); return text;
    default: return L"?";
    }
}

HRESULT Object::QueryInterface(REFIID riid, void** out) {
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *out = static_cast<IDispatch*>(this);
    } else if (riid == IID_IConnectionPointContainer && offersEvents_) {
        *out = static_cast<IConnectionPointContainer*>(this);
    } else {
        // The extra interfaces get the plain IDispatch pointer, so only calls through IDispatch's
        // own methods work on them.
        for (const IID& iid : interfaces_)
            if (riid == iid) *out = static_cast<IDispatch*>(this);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

HRESULT Object::GetIDsOfNames(REFIID, LPOLESTR* asked, UINT count, LCID lcid, DISPID* ids) {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
        namesAsked.push_back(asked[i]);
        auto it = names.find(asked[i]);
        ids[i] = it == names.end() ? DISPID_UNKNOWN : it->second;
        // The loop carries on after an unknown name, so every name is logged and gets an id.
        if (it == names.end()) hr = DISP_E_UNKNOWNNAME;
    }
    namesLcids.push_back(lcid);
    return hr;
}

HRESULT Object::Invoke(DISPID member, REFIID, LCID lcid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* info, UINT*) {
    Call call{member, flags, lcid, {}, {}, result != nullptr};
    for (UINT i = 0; i < params->cNamedArgs; ++i) call.named.push_back(params->rgdispidNamedArgs[i]);
    // DISPPARAMS holds arguments last to first, so walking back restores call order: for f(a, b),
    // rgvarg is {b, a} and args becomes {a, b}. With cArgs 0 the test fails before the unsigned
    // index is used.
    for (UINT i = params->cArgs; i-- > 0;) {
        const VARIANT& v = params->rgvarg[i];
        call.args.push_back({V_VT(&v), Describe(v)});
    }
    calls.push_back(call);
    // Initialised without clearing, since the caller's VARIANT may hold garbage. A member with no
    // answer thus succeeds with VT_EMPTY.
    if (result) VariantInit(result);
    auto it = answers.find(member);
    if (it == answers.end()) return S_OK;
    return it->second(call, result, info);
}

HRESULT Object::FindConnectionPoint(REFIID riid, IConnectionPoint** out) {
    *out = nullptr;
    if (riid != events_) return CONNECT_E_NOCONNECTION;
    *out = this;
    AddRef();
    return S_OK;
}

HRESULT Object::Advise(IUnknown* sink, DWORD* cookie) {
    IUnknown* events = nullptr;
    if (FAILED(sink->QueryInterface(events_, reinterpret_cast<void**>(&events))))
        return CONNECT_E_CANNOTCONNECT;
    adviseSinkAnswered = events_;
    sink_ = events;  // the reference from QueryInterface
    *cookie = nextCookie_++;
    advised.push_back(*cookie);
    return S_OK;
}

HRESULT Object::Unadvise(DWORD cookie) {
    unadvised.push_back(cookie);
    if (onUnadvise) onUnadvise();
    if (sink_) sink_->Release();
    sink_ = nullptr;
    return unadviseResult;
}

ClassRegistration::ClassRegistration(const CLSID& clsid, Factory& factory) {
    // If this throws, the destructor doesn't run, so only a cookie from a successful registration
    // is revoked.
    if (FAILED(CoRegisterClassObject(clsid, &factory, CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie_)))
        throw std::runtime_error("CoRegisterClassObject failed");
}

ClassRegistration::~ClassRegistration() { CoRevokeClassObject(cookie_); }

ActiveRegistration::ActiveRegistration(const CLSID& clsid, IUnknown* object) {
    if (FAILED(RegisterActiveObject(object, clsid, ACTIVEOBJECT_STRONG, &cookie_)))
        throw std::runtime_error("RegisterActiveObject failed");
}

ActiveRegistration::~ActiveRegistration() { RevokeActiveObject(cookie_, nullptr); }

namespace {

// The class that unmarshals the ending object: only these tests register it.
constexpr CLSID kEndingUnmarshaler = {0x5e1f0a11, 0x7c2b, 0x4d3e, {0x9a, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};

// Both the registered object, which marshals as nothing, and its
// unmarshaler, which answers success with no object.
class EndingMarshal final : public standin::StaticUnknown<IMarshal> {
public:
    EndingMarshal() : StaticUnknown(IID_IMarshal) {}
    HRESULT STDMETHODCALLTYPE GetUnmarshalClass(REFIID, void*, DWORD, void*, DWORD, CLSID* cid) override {
        *cid = kEndingUnmarshaler;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMarshalSizeMax(REFIID, void*, DWORD, void*, DWORD, DWORD* size) override {
        *size = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MarshalInterface(IStream*, REFIID, void*, DWORD, void*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnmarshalInterface(IStream*, REFIID, void** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseMarshalData(IStream*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DisconnectObject(DWORD) override { return S_OK; }
};

class EndingMarshalFactory final : public standin::StaticUnknown<IClassFactory> {
public:
    EndingMarshalFactory() : StaticUnknown(IID_IClassFactory) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        return marshal.QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    EndingMarshal marshal;
};

EndingMarshalFactory& Ending() {
    static EndingMarshalFactory factory;
    return factory;
}

}  // namespace

EndingRegistration::EndingRegistration(const CLSID& clsid) {
    if (FAILED(CoRegisterClassObject(kEndingUnmarshaler, &Ending(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                     &classCookie_)))
        throw std::runtime_error("CoRegisterClassObject failed");
    if (FAILED(RegisterActiveObject(&Ending().marshal, clsid, ACTIVEOBJECT_STRONG, &activeCookie_))) {
        CoRevokeClassObject(classCookie_);
        throw std::runtime_error("RegisterActiveObject failed");
    }
}

EndingRegistration::~EndingRegistration() {
    RevokeActiveObject(activeCookie_, nullptr);
    CoRevokeClassObject(classCookie_);
}

Object::Answer ReturnsBool(bool value) {
    return [value](const Call&, VARIANT* result, EXCEPINFO*) {
        if (result) {
            V_VT(result) = VT_BOOL;
            V_BOOL(result) = value ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
    };
}

// The lambda holds the bare pointer without a reference, so the object must outlive the answer.
Object::Answer ReturnsObject(IDispatch* object) {
    return [object](const Call&, VARIANT* result, EXCEPINFO*) {
        if (result) {
            V_VT(result) = VT_DISPATCH;
            V_DISPATCH(result) = object;
            // This reference belongs to the caller, who drops it by clearing the result.
            if (object) object->AddRef();
        }
        return S_OK;
    };
}

Object::Answer Fails(HRESULT hr) {
    return [hr](const Call&, VARIANT*, EXCEPINFO*) { return hr; };
}

// The description pointer is captured, not its text, so the string must stay valid until the last
// call.
Object::Answer Raises(HRESULT scode, const wchar_t* description) {
    return [scode, description](const Call&, VARIANT*, EXCEPINFO* info) {
        if (info) {
            *info = EXCEPINFO{};
            info->scode = scode;
            // The caller owns both strings and must free them.
            info->bstrSource = SysAllocString(L"fake");
            info->bstrDescription = description ? SysAllocString(description) : nullptr;
        }
        return DISP_E_EXCEPTION;
    };
}

}  // namespace fake
