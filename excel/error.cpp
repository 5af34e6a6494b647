/*
 * Turns failed result codes into ComError exceptions and converts text between UTF-16 and UTF-8.
 * Each throwing function settles on one code, pairs it with the server's description or the
 * system's text, and throws. Trace takes the other path: it writes the failure to the debugger and
 * returns.
 */
#include "excel/error.h"

#include <cstdio>
#include <utility>

#include "excel/owners.h"

namespace xl {

// utf8_ is built from the member message_, since the parameter has been moved from by then; this
// relies on message_ being declared before utf8_.
ComError::ComError(HRESULT code, std::wstring message)
    : code_(code), message_(std::move(message)), utf8_(ToUtf8(message_)) {}

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    // With no buffer this call only measures. The explicit length keeps a terminator out of the
    // count: L"é" gives 2.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::wstring FromUtf8(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

void Trace(const wchar_t* what, HRESULT hr) noexcept {
    wchar_t line[256];
    const KnownCode* known = Known(hr);
    // A code in the table also gets its name, as in "(0x800AC472 kApplicationModal)".
    std::swprintf(line, 256, L"xlchart: %ls (0x%08lX%ls%ls)\n", what, static_cast<unsigned long>(hr),
                  known ? L" " : L"", known ? known->name : L"");
    OutputDebugStringW(line);
}

void ThrowLastError(const wchar_t* call) {
    // Read first, because calls made by Trace may overwrite the thread's last error.
    const HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
    // The call's name is for the debugger, not for the user.
    Trace(call, hr);
    throw ComError(hr, SystemText(hr));
}

std::wstring SystemText(HRESULT hr) {
    LocalText text;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(text.out()), 0, nullptr);
    // When the system has no text, length is 0 and the result is empty.
    std::wstring result(text ? text.get() : L"", length);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r')) result.pop_back();
    return result;
}

void Throw(HRESULT hr) { throw ComError(hr, SystemText(hr)); }

void Throw(HRESULT hr, ExcepInfo& info) {
    // Must precede the reads below: a server may defer filling its EXCEPINFO.
    info.FillIn();
    const HRESULT code = info->scode ? info->scode : hr;
    const BSTR description = info->bstrDescription;
    const std::wstring text(description ? description : L"", SysStringLen(description));
    throw ComError(code, text.empty() ? SystemText(code) : text);
}

HRESULT BusyInsideException(HRESULT hr, ExcepInfo& info) noexcept {
    if (hr != DISP_E_EXCEPTION || info->scode != kApplicationModal) return hr;
    info.Clear();
    return kApplicationModal;
}

}  // namespace xl
