// The tool's four command sequences. Each runs its steps on the connection
// handles it is given, in the order the application receives them; a failing
// step throws xl::ComError and ends the command there.
#pragma once

#include <functional>
#include <string>

#include "excel/excel_api.h"

namespace commands {

// "ブックを開く" after the dialog: opens fileName and binds book and "Sheet1".
void OpenBook(TExcelApplication& app, TExcelWorkbook& book, TExcelWorksheet& sheet,
              const std::wstring& fileName);

// "チャート作成": the column chart from A1:C4, embedded on "Sheet1".
void CreateChart(TExcelApplication& app, TExcelWorksheet& sheet);

// "チャートの操作": moves, resizes and restyles the chart object "グラフ 1".
void FormatChart(TExcelApplication& app, TExcelWorksheet& sheet);

// The window's close: closes the workbook unsaved when the application is
// visible, then quits it. processMessages drains the window's message queue.
void CloseExcel(TExcelApplication& app, TExcelWorkbook& book, TExcelWorksheet& sheet,
                const std::function<void()>& processMessages);

}  // namespace commands
