// The connection handles: each disconnected, or bound to one object of the
// spreadsheet application with its event sink advised there. The three
// handles the window owns, with their typed members, are in excel_api.h.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>

#include "excel/owners.h"

// A connection handle: disconnected, or holding one reference to an object of
// the application typed as the handle's interface, with the handle's event
// sink advised at the object's connection point when it offers one.
class TOleServer {
public:
    TOleServer(const CLSID& serverClass, const IID& intf, const IID& events) noexcept;
    ~TOleServer() { Disconnect(); }
    TOleServer(const TOleServer&) = delete;
    TOleServer& operator=(const TOleServer&) = delete;

    // Attaches to the running object of the server class, else creates one;
    // nothing happens when already connected.
    void Connect();
    // Attaches to the running object of the server class only: false, with
    // nothing created, when none runs. True when already connected.
    bool ConnectToRunning();
    // Holds object after Disconnect, as it is given: queried for the
    // handle's interface, or the IDispatch the application returned, through
    // which every member of the handle is called all the same.
    void ConnectTo(IDispatch* object);
    // Unadvises and releases; never raises, also when the server has gone.
    void Disconnect() noexcept;
    bool Connected() const noexcept { return intf_ != nullptr; }

    // The bound object, connecting first when disconnected.
    IDispatch* Intf();

private:
    // Holds object as the handle's interface, its sink advised.
    void Bind(IUnknown* object);
    void Advise(IUnknown* object) noexcept;

    const CLSID serverClass_;
    const IID intf_id_;
    const IID events_;
    xl::ComPtr<IDispatch> intf_;
    xl::ComPtr<IConnectionPoint> point_;
    xl::ComPtr<IDispatch> sink_;
    DWORD cookie_ = 0;
};

// A handle whose members are those of its typed interface: handle->Member().
template <class Api>
class TOleServerOf : public TOleServer {
public:
    using TOleServer::TOleServer;
    Api operator->() { return Api(Intf()); }
};
