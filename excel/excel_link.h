// Connection to the spreadsheet application: ownership of BSTRs and VARIANTs,
// the call conventions, the one exception type, the three connection handles
// and the lock on the application's main window.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include <exception>
#include <string>

namespace xl {

// Locale passed to every locale-taking member (system default locale).
inline constexpr LCID ExcelLCID = 2048;

// Every failure of an automation call, a connection or an interface query.
class ComError : public std::exception {
public:
    ComError(HRESULT code, std::wstring message);
    HRESULT Code() const noexcept { return code_; }
    const std::wstring& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return "automation call failed"; }
private:
    HRESULT code_;
    std::wstring message_;
};

}  // namespace xl

// The connection handles (declared fully below in this header).
class TExcelApplication;
class TExcelWorkbook;
class TExcelWorksheet;
