// For the equipment: the stand-in's questions seen from another process, as
// a person sees them (a #32770 dialog owned by an XLMAIN window of the
// instance: its active workbook's, or its application window), and answered
// as a person does (the button's command).
#pragma once

#include <windows.h>

#include <string>

namespace standin {

struct QuestionSearch {
    DWORD pid;   // 0: any process
    HWND found;
};

inline BOOL CALLBACK LookForQuestion(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<QuestionSearch*>(param);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770") return TRUE;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (s->pid && pid != s->pid) return TRUE;
    HWND owner = GetWindow(window, GW_OWNER);
    wchar_t ownerClass[16] = {};
    if (owner) GetClassNameW(owner, ownerClass, 16);
    if (std::wstring(ownerClass) != L"XLMAIN") return TRUE;
    s->found = window;
    return FALSE;
}

// The question of the instance of process `pid` (any instance when 0),
// shown or hidden; null when none stands.
inline HWND FindQuestion(DWORD pid = 0) {
    QuestionSearch search{pid, nullptr};
    EnumWindows(LookForQuestion, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Answers with the button `id` (IDYES, IDNO, IDCANCEL, IDOK): false when the
// question has no such button.
inline bool AnswerQuestion(HWND question, int id) {
    HWND button = GetDlgItem(question, id);
    return button && PostMessageW(question, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

}  // namespace standin
