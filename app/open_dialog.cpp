#include "app/open_dialog.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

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

}  // namespace

bool TOpenDialog::Execute(HWND owner) {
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
    if (GetOpenFileNameW(&ofn)) {
        FileName = file.data();
        return true;
    }
    const DWORD error = CommDlgExtendedError();
    if (error == 0) return false;  // cancelled
    char text[64];
    std::snprintf(text, sizeof(text), "The file dialog failed (error 0x%04lX)",
                  static_cast<unsigned long>(error));
    throw std::runtime_error(text);
}
