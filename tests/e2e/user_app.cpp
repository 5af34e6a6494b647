#include "user_app.h"

#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <sstream>

#include "excel/excel_ids.h"

namespace e2e {

namespace {

using Microsoft::WRL::ComPtr;

constexpr wchar_t kSettingsKey[] = L"Software\\XlStandIn";
constexpr UINT kMsgReloadSettings = WM_APP + 0x103;
constexpr IID kNoInterface = {};   // IID_NULL, without the uuid library

bool Fail(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "user's application: %s failed (0x%08lX)\n", what.c_str(), static_cast<unsigned long>(hr));
    return false;
}

// COM for the length of one of the user's actions. A thread already in
// another apartment is used as it is.
class ComScope {
public:
    ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT hr() const { return hr_; }

private:
    HRESULT hr_;
};

class Variant {
public:
    Variant() { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &v_; }
    ComPtr<IDispatch> Object() const {
        ComPtr<IDispatch> d;
        if (v_.vt == VT_DISPATCH) d = v_.pdispVal;
        return d;
    }

private:
    VARIANT v_;
};

// One call by name, as a script makes it: GetIDsOfNames for the member and
// its named arguments, then Invoke. `args` in call order; with `names`,
// args[i] is the argument named names[i]. A result is always asked for, so
// that Wine's proxy keeps no object of the server's after the call.
HRESULT ByName(IDispatch* d, const wchar_t* member, WORD flags, std::vector<VARIANT> args,
               std::vector<const wchar_t*> names, VARIANT* result) {
    std::vector<LPOLESTR> all{const_cast<LPOLESTR>(member)};
    for (const wchar_t* n : names) all.push_back(const_cast<LPOLESTR>(n));
    std::vector<DISPID> ids(all.size(), DISPID_UNKNOWN);
    HRESULT hr = d->GetIDsOfNames(kNoInterface, all.data(), static_cast<UINT>(all.size()), GetUserDefaultLCID(),
                                  ids.data());
    std::vector<DISPID> named(ids.begin() + 1, ids.end());
    if (flags == DISPATCH_PROPERTYPUT) named = {DISPID_PROPERTYPUT};
    std::vector<VARIANT> rgvarg(args.rbegin(), args.rend());
    if (!names.empty() || flags == DISPATCH_PROPERTYPUT) rgvarg = args;
    if (SUCCEEDED(hr)) {
        DISPPARAMS dp{rgvarg.empty() ? nullptr : rgvarg.data(), named.empty() ? nullptr : named.data(),
                      static_cast<UINT>(rgvarg.size()), static_cast<UINT>(named.size())};
        Variant ignored;
        EXCEPINFO excep{};
        hr = d->Invoke(ids[0], kNoInterface, 0, flags, &dp, result ? result : ignored.get(), &excep, nullptr);
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
}

VARIANT Text(const std::wstring& s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

VARIANT Flag(bool b) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

// Workbooks(name) of the running application.
HRESULT RunningBook(const std::wstring& bookName, ComPtr<IDispatch>& book) {
    ComPtr<IUnknown> running;
    HRESULT hr = GetActiveObject(xlids::CLSID_Application, nullptr, &running);
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> app;
    if (FAILED(hr = running.As(&app))) return hr;
    Variant found;
    hr = ByName(app.Get(), L"Workbooks", DISPATCH_METHOD | DISPATCH_PROPERTYGET, {Text(bookName)}, {}, found.get());
    if (FAILED(hr)) return hr;
    book = found.Object();
    return book ? S_OK : E_NOINTERFACE;
}

// Writes (or, for 0 and empty text, deletes) values of the settings key.
bool WriteSetting(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
        return false;
    LONG rc = value ? RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value)
                    : RegDeleteValueW(key, name);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || (!value && rc == ERROR_FILE_NOT_FOUND);
}

bool WriteSetting(const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr))
        return false;
    LONG rc = !value.empty() ? RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)))
                             : RegDeleteValueW(key, name);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS || (value.empty() && rc == ERROR_FILE_NOT_FOUND);
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

}  // namespace

bool StartUsersApplication(const std::vector<UserBook>& books) {
    ComScope com;
    if (!com.usable()) return Fail("CoInitializeEx", com.hr());
    ComPtr<IDispatch> app;
    HRESULT hr = CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&app));
    if (FAILED(hr)) return Fail("CoCreateInstance of the Application class", hr);
    if (FAILED(hr = ByName(app.Get(), L"Visible", DISPATCH_PROPERTYPUT, {Flag(true)}, {}, nullptr)))
        return Fail("Visible = True", hr);
    Variant workbooks;
    if (FAILED(hr = ByName(app.Get(), L"Workbooks", DISPATCH_PROPERTYGET, {}, {}, workbooks.get())) ||
        !workbooks.Object())
        return Fail("Workbooks", hr);
    for (const UserBook& book : books) {
        Variant opened;
        hr = ByName(workbooks.Object().Get(), L"Open", DISPATCH_METHOD, {Text(book.path)}, {L"FileName"},
                    opened.get());
        if (FAILED(hr) || !opened.Object()) return Fail("Workbooks.Open " + Utf8(book.path), hr);
        if (!book.modified) continue;
        if (FAILED(hr = ByName(opened.Object().Get(), L"Saved", DISPATCH_PROPERTYPUT, {Flag(false)}, {}, nullptr)))
            return Fail("Saved = False of " + Utf8(book.path), hr);
    }
    return true;
}

bool UserActivates(const std::wstring& bookName) {
    ComScope com;
    if (!com.usable()) return Fail("CoInitializeEx", com.hr());
    ComPtr<IDispatch> book;
    HRESULT hr = RunningBook(bookName, book);
    if (FAILED(hr)) return Fail("Workbooks(\"" + Utf8(bookName) + "\")", hr);
    if (FAILED(hr = ByName(book.Get(), L"Activate", DISPATCH_METHOD, {}, {}, nullptr)))
        return Fail("Activate of " + Utf8(bookName), hr);
    return true;
}

bool UserCloses(const std::wstring& bookName) {
    ComScope com;
    if (!com.usable()) return Fail("CoInitializeEx", com.hr());
    ComPtr<IDispatch> book;
    HRESULT hr = RunningBook(bookName, book);
    if (FAILED(hr)) return Fail("Workbooks(\"" + Utf8(bookName) + "\")", hr);
    if (FAILED(hr = ByName(book.Get(), L"Close", DISPATCH_METHOD, {Flag(false)}, {L"SaveChanges"}, nullptr)))
        return Fail("Close SaveChanges:=False of " + Utf8(bookName), hr);
    return true;
}

std::vector<std::string> BookLines(const Journal& journal, size_t from, const std::string& kind,
                                   const std::string& bookUtf8) {
    // change <pid> <book> <what>; prompt, discarded, activate <pid> <book>
    std::vector<std::string> found;
    const std::vector<std::string> lines = journal.Lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const std::vector<std::string> f = Fields(lines[i]);
        if (f.size() < 3 || f[0] != kind || f[2] != bookUtf8) continue;
        if (kind == "change") {
            if (f.size() >= 4) found.push_back(f[3]);
        } else {
            found.push_back(f[2]);
        }
    }
    return found;
}

bool AnyDiscarded(const Journal& journal, size_t from) {
    const std::vector<std::string> lines = journal.Lines();
    for (size_t i = from; i < lines.size(); ++i)
        if (lines[i].rfind("discarded\t", 0) == 0) return true;
    return false;
}

void ReloadSettings() {
    for (HWND hwnd : StandinWindows()) {
        DWORD_PTR answer = 0;
        SendMessageTimeoutW(hwnd, kMsgReloadSettings, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer);
    }
}

bool RegisterWithoutDocumentClasses(bool without) {
    if (!WriteSetting(L"NoDocumentClasses", without ? 1u : 0u)) return Fail("writing NoDocumentClasses", E_FAIL);
    if (!RunStandin(L"/regserver")) return Fail("xlstandin.exe /regserver", E_FAIL);
    return true;
}

void SetBusy(DWORD ms) {
    WriteSetting(L"BusyMs", ms);
    WriteSetting(L"BusyAfter", std::wstring());
    ReloadSettings();
}

void SetBusyUntilCleared(bool on) {
    WriteSetting(L"Busy", on ? 1u : 0u);
    ReloadSettings();
}

void SetBusyAfter(const std::wstring& call, DWORD ms) {
    WriteSetting(L"BusyMs", ms);
    WriteSetting(L"BusyAfter", call);
    ReloadSettings();
}

void SetBlock(const std::wstring& call, DWORD ms) {
    WriteSetting(L"BlockMember", call);
    WriteSetting(L"BlockMs", ms);
    ReloadSettings();
}

}  // namespace e2e
