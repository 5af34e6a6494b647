// The application the tool talks to, watched by its process and its
// top-level windows as the system tells of them, never by a call to it:
// whether the user has closed it, which of its windows the busy question
// shows or brings forward, and what a command could not put back in it.
#pragma once

#include <windows.h>

#include <atomic>

#include "commands/commands.h"
#include "excel/owed_settings.h"
#include "excel/owners.h"

namespace app {

class ApplicationWatch final : public commands::Watch {
public:
    // What the application is, as last looked at.
    enum class State {
        None,    // nothing followed
        Shown,   // a window of its process is shown, or none was yet (started hidden by the tool)
        Hidden,  // every window hidden after one was shown, the instance still running as itself,
                 // for less than kHiddenTakenAsClosedMs: another program hid it for a moment, or
                 // the user closed it and it has not left the running objects yet
        Closed,  // every window hidden after one was shown and the instance no longer running as
                 // itself (the user's close, its Quit), or hidden so for longer; or its process gone
    };

    // How long every window may stay hidden, the instance still running as
    // itself, before the watch takes it for closed: longer than another
    // program's brief hide, short enough that an application the user closed
    // but that stays registered while the tool holds it does not run on
    // hidden for long because of the tool.
    static constexpr ULONGLONG kHiddenTakenAsClosedMs = 10000;

    // The window told when the system says something of the followed
    // process (kLook posted), and whose timer (kTimer) stands in for what
    // the system does not tell. Both are answered by calling Look.
    static constexpr UINT kLook = WM_APP + 0x40;
    static constexpr UINT_PTR kTimer = 1;

    ApplicationWatch() = default;
    ~ApplicationWatch();
    ApplicationWatch(const ApplicationWatch&) = delete;
    ApplicationWatch& operator=(const ApplicationWatch&) = delete;
    void TellWindow(HWND window) noexcept { window_ = window; }

    // commands::Watch
    void Follow(HWND applicationWindow) noexcept override;
    bool Following() const noexcept override { return process_ != 0; }
    void BookWindowIs(HWND window) noexcept override { bookWindow_ = window; }
    bool Closed() noexcept override { return Look() == State::Closed; }
    bool HiddenSinceShown() noexcept override { return Look() == State::Hidden; }
    xl::OwedSettings& Owed() noexcept override { return owed_; }

    // What the application is now; the timer is set again for what the
    // state needs: nothing while the system tells of its windows and nothing
    // is owed.
    State Look() noexcept;
    // What it was at the last look.
    State Last() const noexcept { return last_; }
    // A look is asked for, from the message loop (kLook posted).
    void LookSoon() noexcept;
    // The tool has shown one of its windows (the busy question).
    void Shown() noexcept;
    // Let go: nothing followed, nothing owed.
    void Forget() noexcept;

    // For the busy question, without a call to the application.
    // No window of its own is shown (a question of its may be).
    bool Hidden() const noexcept;
    // Its window to show when it is hidden: the one it named.
    HWND WindowToShow() const noexcept;
    // The window to switch to: its question where one stands, else the
    // tool's workbook's window, else a shown window of its process.
    HWND WindowToBringForward() const noexcept;
    // It would take a call at once: no question of its own stands, its
    // shown window is enabled and answers a message within a moment.
    bool AnswersAtOnce() const noexcept;

private:
    static void CALLBACK OnWindowEvent(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG object, LONG child,
                                       DWORD thread, DWORD time) noexcept;
    static void CALLBACK OnProcessEnded(void* watch, BOOLEAN timedOut) noexcept;
    void Arm(State state) noexcept;
    // A shown top-level window of the process, the last one seen first.
    HWND ShownWindow() noexcept;
    HWND Question() const noexcept;

    HWND window_ = nullptr;
    DWORD process_ = 0;
    xl::KernelHandle processHandle_;
    struct StopWait {
        static BOOL WINAPI Close(HANDLE wait) noexcept;
    };
    xl::UniqueHandle<HANDLE, &StopWait::Close> ended_;
    xl::UniqueHandle<HWINEVENTHOOK, &UnhookWinEvent> hook_;
    HWND applicationWindow_ = nullptr;
    HWND bookWindow_ = nullptr;
    HWND shownWindow_ = nullptr;
    bool shown_ = false;
    State last_ = State::None;
    // Instances of the application's class running as themselves (the
    // running objects) when it was last seen shown.
    int runningWhenShown_ = 0;
    // When every window was first seen hidden, the instance still running
    // as itself; 0 while a window is shown.
    ULONGLONG hiddenSince_ = 0;
    // The system has told of a window of the process: its events stand in
    // for the timer's looks.
    std::atomic<bool> systemTells_{false};
    std::atomic<bool> lookTold_{false};
    UINT timerMs_ = 0;
    xl::OwedSettings owed_;
};

}  // namespace app
