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

// The chart commands' refusal when the tool has no workbook of its own open:
// none was opened, or the one it opened was let go (the user closed it in
// the application, or the application ended).
// app/ shows its text.
inline constexpr HRESULT kNoToolWorkbook = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0201);
// Their refusal when the open bound the tool's workbook but found no sheet
// "Sheet1" in it.
inline constexpr HRESULT kNoToolSheet = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0204);
// The open's refusal of a file named like a workbook the application holds
// from another folder: two workbooks of one name cannot be open at once.
inline constexpr HRESULT kNamedLikeOpenBook = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0205);

// The chart commands work on objects of the tool's own; one of them cut off
// meanwhile ends the command with what a look at the tool's handles found:
// its workbook closed (the window lets go of the workbook and sheet
// handles), its sheet deleted (the sheet handle), or neither, so that the
// chart itself was moved or deleted (nothing let go).
inline constexpr HRESULT kToolBookClosed = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0210);
inline constexpr HRESULT kToolSheetGone = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0211);
inline constexpr HRESULT kChartCutOff = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0212);
// The create's chart sheet could not be moved onto the tool's sheet, whose
// name the failure's message gives: the sheet is left in the workbook (the
// application may ask before deleting a sheet, so the tool does not), and
// the application's own failure is nested in this one.
inline constexpr HRESULT kChartNotPlaced = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0213);
// The open's: the picked workbook, named by the message, has no sheet
// "Sheet1"; the Open answered no workbook for the file.
inline constexpr HRESULT kNoSheet1InBook = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0214);
inline constexpr HRESULT kOpenedBookNotFound = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0215);

// Each takes the window's three handles under the window's names for them.

// "ブックを開く" after the dialog: opens FileName and binds the workbook
// handle to exactly that workbook and the worksheet handle to its "Sheet1".
// A workbook bound earlier is closed unsaved first when the application is
// visible, unless it is the user's. The file is known by the file system's
// own name for it: one already open is bound as the user's without an Open;
// one named like an open workbook of another folder, or of an address, is
// refused. The Open runs with the file's macros held to the user's security
// settings. Screen updating, switched off meanwhile, is put back on every
// way out; a put-back the application refused is left in owed.
void OpenBook(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
              TExcelWorksheet& ExcelWorksheet1, BoundBook& bound, xl::OwedSettings& owed,
              const std::wstring& FileName);

// "チャート作成": the column chart from A1:C4, embedded on the tool's sheet
// ("Sheet1" as opened, whatever its name is now) of the tool's workbook,
// which is activated first. It works on the chart sheet the workbook's own
// Charts.Add returns and the chart its Location returns, never on what is
// active: the user may activate a book or chart of theirs at any moment.
// The chart commands reach the application through the tool's workbook and
// sheet only; its handle is not used.
void CreateChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1);

// "チャートの操作": moves, resizes and restyles the chart object "グラフ 1" of
// the tool's sheet, which is activated first; the restyle works on that
// object's own chart.
void FormatChart(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                 TExcelWorksheet& ExcelWorksheet1);

// After a failure that cut an object off from the tool: the sheet and
// workbook handles each let go only when a look at it shows it cut off
// itself; refused or held, a handle is kept. Raises nothing.
void LetGoCutOff(TExcelWorkbook& ExcelWorkbook1, TExcelWorksheet& ExcelWorksheet1) noexcept;

// The window's close: reads the application's window when no open has
// named it; when the application is visible, closes the tool's workbook
// unsaved (never the user's); then switches the application's alerts on,
// visible or not, and quits it. processMessages drains the window's message
// queue.
void CloseExcel(TExcelApplication& ExcelApplication1, TExcelWorkbook& ExcelWorkbook1,
                TExcelWorksheet& ExcelWorksheet1, BoundBook& bound,
                const std::function<void()>& processMessages);

}  // namespace commands
