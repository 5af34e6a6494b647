// A small automation client for the stand-in's tests and demo: owned
// VARIANTs, Invoke by DISPID or by name with the conventions of the tool,
// the settings key, the journal, and the server process seen from outside.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "standin/handles.h"

namespace client {

using Microsoft::WRL::ComPtr;

inline constexpr LCID kLcid = 2048;

// VARIANT values in the forms the tool passes.
VARIANT I4(long n);
VARIANT R8(double d);
VARIANT Bool(bool b);
VARIANT Str(const std::wstring& s);
VARIANT Missing();
VARIANT Disp(IDispatch* d);   // adds a reference

// The outcome of one Invoke.
struct Result {
    HRESULT hr = E_UNEXPECTED;
    VARIANT value;
    SCODE scode = 0;
    std::wstring source, description;
    UINT argErr = static_cast<UINT>(-1);
    Result() { VariantInit(&value); }
    ~Result() { VariantClear(&value); }
    Result(Result&& o) noexcept;
    Result& operator=(Result&& o) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ComPtr<IDispatch> Object() const;
    long Long() const;
    double Double() const;
    bool Bool() const;
    std::wstring Text() const;
};

// Invoke with arguments in call order (taken over and cleared). With
// `named`, every argument is named: args[i] goes with named[i].
Result Invoke(IDispatch* d, DISPID id, WORD flags, LCID lcid, std::vector<VARIANT> args = {},
              std::vector<DISPID> named = {}, bool wantResult = true);
Result Get(IDispatch* d, DISPID id, LCID lcid = 0, std::vector<VARIANT> args = {});
Result Method(IDispatch* d, DISPID id, LCID lcid = 0, std::vector<VARIANT> args = {});
Result Put(IDispatch* d, DISPID id, VARIANT value, LCID lcid = 0);
// A call by name: GetIDsOfNames in the thread's locale, Invoke with lcid 0.
Result ByName(IDispatch* d, const wchar_t* member, WORD flags, std::vector<VARIANT> args = {},
              std::vector<const wchar_t*> namedArgs = {}, bool wantResult = true);

// HKCU\Software\XlStandIn.
void ClearSettings();
void SetSetting(const wchar_t* name, const std::wstring& value);
void SetSetting(const wchar_t* name, DWORD value);
void ClearSetting(const wchar_t* name);

// The journal file: lines split into TAB-separated UTF-8 fields.
class Journal {
public:
    explicit Journal(std::wstring path) : path_(std::move(path)) {}
    const std::wstring& path() const { return path_; }
    std::vector<std::vector<std::string>> Lines(const char* kind = nullptr) const;
    void Clear() const;
private:
    std::wstring path_;
};

// A server process, found by the pid of its journal's "start" line.
class ServerProcess {
public:
    ServerProcess() = default;
    explicit ServerProcess(DWORD pid);
    DWORD pid() const { return pid_; }
    // Its application window, which answers the messages of
    // standin/instance_probe.h (hidden in the form of one window per
    // workbook); every XLMAIN window of it; whether any of them is shown.
    HWND Window() const;
    std::vector<HWND> Windows() const;
    bool Shown() const;
    long LiveObjects() const;
    long ExternalRefs() const;
    void WriteState() const;
    bool WaitForExit(DWORD ms) const;
    void Kill() const;
private:
    DWORD pid_ = 0;
    standin::KernelHandle process_;
};

// The pid of the last "start" line.
DWORD LastStartedPid(const Journal& journal);

std::string Utf8(const std::wstring& s);
// The journal's form of a BSTR argument: 8:"text" with escapes.
std::string QuotedArg(const std::wstring& s);

}  // namespace client
