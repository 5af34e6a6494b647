// The tool's one window: four command buttons, the file dialog and the three
// connection handles to the spreadsheet application, all owned as fields.
#pragma once

#include <windows.h>

#include <string>

#include "app/open_dialog.h"
#include "commands/commands.h"
#include "excel/excel_api.h"
#include "excel/owners.h"

// A push button of the window; the window destroys it with itself.
struct TButton {
    HWND Handle = nullptr;
};

class TForm1 {
public:
    // Creates the window and its components from the layout, then runs
    // FormCreate. The window stays hidden until Show.
    TForm1();
    // Destroys the window if it still exists; the handles disconnect.
    ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    HWND Handle() const noexcept { return handle_; }
    void Show();

    // The components, in declaration order.
    TButton Button1;
    TButton Button2;
    TExcelApplication ExcelApplication1;
    TExcelWorksheet ExcelWorksheet1;
    TExcelWorkbook ExcelWorkbook1;
    TOpenDialog OpenDialog1;
    TButton Button3;
    TButton Button4;

    // Event handlers.
    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();

private:
    struct ButtonLayout;
    static const ButtonLayout kButtons[];

    void OpenBook(const std::wstring& fileName);

    void CreateComponents();
    const ButtonLayout* ButtonById(int id) const;
    bool StartsCommand(UINT msg, WPARAM wParam) const;
    void DropHandles() noexcept;
    void DropInput() noexcept;
    void WatchApplication() noexcept;
    void SendOwedSettings(HWND application) noexcept;
    void ReportFailure(const std::wstring& text) noexcept;
    void EndSession() noexcept;
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam,
                                       LPARAM lParam) noexcept;

    // The window's font, shared by every button; deleted after the window.
    xl::UniqueFont font_;
    HWND handle_ = nullptr;
    HWND lastFocus_ = nullptr;  // the child focused when the window was last active
    commands::BoundBook bound_;  // what the workbook handle is bound to
    // What a command could not put back in the application it talks to,
    // sent by the watch once the application answers again.
    xl::OwedSettings owed_;
    // The application's main window as the tool last showed it, watched
    // while no command runs: hidden or gone, the user has closed it.
    HWND shownApplication_ = nullptr;

    // One command at a time: a click or a close that arrives while one runs
    // (through the dialog's loop, the shutdown's pump or the waits of an
    // automation call) starts nothing inside it; a close is carried out
    // once the command has ended.
    class CommandScope;
    bool busy_ = false;
    // The running command's calls are under way, from its start until it
    // ends or fails: they hold the application. Not while the error box of
    // a failed command stands.
    bool calling_ = false;
    bool closePending_ = false;
    // The session is ending: nobody is asked and no error box is shown.
    bool sessionEnding_ = false;

    // Destroys the window, if it still exists, before any other member goes:
    // also when the constructor fails after creating it. Held from the
    // window's first message on; let go at its last.
    xl::UniqueWindow window_;
};

// One message of the thread's loop: keys for a TForm1 window go through the
// dialog manager (Tab, Shift+Tab, Enter and Space on the focused button),
// everything else is translated and dispatched.
void DispatchOne(MSG& msg);

// Every waiting message handled as the loop handles it, until none is left.
// A WM_QUIT found is put back for the loop.
void ProcessMessages();
