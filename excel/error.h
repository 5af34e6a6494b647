// The tool's one error type, the texts of result codes, and the classes of
// result codes the tool acts on.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "excel/owners.h"

namespace xl {

// The tool's one error type: every failure of an automation call, a
// connection, an interface query or a system call, with its result code and
// a message: the application's description or the system's text (empty when
// there is none), or, for the tool's own codes, a detail such as a name.
// app/ turns the code into what the user reads. what() gives the message in
// UTF-8.
class ComError : public std::exception {
public:
    ComError(HRESULT code, std::wstring message);
    HRESULT Code() const noexcept { return code_; }
    const std::wstring& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return utf8_.c_str(); }
private:
    HRESULT code_;
    std::wstring message_;
    std::string utf8_;
};

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

// The system's text for a result code, without its trailing line break;
// empty when the system has none (app/ then shows the code).
std::wstring SystemText(HRESULT hr);

// Throws ComError for hr with the system's text for it.
[[noreturn]] void Throw(HRESULT hr);
// The same for an Invoke's DISP_E_EXCEPTION: info, as the server filled it,
// supplies the real code and the server's own description.
[[noreturn]] void Throw(HRESULT hr, ExcepInfo& info);
// A failure the tool goes on after (a setting not put back, events not
// connected), written to the debugger's output.
void Trace(const wchar_t* what, HRESULT hr) noexcept;

// The edge of a method that COM or the system calls (a message filter, an
// event sink, a thread): runs body and lets no exception out of it; one that
// comes is traced, naming where, and fallback is answered instead.
template <class Result, class Body>
Result Guarded(const wchar_t* where, Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (const ComError& e) {
        Trace(where, e.Code());
    } catch (const std::bad_alloc&) {
        Trace(where, E_OUTOFMEMORY);
    } catch (...) {
        Trace(where, E_UNEXPECTED);
    }
    return fallback;
}

// Throws ComError for the thread's last Win32 error with the system's text,
// naming the call in the debugger's output.
[[noreturn]] void ThrowLastError(const wchar_t* call);
inline void Check(HRESULT hr) {
    if (FAILED(hr)) Throw(hr);
}

// The tool's own failures, raised as result codes (FACILITY_ITF from 0x0200);
// app/ shows a text of its own for each. The user gave up waiting for a busy
// application (the chart commands' code is commands::kNoToolWorkbook).
inline constexpr HRESULT kGaveUp = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0202);
// The application's answer while a dialog of its own is up or it is busy
// inside (recalculating): the call did not run. Met bare and as the scode of
// DISP_E_EXCEPTION.
inline constexpr HRESULT kApplicationModal = static_cast<HRESULT>(0x800AC472);

// The application's process has ended (the user quit it, it crashed): the
// RPC failures of a call whose server is no longer there.
bool ApplicationEnded(HRESULT hr) noexcept;
// An object was cut off from the tool while its process may still run: a
// workbook the user has closed, say.
bool ObjectCutOff(HRESULT hr) noexcept;

}  // namespace xl
