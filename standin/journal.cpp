/*
 * Turns call data into the text fields of a tab-separated log and appends each entry to a shared
 * file. The formatting functions hold no state: FormatArgument writes an argument's type number
 * and hands its data to Value, which picks a text form by type and comes back to FormatArgument
 * for a variant inside a variant. Write joins finished fields as they are and does no escaping, so
 * a text that may hold tabs or line breaks has to go through Quoted first.
 */
#include "standin/journal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "standin/handles.h"
#include "standin/dispatch.h"

namespace standin {

void Journal::Write(const wchar_t* what, std::initializer_list<std::wstring> fields) const {
    if (path_.empty()) return;
    std::wstring line = what;
    line += L'\t';
    line += std::to_wstring(GetCurrentProcessId());
    for (const auto& f : fields) {
        line += L'\t';
        line += f;
    }
    std::string bytes = ToUtf8(line) + "\n";
    // Append access without general write access makes the system put the data at the current end
    // of the file, wherever another process has moved it. The line goes out in a single WriteFile,
    // line end included, so that entries of several processes don't interleave. An entry that
    // can't be opened or written is dropped without a report, and the call being logged goes on.
    KernelHandle file(CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    DWORD written = 0;
    WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring HexDispid(DISPID id) {
    wchar_t buf[16];
    // The cast to unsigned shows negative ids as their 32-bit pattern: -4 becomes 0xFFFFFFFC.
    std::swprintf(buf, 16, L"0x%X", static_cast<unsigned>(id));
    return buf;
}

std::wstring HexResult(HRESULT hr) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"0x%08X", static_cast<unsigned>(hr));
    return buf;
}

std::wstring Quoted(const wchar_t* text, size_t length) {
    std::wstring out = L"\"";
    for (size_t i = 0; i < length; ++i) {
        // Besides the quote and the backslash, the separators are escaped, so a quoted text stays
        // within one field of one line and an unescaped bar can't come from it. The length is
        // passed in because a BSTR may contain null characters.
        switch (wchar_t c = text[i]) {
        case L'\\': out += L"\\\\"; break;
        case L'"': out += L"\\\""; break;
        case L'|': out += L"\\|"; break;
        case L'\t': out += L"\\t"; break;
        case L'\r': out += L"\\r"; break;
        case L'\n': out += L"\\n"; break;
        default: out += c;
        }
    }
    return out + L"\"";
}

std::wstring FormatDouble(double d) {
    char buf[40];
    // Whole numbers as plain integers ("20", not the shorter "2e+01").
    if (d == static_cast<double>(static_cast<long long>(d)) && d > -1e15 && d < 1e15) {
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
        return std::wstring(buf, buf + std::strlen(buf));
    }
    // Tries ever more digits until the text reads back as the same value; 17 significant digits
    // are enough for a double. 0.1 stops at one digit. A float arrives widened, so 0.1f comes out
    // as 0.10000000149011612.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return std::wstring(buf, buf + std::strlen(buf));
}

std::wstring GuidText(const GUID& g) {
    wchar_t buf[40];
    StringFromGUID2(g, buf, 40);
    return buf;
}

namespace {

// `p` points at the data itself, either inside the VARIANT or where a by-reference VARIANT points,
// so one switch serves both. Types without a case, VT_DECIMAL among them, give "?".
std::wstring Value(VARTYPE vt, const void* p) {
    switch (vt) {
    case VT_EMPTY: return {};
    case VT_NULL: return L"null";
    case VT_BOOL: return *static_cast<const VARIANT_BOOL*>(p) ? L"-1" : L"0";
    case VT_I1: return std::to_wstring(*static_cast<const signed char*>(p));
    case VT_UI1: return std::to_wstring(*static_cast<const unsigned char*>(p));
    case VT_I2: return std::to_wstring(*static_cast<const SHORT*>(p));
    case VT_UI2: return std::to_wstring(*static_cast<const USHORT*>(p));
    case VT_I4: case VT_INT: return std::to_wstring(*static_cast<const LONG*>(p));
    case VT_UI4: case VT_UINT: return std::to_wstring(*static_cast<const ULONG*>(p));
    case VT_I8: return std::to_wstring(*static_cast<const LONGLONG*>(p));
    case VT_UI8: return std::to_wstring(*static_cast<const ULONGLONG*>(p));
    case VT_R4: return FormatDouble(*static_cast<const float*>(p));
    case VT_R8: case VT_DATE: return FormatDouble(*static_cast<const double*>(p));
    // Currency is an integer in ten-thousandths: 12500 is written as 1.25.
    case VT_CY: return FormatDouble(static_cast<double>(static_cast<const CY*>(p)->int64) / 10000);
    case VT_ERROR: return HexResult(*static_cast<const SCODE*>(p));
    case VT_BSTR: {
        BSTR s = *static_cast<const BSTR*>(p);
        return s ? Quoted(s, SysStringLen(s)) : L"\"\"";
    }
    case VT_DISPATCH: case VT_UNKNOWN:
        return ObjectLabel(*static_cast<IUnknown* const*>(p));
    case VT_VARIANT: return FormatArgument(*static_cast<const VARIANT*>(p));
    default: return L"?";
    }
}

}  // namespace

std::wstring FormatArgument(const VARIANT& v) {
    std::wstring out = std::to_wstring(v.vt) + L":";
    // Arrays are tested before the by-reference flag, so that a by-reference array isn't read as a
    // single value. A null reference gives the type alone. A by-reference variant holding the
    // string x gives 16396:8:"x", since 16396 is VT_BYREF plus VT_VARIANT.
    if (v.vt & VT_ARRAY) return out + L"array";
    if (v.vt & VT_BYREF) return v.byref ? out + Value(v.vt & VT_TYPEMASK, v.byref) : out;
    // The members of the union share one address, so the address of lVal serves for each type that
    // Value reads.
    return out + Value(v.vt, &v.lVal);
}

}  // namespace standin
