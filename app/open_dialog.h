// The classic file-open dialog as a component: settings as fields, shown
// modally by Execute.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <string>

class TOpenDialog {
public:
    // Entries "description|pattern", separated by "|" as well.
    std::wstring Filter;
    std::wstring InitialDir;
    DWORD Options = OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING | OFN_EXPLORER;
    // The chosen file's full path after a confirmed Execute.
    std::wstring FileName;

    // Shows the dialog owned by owner. True when the user confirmed a file,
    // false on cancel; a failure of the dialog itself throws.
    bool Execute(HWND owner);
};
