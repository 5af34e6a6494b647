/*
 * Lets a client subscribe a sink to a container's events and drop it again. A connection point
 * holds its container but keeps no sinks itself: Advise and Unadvise edit the list that the
 * container's EventConnections returns, so a cookie given by one point also works at another over
 * the same list. Both return a server refusal before they touch the list, and such a refusal gets
 * no journal line here.
 */
#include "standin/connection_points.h"

#include "excel/owners.h"
#include "standin/server.h"

namespace standin {

namespace {

// The counter is shared by all connection points and the first cookie is 1, so the 0 that a failed
// Advise leaves behind matches no early connection.
DWORD NextCookie() {
    static DWORD cookie = 0;
    return ++cookie;
}

class ConnectionPoint : public LiveObject, public IConnectionPoint {
public:
    explicit ConnectionPoint(Object* container) : container_(container), serial_(++serials_) {}
    std::wstring Label() const override { return L"ConnectionPoint#" + std::to_wstring(serial_); }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Both bases derive from IUnknown, so IUnknown has to be answered through the same one
        // each time to keep COM identity.
        if (riid == IID_IUnknown || riid == IID_IConnectionPoint) *ppv = static_cast<IConnectionPoint*>(this);
        else if (riid == IID_IExternalConnection) *ppv = static_cast<IExternalConnection*>(this);
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return AddRefImpl(); }
    STDMETHODIMP_(ULONG) Release() override { return ReleaseImpl(); }

    STDMETHODIMP GetConnectionInterface(IID* iid) override {
        if (!iid) return E_POINTER;
        *iid = *container_->EventIid();
        return S_OK;
    }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
        if (!out) return E_POINTER;
        *out = container_.Get();
        container_->AddRef();
        return S_OK;
    }

    STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
        if (cookie) *cookie = 0;
        if (HRESULT refused = TheServer().Refusal(); FAILED(refused)) return refused;
        HRESULT hr = S_OK;
        DWORD given = 0;
        // Typed as IUnknown but filled by QueryInterface for the event interface, so the pointer
        // that goes into the list is the sink's event interface.
        Microsoft::WRL::ComPtr<IUnknown> events;
        Connections* list = container_->EventConnections();
        if (!sink || !cookie) hr = E_POINTER;
        else if (!list) hr = CONNECT_E_CANNOTCONNECT;
        else if (FAILED(sink->QueryInterface(*container_->EventIid(), reinterpret_cast<void**>(events.GetAddressOf()))))
            hr = CONNECT_E_CANNOTCONNECT;
        else {
            // Taken after the sink has proved that it has the event interface, so a failed Advise
            // uses up no cookie.
            given = NextCookie();
            list->sinks[given] = events;
        }
        if (cookie) *cookie = given;
        TheServer().journal.Write(L"advise", {container_->Label(), GuidText(*container_->EventIid()),
                                              std::to_wstring(given), HexResult(hr)});
        return hr;
    }

    STDMETHODIMP Unadvise(DWORD cookie) override {
        if (HRESULT refused = TheServer().Refusal(); FAILED(refused)) return refused;
        HRESULT hr = CONNECT_E_NOCONNECTION;
        if (Connections* list = container_->EventConnections()) {
            // A cookie that is unknown or already dropped erases nothing, and
            // CONNECT_E_NOCONNECTION stands.
            if (list->sinks.erase(cookie)) hr = S_OK;
        }
        TheServer().journal.Write(L"unadvise", {container_->Label(), std::to_wstring(cookie), HexResult(hr)});
        return hr;
    }

    STDMETHODIMP EnumConnections(IEnumConnections** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    Microsoft::WRL::ComPtr<Object> container_;
    int serial_;
    static inline int serials_ = 0;
};

}  // namespace

Microsoft::WRL::ComPtr<IConnectionPoint> NewConnectionPoint(Object* container) {
    return xl::Adopt<IConnectionPoint>(new ConnectionPoint(container));
}

}  // namespace standin
