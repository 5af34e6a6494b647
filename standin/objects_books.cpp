// The workbooks collection and the workbook.
#include "standin/objects.h"
#include "standin/objects_shared.h"
#include "standin/question.h"
#include "standin/xls_open.h"

#include <algorithm>

namespace standin {
namespace objects {

namespace {

constexpr DISPID kOpen2000 = dispid::Open2000;

// ---------------------------------------------------------------------------
// Workbook

class WorkbookWrapper : public Wrapper<Workbook> {
public:
    explicit WorkbookWrapper(std::shared_ptr<Workbook> book)
        : Wrapper(Kind::Workbook, &xlids::IID_Workbook, kMembers, std::move(book),
                  &xlids::DIID_WorkbookEvents) {}

    Connections* EventConnections() override {
        auto b = target_.lock();
        return b ? &b->events : nullptr;
    }

    // Closes without writing anything, whatever SaveChanges and Filename say.
    void Close(Call& c) {
        auto book = Target();
        c.BoolOr(0, false);   // type-checked like the application does
        if (c.Has(1)) c.Text(1);
        c.BoolOr(2, false);
        CloseWorkbook(book);
    }
    void Worksheets(Call& c) { c.Return(NewSheets(Target(), kWorksheets)); }
    void Charts(Call& c) { c.Return(NewSheets(Target(), kChartSheets)); }
    void Sheets(Call& c) { c.Return(NewSheets(Target(), kAllSheets)); }
    // The book becomes the active one, and with it its active sheet.
    void Activate(Call&) { ActivateWorkbook(Target(), false); }
    void Name(Call& c) { c.ReturnText(Target()->name); }
    void Path(Call& c) { c.ReturnText(Target()->path); }
    void FullName(Call& c) {
        auto book = Target();
        c.ReturnText(book->fullName.empty() ? book->name : book->fullName);
    }
    // Saved = False marks the book modified, as a person's edit would; True
    // marks it saved, though nothing is written.
    void Saved(Call& c) {
        auto book = Target();
        if (!c.IsPut()) return c.ReturnBool(book->saved);
        TheServer().BookChanged(*book, c.PutBool() ? kChangeSaved : kChangeModified);
    }

private:
    static const Member kMembers[];
};

const Member WorkbookWrapper::kMembers[] = {
    {L"Close", dispid::Close, kMethod, L"SaveChanges,Filename,RouteWorkbook", 0,
     &Thunk<WorkbookWrapper, &WorkbookWrapper::Close>},
    {L"Worksheets", dispid::Worksheets, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Worksheets>},
    {L"Charts", dispid::Charts, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Charts>},
    {L"Sheets", extra::Sheets, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Sheets>},
    {L"Activate", dispid::Activate, kMethod, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Activate>},
    {L"Name", dispid::Name, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Name>},
    {L"Path", extra::Path, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Path>},
    {L"FullName", dispid::FullName, kGet, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::FullName>},
    {L"Saved", extra::Saved, kGet | kPut, L"", 0, &Thunk<WorkbookWrapper, &WorkbookWrapper::Saved>},
    {},  // end
};

// ---------------------------------------------------------------------------
// Workbooks

class WorkbooksWrapper : public Object {
public:
    WorkbooksWrapper() : Object(Kind::Workbooks, &xlids::IID_Workbooks, kMembers) {}

    // Opens the file, asking what the application asks on the way (see
    // standin/README.md, "Questions").
    // A file already open, by whatever path, is the same file: the
    // application knows a file as the file system does.
    void Open(Call& c) {
        App& app = TheApp();
        const ActivationEvents events;
        const std::shared_ptr<Workbook> before = ActiveBook(app);
        const std::wstring path = FullPath(c.Text(0));
        const FileId file = FileIdOf(path);
        for (const auto& b : app.books)
            if (b->file == file) return OpenAgain(c, b, path, before);
        const std::wstring name = BookNameOf(path);
        for (const auto& b : app.books)
            if (SameText(b->name, name)) RefuseSameName(name);
        // Another format: opened as text when the person (or the default
        // without alerts) says Yes.
        const bool xls = LooksLikeXls(path);
        if (!xls &&
            Ask({QuestionKind::NotXls, name,
                 L"'" + name + L"' のファイル形式と拡張子が一致しません。ファイルが破損しているか、安全でない可能性が"
                 L"あります。\n\nこのまま開きますか?",
                 MB_YESNO, IDYES}) == IDNO)
            FailApp(L"ファイル '" + path + L"' を開けません: ファイル形式と拡張子が一致しないため、開くのを取り消しました。");
        AskNamedQuestions(c, name, path);
        auto book = xls ? ReadXlsWorkbook(path) : ReadTextWorkbook(path);
        AddBook(app, book);
        RunOpenCode(*book, before);
        ActivateAsAMacroWould();
        c.Return(NewWorkbookObject(book));
    }
    void Add(Call& c) {
        const ActivationEvents events;
        if (c.Has(0)) FailApp(L"Workbooks クラスの Add メソッドが失敗しました: テンプレートには対応していません。");
        c.Return(NewWorkbookObject(AddBlankBook(TheApp(), 3)));
    }
    void Item(Call& c) {
        const auto& books = TheApp().books;
        size_t i = ResolveIndex(c, 0, books.size(), [&](size_t k) { return books[k]->name; });
        if (i == std::wstring::npos) Fail(DISP_E_BADINDEX);
        c.Return(NewWorkbookObject(books[i]));
    }
    void Count(Call& c) { c.ReturnLong(static_cast<long>(TheApp().books.size())); }

private:
    // Two workbooks of one name cannot be open at once: the application says
    // so in a message box of its own (OK), which holds the Open until it is
    // answered; then the Open fails.
    [[noreturn]] static void RefuseSameName(const std::wstring& name) {
        const std::wstring text = L"'" + name + L"' と同じ名前のブックが既に開いています。同じ名前のブックを同時に開く"
                                  L"ことはできません。もう一方のブックを閉じてから開いてください。";
        Ask({QuestionKind::SameName, name, text, MB_OK, IDOK});
        FailApp(text);
    }

    // OpenMacros: the opened file's code runs as the macro security lets
    // it (AutomationSecurity; under ByUI, the user's Trust Center choice).
    // It changes another open workbook, the one active before the Open (or
    // else the first other one), and activates it. A `macro` line says
    // what became of the code.
    static void RunOpenCode(Workbook& opened, const std::shared_ptr<Workbook>& before) {
        Server& server = TheServer();
        if (!Listed(server.settings.openMacros, FileNameOf(opened.fullName))) return;
        const long security = TheApp().automationSecurity;
        const DWORD trust = server.settings.trustCenterMacros;
        const bool runs = security == xlids::msoAutomationSecurityLow ||
                          (security == xlids::msoAutomationSecurityByUI && trust == kTrustCenterEnabled);
        const bool notice = security == xlids::msoAutomationSecurityByUI && trust == kTrustCenterDisabledWithNotice;
        server.journal.Write(L"macro", {opened.name, runs ? L"ran" : notice ? L"disabled-notice" : L"disabled"});
        if (!runs) return;
        std::shared_ptr<Workbook> target = before.get() != &opened ? before : nullptr;
        App& app = TheApp();
        for (const auto& b : app.books)
            if (!target && b.get() != &opened) target = b;
        if (!target || std::find(app.books.begin(), app.books.end(), target) == app.books.end()) return;
        server.BookChanged(*target, kChangeByMacro);
        app.activeBook = target;
        app.activeEmbedded.reset();
        server.BookActivated(*target);
    }

    static std::wstring FileNameOf(const std::wstring& path) {
        const size_t slash = path.find_last_of(L"\\/");
        return slash == std::wstring::npos ? path : path.substr(slash + 1);
    }

    // "a.xls;b.xls": whether `name` is among them (any case).
    static bool Listed(const std::wstring& list, const std::wstring& name) {
        size_t start = 0;
        while (start < list.size()) {
            size_t end = list.find(L';', start);
            if (end == std::wstring::npos) end = list.size();
            if (SameText(list.substr(start, end - start), name)) return true;
            start = end + 1;
        }
        return false;
    }

    // ActivateAfterOpen: a macro of the opened file makes another open
    // workbook the active one before the Open returns.
    static void ActivateAsAMacroWould() {
        App& app = TheApp();
        const std::wstring& name = TheServer().settings.activateAfterOpen;
        if (name.empty()) return;
        for (const auto& b : app.books) {
            if (!SameText(b->name, name)) continue;
            app.activeBook = b;
            app.activeEmbedded.reset();
            TheServer().BookActivated(*b);
            return;
        }
    }

    // The file is open already: activated, or, modified, the person is asked
    // whether to open it again, discarding the changes (the default without
    // alerts: the application's own is not known, so the harmful one).
    void OpenAgain(Call& c, std::shared_ptr<Workbook> open, const std::wstring& path,
                   const std::shared_ptr<Workbook>& before) {
        App& app = TheApp();
        if (!open->saved &&
            Ask({QuestionKind::Reopen, open->name,
                 L"'" + open->name + L"' は既に開いています。もう一度開くと、加えた変更は破棄されます。\n\n"
                 L"'" + open->name + L"' を開き直しますか?",
                 MB_YESNO, IDYES}) == IDYES) {
            auto fresh = ReadXlsWorkbook(path);
            TheServer().journal.Write(L"discarded", {open->name});
            open->events.sinks.clear();
            RemoveBook(app, open.get());
            AddBook(app, fresh);
            PostMessageW(TheServer().window, kMsgDisconnectGone, 0, 0);
            RunOpenCode(*fresh, before.get() == open.get() ? nullptr : before);
            ActivateAsAMacroWould();
            return c.Return(NewWorkbookObject(fresh));
        }
        app.activeBook = open;
        app.activeEmbedded.reset();
        TheServer().BookActivated(*open);
        ActivateAsAMacroWould();
        c.Return(NewWorkbookObject(open));
    }

    // The questions a file named in OpenQuestions raises, as one that holds
    // a password, is saved read-only recommended or links to other files.
    void AskNamedQuestions(Call& c, const std::wstring& name, const std::wstring& path) {
        const std::wstring& named = TheServer().settings.openQuestions;
        auto names = [&](const wchar_t* kind) {
            return NamedIn(named, kind, name);
        };
        if (names(L"password") && !c.Has(4)) {
            const int answer = Ask({QuestionKind::Password, name,
                                    L"'" + name + L"' は保護されています。パスワードを入力してください。", MB_OKCANCEL,
                                    IDCANCEL});
            FailApp(L"ファイル '" + path + (answer == IDOK ? L"' を開けません: パスワードが正しくありません。"
                                                           : L"' を開けません: パスワードの入力が取り消されました。"));
        }
        if (names(L"read-only") && !c.BoolOr(6, false) &&
            Ask({QuestionKind::ReadOnly, name,
                 L"'" + name + L"' は読み取り専用で開くことが推奨されています。読み取り専用で開きますか?\n\n"
                 L"[はい] 読み取り専用 / [いいえ] 読み書き可能 / [キャンセル] 開かない",
                 MB_YESNOCANCEL, IDYES}) == IDCANCEL)
            FailApp(L"ファイル '" + path + L"' を開けません: 開くのを取り消しました。");
        if (names(L"links") && !c.Has(1))
            Ask({QuestionKind::Links, name,
                 L"このブックには、ほかのファイルへのリンクが含まれています。リンクを更新しますか?", MB_YESNO, IDYES});
    }

    // "kind=file;kind=file": whether `name` is named for `kind`.
    static bool NamedIn(const std::wstring& list, const wchar_t* kind, const std::wstring& name) {
        size_t start = 0;
        while (start < list.size()) {
            size_t end = list.find(L';', start);
            if (end == std::wstring::npos) end = list.size();
            const std::wstring entry = list.substr(start, end - start);
            const size_t eq = entry.find(L'=');
            if (eq != std::wstring::npos && SameText(entry.substr(0, eq), kind) && SameText(entry.substr(eq + 1), name))
                return true;
            start = end + 1;
        }
        return false;
    }

    static const Member kMembers[];
};

#define OPEN_PARAMS                                                                                        \
    L"FileName,UpdateLinks,ReadOnly,Format,Password,WriteResPassword,IgnoreReadOnlyRecommended,Origin," \
    L"Delimiter,Editable,Notify,Converter,AddToMru"

const Member WorkbooksWrapper::kMembers[] = {
    {L"Open", dispid::Open, kMethod, OPEN_PARAMS L",Local,CorruptLoad", 1,
     &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Open>},
    {L"Open", kOpen2000, kMethod, OPEN_PARAMS, 1, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Open>},
    {L"Add", dispid::Add, kMethod, L"Template", 0, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Add>},
    {L"_Default", dispid::Default, kGetOrCall, L"Index", 1, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Item>},
    {L"Item", extra::Item, kGetOrCall, L"Index", 1, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Item>},
    {L"Count", dispid::Count, kGet, L"", 0, &Thunk<WorkbooksWrapper, &WorkbooksWrapper::Count>},
    {},  // end
};

#undef OPEN_PARAMS

}  // namespace

ComPtr<Object> NewWorkbooks() { return Make(new WorkbooksWrapper()); }

}  // namespace objects

Microsoft::WRL::ComPtr<Object> NewWorkbookObject(const std::shared_ptr<Workbook>& book) {
    return objects::Make(new objects::WorkbookWrapper(book));
}

void CloseWorkbook(const std::shared_ptr<Workbook>& book) {
    FireBeforeClose(book);
    const objects::ActivationEvents events;
    book->events.sinks.clear();
    TheServer().BookChanged(*book, kChangeClosed);
    RemoveBook(TheServer().app, book.get());
    // Once this call (or message) has returned, the closed book's objects
    // are cut off.
    PostMessageW(TheServer().window, kMsgDisconnectGone, 0, 0);
}

void ActivateWorkbook(const std::shared_ptr<Workbook>& book, bool byPerson) {
    const objects::ActivationEvents events;
    TheServer().app.activeBook = book;
    TheServer().app.activeEmbedded.reset();
    TheServer().BookActivated(*book, byPerson);
}

}  // namespace standin
