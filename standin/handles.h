// Owners of Win32 handles used by the stand-in and the rest of the
// equipment (the benchmark, the soak, the tests): the product's owners, one
// alias per resource, and the scope of a GDI object selected into a DC.
#pragma once

#include <windows.h>

#include "excel/owners.h"

namespace standin {

using RegKey = xl::UniqueHandle<HKEY, &RegCloseKey>;
// A file, a process, a thread, a snapshot: null and INVALID_HANDLE_VALUE
// both mean none, as the functions that open them fail with one or the other.
using KernelHandle = xl::KernelHandle;
using GdiObject = xl::UniqueHandle<HGDIOBJ, &DeleteObject>;
using MemoryDc = xl::UniqueHandle<HDC, &DeleteDC>;
// The whole screen's DC, GetDC(nullptr).
inline void ReleaseScreenDc(HDC dc) { ReleaseDC(nullptr, dc); }
using ScreenDc = xl::UniqueHandle<HDC, &ReleaseScreenDc>;

// A GDI object selected into a DC for a scope: the one selected before is
// put back when it ends.
class Selected {
public:
    Selected(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
    ~Selected() { SelectObject(dc_, old_); }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;
private:
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace standin
