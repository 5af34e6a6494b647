#include "excel/excel_link.h"

#include <new>

#include "excel/calls.h"
#include "excel/error.h"

namespace {

// Answers every event of the application with success and does nothing.
class EventSink final : public xl::ComObject<IDispatch> {
public:
    explicit EventSink(const IID& events) : events_(events) {}

    bool Offers(REFIID riid) const noexcept override { return riid == IID_IDispatch || riid == events_; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) noexcept override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) noexcept override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                     EXCEPINFO*, UINT*) noexcept override {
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
        }, xl::Purpose::Step);
        if (FAILED(hr)) {
            xl::CheckGaveUp(hr);
            wchar_t braced[40] = L"";
            StringFromGUID2(serverClass_, braced, 40);
            // The class's identifier and the system's text for the code:
            // app/ words the rest.
            const std::wstring text = xl::SystemText(hr);
            throw xl::ComError(hr, text.empty() ? std::wstring(braced) : braced + (L": " + text));
        }
    }
    Advise(object.Get());
    const HRESULT hr = xl::Send(
        [&] { return object->QueryInterface(intf_id_, reinterpret_cast<void**>(intf_.ReleaseAndGetAddressOf())); },
        xl::Purpose::Step);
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
        }, xl::Purpose::Step)))
        return;
    xl::ComPtr<IConnectionPoint> point;
    const HRESULT found =
        xl::Send([&] { return container->FindConnectionPoint(events_, point.ReleaseAndGetAddressOf()); },
                 xl::Purpose::Step);
    if (FAILED(found)) {
        xl::Trace(L"the object offers no connection point for its events", found);
        return;
    }
    EventSink* sink = new (std::nothrow) EventSink(events_);
    if (!sink) return;
    sink_ = xl::Adopt<IDispatch>(sink);
    DWORD cookie = 0;
    const HRESULT advised = xl::Send([&] { return point->Advise(sink_.Get(), &cookie); }, xl::Purpose::Step);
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
