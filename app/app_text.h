// The texts the user reads, in one place (excel/ and commands/ raise result
// codes of their own, which app/ turns into these), and the texts the
// application shell derives by fixed rules: the application title (caption
// of its boxes), the error message's closing full stop and the open dialog's
// initial folder. Portable standard C++, tested natively.
#pragma once

#include <string>

namespace app {

// The failure texts end without "。", as the error box adds its full stop;
// where one holds %1, the failure's own detail (a name) goes there.

// A command the user gave up on while the application was busy.
inline constexpr wchar_t kGaveUpText[] = L"表計算アプリケーションが応答しないため、操作を中止しました";
// A command ended because the user closed the application it waited on or
// ran in.
inline constexpr wchar_t kApplicationClosedText[] = L"表計算アプリケーションが閉じられたため、操作を中止しました";
// A command clicked while every window of the application is hidden.
inline constexpr wchar_t kApplicationHiddenText[] =
    L"表計算アプリケーションのウィンドウがすべて非表示のため、操作を行いませんでした。アプリケーションが表示されてから、もう一度操作してください";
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
// A chart command that found the tool's workbook closed in the application.
inline constexpr wchar_t kToolBookClosedText[] =
    L"ツールで開いたブックが閉じられたため、操作を中止しました。「ブックを開く」でブックを開き直してください";
// ... the tool's sheet deleted.
inline constexpr wchar_t kToolSheetGoneText[] =
    L"ツールで開いたブックのシートが削除されたため、操作を中止しました。「ブックを開く」でブックを開き直してください";
// ... the chart it worked on moved elsewhere or deleted meanwhile.
inline constexpr wchar_t kChartCutOffText[] =
    L"操作中のグラフが別の場所へ移動されたか削除されたため、操作を中止しました";
// The create's chart sheet that could not be placed on the tool's sheet %1;
// the application's reason follows on the next line.
inline constexpr wchar_t kChartNotPlacedText[] =
    L"グラフをシート「%1」に配置できなかったため、作成したグラフシートがブックに残っています。不要なら削除してください";
// The open: a picked workbook %1 without "Sheet1".
inline constexpr wchar_t kNoSheet1InBookText[] =
    L"ブック「%1」にシート「Sheet1」がありません。「Sheet1」のあるブックを開いてください";
// The open: the workbook it opened is not among the application's.
inline constexpr wchar_t kOpenedBookNotFoundText[] =
    L"開いたブックが表計算アプリケーションに見つかりません。もう一度「ブックを開く」で開いてください";
// The application's class is not registered: it is not installed; or its
// server did not start (%1: its class identifier, and the system's text when
// it has one).
inline constexpr wchar_t kNoApplicationText[] =
    L"表計算アプリケーションを起動できません。インストールされているか確認してください (%1)";
inline constexpr wchar_t kApplicationNotStartedText[] = L"表計算アプリケーションを起動できませんでした (%1)";
// The application's process has gone (quit or crashed) during a call.
inline constexpr wchar_t kApplicationEndedText[] =
    L"表計算アプリケーションとの接続が切れました。アプリケーションが終了した可能性があります";
// An object of the application cut off from the tool, not one of the above.
inline constexpr wchar_t kObjectCutOffText[] =
    L"操作の対象が表計算アプリケーションで閉じられたか削除されたため、操作を中止しました";
// The application answered with no object where one was needed.
inline constexpr wchar_t kNoObjectText[] = L"表計算アプリケーションから操作の対象を受け取れませんでした";
// An item looked up by name or number that the application does not have.
inline constexpr wchar_t kNoSuchItemText[] = L"表計算アプリケーションに、指定された項目がありません";
// The application in a state of its own (a dialog, a cell being edited).
inline constexpr wchar_t kApplicationModalText[] =
    L"表計算アプリケーションでダイアログが開いているかセルの編集中のため、操作できませんでした";
inline constexpr wchar_t kOutOfMemoryText[] = L"メモリが不足しているため、操作を中止しました";
// A failure that is not the tool's own kind of error.
inline constexpr wchar_t kUnexpectedErrorText[] = L"予期しないエラーのため、操作を中止しました";
// A result code nobody gave a text for: the last resort.
inline constexpr wchar_t kUnknownCodeFormat[] = L"操作を完了できませんでした (エラー コード 0x%08lX)";
// The file dialog: not loadable, or failed with the dialog error code.
inline constexpr wchar_t kNoFileDialogText[] = L"ファイルを開くダイアログを表示できません";
inline constexpr wchar_t kFileDialogFailedFormat[] = L"ファイルを開くダイアログでエラーが発生しました (エラー コード 0x%04lX)";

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
