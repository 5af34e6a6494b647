/*
 * Binds a handle to one object of a COM server: a running instance if the system knows one, else a
 * newly created one. Connect and ConnectToRunning both end in Bind, which advises the event sink
 * first and queries the interface second; ConnectTo takes an object already at hand and stores it
 * before advising. The state is shared by all of them: intf_ alone decides whether the handle
 * counts as connected, while point_ and cookie_ are set together once the sink is accepted, so
 * that Disconnect knows whether there is something to unadvise.
 */
#include "excel/excel_link.h"

#include <new>

#include "excel/calls.h"
#include "excel/error.h"

namespace {

// Answers every event of the application with success and does nothing.
class EventSink final : public xl::ComObject<IDispatch> {
public:
    explicit EventSink(const IID& events) : events_(events) {}

    // The event interface must be offered beside IDispatch, because a connection point may query
    // the sink for it before accepting it; IUnknown is answered by the base class.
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
    if (ConnectToRunning()) return;
    xl::ComPtr<IUnknown> object;
    // A failed creation names the class beside the system's text.
    wchar_t braced[40] = L"";
    StringFromGUID2(serverClass_, braced, 40);
    xl::SendOrRaise(
        [&] {
            return CoCreateInstance(serverClass_, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                    reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
        },
        nullptr, braced);
    // A creation that succeeds with no object gives nothing to bind.
    if (!object) xl::Throw(E_POINTER);
    Bind(object.Get());
}

bool TOleServer::ConnectToRunning() {
    if (intf_) return true;
    xl::ComPtr<IUnknown> object;
    // Wine's look-up answers success with no object while the application
    // ends: none runs then either.
    if (FAILED(GetActiveObject(serverClass_, nullptr, object.GetAddressOf())) || !object) return false;
    Bind(object.Get());
    return true;
}

void TOleServer::Bind(IUnknown* object) {
    Advise(object);
    try {
        intf_ = xl::Query(object, intf_id_);
        if (!intf_) xl::Throw(E_NOINTERFACE);  // answered success, gave nothing
    } catch (...) {
        // Advise may already have succeeded. Left in place, its sink would belong to a handle that
        // counts as disconnected, and the next Connect would advise a second one and overwrite the
        // cookie that ends the first.
        Disconnect();
        throw;
    }
}

// The caller must hold its own reference to object, since Disconnect drops the handle's before the
// new one is taken. Null leaves the handle disconnected.
void TOleServer::ConnectTo(IDispatch* object) {
    Disconnect();
    intf_ = object;
    if (object) Advise(object);
}

void TOleServer::Advise(IUnknown* object) noexcept {
    if (!object) return;
    xl::ComPtr<IConnectionPointContainer> container;
    if (FAILED(xl::SendQuietly(
            [&] {
                return object->QueryInterface(IID_IConnectionPointContainer,
                                              reinterpret_cast<void**>(container.ReleaseAndGetAddressOf()));
            },
            xl::Purpose::Step)) ||
        !container)
        return;
    xl::ComPtr<IConnectionPoint> point;
    const HRESULT found = xl::SendQuietly(
        [&] { return container->FindConnectionPoint(events_, point.ReleaseAndGetAddressOf()); }, xl::Purpose::Step);
    if (FAILED(found) || !point) {
        xl::Trace(L"the object offers no connection point for its events", found);
        return;
    }
    EventSink* sink = new (std::nothrow) EventSink(events_);
    if (!sink) return;
    sink_ = xl::Adopt<IDispatch>(sink);
    DWORD cookie = 0;
    const HRESULT advised =
        xl::SendQuietly([&] { return point->Advise(sink_.Get(), &cookie); }, xl::Purpose::Step);
    if (FAILED(advised)) {
        xl::Trace(L"the event sink could not be advised", advised);
        sink_.Reset();
        return;
    }
    // Stored only after success: a set point_ means that cookie_ is valid.
    point_ = point;
    cookie_ = cookie;
}

void TOleServer::Disconnect() noexcept {
    // Unadvise needs both the point and the cookie, so it comes before the resets. Its failure is
    // only traced, and the references are released all the same.
    if (point_) {
        const HRESULT hr = xl::SendQuietly([&] { return point_->Unadvise(cookie_); }, xl::Purpose::Tidy);
        if (FAILED(hr)) xl::Trace(L"the event sink could not be unadvised", hr);
    }
    point_.Reset();
    cookie_ = 0;
    sink_.Reset();
    intf_.Reset();
}

// The pointer is borrowed: it is good only while the handle stays bound, and a caller that keeps
// it longer needs its own reference.
IDispatch* TOleServer::Intf() {
    Connect();
    return intf_.Get();
}
