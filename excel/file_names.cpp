/*
 * Brings the different spellings of a path to one form, so that two of them can be compared as
 * text. The first functions only cut and rewrite strings; FileSystemName chains them with the
 * system's full and long path calls. IsSameFile applies that chain to fullName alone and then maps
 * both names to their UNC form, so its second argument must already come from FileSystemName.
 */
#include "excel/file_names.h"

#include <algorithm>
#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#include <winnetwk.h>

#include <vector>
#endif

namespace xl {

// Without a backslash the search gives npos, and npos + 1 wraps to 0, so the whole text is the
// name. A path that ends in a backslash gives an empty name.
std::wstring FileNameOf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

std::wstring BookNameOf(const std::wstring& path) {
    std::wstring name = FileNameOf(path);
    std::replace(name.begin(), name.end(), L'[', L'(');
    std::replace(name.begin(), name.end(), L']', L')');
    return name;
}

std::wstring WithoutTrailingDotsAndSpaces(std::wstring path) {
    const size_t last = path.find_last_of(L'\\') + 1;
    // "." and ".." name folders, which the full path resolves.
    if (path.find_first_not_of(L'.', last) == std::wstring::npos) return path;
    // For "C:\a\x.xls. " last is 5 and end is 9, so 10 characters stay. When the last part is only
    // spaces, end falls before last and the cut stops just after the backslash, leaving the folder
    // part whole.
    const size_t end = path.find_last_not_of(L". ");
    path.resize(end == std::wstring::npos || end < last ? last : end + 1);
    return path;
}

std::wstring WithoutVerbatimPrefix(const std::wstring& path) {
    static const std::wstring verbatim = L"\\\\?\\", unc = L"\\\\?\\UNC\\";
    // The longer prefix is tested first because it begins with the shorter one: otherwise
    // "\\?\UNC\server\a" would become "UNC\server\a".
    if (path.compare(0, unc.size(), unc) == 0) return L"\\\\" + path.substr(unc.size());
    if (path.compare(0, verbatim.size(), verbatim) == 0) return path.substr(verbatim.size());
    return path;
}

bool IsAddress(const std::wstring& fullName) {
    // A scheme of two letters or more (one letter is a drive), then "://".
    const size_t colon = fullName.find(L':');
    if (colon == std::wstring::npos || colon < 2 || fullName.compare(colon, 3, L"://") != 0) return false;
    return std::all_of(fullName.begin(), fullName.begin() + static_cast<std::ptrdiff_t>(colon), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
               c == L'-' || c == L'.';
    });
}

#ifdef _WIN32

namespace {

// A path call of the system that fills a buffer and answers the length it
// needs; the path as it was when the system cannot answer.
template <class PathCall>
std::wstring AskSystem(const std::wstring& path, PathCall call) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = call(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return path;
        // On success the length leaves out the closing null, so it is below the buffer size; when
        // the buffer is too small it is the size needed, null included, and the second attempt
        // uses that.
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length);
    }
    return path;
}

// A path on a mapped network drive as the share names it.
std::wstring UniversalName(const std::wstring& path) {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return path;
    const wchar_t root[] = {path[0], L':', L'\\', 0};
    if (GetDriveTypeW(root) != DRIVE_REMOTE) return path;
    std::vector<BYTE> buffer(sizeof(UNIVERSAL_NAME_INFOW) + (MAX_PATH + path.size()) * sizeof(wchar_t));
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD result = WNetGetUniversalNameW(path.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buffer.data(), &size);
        // The name lies in the same buffer as the structure that points to it, so it is copied
        // into the returned string before the buffer goes.
        if (result == NO_ERROR) return reinterpret_cast<const UNIVERSAL_NAME_INFOW*>(buffer.data())->lpUniversalName;
        if (result != ERROR_MORE_DATA) return path;
        buffer.resize(size);
    }
    return path;
}

}  // namespace

std::wstring FileSystemName(const std::wstring& path) {
    // The full path is taken first, so that "." and ".." are resolved before trailing dots are
    // cut. The long path call fails for a file that does not exist, and AskSystem then gives back
    // the full, trimmed name.
    std::wstring name = AskSystem(WithoutVerbatimPrefix(path), [](const wchar_t* in, wchar_t* out, DWORD size) {
        return GetFullPathNameW(in, size, out, nullptr);
    });
    return AskSystem(WithoutTrailingDotsAndSpaces(name), GetLongPathNameW);
}

SameFile IsSameFile(const std::wstring& fullName, const std::wstring& fileSystemName) {
    if (IsAddress(fullName)) return SameFile::CannotTell;
    const std::wstring book = UniversalName(FileSystemName(fullName)), file = UniversalName(fileSystemName);
    return CompareStringOrdinal(book.c_str(), -1, file.c_str(), -1, TRUE) == CSTR_EQUAL ? SameFile::Yes
                                                                                         : SameFile::No;
}

#endif

}  // namespace xl
