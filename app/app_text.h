// Texts the application shell derives by fixed rules: the application title
// (caption of the error box), the error message's closing full stop and the
// open dialog's initial folder. Portable standard C++, tested natively.
#pragma once

#include <string>

namespace app {

// The title formed from the executable's path: the file name after the last
// backslash, cut at its first full stop, every character after the first in
// lower case. L"C:\\bin\\REPORT.TOOL.EXE" -> L"Report".
std::wstring ApplicationTitle(const std::wstring& exePath);

// The message as the error box shows it: a full stop is appended when the
// message is not empty and its last character's code is above U+002E, so a
// message ending in ".", " ", "!", ",", ")" is left alone and one ending in a
// letter, a digit or "。" gets one.
std::wstring WithFullStop(const std::wstring& message);

// The folder of a file: the path up to its last backslash, without that
// backslash unless the folder is a drive root (L"C:\\x.exe" -> L"C:\\").
std::wstring FolderOf(const std::wstring& path);

}  // namespace app
