/*
 * Writes the registry entries through which COM finds this executable, its classes and its
 * interfaces, and removes them again. RegisterServer writes the classes, then registers the type
 * library held in the executable, then the interface keys. It stops at the first failure and
 * leaves what was written so far. UnregisterServer walks the same two tables, so a new table entry
 * is covered in both directions.
 */
#include "standin/registration.h"

#include <oleauto.h>
#include <wrl/client.h>

#include <string>

#include "standin/handles.h"
#include "standin/ids.h"
#include "standin/journal.h"
#include "standin/settings.h"

namespace standin {

namespace {

// Our own type library (xlstandin.idl).
constexpr GUID kLibId = {0x5E1A0C3D, 0x2B7F, 0x4C1E, {0x9A, 0x3B, 0x7D, 0x4F, 0x1E, 0x2C, 0x6B, 0x90}};
// Must agree with the numbers 1 and 0 that UnregisterServer passes to UnRegisterTypeLib.
constexpr wchar_t kLibVersion[] = L"1.0";
// The automation marshaler, driven by the type library.
constexpr wchar_t kProxyStub[] = L"{00020424-0000-0000-C000-000000000046}";

struct ClassEntry {
    const CLSID* clsid;
    const wchar_t* name;
    const wchar_t* progId;   // may be null
    bool document;           // left out under NoDocumentClasses
};
constexpr ClassEntry kClasses[] = {
    {&xlids::CLSID_Application, L"XlStandIn Application", xlids::ProgID_Application, false},
    {&xlids::CLSID_Workbook, L"XlStandIn Workbook", nullptr, true},
    {&xlids::CLSID_Worksheet, L"XlStandIn Worksheet", L"Excel.Sheet", true},
};

struct InterfaceEntry {
    const IID* iid;
    const wchar_t* name;
};
constexpr InterfaceEntry kInterfaces[] = {
    {&xlids::IID_Application, L"_Application"},
    {&xlids::IID_Workbook, L"_Workbook"},
    {&xlids::IID_Worksheet, L"_Worksheet"},
    {&xlids::IID_Chart, L"_Chart"},
    {&xlids::IID_Sheets, L"Sheets"},
    {&xlids::IID_Workbooks, L"Workbooks"},
    {&xlids::IID_ChartObject, L"ChartObject"},
    {&xlids::IID_PlotArea, L"PlotArea"},
    {&xlids::IID_ChartArea, L"ChartArea"},
    {&xlids::IID_ChartTitle, L"ChartTitle"},
    {&xlids::IID_Interior, L"Interior"},
    {&xlids::IID_Font, L"Font"},
    {&xlids::IID_Series, L"Series"},
    {&xlids::IID_SeriesCollection, L"SeriesCollection"},
    {&xlids::DIID_AppEvents, L"AppEvents"},
    {&xlids::DIID_WorkbookEvents, L"WorkbookEvents"},
    {&xlids::DIID_WorksheetEvents, L"DocEvents"},
};

// Writes HKCR\<path> with its default value, and a named value if given.
HRESULT SetKey(const std::wstring& path, const wchar_t* value, const wchar_t* name = nullptr,
               const wchar_t* namedValue = nullptr) {
    RegKey key;
    LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.out(), nullptr);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    auto set = [&](const wchar_t* n, const wchar_t* v) {
        // The size is in bytes and includes the closing null: "1.0" takes (3 + 1) * 2 = 8.
        return RegSetValueExW(key.get(), n, 0, REG_SZ, reinterpret_cast<const BYTE*>(v),
                              static_cast<DWORD>((wcslen(v) + 1) * sizeof(wchar_t)));
    };
    if (value && (rc = set(nullptr, value)) != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    // A caller that gives a name must give its value too, since its length is measured without a
    // null check.
    if (name && (rc = set(name, namedValue)) != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
    return S_OK;
}

// Removes the key with everything below it. The result is dropped, so a key that does not exist is
// no error.
void DeleteKey(const std::wstring& path) { RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str()); }

std::wstring ExePath() {
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
    return std::wstring(buf, n);
}

void DeleteClass(const ClassEntry& c) {
    DeleteKey(L"CLSID\\" + GuidText(*c.clsid));
    if (c.progId) DeleteKey(c.progId);
}

}  // namespace

HRESULT RegisterServer() {
    std::wstring exe = ExePath();
    // LocalServer32 holds a command line, so the path is quoted in case it contains spaces.
    std::wstring server = L"\"" + exe + L"\"";
    // As on a machine where only the application itself is registered: the
    // document classes are taken out, so that creating them fails with
    // REGDB_E_CLASSNOTREG.
    const bool noDocumentClasses = ReadSettings().noDocumentClasses;
    HRESULT hr = S_OK;
    for (const ClassEntry& c : kClasses) {
        if (c.document && noDocumentClasses) {
            // Deleting, rather than just skipping, also clears what an earlier registration
            // without this setting left behind.
            DeleteClass(c);
            continue;
        }
        std::wstring key = L"CLSID\\" + GuidText(*c.clsid);
        if (FAILED(hr = SetKey(key, c.name))) return hr;
        if (FAILED(hr = SetKey(key + L"\\LocalServer32", server.c_str()))) return hr;
        if (!c.progId) continue;
        if (FAILED(hr = SetKey(key + L"\\ProgID", c.progId))) return hr;
        if (FAILED(hr = SetKey(c.progId, c.name))) return hr;
        // The link is needed in both directions: from the class to its ProgID above, and here from
        // the ProgID to the class, which is how creation by name finds it.
        if (FAILED(hr = SetKey(std::wstring(c.progId) + L"\\CLSID", GuidText(*c.clsid).c_str()))) return hr;
    }

    Microsoft::WRL::ComPtr<ITypeLib> lib;
    // REGKIND_NONE only loads the library; registering it is the separate step that follows.
    if (FAILED(hr = LoadTypeLibEx(exe.c_str(), REGKIND_NONE, &lib))) return hr;
    if (FAILED(hr = RegisterTypeLib(lib.Get(), exe.data(), nullptr))) return hr;

    // The interface keys, so that proxies and stubs of these IIDs are made
    // by the automation marshaler from our type library.
    std::wstring libId = GuidText(kLibId);
    for (const InterfaceEntry& i : kInterfaces) {
        std::wstring key = L"Interface\\" + GuidText(*i.iid);
        // Comes after RegisterTypeLib, which can write interface keys of its own. Deleting first
        // makes sure that no old subkey survives beside the new ones.
        DeleteKey(key);
        if (FAILED(hr = SetKey(key, i.name))) return hr;
        if (FAILED(hr = SetKey(key + L"\\ProxyStubClsid32", kProxyStub))) return hr;
        if (FAILED(hr = SetKey(key + L"\\TypeLib", libId.c_str(), L"Version", kLibVersion))) return hr;
    }
    return S_OK;
}

// Failures are ignored, so this also cleans up after a registration that stopped halfway.
HRESULT UnregisterServer() {
    for (const ClassEntry& c : kClasses) DeleteClass(c);
    for (const InterfaceEntry& i : kInterfaces) DeleteKey(L"Interface\\" + GuidText(*i.iid));
    UnRegisterTypeLib(kLibId, 1, 0, LOCALE_NEUTRAL, SYS_WIN64);
    // Removes whatever the call above left under the library's key.
    DeleteKey(L"TypeLib\\" + GuidText(kLibId));
    return S_OK;
}

}  // namespace standin
