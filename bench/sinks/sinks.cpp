// xlbenchsinks.dll: an in-process automation object, ProgID "XlBench.Sinks",
// that advises event sinks for the VBScript peers of the benchmark, where the
// tool's handles advise theirs. Wine's cscript cannot (WScript.ConnectObject
// and CreateObject with a prefix fail there).
//   Set c = sinks.Advise(object, "{event interface}")   raises when it fails
//   r = c.Unadvise                                       the point's HRESULT
// A connection still advised when its last reference goes is unadvised then.
#include <windows.h>
#include <ole2.h>

#include <new>

#include "bench/sinks/sink.h"
#include "standin/unknown.h"

namespace {

// {A8FE4271-2D07-48EA-B352-E81477AD91EC}
constexpr CLSID CLSID_Sinks = {0xa8fe4271, 0x2d07, 0x48ea, {0xb3, 0x52, 0xe8, 0x14, 0x77, 0xad, 0x91, 0xec}};
// Each object has one member (Advise, Unadvise), of this DISPID.
constexpr DISPID kMember = 1;


// IDispatch of one member, found by its name, for a script.
class OneMember : public standin::CountedUnknown<IDispatch, standin::AtLastRelease::Delete> {
public:
    explicit OneMember(const wchar_t* name) : CountedUnknown(IID_IDispatch), name_(name) {}

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        if (count != 1 || CompareStringOrdinal(names[0], -1, name_, -1, TRUE) != CSTR_EQUAL)
            return DISP_E_UNKNOWNNAME;
        ids[0] = kMember;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        if (id != kMember || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params && params->cNamedArgs) return DISP_E_NONAMEDARGS;
        if (result) VariantInit(result);
        return Run(params, result);
    }

protected:
    virtual HRESULT Run(DISPPARAMS* params, VARIANT* result) = 0;

private:
    const wchar_t* name_;
};

class Connection final : public OneMember {
public:
    Connection() : OneMember(L"Unadvise") {}
    bench::SinkConnection& connection() { return connection_; }

private:
    HRESULT Run(DISPPARAMS* params, VARIANT* result) override {
        if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
        const HRESULT hr = connection_.Unadvise();
        if (result) {
            V_VT(result) = VT_I4;
            V_I4(result) = hr;
        }
        return S_OK;
    }

    bench::SinkConnection connection_;
};

class Sinks final : public OneMember {
public:
    Sinks() : OneMember(L"Advise") {}

private:
    // rgvarg holds the arguments last to first; a script passes its
    // variables by reference.
    HRESULT Run(DISPPARAMS* params, VARIANT* result) override {
        if (!params || params->cArgs != 2 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
        VARIANT object, iidText;
        VariantInit(&object);
        VariantInit(&iidText);
        HRESULT hr = VariantCopyInd(&object, &params->rgvarg[1]);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&iidText, &params->rgvarg[0], 0, VT_BSTR);
        IID events{};
        if (SUCCEEDED(hr) && (V_VT(&object) != VT_DISPATCH || !V_DISPATCH(&object))) hr = DISP_E_TYPEMISMATCH;
        if (SUCCEEDED(hr)) hr = IIDFromString(V_BSTR(&iidText), &events);
        Connection* connection = nullptr;
        if (SUCCEEDED(hr)) {
            connection = new (std::nothrow) Connection;
            if (!connection) hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) hr = connection->connection().Advise(V_DISPATCH(&object), events);
        VariantClear(&object);
        VariantClear(&iidText);
        if (FAILED(hr)) {
            if (connection) connection->Release();
            return hr;
        }
        if (result) {
            V_VT(result) = VT_DISPATCH;
            V_DISPATCH(result) = connection;
        } else {
            connection->Release();  // nobody holds it: unadvised at once
        }
        return S_OK;
    }
};

// Static: the factory lives as long as the DLL.
class Factory final : public standin::StaticUnknown<IClassFactory> {
public:
    Factory() : StaticUnknown(IID_IClassFactory) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Sinks* sinks = new (std::nothrow) Sinks;
        if (!sinks) return E_OUTOFMEMORY;
        const HRESULT hr = sinks->QueryInterface(riid, out);
        sinks->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_Sinks) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

// Never: an event sink the application still holds after its unadvise
// lives in this DLL too.
STDAPI DllCanUnloadNow() { return S_FALSE; }
