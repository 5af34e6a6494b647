// For the equipment: a running stand-in instance reached without COM, from
// another process. Each instance's application window (class XLMAIN, shown
// or hidden, whatever form its windows take) carries the property below and
// answers the messages here; the questions are in question_probe.h.
#pragma once

#include <windows.h>

#include <vector>

namespace standin {

inline constexpr wchar_t kApplicationWindowProperty[] = L"XlStandIn.ApplicationWindow";

// Live COM objects, the Application included.
inline constexpr UINT kMsgLiveObjects = WM_APP + 0x100;
// Outstanding references: the live objects' reference counts, less the
// server's own on its Application.
inline constexpr UINT kMsgExternalRefs = WM_APP + 0x101;
// The whole state appended to the journal; 1.
inline constexpr UINT kMsgWriteState = WM_APP + 0x102;
// The settings key read again; 1.
inline constexpr UINT kMsgReloadSettings = WM_APP + 0x103;
// The question standing now (its HWND), 0 when none.
inline constexpr UINT kMsgQuestion = WM_APP + 0x104;

inline bool IsXlmain(HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return wcscmp(name, L"XLMAIN") == 0;
}

inline bool IsApplicationWindow(HWND window) {
    return IsXlmain(window) && GetPropW(window, kApplicationWindowProperty) != nullptr;
}

struct XlmainSearch {
    DWORD pid;   // 0: any process
    bool applicationOnly;
    std::vector<HWND> found;
};

inline BOOL CALLBACK CollectXlmain(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<XlmainSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (s->pid && pid != s->pid) return TRUE;
    if (s->applicationOnly ? IsApplicationWindow(window) : IsXlmain(window)) s->found.push_back(window);
    return TRUE;
}

// The XLMAIN windows of process `pid` (0: of every process).
inline std::vector<HWND> XlmainWindowsOf(DWORD pid = 0) {
    XlmainSearch search{pid, false, {}};
    EnumWindows(CollectXlmain, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The application windows of process `pid` (0: of every process): one an
// instance.
inline std::vector<HWND> ApplicationWindowsOf(DWORD pid = 0) {
    XlmainSearch search{pid, true, {}};
    EnumWindows(CollectXlmain, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether any window of the instance of process `pid` is shown: what its
// Visible reads.
inline bool InstanceShown(DWORD pid) {
    for (HWND window : XlmainWindowsOf(pid))
        if (IsWindowVisible(window)) return true;
    return false;
}

}  // namespace standin
