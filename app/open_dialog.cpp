#include "app/open_dialog.h"

#include <cstdio>
#include <iterator>
#include <vector>

#include "app/app_text.h"
#include "excel/error.h"
#include "excel/owners.h"

namespace {

// Room for the longest path the system accepts (\\?\ form).
constexpr DWORD kFileBufferChars = 32768;

// "a|b|c|d" -> "a\0b\0c\0d\0\0", the dialog's form of a filter.
std::wstring FilterForDialog(const std::wstring& filter) {
    std::wstring result = filter;
    for (wchar_t& c : result) {
        if (c == L'|') c = L'\0';
    }
    result.push_back(L'\0');
    return result;
}

// The dialog library, loaded when the first dialog opens rather than at
// start-up: the window shows sooner, and many runs never open a dialog. Its
// module owner makes it move-only.
class CommonDialogLibrary {
public:
    using OpenFn = BOOL(WINAPI*)(OPENFILENAMEW*);
    using ErrorFn = DWORD(WINAPI*)();

    static const CommonDialogLibrary& Get() {
        static const CommonDialogLibrary library;
        if (!library.open_ || !library.error_) throw xl::ComError(E_NOTIMPL, app::kNoFileDialogText);
        return library;
    }

    BOOL Open(OPENFILENAMEW* ofn) const { return open_(ofn); }
    DWORD LastError() const { return error_(); }

private:
    CommonDialogLibrary() : module_(LoadLibraryW(L"comdlg32.dll")) {
        if (!module_) return;
        open_ = reinterpret_cast<OpenFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_.get(), "GetOpenFileNameW")));
        error_ = reinterpret_cast<ErrorFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_.get(), "CommDlgExtendedError")));
    }

    xl::UniqueModule module_;
    OpenFn open_ = nullptr;
    ErrorFn error_ = nullptr;
};

}  // namespace

bool TOpenDialog::Execute(HWND owner) {
    const CommonDialogLibrary& dialogs = CommonDialogLibrary::Get();
    const std::wstring filter = FilterForDialog(Filter);
    std::vector<wchar_t> file(kFileBufferChars, L'\0');
    FileName.copy(file.data(), file.size() - 1);

    OPENFILENAMEW ofn = {};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = kFileBufferChars;
    ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
    ofn.Flags = Options;
    if (dialogs.Open(&ofn)) {
        FileName = file.data();
        return true;
    }
    const DWORD error = dialogs.LastError();
    if (error == 0) return false;  // cancelled
    wchar_t text[64];
    std::swprintf(text, std::size(text), app::kFileDialogFailedFormat, static_cast<unsigned long>(error));
    throw xl::ComError(E_FAIL, text);
}
