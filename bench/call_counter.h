// The benchmark's count of COM round trips: a channel hook that sees every
// COM call leaving its process (each one a round trip) and every call that
// comes in, by interface. Nothing is added to the calls. xlbench.exe
// registers one for the tool and the floor client, the clock DLL one in
// the VBScript peers' cscript.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>

#include "standin/ids.h"
#include "standin/unknown.h"

namespace bench {

// Static: registered for the life of the process (COM has no revoke).
class CallCounter final : public standin::StaticUnknown<IChannelHook> {
public:
    enum Kind { kDispatch, kUnknown, kConnection, kOther, kIncoming, kKinds };
    static constexpr const char* kNames[kKinds] = {"dispatch", "remunknown", "connection", "other", "incoming"};

    CallCounter() : StaticUnknown(IID_IChannelHook) {}

    void STDMETHODCALLTYPE ClientGetSize(REFGUID, REFIID riid, ULONG* size) override {
        if (size) *size = 0;
        InterlockedIncrement(&counts_[KindOf(riid)]);
    }
    void STDMETHODCALLTYPE ClientFillBuffer(REFGUID, REFIID, ULONG* size, void*) override {
        if (size) *size = 0;
    }
    void STDMETHODCALLTYPE ClientNotify(REFGUID, REFIID, ULONG, void*, DWORD, HRESULT) override {}
    void STDMETHODCALLTYPE ServerNotify(REFGUID, REFIID, ULONG, void*, DWORD) override {
        InterlockedIncrement(&counts_[kIncoming]);
    }
    void STDMETHODCALLTYPE ServerGetSize(REFGUID, REFIID, HRESULT, ULONG* size) override {
        if (size) *size = 0;
    }
    void STDMETHODCALLTYPE ServerFillBuffer(REFGUID, REFIID, ULONG* size, void*, HRESULT) override {
        if (size) *size = 0;
    }

    void Reset() noexcept {
        for (LONG& n : counts_) InterlockedExchange(&n, 0);
    }
    unsigned long Count(Kind kind) const noexcept { return static_cast<unsigned long>(counts_[kind]); }
    // Round trips (outgoing calls of every kind) since the last Reset.
    unsigned long Total() const noexcept {
        unsigned long n = 0;
        for (int k = 0; k < kIncoming; ++k) n += Count(static_cast<Kind>(k));
        return n;
    }

private:
    static Kind KindOf(REFIID riid) {
        // IRemUnknown and IRemUnknown2 carry QueryInterface, AddRef and Release.
        static constexpr GUID kRemUnknown = {0x00000131, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
        static constexpr GUID kRemUnknown2 = {0x00000143, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
        if (riid == kRemUnknown || riid == kRemUnknown2) return kUnknown;
        if (riid == IID_IConnectionPoint || riid == IID_IConnectionPointContainer) return kConnection;
        static const GUID* const dispatch[] = {&IID_IDispatch, &xlids::IID_Application, &xlids::IID_Workbook,
                                               &xlids::IID_Worksheet, &xlids::IID_Chart, &xlids::IID_Sheets,
                                               &xlids::IID_Workbooks, &xlids::IID_ChartObject};
        for (const GUID* iid : dispatch)
            if (riid == *iid) return kDispatch;
        return kOther;
    }

    LONG counts_[kKinds] = {};
};

// Any GUID of our own names the hook's extension.
inline constexpr GUID kCounterExtent = {0x6c1d0a52, 0x3f4e, 0x4b7a, {0x9e, 0x21, 0x5d, 0x8f, 0x0b, 0x3c, 0x47, 0x19}};

}  // namespace bench
