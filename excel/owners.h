// Owners of what the tool holds: one BSTR, one VARIANT, one kernel handle,
// and the reference count of the tool's own COM objects.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace xl {

using Microsoft::WRL::ComPtr;

// Owns one BSTR.
class Bstr {
public:
    Bstr() noexcept = default;
    explicit Bstr(std::wstring_view text);
    ~Bstr() { SysFreeString(s_); }
    Bstr(Bstr&& other) noexcept : s_(other.release()) {}
    Bstr& operator=(Bstr&& other) noexcept;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR get() const noexcept { return s_; }
    BSTR release() noexcept;
    BSTR* out() noexcept;  // frees the current string first
    std::wstring str() const { return s_ ? std::wstring(s_, SysStringLen(s_)) : std::wstring(); }

private:
    BSTR s_ = nullptr;
};

// Owns one VARIANT. The factories give the argument forms the application
// expects: flags as VT_BOOL, whole numbers as VT_I4, sizes as VT_R8, text as
// a fresh VT_BSTR, objects as VT_DISPATCH with their own reference.
class Variant {
public:
    Variant() noexcept { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(Variant&& other) noexcept;
    Variant& operator=(Variant&& other) noexcept;
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;

    static Variant Bool(bool value) noexcept;
    static Variant I4(long value) noexcept;
    static Variant R8(double value) noexcept;
    static Variant Str(std::wstring_view text);
    static Variant Dispatch(IDispatch* object) noexcept;
    // An omitted optional argument: VT_ERROR holding DISP_E_PARAMNOTFOUND.
    static Variant Missing() noexcept;

    const VARIANT& operator*() const noexcept { return v_; }
    VARIANT* out() noexcept;  // clears the current value first
    VARTYPE vt() const noexcept { return V_VT(&v_); }

    // Any nonzero VARIANT_BOOL is true; other types are coerced as VT_BOOL.
    bool AsBool() const;
    // A whole number; other types are coerced as VT_I4.
    long AsLong() const;
    // The object held (null for a null object); raises for a non-object.
    ComPtr<IDispatch> AsDispatch() const;

private:
    VARIANT v_;
};

// Owns one kernel handle (an event, a thread); null when there is none.
class KernelHandle {
public:
    KernelHandle() noexcept = default;
    explicit KernelHandle(HANDLE handle) noexcept : h_(handle) {}
    ~KernelHandle() {
        if (h_) CloseHandle(h_);
    }
    KernelHandle(KernelHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    KernelHandle& operator=(KernelHandle&& other) noexcept {
        if (this != &other) {
            if (h_) CloseHandle(h_);
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    HANDLE get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }

private:
    HANDLE h_ = nullptr;
};

// The IUnknown of the tool's own COM objects: counted references from 1
// (the creator's), deleted at 0, and the interfaces Offers names besides
// IUnknown.
template <class Interface>
class ComObject : public Interface {
public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    virtual ~ComObject() = default;
    virtual bool Offers(REFIID riid) const noexcept = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) noexcept override {
        if (!out) return E_POINTER;
        if (riid != IID_IUnknown && !Offers(riid)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() noexcept override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() noexcept override {
        const LONG refs = InterlockedDecrement(&refs_);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }

private:
    LONG refs_ = 1;
};

}  // namespace xl
