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

// Every result code the tool acts on by its class, and every code of the
// tool's own, in one table (kKnownCodes below); app/ gives each code of the
// tool's own a text for the user, and its build fails on one without.
enum class CodeClass {
    // The application refused the call, or answered it in its modal state:
    // it did not run and may be sent again.
    Rejected,
    // The tool cancelled a call the application held, as the user gave up
    // waiting on it: the application may still run it.
    Canceled,
    // The application's process has ended (the user quit it, it crashed):
    // the RPC failures of a call whose server is no longer there.
    ApplicationEnded,
    // An object was cut off from the tool while its process may still run:
    // a workbook the user has closed, say. A proxy whose object the server
    // has disconnected answers RPC_E_DISCONNECTED on Windows, RPC_S_UNKNOWN_IF
    // under Wine.
    ObjectCutOff,
    // A failure of the tool's own (FACILITY_ITF from 0x0200).
    Tool,
};

struct KnownCode {
    HRESULT code;
    const wchar_t* name;
    CodeClass codeClass;
};

constexpr HRESULT ToolCode(unsigned short n) { return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, n); }

// The application's answer while a dialog of its own is up or it is busy
// inside (recalculating): the call did not run. Met bare and as the scode of
// DISP_E_EXCEPTION.
inline constexpr HRESULT kApplicationModal = static_cast<HRESULT>(0x800AC472);

// The chart commands' refusal when the tool has no workbook of its own open:
// none was opened, or the one it opened was let go (the user closed it in
// the application, or the application ended).
inline constexpr HRESULT kNoToolWorkbook = ToolCode(0x0201);
// The user gave up waiting for a busy application.
inline constexpr HRESULT kGaveUp = ToolCode(0x0202);
// The chart commands' refusal when the open bound the tool's workbook but
// found no sheet "Sheet1" in it.
inline constexpr HRESULT kNoToolSheet = ToolCode(0x0204);
// The open's refusal of a file named like a workbook the application holds
// from another folder: two workbooks of one name cannot be open at once.
inline constexpr HRESULT kNamedLikeOpenBook = ToolCode(0x0205);
// The chart commands work on objects of the tool's own; one of them cut off
// meanwhile ends the command with what a look at the tool's handles found:
// its workbook closed (the window lets go of the workbook and sheet
// handles), its sheet deleted (the sheet handle), or neither, so that the
// chart itself was moved or deleted (nothing let go).
inline constexpr HRESULT kToolBookClosed = ToolCode(0x0210);
inline constexpr HRESULT kToolSheetGone = ToolCode(0x0211);
inline constexpr HRESULT kChartCutOff = ToolCode(0x0212);
// The create's chart sheet could not be moved onto the tool's sheet, whose
// name the failure's message gives: the sheet is left in the workbook (the
// application may ask before deleting a sheet, so the tool does not), and
// the application's own failure is nested in this one.
inline constexpr HRESULT kChartNotPlaced = ToolCode(0x0213);
// The open's: the picked workbook, named by the message, has no sheet
// "Sheet1"; the Open answered no workbook for the file.
inline constexpr HRESULT kNoSheet1InBook = ToolCode(0x0214);
inline constexpr HRESULT kOpenedBookNotFound = ToolCode(0x0215);
// The user closed the application while a command waited on it or ran in
// it: the command ends without showing it again.
inline constexpr HRESULT kApplicationClosed = ToolCode(0x0209);
// Every window of the application hidden after one was shown, the instance
// still running as itself: a command would work unseen, so it starts nothing.
inline constexpr HRESULT kApplicationHidden = ToolCode(0x0216);

inline constexpr KnownCode kKnownCodes[] = {
    {RPC_E_CALL_REJECTED, L"RPC_E_CALL_REJECTED", CodeClass::Rejected},
    {RPC_E_SERVERCALL_RETRYLATER, L"RPC_E_SERVERCALL_RETRYLATER", CodeClass::Rejected},
    {kApplicationModal, L"kApplicationModal", CodeClass::Rejected},
    {RPC_E_CALL_CANCELED, L"RPC_E_CALL_CANCELED", CodeClass::Canceled},
    {static_cast<HRESULT>(0x800706BA), L"RPC_S_SERVER_UNAVAILABLE", CodeClass::ApplicationEnded},
    {static_cast<HRESULT>(0x800706BE), L"RPC_S_CALL_FAILED", CodeClass::ApplicationEnded},
    {static_cast<HRESULT>(0x800706BF), L"RPC_S_CALL_FAILED_DNE", CodeClass::ApplicationEnded},
    {RPC_E_SERVER_DIED, L"RPC_E_SERVER_DIED", CodeClass::ApplicationEnded},
    {RPC_E_SERVER_DIED_DNE, L"RPC_E_SERVER_DIED_DNE", CodeClass::ApplicationEnded},
    {RPC_E_DISCONNECTED, L"RPC_E_DISCONNECTED", CodeClass::ObjectCutOff},
    {CO_E_OBJNOTCONNECTED, L"CO_E_OBJNOTCONNECTED", CodeClass::ObjectCutOff},
    {static_cast<HRESULT>(0x800706B5), L"RPC_S_UNKNOWN_IF", CodeClass::ObjectCutOff},
    {kNoToolWorkbook, L"kNoToolWorkbook", CodeClass::Tool},
    {kGaveUp, L"kGaveUp", CodeClass::Tool},
    {kNoToolSheet, L"kNoToolSheet", CodeClass::Tool},
    {kNamedLikeOpenBook, L"kNamedLikeOpenBook", CodeClass::Tool},
    {kToolBookClosed, L"kToolBookClosed", CodeClass::Tool},
    {kToolSheetGone, L"kToolSheetGone", CodeClass::Tool},
    {kChartCutOff, L"kChartCutOff", CodeClass::Tool},
    {kChartNotPlaced, L"kChartNotPlaced", CodeClass::Tool},
    {kNoSheet1InBook, L"kNoSheet1InBook", CodeClass::Tool},
    {kOpenedBookNotFound, L"kOpenedBookNotFound", CodeClass::Tool},
    {kApplicationClosed, L"kApplicationClosed", CodeClass::Tool},
    {kApplicationHidden, L"kApplicationHidden", CodeClass::Tool},
};

// The table's row for hr, or null.
constexpr const KnownCode* Known(HRESULT hr) noexcept {
    for (const KnownCode& known : kKnownCodes)
        if (known.code == hr) return &known;
    return nullptr;
}
constexpr bool IsOfClass(HRESULT hr, CodeClass codeClass) noexcept {
    const KnownCode* known = Known(hr);
    return known && known->codeClass == codeClass;
}

constexpr bool Rejected(HRESULT hr) noexcept { return IsOfClass(hr, CodeClass::Rejected); }
// A call the application did not take: refused, or held until the user
// gave up on it.
constexpr bool LeftUndone(HRESULT hr) noexcept { return Rejected(hr) || IsOfClass(hr, CodeClass::Canceled); }
constexpr bool ApplicationEnded(HRESULT hr) noexcept { return IsOfClass(hr, CodeClass::ApplicationEnded); }
constexpr bool ObjectCutOff(HRESULT hr) noexcept { return IsOfClass(hr, CodeClass::ObjectCutOff); }
// An Invoke's result with kApplicationModal inside DISP_E_EXCEPTION taken as
// the bare code (the EXCEPINFO emptied): busy, like a rejection.
HRESULT BusyInsideException(HRESULT hr, ExcepInfo& info) noexcept;

}  // namespace xl
