#include "excel/error.h"

#include <cstdio>
#include <utility>

#include "excel/owners.h"

namespace xl {

ComError::ComError(HRESULT code, std::wstring message)
    : code_(code), message_(std::move(message)), utf8_(ToUtf8(message_)) {}

std::string ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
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
    std::swprintf(line, 256, L"xlchart: %ls (0x%08lX)\n", what, static_cast<unsigned long>(hr));
    OutputDebugStringW(line);
}

void ThrowLastError(const wchar_t* call) {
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
    std::wstring result(text ? text.get() : L"", length);
    while (!result.empty() && (result.back() == L'\n' || result.back() == L'\r')) result.pop_back();
    return result;
}

void Throw(HRESULT hr) { throw ComError(hr, SystemText(hr)); }

void Throw(HRESULT hr, ExcepInfo& info) {
    info.FillIn();
    const HRESULT code = info->scode ? info->scode : hr;
    const BSTR description = info->bstrDescription;
    const std::wstring text(description ? description : L"", SysStringLen(description));
    throw ComError(code, text.empty() ? SystemText(code) : text);
}

bool ObjectCutOff(HRESULT hr) noexcept {
    // A proxy whose object the server has disconnected answers
    // RPC_E_DISCONNECTED on Windows, RPC_S_UNKNOWN_IF under Wine.
    return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED ||
           static_cast<unsigned long>(hr) == 0x800706B5;  // RPC_S_UNKNOWN_IF
}

bool ApplicationEnded(HRESULT hr) noexcept {
    static constexpr unsigned long kGone[] = {
        0x800706BA,  // RPC_S_SERVER_UNAVAILABLE
        0x800706BE,  // RPC_S_CALL_FAILED
        0x800706BF,  // RPC_S_CALL_FAILED_DNE
        0x80010007,  // RPC_E_SERVER_DIED
        0x80010012,  // RPC_E_SERVER_DIED_DNE
    };
    for (unsigned long gone : kGone)
        if (static_cast<unsigned long>(hr) == gone) return true;
    return false;
}

}  // namespace xl
