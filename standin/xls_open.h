// Workbooks.Open: reads an .xls file into a new model workbook. Never writes
// to the file.
#pragma once

#include <memory>
#include <string>

#include "standin/model.h"

namespace standin {

// The full path of `fileName` as the application would name the workbook.
std::wstring FullPath(const std::wstring& fileName);

// Reads the file. Throws Failure (DISP_E_EXCEPTION with a Japanese
// description naming the file) when it is missing, unreadable or no .xls.
std::shared_ptr<Workbook> ReadXlsWorkbook(const std::wstring& fullPath);

// Whether the file starts as a compound file does, as every .xls does; a
// missing or unreadable file counts as one (ReadXlsWorkbook says what is
// wrong with it).
bool LooksLikeXls(const std::wstring& fullPath);

}  // namespace standin
