// Identifiers of the spreadsheet application's object model that the tool
// uses: class and interface GUIDs, DISPIDs and constants. Public facts of
// its type library. This table is the one piece shared by the tool and the
// stand-in server; what only the stand-in needs besides (the interfaces the
// tool reaches by dispatch alone, the DISPIDs of members the tool calls by
// name) is in standin/ids.h.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace xlids {

// Interfaces, classes and event interfaces in the family
// {000xxxxx-0000-0000-C000-000000000046}.
constexpr GUID OfficeGuid(unsigned long data1) {
    return GUID{data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

// Classes.
inline constexpr GUID CLSID_Application = OfficeGuid(0x00024500);
inline constexpr GUID CLSID_Workbook    = OfficeGuid(0x00020819);
inline constexpr GUID CLSID_Worksheet   = OfficeGuid(0x00020820);

// Dual interfaces.
inline constexpr GUID IID_Application = OfficeGuid(0x000208D5);
inline constexpr GUID IID_Workbook    = OfficeGuid(0x000208DA);
inline constexpr GUID IID_Worksheet   = OfficeGuid(0x000208D8);

// The dispinterface of an embedded chart.
inline constexpr GUID IID_ChartObject = OfficeGuid(0x000208CF);

// Event interfaces.
inline constexpr GUID DIID_AppEvents       = OfficeGuid(0x00024413);
inline constexpr GUID DIID_WorkbookEvents  = OfficeGuid(0x00024412);
inline constexpr GUID DIID_WorksheetEvents = OfficeGuid(0x00024411);

inline constexpr wchar_t MainWindowClass[] = L"XLMAIN";

// DISPIDs.
namespace dispid {
inline constexpr DISPID Application    = 0x94;
inline constexpr DISPID Visible        = 0x22E;
inline constexpr DISPID ScreenUpdating = 0x17E;
inline constexpr DISPID DisplayAlerts  = 0x157;
inline constexpr DISPID ActiveWorkbook = 0x134;
inline constexpr DISPID ActiveChart    = 0xB7;
inline constexpr DISPID Charts         = 0x79;
inline constexpr DISPID Quit           = 0x12E;
inline constexpr DISPID Add            = 0xB5;
inline constexpr DISPID Default        = 0x0;
inline constexpr DISPID Close          = 0x115;
inline constexpr DISPID Worksheets     = 0x1EE;
inline constexpr DISPID Activate       = 0x130;
inline constexpr DISPID Range          = 0xC5;
inline constexpr DISPID ChartObjects   = 0x424;
inline constexpr DISPID Location       = 0x575;
inline constexpr DISPID ChartWizard    = 0xC4;
inline constexpr DISPID PlotArea       = 0x55;
inline constexpr DISPID ChartArea      = 0x50;
inline constexpr DISPID ChartTitle     = 0x51;
inline constexpr DISPID SeriesCollection = 0x44;
inline constexpr DISPID Left           = 0x7F;
inline constexpr DISPID Top            = 0x7E;
inline constexpr DISPID Width          = 0x7A;
inline constexpr DISPID Height         = 0x7B;
inline constexpr DISPID Interior       = 0x81;
inline constexpr DISPID Font           = 0x92;
inline constexpr DISPID ColorIndex     = 0x61;
inline constexpr DISPID Size           = 0x68;
}  // namespace dispid

// Constants.
inline constexpr long xlLocationAsObject = 2;
inline constexpr long xlColumn = 3;
inline constexpr long xlColumns = 2;
inline constexpr long xlNone = -4142;
// Application.AutomationSecurity (called by name): what a file opened by a
// program may run. Low (macros enabled) whenever the application starts.
inline constexpr long msoAutomationSecurityLow = 1;
inline constexpr long msoAutomationSecurityByUI = 2;
inline constexpr long msoAutomationSecurityForceDisable = 3;

}  // namespace xlids
