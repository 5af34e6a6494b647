// For the equipment: the stand-in's questions seen from another process, as
// a person sees them (a #32770 dialog owned by an XLMAIN window), and
// answered as a person does (the button's command).
#pragma once

#include <windows.h>

#include <string>

namespace standin {

struct QuestionSearch {
    HWND owner;
    HWND found;
};

inline BOOL CALLBACK LookForQuestion(HWND window, LPARAM param) {
    auto* s = reinterpret_cast<QuestionSearch*>(param);
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    if (std::wstring(name) != L"#32770") return TRUE;
    HWND owner = GetWindow(window, GW_OWNER);
    wchar_t ownerClass[16] = {};
    if (owner) GetClassNameW(owner, ownerClass, 16);
    if (s->owner ? owner != s->owner : std::wstring(ownerClass) != L"XLMAIN") return TRUE;
    s->found = window;
    return FALSE;
}

// The question owned by `xlmain` (any XLMAIN window when null), shown or
// hidden; null when none stands.
inline HWND FindQuestion(HWND xlmain = nullptr) {
    QuestionSearch search{xlmain, nullptr};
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
