// UTF-8 of a wide text, for the journal and for the equipment that reads it
// (the stand-in's clients, the end-to-end driver, the benchmarks): one
// conversion for all of them.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace standin {

inline std::string ToUtf8(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace standin
