// The tool's one window: four command buttons, the file dialog and the three
// connection handles to the spreadsheet application, all owned as fields.
#pragma once

#include <windows.h>

#include <string>

#include "app/application_watch.h"
#include "app/command_gate.h"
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
    // The application the tool talks to, as the busy question reaches it.
    app::ApplicationWatch& Watch() noexcept { return watch_; }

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
    void CommandEnded(bool closeAsked, bool byUser) noexcept;
    void LookAtApplication() noexcept;
    void LetGo() noexcept;
    void DropHandles() noexcept;
    void SendOwedSettings() noexcept;
    void ReportFailure(const std::wstring& text) noexcept;
    void EndSession() noexcept;
    void End() noexcept;
    LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam,
                                       LPARAM lParam) noexcept;

    // The window's font, shared by every button; deleted after the window.
    xl::UniqueFont font_;
    HWND handle_ = nullptr;
    HWND lastFocus_ = nullptr;  // the child focused when the window was last active
    commands::BoundBook bound_;  // what the workbook handle is bound to
    // The application's process and windows, and what is owed to it.
    app::ApplicationWatch watch_;
    app::CommandGate gate_{[this](bool closeAsked, bool byUser) noexcept { CommandEnded(closeAsked, byUser); }};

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
