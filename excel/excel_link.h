// Connection to the spreadsheet application: ownership of BSTRs and VARIANTs,
// the call conventions, the one exception type, the three connection handles
// and the lock on the application's main window.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <atomic>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace xl {

using Microsoft::WRL::ComPtr;

// Locale passed to every locale-taking member (system default locale).
inline constexpr LCID ExcelLCID = 2048;

// The tool's one error type: every failure of an automation call, a
// connection, an interface query or a system call, with its result code and
// its text for the user (what() gives the text in UTF-8).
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
// a text showing the code in hex when the system has none.
std::wstring SystemText(HRESULT hr);

// Throws ComError for hr; info, when the server filled it, supplies the
// real code and the server's own description.
[[noreturn]] void Throw(HRESULT hr, EXCEPINFO* info = nullptr);
// A failure the tool goes on after (a setting not put back, events not
// connected), written to the debugger's output.
void Trace(const wchar_t* what, HRESULT hr) noexcept;

// Throws ComError for the thread's last Win32 error, naming the call.
[[noreturn]] void ThrowLastError(const wchar_t* call);
inline void Check(HRESULT hr) {
    if (FAILED(hr)) Throw(hr);
}

// The application's process has ended or its object has been cut off from
// the tool (the user quit it, it crashed): nothing bound to it can answer.
bool ApplicationGone(HRESULT hr) noexcept;
// An object of the application that is still running was cut off from its
// clients: a workbook the user has closed, say.
bool ObjectDisconnected(HRESULT hr) noexcept;

// --- A busy application ----------------------------------------------------
//
// The application refuses calls while the user edits a cell or answers one of
// its own dialogs (the call comes back rejected: it did not run, so it is sent
// again after a short, growing wait), and takes as long as it likes over a
// call that raises a prompt of its own. One policy decides for every call of
// the GUI thread: how long to wait before sending a rejected call again, and
// when to ask the user whether to keep waiting. The registered message filter
// consults it where COM retries by itself (Windows); the call layer sends
// rejected calls again itself where COM does not (Wine).

enum class BusyAnswer { KeepWaiting, GiveUp };

// The text of a call the user gave up on.
extern const wchar_t kGaveUpText[];

class BusyPolicy {
public:
    // How long the application may be busy or silent before the user is
    // asked, and asked again after choosing to wait.
    static constexpr DWORD kPatienceMs = 5000;
    // The waits before a rejected call is sent again: 100, 200, then 250 ms
    // (COM takes a wait below 100 ms from RetryRejectedCall as "at once").
    static constexpr DWORD kFirstRetryMs = 100, kLongestRetryMs = 250;
    static constexpr DWORD kGiveUp = 0xFFFFFFFF;

    // The thread's one policy.
    static BusyPolicy& Current();

    // Shows the question; without one, a call busy past the patience fails.
    void SetPrompt(std::function<BusyAnswer()> prompt) { prompt_ = std::move(prompt); }
    // The session is ending: nobody may answer, so a call busy past the
    // patience is given up without asking.
    void SetUnattended(bool on) noexcept { unattended_ = on; }
    // A command still running when the session ends is given up on.
    void GiveUp() noexcept { gaveUp_ = true; gaveUpAt_ = GetTickCount64(); }

    // A command starts: whether the user gave up is forgotten. Once they
    // have, the rest of that command (putting settings back on the way out)
    // still waits out a busy spell of up to the patience, without asking.
    void NewCommand() noexcept { gaveUp_ = false; }
    // A call starts and ends; the ticker sees it outstanding meanwhile.
    void BeginCall() noexcept;
    void EndCall() noexcept { outstandingSince_ = 0; }
    // The wait before sending a call rejected for elapsedMs again, or
    // kGiveUp once the user has given up.
    DWORD RejectedWait(DWORD elapsedMs);
    // A call the application has not answered for elapsedMs: true when the
    // user gives up on it.
    bool GiveUpWaiting(DWORD elapsedMs);
    bool GaveUp() const noexcept { return gaveUp_; }
    // For one call that must reach the application even after a give-up
    // (the alerts switched back on): the user is asked again while it waits.
    // Returns whether the command had been given up on before.
    bool ResumeAsking() noexcept { return std::exchange(gaveUp_, false); }
    // Since when the outstanding call has waited (0: none outstanding).
    ULONGLONG OutstandingSince() const noexcept { return outstandingSince_; }

private:
    // False when the call is not to wait any longer.
    bool KeepWaiting(DWORD elapsedMs);

    std::function<BusyAnswer()> prompt_;
    DWORD nextAskMs_ = kPatienceMs;
    DWORD retries_ = 0;
    bool gaveUp_ = false;
    bool unattended_ = false;
    ULONGLONG gaveUpAt_ = 0;
    std::atomic<ULONGLONG> outstandingSince_{0};
};

// The GUI thread's message filter while it lives: rejected calls are sent
// again as the policy says, incoming calls (the application's events) are
// served, and a call the application has kept silent past the patience
// asks the user. COM calls MessagePending only when a message arrives while
// a call waits, so a ticker thread posts the GUI thread a WM_NULL now and
// then once a call has waited that long.
class MessageFilterRegistration {
public:
    MessageFilterRegistration();
    ~MessageFilterRegistration();
    MessageFilterRegistration(const MessageFilterRegistration&) = delete;
    MessageFilterRegistration& operator=(const MessageFilterRegistration&) = delete;
    HRESULT Result() const noexcept { return registered_; }

private:
    ComPtr<IMessageFilter> filter_;
    HRESULT registered_ = E_FAIL;
    HANDLE stop_ = nullptr;
    HANDLE ticker_ = nullptr;
};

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

    static Variant Bool(bool value);
    static Variant I4(long value);
    static Variant R8(double value);
    static Variant Str(std::wstring_view text);
    static Variant Dispatch(IDispatch* object);
    // An omitted optional argument: VT_ERROR holding DISP_E_PARAMNOTFOUND.
    static Variant Missing();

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

using Args = std::initializer_list<const Variant*>;

// Invokes a member by DISPID. args are in call order (first argument first).
// A put passes its single argument named DISPID_PROPERTYPUT. With wantResult
// false no result is asked for.
Variant Invoke(IDispatch* object, DISPID member, WORD flags, LCID lcid, Args args = {},
               bool wantResult = true);

// A property put whose failure is of no interest (restoring a setting on the
// way out of a failed command); returns the result code and never raises.
HRESULT PutQuietly(IDispatch* object, DISPID member, LCID lcid, const Variant& value) noexcept;
// A property put that must reach the application however the command has
// gone so far: sent also after a give-up, and waited for, while the
// application is busy, for as long as the user agrees. Never raises.
HRESULT PutInsisting(IDispatch* object, DISPID member, LCID lcid, const Variant& value) noexcept;

// Calls by name: names resolved with GetIDsOfNames in the thread's locale,
// Invoke with locale 0.
struct NamedArg {
    const wchar_t* name;
    const Variant& value;
};
// Without arguments, result used: method or property get (flags 3).
Variant GetByName(IDispatch* object, const wchar_t* member);
// A method whose result is not used (flags 1), with named arguments.
void CallByName(IDispatch* object, const wchar_t* member, std::initializer_list<NamedArg> args);
// A property put (flags 4), value named DISPID_PROPERTYPUT.
void PutByName(IDispatch* object, const wchar_t* member, const Variant& value);

// QueryInterface on an object the application returned: null stays null,
// an object without the interface raises. The result is held by its
// IDispatch side, as every dual and dispatch interface derives from it.
ComPtr<IDispatch> Query(IDispatch* object, const IID& iid);

// Keeps the application's main window from drawing while it lives: locks the
// top-level "XLMAIN" window (or nothing when there is none); Release or the
// destructor lifts the lock, so it is lifted on every exit.
class ExcelWindowLock {
public:
    ExcelWindowLock() noexcept;
    ~ExcelWindowLock() { Release(); }
    ExcelWindowLock(const ExcelWindowLock&) = delete;
    ExcelWindowLock& operator=(const ExcelWindowLock&) = delete;
    void Release() noexcept;

private:
    bool locked_ = false;
};

class _Application;
class _Workbook;
class _Worksheet;

}  // namespace xl

// A connection handle: disconnected, or holding one reference to an object of
// the application typed as the handle's interface, with the handle's event
// sink advised at the object's connection point when it offers one.
class TOleServer {
public:
    TOleServer(const CLSID& serverClass, const IID& intf, const IID& events) noexcept;
    ~TOleServer() { Disconnect(); }
    TOleServer(const TOleServer&) = delete;
    TOleServer& operator=(const TOleServer&) = delete;

    // Attaches to the running object of the server class, else creates one;
    // nothing happens when already connected.
    void Connect();
    // Holds object, already of the handle's interface, after Disconnect.
    void ConnectTo(IDispatch* object);
    // Unadvises and releases; never raises, also when the server has gone.
    void Disconnect() noexcept;
    bool Connected() const noexcept { return intf_ != nullptr; }

    // The bound object, connecting first when disconnected.
    IDispatch* Intf();

private:
    void Advise(IUnknown* object) noexcept;

    const CLSID serverClass_;
    const IID intf_id_;
    const IID events_;
    xl::ComPtr<IDispatch> intf_;
    xl::ComPtr<IConnectionPoint> point_;
    xl::ComPtr<IDispatch> sink_;
    DWORD cookie_ = 0;
};

// A handle whose members are those of its typed interface: handle->Member().
template <class Api>
class TOleServerOf : public TOleServer {
public:
    using TOleServer::TOleServer;
    Api operator->() { return Api(Intf()); }
};

// AutoQuit is false: disconnecting never quits the application.
class TExcelApplication : public TOleServerOf<xl::_Application> {
public:
    TExcelApplication() noexcept;
};

class TExcelWorkbook : public TOleServerOf<xl::_Workbook> {
public:
    TExcelWorkbook() noexcept;
    // Short form: RouteWorkbook missing, locale 0.
    void Close(const xl::Variant& saveChanges, const xl::Variant& filename);
};

class TExcelWorksheet : public TOleServerOf<xl::_Worksheet> {
public:
    TExcelWorksheet() noexcept;
    // Short forms, locale 0.
    void Activate();
    xl::ComPtr<IDispatch> ChartObjects(const xl::Variant& index);
};
