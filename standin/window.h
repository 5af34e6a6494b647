// The "XLMAIN" main window: it exists from start-up (hidden until Visible is
// true), draws the active workbook's active sheet with its embedded charts,
// and answers the test messages of server.h without COM.
#pragma once

#include <windows.h>

namespace standin {

HWND CreateMainWindow(HINSTANCE instance);
void ShowMainWindow(bool visible);
// Repaints and retitles the window.
void RefreshMainWindow();

}  // namespace standin
