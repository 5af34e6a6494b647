/*
 * Gives tests a late-bound COM client and a view of the server process behind it. Arguments are
 * built as VARIANTs that own their contents, pass through Get, Method, Put or ByName into Invoke,
 * and are cleared there, while the outcome comes back in a Result. Settings live in one registry
 * key of the current user, so they outlast the test process until ClearSettings deletes them. What
 * the server did is read back from a tab-separated journal, whose last start line yields the
 * process id that ServerProcess can watch.
 */
#include "tests/standin/client.h"

#include <fstream>
#include <sstream>

#include "standin/instance_probe.h"
#include "standin/utf8.h"

namespace client {

namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\XlStandIn";

// Creates the key when it is absent, so a setting can be written straight after ClearSettings. The
// access is write only, enough to set and delete values.
standin::RegKey SettingsKey() {
    standin::RegKey key;
    RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.out(), nullptr);
    return key;
}

}  // namespace

VARIANT I4(long n) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = n;
    return v;
}

VARIANT R8(double d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = d;
    return v;
}

VARIANT Bool(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// The length is passed explicitly, so embedded nulls survive. The VARIANT owns the new BSTR, which
// Invoke frees when it clears the arguments.
VARIANT Str(const std::wstring& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

// The automation convention for an omitted optional argument, which keeps the later positional
// arguments in their places.
VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

VARIANT Disp(IDispatch* d) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    // Invoke releases one reference when it clears the argument, so this one is added to leave the
    // caller's own intact.
    if (d) d->AddRef();
    return v;
}

Result::Result(Result&& o) noexcept
    : hr(o.hr), value(o.value), scode(o.scode), source(std::move(o.source)),
      description(std::move(o.description)), argErr(o.argErr) {
    // The BSTR or object pointer was copied bitwise, so the source is reset without being cleared;
    // clearing it would free what this Result now holds.
    VariantInit(&o.value);
}

Result& Result::operator=(Result&& o) noexcept {
    if (this == &o) return *this;
    VariantClear(&value);
    hr = o.hr;
    value = o.value;
    VariantInit(&o.value);
    scode = o.scode;
    source = std::move(o.source);
    description = std::move(o.description);
    argErr = o.argErr;
    return *this;
}

ComPtr<IDispatch> Result::Object() const {
    ComPtr<IDispatch> d;
    if (value.vt == VT_DISPATCH) d = value.pdispVal;
    return d;
}

long Result::Long() const {
    VARIANT v;
    VariantInit(&v);
    // Converts into a separate VARIANT, so the stored value keeps its type. A value that can't be
    // converted reads as -999999.
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&value), 0, VT_I4))) return -999999;
    return v.lVal;
}

double Result::Double() const {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&value), 0, VT_R8))) return -999999;
    return v.dblVal;
}

// No conversion here: a VT_I4 of 1 reads as false.
bool Result::Bool() const { return value.vt == VT_BOOL && value.boolVal != VARIANT_FALSE; }

std::wstring Result::Text() const {
    if (value.vt != VT_BSTR || !value.bstrVal) return {};
    return std::wstring(value.bstrVal, SysStringLen(value.bstrVal));
}

// Takes ownership of the arguments and clears them on every path, even for a null object, which
// gives E_POINTER. A caller must not reuse a VARIANT it passed in.
Result Invoke(IDispatch* d, DISPID id, WORD flags, LCID lcid, std::vector<VARIANT> args, std::vector<DISPID> named,
              bool wantResult) {
    Result r;
    std::vector<VARIANT> rgvarg;
    // DISPPARAMS wants positional arguments last first, so {a, b, c} is sent as {c, b, a}. With
    // named arguments the order is kept: the caller puts the named values first, matching the ids,
    // then any positional ones in reverse. These are shallow copies, so only args is cleared
    // below.
    if (named.empty()) rgvarg.assign(args.rbegin(), args.rend());
    else rgvarg = args;
    DISPPARAMS dp{rgvarg.empty() ? nullptr : rgvarg.data(), named.empty() ? nullptr : named.data(),
                  static_cast<UINT>(rgvarg.size()), static_cast<UINT>(named.size())};
    EXCEPINFO ex{};
    r.hr = d ? d->Invoke(id, IID_NULL, lcid, flags, &dp, wantResult ? &r.value : nullptr, &ex, &r.argErr) : E_POINTER;
    if (r.hr == DISP_E_EXCEPTION) {
        r.scode = ex.scode;
        if (ex.bstrSource) r.source = ex.bstrSource;
        if (ex.bstrDescription) r.description = ex.bstrDescription;
    }
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    for (VARIANT& v : args) VariantClear(&v);
    return r;
}

Result Get(IDispatch* d, DISPID id, LCID lcid, std::vector<VARIANT> args) {
    return Invoke(d, id, DISPATCH_PROPERTYGET, lcid, std::move(args));
}

Result Method(IDispatch* d, DISPID id, LCID lcid, std::vector<VARIANT> args) {
    return Invoke(d, id, DISPATCH_METHOD, lcid, std::move(args), {}, false);
}

Result Put(IDispatch* d, DISPID id, VARIANT value, LCID lcid) {
    // A property put must carry its new value as an argument named DISPID_PROPERTYPUT.
    return Invoke(d, id, DISPATCH_PROPERTYPUT, lcid, {value}, {DISPID_PROPERTYPUT}, false);
}

Result ByName(IDispatch* d, const wchar_t* member, WORD flags, std::vector<VARIANT> args,
              std::vector<const wchar_t*> namedArgs, bool wantResult) {
    // The member comes first and its parameter names follow, so ids[0] is the member to call and
    // the remaining ids are the named arguments.
    std::vector<LPOLESTR> names{const_cast<LPOLESTR>(member)};
    for (const wchar_t* n : namedArgs) names.push_back(const_cast<LPOLESTR>(n));
    std::vector<DISPID> ids(names.size(), DISPID_UNKNOWN);
    HRESULT hr = d->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), GetThreadLocale(),
                                  ids.data());
    if (FAILED(hr)) {
        // Invoke is not reached on this path, so the arguments are cleared here.
        for (VARIANT& v : args) VariantClear(&v);
        Result r;
        r.hr = hr;
        return r;
    }
    std::vector<DISPID> named(ids.begin() + 1, ids.end());
    if (flags == DISPATCH_PROPERTYPUT) named = {DISPID_PROPERTYPUT};
    return Invoke(d, ids[0], flags, 0, std::move(args), named, wantResult);
}

void ClearSettings() { RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey); }

void SetSetting(const wchar_t* name, const std::wstring& value) {
    const standin::RegKey key = SettingsKey();
    // The byte count includes the terminating null: "abc" is stored as 4 characters, 8 bytes.
    RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void SetSetting(const wchar_t* name, DWORD value) {
    const standin::RegKey key = SettingsKey();
    RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void ClearSetting(const wchar_t* name) {
    const standin::RegKey key = SettingsKey();
    RegDeleteValueW(key.get(), name);
}

// Reads the file afresh on each call, so lines added since the last call are seen. A null kind
// returns lines of every kind, and a file that can't be opened gives an empty list.
std::vector<std::vector<std::string>> Journal::Lines(const char* kind) const {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(path_.c_str(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string f;
        while (std::getline(ss, f, '\t')) fields.push_back(f);
        // getline reports no empty field after a final tab: "a" and a tab would give one field,
        // and this adds the second.
        if (!line.empty() && line.back() == '\t') fields.push_back("");
        if (fields.empty()) continue;
        if (kind && fields[0] != kind) continue;
        out.push_back(std::move(fields));
    }
    return out;
}

void Journal::Clear() const { DeleteFileW(path_.c_str()); }

// Uses the latest start line; 0 means there is none or it has no id field.
DWORD LastStartedPid(const Journal& journal) {
    auto starts = journal.Lines("start");
    if (starts.empty() || starts.back().size() < 2) return 0;
    return static_cast<DWORD>(std::stoul(starts.back()[1]));
}

// The open handle keeps the process id from being reused, so the window lookups by id can't reach
// a later process.
ServerProcess::ServerProcess(DWORD pid)
    : pid_(pid), process_(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {}

HWND ServerProcess::Window() const {
    const std::vector<HWND> found = standin::ApplicationWindowsOf(pid_);
    return found.empty() ? nullptr : found.front();
}

std::vector<HWND> ServerProcess::Windows() const { return standin::XlmainWindowsOf(pid_); }

bool ServerProcess::Shown() const { return standin::InstanceShown(pid_); }

long ServerProcess::LiveObjects() const {
    // SendMessageW waits for the window to answer. Without a window it returns 0, which looks the
    // same as a count of zero.
    return static_cast<long>(SendMessageW(Window(), standin::kMsgLiveObjects, 0, 0));
}

long ServerProcess::ExternalRefs() const {
    return static_cast<long>(SendMessageW(Window(), standin::kMsgExternalRefs, 0, 0));
}

void ServerProcess::WriteState() const { SendMessageW(Window(), standin::kMsgWriteState, 0, 0); }

// False covers both a timeout and a process that could not be opened.
bool ServerProcess::WaitForExit(DWORD ms) const {
    return process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
}

void ServerProcess::Kill() const {
    // A zero wait that times out means the process is still running. Termination is asynchronous,
    // so WaitForExit is needed to know it has ended.
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 9);
}

std::string Utf8(const std::wstring& s) { return standin::ToUtf8(s); }

std::string QuotedArg(const std::wstring& s) {
    std::string out = "8:\"";
    // Escapes tabs and line breaks so the text stays one field of one journal line; a\b|c becomes
    // 8:"a\\b\|c". Going byte by byte is sound because UTF-8 never uses these ASCII values inside
    // a longer character.
    for (char c : Utf8(s)) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '|': out += "\\|"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace client
