// The call journal: one UTF-8 line per entry, fields separated by TABs,
// appended to the file named by the Journal setting. The file is opened for
// each line, so several processes and a reader can share it.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>
#include <string>

#include "standin/utf8.h"

namespace standin {

class Journal {
public:
    void SetPath(std::wstring path) { path_ = std::move(path); }
    bool enabled() const { return !path_.empty(); }
    // Writes one entry: the fields joined by TABs, the process id second.
    void Write(const wchar_t* what, std::initializer_list<std::wstring> fields) const;
private:
    std::wstring path_;
};

// Field formats.
std::wstring HexDispid(DISPID id);     // 0x22E
std::wstring HexResult(HRESULT hr);    // 0x80020003
std::wstring Quoted(const wchar_t* text, size_t length);
std::wstring FormatDouble(double d);   // shortest text that reads back as d
// "vt:value" for one argument.
std::wstring FormatArgument(const VARIANT& v);
std::wstring GuidText(const GUID& g);


}  // namespace standin
