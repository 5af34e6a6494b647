/*
 * Finds the executable's path and, on the first request, forms the box title from it.
 */
#include "app/module.h"

#include <windows.h>

#include <vector>

#include "app/app_text.h"

namespace app {

std::wstring ModulePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A failed call returns 0 and so ends the loop with an empty path.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 2);  // truncated: long path
    }
}

const std::wstring& BoxTitle() {
    static const std::wstring title = ApplicationTitle(ModulePath());
    return title;
}

}  // namespace app
