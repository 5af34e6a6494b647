/*
 * Moves, builds, converts and frees the strings and variants passed to and from COM calls. In Bstr
 * and Variant, out() empties the owner before giving its address to a call that fills it, and
 * Bstr's release() hands the string on without freeing it. The As functions read a matching type
 * directly and otherwise coerce into a temporary variant, which frees itself.
 */
#include "excel/owners.h"

#include <utility>

#include "excel/error.h"

namespace xl {

// --- Bstr -------------------------------------------------------------------

Bstr::Bstr(std::wstring_view text)
    : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {
    // An empty text still allocates a string, so null here means that memory ran out.
    if (!s_) Throw(E_OUTOFMEMORY);
}

Bstr& Bstr::operator=(Bstr&& other) noexcept {
    if (this != &other) *out() = other.release();
    return *this;
}

BSTR Bstr::release() noexcept { return std::exchange(s_, nullptr); }

BSTR* Bstr::out() noexcept {
    SysFreeString(s_);
    s_ = nullptr;
    return &s_;
}

// --- Variant ----------------------------------------------------------------

Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        VariantClear(&v_);
        v_ = other.v_;
        // The value was copied bit by bit, so the source is made empty without being cleared: both
        // would otherwise free the same string or release the same object.
        VariantInit(&other.v_);
    }
    return *this;
}

VARIANT* Variant::out() noexcept {
    VariantClear(&v_);
    return &v_;
}

Variant Variant::Bool(bool value) noexcept {
    Variant v;
    V_VT(&v.v_) = VT_BOOL;
    // VARIANT_TRUE is -1, with all bits set, not the 1 that a plain conversion of bool would
    // store.
    V_BOOL(&v.v_) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

Variant Variant::I4(long value) noexcept {
    Variant v;
    V_VT(&v.v_) = VT_I4;
    V_I4(&v.v_) = value;
    return v;
}

Variant Variant::R8(double value) noexcept {
    Variant v;
    V_VT(&v.v_) = VT_R8;
    V_R8(&v.v_) = value;
    return v;
}

Variant Variant::Str(std::wstring_view text) {
    Bstr s(text);
    Variant v;
    V_VT(&v.v_) = VT_BSTR;
    // From here the variant alone frees the string; until then s does.
    V_BSTR(&v.v_) = s.release();
    return v;
}

Variant Variant::Dispatch(IDispatch* object) noexcept {
    Variant v;
    V_VT(&v.v_) = VT_DISPATCH;
    V_DISPATCH(&v.v_) = object;
    // VariantClear will release one reference, so the variant takes its own and the caller keeps
    // theirs.
    if (object) object->AddRef();
    return v;
}

Variant Variant::Missing() noexcept {
    Variant v;
    V_VT(&v.v_) = VT_ERROR;
    V_ERROR(&v.v_) = DISP_E_PARAMNOTFOUND;
    return v;
}

bool Variant::AsBool() const {
    if (V_VT(&v_) == VT_BOOL) return V_BOOL(&v_) != VARIANT_FALSE;
    Variant b;
    Check(VariantChangeType(b.out(), const_cast<VARIANT*>(&v_), 0, VT_BOOL));
    return V_BOOL(&b.v_) != VARIANT_FALSE;
}

long Variant::AsLong() const {
    if (V_VT(&v_) == VT_I4) return V_I4(&v_);
    Variant n;
    // Coercion rounds a fraction to a whole number, and a value beyond 32 bits fails with
    // DISP_E_OVERFLOW. The result goes to n, so the value held keeps its type.
    Check(VariantChangeType(n.out(), const_cast<VARIANT*>(&v_), 0, VT_I4));
    return V_I4(&n.v_);
}

std::wstring Variant::AsText() const {
    if (V_VT(&v_) == VT_BSTR) return std::wstring(V_BSTR(&v_), SysStringLen(V_BSTR(&v_)));
    Variant text;
    Check(VariantChangeType(text.out(), const_cast<VARIANT*>(&v_), 0, VT_BSTR));
    return std::wstring(V_BSTR(&text.v_), SysStringLen(V_BSTR(&text.v_)));
}

ComPtr<IDispatch> Variant::AsDispatch() const {
    // An empty variant counts as no object, as a null VT_DISPATCH does; VT_UNKNOWN is refused like
    // any other type. The returned ComPtr adds its own reference.
    if (V_VT(&v_) == VT_EMPTY) return nullptr;
    if (V_VT(&v_) != VT_DISPATCH) Throw(DISP_E_TYPEMISMATCH);
    return V_DISPATCH(&v_);
}

// --- ExcepInfo --------------------------------------------------------------

void ExcepInfo::Clear() noexcept {
    SysFreeString(info_.bstrSource);
    SysFreeString(info_.bstrDescription);
    SysFreeString(info_.bstrHelpFile);
    // Zeroed so that a second Clear, such as the destructor's, frees only nulls.
    info_ = EXCEPINFO{};
}

void ExcepInfo::FillIn() noexcept {
    if (info_.pfnDeferredFillIn) info_.pfnDeferredFillIn(&info_);
    // Reset so that a second FillIn does not call the server again.
    info_.pfnDeferredFillIn = nullptr;
}

}  // namespace xl
