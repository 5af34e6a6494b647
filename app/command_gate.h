// One command at a time. A click or a close that arrives while a command
// runs (through the dialog's loop, the shutdown's pump or the waits of an
// automation call) starts nothing inside it; a close is carried out once
// the command has ended; the session's end gives up what runs and nobody is
// asked any more.
#pragma once

#include <windows.h>

#include <functional>

namespace app {

// Mouse clicks and keys queued for the thread's windows, given while nothing
// of the tool answered them (a command ran, and no box of its stood yet):
// dropped, so that an impatient user's clicks run nothing again and keys
// typed ahead answer no box unseen. True when Alt+F4 was among them: a
// close, which the caller keeps. A quit found is put back for the loop.
bool DropQueuedInput() noexcept;

class CommandGate {
    enum class Phase { Idle, Calling, Reporting };

public:
    // ended: run once a command has ended, told whether a close was asked
    // for meanwhile (carried out now) and whether it was a command of the
    // user's rather than the watch's own work.
    explicit CommandGate(std::function<void(bool closeAsked, bool byUser)> ended) noexcept;
    ~CommandGate() = default;
    CommandGate(const CommandGate&) = delete;
    CommandGate& operator=(const CommandGate&) = delete;

    // A command (or the shutdown) runs: from its click until it has ended,
    // the error box of a failed one included.
    bool Running() const noexcept { return phase_ != Phase::Idle; }
    // Its calls are under way and hold the application: not while the
    // error box of a failed command stands.
    bool Calling() const noexcept { return phase_ == Phase::Calling; }
    // The running command's calls are over; its error box is shown.
    void CallsOver() noexcept;
    // A close asked for while a command runs is carried out after it.
    void HoldClose() noexcept { closePending_ = true; }
    // The session ends: nobody may be there to answer a box.
    void SessionEnds() noexcept { sessionEnding_ = true; }
    bool SessionEnding() const noexcept { return sessionEnding_; }

    // A command while it lives: the user's, or the watch's own work (a
    // let-go, a put-back owed). One opened inside a failed command's error
    // box (the watch letting go) ends with its calls; the command it is in
    // ends when that box goes.
    class Scope {
    public:
        explicit Scope(CommandGate& gate, bool byUser = true) noexcept;
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        CommandGate& gate_;
        const Phase previous_;
        const bool byUser_;
    };

private:
    // Mouse clicks and keys that reached the thread's windows while a
    // command ran were meant for a window that did not answer: dropped
    // (DropQueuedInput). Alt+F4 among them is kept as a close.
    void DropInput() noexcept;

    const std::function<void(bool, bool)> ended_;
    Phase phase_ = Phase::Idle;
    bool closePending_ = false;
    bool sessionEnding_ = false;
};

}  // namespace app
