// The application's own questions: a standard message box (a #32770 dialog)
// of this process, owned by the active workbook's XLMAIN window (window.h)
// and captioned with the application's name, that holds the call which
// raised it until a person answers it with one of its buttons (IDYES, IDNO,
// IDCANCEL, IDOK). While it stands, every window of the application is
// disabled and the object model answers every call with kModalState. A
// question raised while the application is hidden is hidden too, until a
// window of it is shown (by Visible, or by anyone showing it); with the
// setting QuestionsWhenHidden it shows at once.
#pragma once

#include <windows.h>

#include <string>

namespace standin {

// What the object model answers while one of its dialogs is up.
inline constexpr HRESULT kModalState = static_cast<HRESULT>(0x800AC472);

enum class QuestionKind { Reopen, SameName, NotXls, Links, Password, ReadOnly, SaveChanges, DeleteSheet };
const wchar_t* QuestionName(QuestionKind kind);

struct Question {
    QuestionKind kind;
    std::wstring book;      // the workbook's file name
    std::wstring text;
    UINT buttons;           // MB_OK, MB_YESNO, MB_YESNOCANCEL, MB_OKCANCEL
    int byDefault;          // the answer taken when alerts are off
};

// Asks and waits for the answer (a `question` line when asked, an `answer`
// line when answered); with alerts off takes the default at once (an
// `answer` line with `default`).
int Ask(const Question& question);
bool QuestionUp();
// The question standing now, or null.
HWND QuestionWindow();
// The application's window was shown or hidden: so is its question.
void QuestionFollowsWindow(bool visible);

}  // namespace standin
