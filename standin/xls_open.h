// Workbooks.Open: reads an .xls file into a new model workbook. Never writes
// to the file.
#pragma once

#include <memory>
#include <string>

#include "standin/model.h"

namespace standin {

// The full path of `fileName` as the application would name the workbook.
std::wstring FullPath(const std::wstring& fileName);
// The workbook's Name for the file at the path: its file name, brackets
// shown as parentheses ("x[1].xls" -> "x(1).xls").
std::wstring BookNameOf(const std::wstring& path);

// Reads the file. Throws Failure (DISP_E_EXCEPTION with a Japanese
// description naming the file) when it is missing, unreadable or no .xls.
// The workbook is named as the application names it: after the file, in
// the form of the path it was opened by (see standin/README.md, Workbook).
std::shared_ptr<Workbook> ReadXlsWorkbook(const std::wstring& fullPath);
// A file of another format opened all the same (the not-xls question
// answered Yes), as text: one sheet named after the file, a cell a line
// and tab-separated field, read in the ANSI code page.
std::shared_ptr<Workbook> ReadTextWorkbook(const std::wstring& fullPath);

// The file at the path as the file system knows it; not known when it
// cannot be opened.
FileId FileIdOf(const std::wstring& fullPath);

// Whether the file starts as a compound file does, as every .xls does; a
// missing or unreadable file counts as one (ReadXlsWorkbook says what is
// wrong with it).
bool LooksLikeXls(const std::wstring& fullPath);

}  // namespace standin
