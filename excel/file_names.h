// How the tool knows a file: by what the file system says it is, never by
// the spelling of a path. One file goes by many names (a trailing dot or
// space, its 8.3 short path, another case, a mapped drive or its UNC path),
// and a workbook of a synced folder reports an address as its full name.
// The rules on text are portable standard C++, tested natively; the one
// function that asks the system, and the comparison, are Windows only.
#pragma once

#include <string>

namespace xl {

// What follows the last backslash of a path.
std::wstring FileNameOf(const std::wstring& path);

// The name the application gives the workbook of a file: brackets shown
// as parentheses, "x[1].xls" -> "x(1).xls".
std::wstring BookNameOf(const std::wstring& path);

// The path with the dots and spaces that end its last part dropped, as
// Windows drops them: "C:\a\x.xls. " -> "C:\a\x.xls".
std::wstring WithoutTrailingDotsAndSpaces(std::wstring path);

// A path in its plain form: "\\?\C:\a" -> "C:\a",
// "\\?\UNC\server\share\a" -> "\\server\share\a"; others unchanged.
std::wstring WithoutVerbatimPrefix(const std::wstring& path);

// Whether a workbook's full name is an address (a book of a synced
// folder: "https://...") rather than a path of the file system.
bool IsAddress(const std::wstring& fullName);

#ifdef _WIN32

// The file system's own name of the file at path: full, long, without
// the dots and spaces Windows drops; what the system cannot tell (a file
// that is not there) left as it was. A mapped drive stays: the name is the
// one the user's path took.
std::wstring FileSystemName(const std::wstring& path);

enum class SameFile { Yes, No, CannotTell };

// Whether a workbook whose full name is fullName is the file whose file
// system name is fileSystemName: both in that form, a mapped drive as its
// UNC path, case ignored. An address cannot be compared with a path.
SameFile IsSameFile(const std::wstring& fullName, const std::wstring& fileSystemName);

#endif

}  // namespace xl
