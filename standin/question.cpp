/*
 * Puts a question to the person at the screen and holds the calling code until there is an answer.
 * Ask builds a dialog template in memory, opens it as a modeless dialog, disables the
 * application's windows and pumps messages itself until BoxProc stores a button id. The box and
 * the answer are globals shared by these functions, so only one question can stand at a time. If
 * alerts are off or the dialog cannot be created, the default is returned without waiting.
 */
#include "standin/question.h"

#include <vector>

#include "standin/server.h"
#include "standin/window.h"

namespace standin {

namespace {

HWND g_box = nullptr;
// Zero means not answered yet and keeps the loop in Ask running, which works because no button id
// is zero.
int g_answer = 0;

const wchar_t* AnswerName(int id) {
    switch (id) {
    case IDYES: return L"yes";
    case IDNO: return L"no";
    case IDCANCEL: return L"cancel";
    case IDOK: return L"ok";
    default: return L"?";
    }
}

// An in-memory dialog template: the text and one button per answer, in the
// order a message box shows them.
class Template {
public:
    Template(const Question& q, const std::wstring& caption) {
        std::vector<int> ids;
        switch (q.buttons & MB_TYPEMASK) {
        case MB_YESNO: ids = {IDYES, IDNO}; break;
        case MB_YESNOCANCEL: ids = {IDYES, IDNO, IDCANCEL}; break;
        case MB_OKCANCEL: ids = {IDOK, IDCANCEL}; break;
        default: ids = {IDOK}; break;
        }
        const short width = 260, height = 90;
        Align(4);
        DLGTEMPLATE head{};
        // DS_SETFONT makes the point size and font name after the caption mandatory. WS_VISIBLE is
        // left out, so the box starts hidden and QuestionFollowsWindow decides whether it shows.
        head.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER;
        head.cdit = static_cast<WORD>(ids.size() + 1);
        head.cx = width;
        head.cy = height;
        Put(head);
        Word(0);  // no menu
        Word(0);  // the standard dialog class, #32770
        String(caption);
        Word(9);
        String(L"MS Shell Dlg");
        Item(SS_LEFT | WS_CHILD | WS_VISIBLE, 10, 8, width - 20, 50, 0xFFFF, 0x0082, q.text);
        // Each button takes 55 units, counted back from the right edge. Three buttons start at 260
        // - 10 - 165 = 85, then 140 and 195; a single one starts at 195.
        short x = static_cast<short>(width - 10 - 55 * static_cast<short>(ids.size()));
        for (size_t i = 0; i < ids.size(); ++i, x += 55) {
            DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            Item(style, x, height - 22, 50, 14, static_cast<WORD>(ids[i]), 0x0080, ButtonText(ids[i]));
        }
    }
    // Points into this object's buffer, so the Template must live until the dialog has been
    // created.
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    static const wchar_t* ButtonText(int id) {
        switch (id) {
        case IDYES: return L"はい(&Y)";
        case IDNO: return L"いいえ(&N)";
        case IDCANCEL: return L"キャンセル";
        default: return L"OK";
        }
    }
    template <class T>
    void Put(const T& value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof value);
    }
    void Word(WORD w) { Put(w); }
    void String(const std::wstring& s) {
        for (wchar_t c : s) Word(static_cast<WORD>(c));
        Word(0);
    }
    void Align(size_t n) {
        while (bytes_.size() % n) bytes_.push_back(0);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD cls, const std::wstring& text) {
        // Windows expects each item on a 4-byte boundary, and the strings before it can end off
        // one: 70 bytes are padded to 72.
        Align(4);
        DLGITEMTEMPLATE item{};
        item.style = style;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        item.id = id;
        Put(item);
        // This marker says that a predefined class number follows instead of a class name.
        Word(0xFFFF);
        Word(cls);
        String(text);
        Word(0);  // no creation data
    }
    std::vector<unsigned char> bytes_;
};

// Only records the answer. The box stays up until the loop in Ask sees it and takes the box down.
INT_PTR CALLBACK BoxProc(HWND box, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
    case WM_INITDIALOG:
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wp);
        if (id == IDYES || id == IDNO || id == IDOK || id == IDCANCEL) {
            // Escape or the close box on a question without [キャンセル] is no answer.
            if (id == IDCANCEL && !GetDlgItem(box, IDCANCEL)) return TRUE;
            g_answer = id;
        }
        return TRUE;
    }
    case WM_CLOSE:
        if (GetDlgItem(box, IDCANCEL)) g_answer = IDCANCEL;
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

const wchar_t* QuestionName(QuestionKind kind) {
    switch (kind) {
    case QuestionKind::Reopen: return L"reopen";
    case QuestionKind::SameName: return L"same-name";
    case QuestionKind::NotXls: return L"not-xls";
    case QuestionKind::Links: return L"links";
    case QuestionKind::Password: return L"password";
    case QuestionKind::ReadOnly: return L"read-only";
    case QuestionKind::SaveChanges: return L"save";
    case QuestionKind::DeleteSheet: return L"delete-sheet";
    }
    return L"?";
}

bool QuestionUp() { return g_box != nullptr; }
HWND QuestionWindow() { return g_box; }

void QuestionFollowsWindow(bool visible) {
    if (!g_box) return;
    const bool shown = visible || TheServer().settings.questionsWhenHidden;
    ShowWindow(g_box, shown ? SW_SHOWNORMAL : SW_HIDE);
    if (shown) SetForegroundWindow(g_box);
}

int Ask(const Question& q) {
    Server& server = TheServer();
    const wchar_t* kind = QuestionName(q.kind);
    if (!server.app.displayAlerts) {
        server.journal.Write(L"answer", {kind, q.book, std::wstring(L"default:") + AnswerName(q.byDefault)});
        return q.byDefault;
    }
    const Template dialog(q, L"XlStandIn");
    // Owned by the active workbook's window (the application window with
    // none open, or the one window).
    HWND owner = ActiveBookWindow();
    // Must be cleared before the loop, or the answer to the previous question would end this one
    // at once.
    g_answer = 0;
    g_box = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), dialog.get(), owner, BoxProc, 0);
    if (!g_box) {
        server.journal.Write(L"answer", {kind, q.book, L"no-window"});
        return q.byDefault;
    }
    // Modal to the whole application: every window of it takes no input
    // meanwhile.
    std::vector<HWND> disabled;
    for (HWND window : AllWindows())
        if (IsWindowEnabled(window)) {
            EnableWindow(window, FALSE);
            disabled.push_back(window);
        }
    QuestionFollowsWindow(ApplicationShown());
    server.journal.Write(L"question", {kind, q.book, IsWindowVisible(g_box) ? L"shown" : L"hidden"});
    // The modal loop: everything is dispatched, incoming calls among them
    // (they are answered kModalState while the question stands).
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!g_answer) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            g_answer = q.byDefault;
            break;
        }
        // Gives the modeless box its Tab, Enter and Escape keys. A message handled here must not
        // be dispatched a second time.
        if (IsDialogMessageW(g_box, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    const int answer = g_answer;
    // The windows are enabled before the box goes; otherwise Windows could find no enabled owner
    // to activate and would turn to another program. A window may have been destroyed by a call
    // dispatched meanwhile, hence the IsWindow test.
    for (HWND window : disabled)
        if (IsWindow(window)) EnableWindow(window, TRUE);
    DestroyWindow(g_box);
    g_box = nullptr;
    // Ended meanwhile (the session's end): nobody answered.
    server.journal.Write(L"answer", {kind, q.book, quit ? L"ended" : AnswerName(answer)});
    // The loop above has consumed the quit message, so it is posted again for the outer message
    // loop, with the same exit code.
    if (quit) PostQuitMessage(quitCode);
    return answer;
}

}  // namespace standin
