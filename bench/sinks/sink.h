// The event sinks the benchmark's peers advise where the tool's handles
// advise theirs: on the application, the bound workbook and the bound
// worksheet. Each answers every event with S_OK and does nothing, as the
// tool's own sinks do, so that a peer pays for the same event calls (and the
// releases of their object arguments) as the tool. Used by the floor client
// in xlbench and by xlbenchsinks.dll, which advises for the VBScript peers
// (Wine's cscript cannot advise a sink itself).
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <new>

#include "excel/owners.h"
#include "standin/unknown.h"

namespace bench {

class EventSink final : public standin::CountedUnknown<IDispatch, standin::AtLastRelease::Delete> {
public:
    // It answers IDispatch and the event dispinterface, which the
    // application asks for when the sink is advised.
    explicit EventSink(const IID& events) : CountedUnknown(IID_IDispatch, events) {}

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
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override {
        if (result) VariantInit(result);
        return S_OK;
    }
};

// One advise connection, made as the tool's handles make theirs: the
// object's IConnectionPointContainer, the point of the event interface, the
// sink advised there; the point and the cookie kept for the unadvise.
class SinkConnection {
public:
    SinkConnection() = default;
    ~SinkConnection() { Unadvise(); }
    SinkConnection(const SinkConnection&) = delete;
    SinkConnection& operator=(const SinkConnection&) = delete;

    HRESULT Advise(IUnknown* object, const IID& events) {
        Unadvise();
        if (!object) return E_POINTER;
        Microsoft::WRL::ComPtr<IConnectionPointContainer> container;
        HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer,
                                            reinterpret_cast<void**>(container.GetAddressOf()));
        if (FAILED(hr)) return hr;
        Microsoft::WRL::ComPtr<IConnectionPoint> point;
        hr = container->FindConnectionPoint(events, point.GetAddressOf());
        if (FAILED(hr)) return hr;
        const Microsoft::WRL::ComPtr<IDispatch> held = xl::Adopt<IDispatch>(new (std::nothrow) EventSink(events));
        if (!held) return E_OUTOFMEMORY;
        DWORD cookie = 0;
        hr = point->Advise(held.Get(), &cookie);
        if (FAILED(hr)) return hr;
        point_ = point;
        sink_ = held;
        cookie_ = cookie;
        return S_OK;
    }
    // S_OK, the point's answer, or S_FALSE when nothing was advised.
    HRESULT Unadvise() noexcept {
        if (!point_) return S_FALSE;
        const HRESULT hr = point_->Unadvise(cookie_);
        point_.Reset();
        sink_.Reset();
        cookie_ = 0;
        return hr;
    }
    bool Advised() const noexcept { return point_ != nullptr; }

private:
    Microsoft::WRL::ComPtr<IConnectionPoint> point_;
    Microsoft::WRL::ComPtr<IDispatch> sink_;
    DWORD cookie_ = 0;
};

}  // namespace bench
