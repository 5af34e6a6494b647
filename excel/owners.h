// Owners of what the tool holds: one BSTR, one VARIANT, one handle with its
// close function and the values that mean none, one call to undo, one EXCEPINFO, and the reference count
// of the tool's own COM objects.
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
    // A text; other types are coerced as VT_BSTR.
    std::wstring AsText() const;
    // The object held (null for a null object); raises for a non-object.
    ComPtr<IDispatch> AsDispatch() const;

private:
    VARIANT v_;
};

// Which values of a handle mean none: what the functions that make it give
// back when they fail. Most give null.
struct NullIsNone {
    template <class Handle>
    static bool Holds(Handle handle) noexcept {
        return handle != nullptr;
    }
};
// Kernel objects: some functions fail with null (CreateEventW, CreateThread,
// OpenProcess), others with INVALID_HANDLE_VALUE (CreateFileW,
// CreateToolhelp32Snapshot), so both mean none and neither is closed.
struct NullOrInvalidIsNone {
    static bool Holds(HANDLE handle) noexcept { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
};

// Owns one handle of a kind that Close releases (CloseHandle, DeleteObject,
// DestroyWindow, FreeLibrary, ...); None says which values hold nothing, and
// those are never closed. Moves, never copies. The handle stays readable
// while Close runs: a window's procedure still sees its window while it is
// destroyed.
template <class Handle, auto Close, class None = NullIsNone>
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(Handle handle) noexcept : h_(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : h_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Handle get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return None::Holds(h_); }
    // Closes the handle held, if any, and holds handle instead.
    void reset(Handle handle = nullptr) noexcept {
        if (None::Holds(h_)) Close(h_);
        h_ = handle;
    }
    // Lets go of the handle without closing it (it is closed elsewhere).
    Handle release() noexcept { return std::exchange(h_, nullptr); }
    // For a function that hands a new handle back through a pointer.
    Handle* out() noexcept {
        reset();
        return &h_;
    }

private:
    Handle h_ = nullptr;
};

// The kinds the tool holds.
using KernelHandle = UniqueHandle<HANDLE, &CloseHandle, NullOrInvalidIsNone>;  // a file, an event, a process, a thread
using UniqueFont = UniqueHandle<HFONT, &DeleteObject>;
using UniqueWindow = UniqueHandle<HWND, &DestroyWindow>;
using UniqueModule = UniqueHandle<HMODULE, &FreeLibrary>;
using LocalText = UniqueHandle<wchar_t*, &LocalFree>;  // a text the system allocated

// Owns one call still to make: Undo runs when the owner goes, as the end of
// what succeeded before it was made (OleUninitialize after OleInitialize).
template <auto Undo>
class UniqueCall {
public:
    UniqueCall() noexcept = default;
    ~UniqueCall() { Undo(); }
    UniqueCall(const UniqueCall&) = delete;
    UniqueCall& operator=(const UniqueCall&) = delete;
};

// Owns what an Invoke hands back in its EXCEPINFO: the source, description
// and help file strings, freed when it goes or is filled again.
class ExcepInfo {
public:
    ExcepInfo() noexcept = default;
    ~ExcepInfo() { Clear(); }
    ExcepInfo(const ExcepInfo&) = delete;
    ExcepInfo& operator=(const ExcepInfo&) = delete;

    // For the next Invoke: what an earlier one left is freed first.
    EXCEPINFO* out() noexcept {
        Clear();
        return &info_;
    }
    const EXCEPINFO* operator->() const noexcept { return &info_; }
    void Clear() noexcept;
    // Fills in what the server left to be filled in on demand.
    void FillIn() noexcept;

private:
    EXCEPINFO info_{};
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

// Takes over the creator's reference of a new object of the tool's own.
// MinGW-w64's ComPtr::Attach adds a reference of its own (the Windows SDK's
// does not), which would keep the object alive for good.
template <class Interface>
ComPtr<Interface> Adopt(Interface* created) noexcept {
    ComPtr<Interface> owner;
    *owner.GetAddressOf() = created;
    return owner;
}

}  // namespace xl
