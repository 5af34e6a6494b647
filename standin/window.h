// The application's windows, all of class "XLMAIN". Its application window
// exists from start-up to the end and answers the test messages of
// server.h. By default, as the application has shown itself since its 2013
// version, each open workbook has a top-level window of its own, captioned
// with its name and drawing that book's active sheet with its charts, and
// the application window stays hidden, but for the empty frame of a
// visible application that holds no workbook. In the one-main-window form
// of the versions before (the setting OneMainWindow) the application window
// is the one window: it draws the active workbook, hidden until Visible is
// true.
#pragma once

#include <windows.h>

#include <vector>

namespace standin {

HWND CreateApplicationWindow(HINSTANCE instance);
void DestroyWindows();
// Visible put: every window hidden, or every hidden one shown.
void ShowApplication(bool visible);
// Visible get: whether any window of the application is shown.
bool ApplicationShown();
// Hwnd: the active workbook's window, or the application window (the one
// window, or no workbook open).
HWND ActiveBookWindow();
// The application window first, then the workbooks' windows.
std::vector<HWND> AllWindows();
// The windows follow the workbooks: one made for each new book (shown when
// the application is), the window of a closed one destroyed.
void FollowBooks();
// Retitles and repaints every window.
void RefreshWindows();

}  // namespace standin
