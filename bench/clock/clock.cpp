// xlbenchclock.dll: an in-process automation object, ProgID "XlBench.Clock",
// for the VBScript peers of the benchmark. Its property Seconds reads the
// performance counter: Wine's VBScript Timer is a Single and so steps in
// 1/256 s in the afternoon. Its method Pause(ms) sleeps: Wine's cscript has
// no WScript.Sleep. Being in-process, a call costs microseconds. Its method
// Trips(kind) counts the COM round trips the script's process has made since
// its first clock, by the kinds of bench/call_counter.h ("dispatch",
// "remunknown", "connection", "other"): the peer's own, such as the
// QueryInterface for IDispatchEx that Wine's vbscript sends before every
// look-up and call.
#include <windows.h>
#include <ole2.h>

#include <cwctype>
#include <new>

#include "bench/call_counter.h"
#include "standin/unknown.h"

namespace {

// {DCDEC676-2DEB-4597-8960-69505E48A54E}
constexpr CLSID CLSID_Clock = {0xdcdec676, 0x2deb, 0x4597, {0x89, 0x60, 0x69, 0x50, 0x5e, 0x48, 0xa5, 0x4e}};
constexpr DISPID kSeconds = 1;
constexpr DISPID kPause = 2;
constexpr DISPID kTrips = 3;

struct Name {
    const wchar_t* name;
    DISPID id;
};
constexpr Name kNames[] = {{L"Seconds", kSeconds}, {L"Pause", kPause}, {L"Trips", kTrips}};

LONG g_objects = 0;
LONG g_locks = 0;
// Registered with the first clock, for the life of the process: the DLL
// then stays loaded.
bench::CallCounter g_trips;
LONG g_tripsRegistered = 0;

// A script's name of a kind against the counter's (ASCII), in any case.
bool SameName(const wchar_t* given, const char* kind) {
    if (!given) return false;
    for (; *given && *kind; ++given, ++kind)
        if (towlower(*given) != static_cast<wchar_t>(*kind)) return false;
    return *given == 0 && *kind == 0;
}

class Clock final : public standin::CountedUnknown<IDispatch, standin::AtLastRelease::Delete> {
public:
    Clock() : CountedUnknown(IID_IDispatch) {
        QueryPerformanceFrequency(&frequency_);
        InterlockedIncrement(&g_objects);
        if (InterlockedExchange(&g_tripsRegistered, 1) == 0 && FAILED(CoRegisterChannelHook(bench::kCounterExtent, &g_trips)))
            InterlockedExchange(&g_tripsRegistered, 0);
    }
    ~Clock() override { InterlockedDecrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (!names || !ids || count == 0) return E_INVALIDARG;
        for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
        for (const Name& n : kNames)
            if (CompareStringOrdinal(names[0], -1, n.name, -1, TRUE) == CSTR_EQUAL) ids[0] = n.id;
        return ids[0] != DISPID_UNKNOWN && count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT*) override {
        if (id == kPause) return Pause(flags, params, result);
        if (id == kTrips) return Trips(flags, params, result);
        if (id != kSeconds) return DISP_E_MEMBERNOTFOUND;
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
        if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (!result) return S_OK;
        VariantInit(result);
        V_VT(result) = VT_R8;
        V_R8(result) = static_cast<double>(now.QuadPart) / static_cast<double>(frequency_.QuadPart);
        return S_OK;
    }

private:
    static HRESULT Pause(WORD flags, DISPPARAMS* params, VARIANT* result) {
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs != 1 || params->cNamedArgs) return DISP_E_BADPARAMCOUNT;
        VARIANT ms;
        VariantInit(&ms);
        // The conversion takes what Automation can turn into a VT_I4, so the text "250" sleeps 250
        // ms. A negative number is refused because the cast to DWORD would make it huge: -1
        // becomes INFINITE, a sleep without end.
        if (FAILED(VariantChangeType(&ms, &params->rgvarg[0], 0, VT_I4)) || V_I4(&ms) < 0)
            return DISP_E_TYPEMISMATCH;
        Sleep(static_cast<DWORD>(V_I4(&ms)));
        if (result) VariantInit(result);
        return S_OK;
    }

    static HRESULT Trips(WORD flags, DISPPARAMS* params, VARIANT* result) {
        if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs != 1 || params->cNamedArgs) return DISP_E_BADPARAMCOUNT;
        if (!g_tripsRegistered) return E_FAIL;
        VARIANT kind;
        VariantInit(&kind);
        if (FAILED(VariantChangeType(&kind, &params->rgvarg[0], 0, VT_BSTR))) return DISP_E_TYPEMISMATCH;
        HRESULT hr = DISP_E_BADINDEX;
        for (int k = 0; k < bench::CallCounter::kKinds; ++k) {
            if (!SameName(V_BSTR(&kind), bench::CallCounter::kNames[k])) continue;
            if (result) {
                VariantInit(result);
                V_VT(result) = VT_I4;
                V_I4(result) = static_cast<LONG>(g_trips.Count(static_cast<bench::CallCounter::Kind>(k)));
            }
            hr = S_OK;
        }
        VariantClear(&kind);
        return hr;
    }

    LARGE_INTEGER frequency_{};
};

// Static: the factory lives as long as the DLL.
class Factory final : public standin::StaticUnknown<IClassFactory> {
public:
    Factory() : StaticUnknown(IID_IClassFactory) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Clock* clock = new (std::nothrow) Clock;
        if (!clock) return E_OUTOFMEMORY;
        const HRESULT hr = clock->QueryInterface(riid, out);
        // Drops the creating reference. After a successful QueryInterface the caller's own
        // reference keeps the object; after a failed one this release deletes it and lowers
        // g_objects again.
        clock->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) InterlockedIncrement(&g_locks);
        else InterlockedDecrement(&g_locks);
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_Clock) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 && !g_tripsRegistered ? S_OK : S_FALSE; }
