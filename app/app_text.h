// The texts the user reads, in one place (excel/ and commands/ raise result
// codes of their own, which app/ turns into these), and the texts the
// application shell derives by fixed rules: the application title (caption
// of its boxes), the error message's closing full stop and the open dialog's
// initial folder. Portable standard C++, tested natively.
#pragma once

#include <string>

namespace app {

// A command the user gave up on while the application was busy.
inline constexpr wchar_t kGaveUpText[] = L"表計算アプリケーションが応答しないため、操作を中止しました";
// A command ended because the user closed the application it waited on or
// ran in.
inline constexpr wchar_t kApplicationClosedText[] = L"表計算アプリケーションが閉じられたため、操作を中止しました";
// The chart commands' refusal when the tool has no workbook of its own open.
inline constexpr wchar_t kNoToolWorkbookText[] =
    L"ツールで開いたブックがありません。「ブックを開く」でブックを開いてください";
// Their refusal when the tool's workbook has no sheet "Sheet1".
inline constexpr wchar_t kNoToolSheetText[] =
    L"ツールで開いたブックにシート「Sheet1」がありません。「Sheet1」のあるブックを「ブックを開く」で開いてください";
// The open's refusal of a file named like a workbook open from another folder.
inline constexpr wchar_t kNamedLikeOpenBookText[] =
    L"同じ名前のブックが既に開いています。そのブックを閉じてから開いてください";
// The question when the application has kept a command waiting.
inline constexpr wchar_t kBusyQuestion[] =
    L"表計算アプリケーションが応答しません。セルの編集中か、アプリケーションのダイアログが開いている"
    L"可能性があります。\n\n"
    L"[はい] このまま待つ\n"
    L"[いいえ] アプリケーションに切り替えて待つ\n"
    L"[キャンセル] 操作を中止する";
// The same when the application's window is hidden: its question may stand
// where nobody sees it.
inline constexpr wchar_t kBusyQuestionHidden[] =
    L"表計算アプリケーションが応答しません。アプリケーションは非表示のまま、確認のダイアログを開いている"
    L"可能性があります。\n\n"
    L"[はい] このまま待つ\n"
    L"[いいえ] アプリケーションを表示して切り替え、待つ\n"
    L"[キャンセル] アプリケーションを表示して、操作を中止する";
// A failure that is not the tool's own kind of error.
inline constexpr wchar_t kUnexpectedErrorText[] = L"An unexpected error ended the command";
// The file dialog: not loadable, or failed with the dialog error code.
inline constexpr wchar_t kNoFileDialogText[] = L"The file dialog is not available";
inline constexpr wchar_t kFileDialogFailedFormat[] = L"The file dialog failed (error 0x%04lX)";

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
