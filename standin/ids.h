// Identifiers of the application's object model that the stand-in needs
// besides those it shares with the tool (excel/excel_ids.h): the interfaces
// the tool reaches by dispatch alone, which the stand-in registers and
// answers QueryInterface for, its ProgID, the DISPIDs of the members the
// tool calls by name and those of the events it fires. Public facts of the
// application's type library.
#pragma once

#include "excel/excel_ids.h"

namespace xlids {

// Dual interfaces.
inline constexpr GUID IID_Chart     = OfficeGuid(0x000208D6);
inline constexpr GUID IID_Sheets    = OfficeGuid(0x000208D7);
inline constexpr GUID IID_Workbooks = OfficeGuid(0x000208DB);

// Dispinterfaces of a chart's parts.
inline constexpr GUID IID_PlotArea         = OfficeGuid(0x000208CB);
inline constexpr GUID IID_ChartArea        = OfficeGuid(0x000208CC);
inline constexpr GUID IID_ChartTitle       = OfficeGuid(0x00020849);
inline constexpr GUID IID_Interior         = OfficeGuid(0x00020870);
inline constexpr GUID IID_Font             = OfficeGuid(0x0002084D);
inline constexpr GUID IID_Series           = OfficeGuid(0x0002086B);
inline constexpr GUID IID_SeriesCollection = OfficeGuid(0x0002086C);

inline constexpr wchar_t ProgID_Application[] = L"Excel.Application";

namespace dispid {
inline constexpr DISPID Workbooks = 0x23C;
inline constexpr DISPID Open      = 0x783;
inline constexpr DISPID Open2000  = 0x2AA;
inline constexpr DISPID Count     = 0x76;
inline constexpr DISPID FullName  = 0x121;
inline constexpr DISPID Hwnd      = 0x32;
inline constexpr DISPID Name      = 0x6E;   // a worksheet's, among others
inline constexpr DISPID Chart     = 0x7;    // a chart object's
// The tool looks AutomationSecurity up by name; this number is the
// stand-in's own.
inline constexpr DISPID AutomationSecurity = 0x7A01;
}  // namespace dispid

// DISPIDs of the event interfaces' members the stand-in fires.
namespace event {
inline constexpr DISPID Activate            = 0x130;
inline constexpr DISPID SheetActivate       = 0x619;
inline constexpr DISPID WorkbookActivate    = 0x620;
inline constexpr DISPID WorkbookBeforeClose = 0x622;
inline constexpr DISPID WorkbookNewSheet    = 0x625;
inline constexpr DISPID BeforeClose         = 0x60A;
inline constexpr DISPID NewSheet            = 0x60D;
}  // namespace event

}  // namespace xlids
