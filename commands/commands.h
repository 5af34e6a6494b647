// The tool's four command sequences. Each runs its steps on the connection
// handles it is given, in the order the application receives them; a failing
// step throws xl::ComError and ends the command there.
#pragma once

#include <functional>
#include <string>

#include "excel/excel_api.h"
#include "excel/owed_settings.h"

namespace commands {

// What the tool knows of the workbook bound to the workbook handle beyond the
// handle itself. A workbook the user already had open when the tool picked
// it is the user's: the tool charts into it but never closes it.
struct BoundBook {
    bool usersOwn = false;
    // The file of an Open the user gave up on: the application may still
    // open it. A workbook of it found unmodified is taken for the tool's.
    std::wstring givenUpOpen;
};

// The application as the window watches it, by its process and windows
// (app/): what a command learns of it while it answers, what is owed to it,
// and whether the user has closed it since.
class Watch {
public:
    // Its window as it names it (Hwnd), at a command's first call: its
    // process is followed from then on.
    virtual void Follow(HWND applicationWindow) noexcept = 0;
    virtual bool Following() const noexcept = 0;
    // The window of the tool's workbook, named while that workbook is active.
    virtual void BookWindowIs(HWND window) noexcept = 0;
    // Closed by the user, or ended, since it was followed: looked at now,
    // without a call to it.
    virtual bool Closed() noexcept = 0;
    // Every window of it hidden after one was shown, the instance still
    // running as itself: another program's hide, or a close that leaves it
    // registered for a while. Looked at now, without a call to it.
    virtual bool HiddenSinceShown() noexcept = 0;
    // What a command could not put back in it.
    virtual xl::OwedSettings& Owed() noexcept = 0;

protected:
    Watch() = default;
    ~Watch() = default;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
};

// A watch that follows nothing, for callers without a window (the
// benchmark, tests): never closed; what is owed is only kept.
class Unwatched final : public Watch {
public:
    void Follow(HWND) noexcept override { following_ = true; }
    bool Following() const noexcept override { return following_; }
    void BookWindowIs(HWND) noexcept override {}
    bool Closed() noexcept override { return false; }
    bool HiddenSinceShown() noexcept override { return false; }
    xl::OwedSettings& Owed() noexcept override { return owed_; }

private:
    bool following_ = false;
    xl::OwedSettings owed_;
};

// Refuses (xl::kApplicationHidden) while every window of the application is
// hidden after one was shown: the command would work where nobody sees it,
// and a pick would show again an application that may have been closed.
void StartsSeen(Watch& watch);

// Each takes the window's three handles under the window's names for them.

// "ブックを開く" after the dialog: opens FileName and binds the workbook
// handle to exactly that workbook and the worksheet handle to its "Sheet1".
// A workbook bound earlier is closed unsaved first when the application is
// visible, unless it is the user's. The application's window is learned
// first, for the watch. The file is known by the file system's own name for
// it: one already open is bound as the user's without an Open; one named
// like an open workbook of another folder, or of an address, is refused.
// A workbook it opened without "Sheet1" is closed unsaved before the
// failure is raised (xl::kNoSheet1InBook); one of the user's stays bound.
// Nothing starts, and the application is not shown again, while its
// windows are all hidden (StartsSeen).
// The Open runs with the file's macros held to the user's security
// settings. Screen updating, switched off meanwhile, is put back on every
// way out; a put-back the application refused is left owed to it. An
// application the user closed meanwhile is not shown (xl::kApplicationClosed).
void OpenBook(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
              TExcelWorksheet& ExcelWorksheet1, BoundBook& bound, Watch& watch, const std::wstring& FileName);

// "チャート作成": the column chart from A1:C4, embedded on the tool's sheet
// ("Sheet1" as opened, whatever its name is now) of the tool's workbook,
// which is activated first. It works on the chart sheet the workbook's own
// Charts.Add returns and the chart its Location returns, never on what is
// active: the user may activate a book or chart of theirs at any moment.
// The chart commands reach the application's objects through the tool's
// workbook and sheet only; its handle names the window to lock, once the
// tool's workbook is active.
void CreateChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1, Watch& watch);

// "チャートの操作": moves, resizes and restyles the chart object "グラフ 1" of
// the tool's sheet, which is activated first; the restyle works on that
// object's own chart. Its window is locked as the create's is.
void FormatChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1, Watch& watch);

// After a failure that cut an object off from the tool: the sheet and
// workbook handles each let go only when a look at it shows it cut off
// itself; refused or held, a handle is kept. Raises nothing.
void LetGoCutOff(TExcelWorkbook& ExcelWorkbook1, TExcelWorksheet& ExcelWorksheet1) noexcept;

// The window's close: with no application attached and none running,
// nothing is sent. Else the watch follows the application when it does not
// yet; when the application is visible, closes the tool's workbook unsaved
// (never the user's); then switches the application's alerts on, visible or
// not, sends what is owed to it, and quits it. processMessages drains the
// window's message queue.
void CloseExcel(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                TExcelWorksheet& ExcelWorksheet1, BoundBook& bound, Watch& watch,
                const std::function<void()>& processMessages);

}  // namespace commands
