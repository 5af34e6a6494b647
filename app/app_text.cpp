#include "app/app_text.h"

#include <cstddef>

namespace app {
namespace {

// Upper-case ranges that map onto their lower case by a fixed offset. Wide
// enough for file names in Latin, Greek, Cyrillic and full-width letters,
// and independent of the C library's locale, so the title is the same on
// every system the rule is checked on.
struct CaseRange {
    wchar_t first;
    wchar_t last;
    int offset;
};

constexpr CaseRange kUpperRanges[] = {
    {L'A', L'Z', 0x20},
    {0x00C0, 0x00D6, 0x20},  // À..Ö
    {0x00D8, 0x00DE, 0x20},  // Ø..Þ
    {0x0391, 0x03A1, 0x20},  // Greek Α..Ρ
    {0x03A3, 0x03AB, 0x20},  // Greek Σ..Ϋ
    {0x0400, 0x040F, 0x50},  // Cyrillic Ѐ..Џ
    {0x0410, 0x042F, 0x20},  // Cyrillic А..Я
    {0xFF21, 0xFF3A, 0x20},  // full-width Ａ..Ｚ
};

wchar_t ToLower(wchar_t c) {
    for (const CaseRange& r : kUpperRanges) {
        if (c >= r.first && c <= r.last) return static_cast<wchar_t>(c + r.offset);
    }
    return c;
}

}  // namespace

std::wstring ApplicationTitle(const std::wstring& exePath) {
    const std::size_t slash = exePath.rfind(L'\\');
    std::wstring name = slash == std::wstring::npos ? exePath : exePath.substr(slash + 1);
    name = name.substr(0, name.find(L'.'));
    for (std::size_t i = 1; i < name.size(); ++i) name[i] = ToLower(name[i]);
    return name;
}

std::wstring WithFullStop(const std::wstring& message) {
    if (!message.empty() && message.back() > L'.') return message + L'.';
    return message;
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return std::wstring();
    const bool driveRoot = slash > 0 && path[slash - 1] == L':';
    return path.substr(0, driveRoot ? slash + 1 : slash);
}

}  // namespace app
