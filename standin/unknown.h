// IUnknown for the equipment's COM objects of one interface (the stand-in's
// class objects and message filter, the tests' fakes and sinks, the
// benchmark's clock and call counter): written once here.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace standin {

// An object whose life its holder keeps (a global, a member, a local that
// outlives every use): references are not counted. It answers IUnknown and
// the one interface it is made for.
template <class Interface>
class StaticUnknown : public Interface {
public:
    explicit StaticUnknown(const IID& iid) : iid_(iid) {}
    StaticUnknown(const StaticUnknown&) = delete;
    StaticUnknown& operator=(const StaticUnknown&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != iid_) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

protected:
    ~StaticUnknown() = default;

private:
    const IID iid_;
};

// What a counted object does when its last reference goes.
enum class AtLastRelease {
    Delete,  // made with new, it deletes itself
    Keep,    // owned by a test, which reads the count
};

// References counted from 1 (the creator's). It answers IUnknown, the
// interface it is made for and the further one given (IID_NULL: none), as
// an event sink answers its event interface.
template <class Interface, AtLastRelease last>
class CountedUnknown : public Interface {
public:
    explicit CountedUnknown(const IID& iid, const IID& also = IID_NULL) : iid_(iid), also_(also) {}
    CountedUnknown(const CountedUnknown&) = delete;
    CountedUnknown& operator=(const CountedUnknown&) = delete;
    LONG refs() const { return refs_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != iid_ && (also_ == IID_NULL || riid != also_)) return E_NOINTERFACE;
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0 && last == AtLastRelease::Delete) delete this;
        return static_cast<ULONG>(refs);
    }

protected:
    virtual ~CountedUnknown() = default;

private:
    const IID iid_;
    const IID also_;
    LONG refs_ = 1;
};

}  // namespace standin
