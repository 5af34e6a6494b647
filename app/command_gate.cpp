#include "app/command_gate.h"

#include <utility>

#include "excel/busy.h"

namespace app {

CommandGate::CommandGate(std::function<void(bool, bool)> ended) noexcept : ended_(std::move(ended)) {}

void CommandGate::CallsOver() noexcept {
    if (phase_ == Phase::Calling) phase_ = Phase::Reporting;
}

CommandGate::Scope::Scope(CommandGate& gate, bool byUser) noexcept
    : gate_(gate), previous_(gate.phase_), byUser_(byUser) {
    gate_.phase_ = Phase::Calling;
    if (previous_ == Phase::Idle) xl::BusyPolicy::Current().NewCommand();
}

CommandGate::Scope::~Scope() {
    if (previous_ != Phase::Idle) {
        gate_.phase_ = previous_;
        return;
    }
    gate_.DropInput();
    gate_.phase_ = Phase::Idle;
    // The title bar's close comes as a message of its own, Alt+F4 is kept
    // by the drop: either is carried out now.
    const bool closeAsked = std::exchange(gate_.closePending_, false);
    if (gate_.ended_) gate_.ended_(closeAsked, byUser_);
}

bool DropQueuedInput() noexcept {
    bool close = false;
    for (const auto& [first, last] : {std::pair{WM_KEYFIRST, WM_KEYLAST}, std::pair{WM_MOUSEFIRST, WM_MOUSELAST}}) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, first, last, PM_REMOVE)) {
            // The quit comes through any filter: put back for the loop.
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));
                return close;
            }
            if (msg.message == WM_SYSKEYDOWN && msg.wParam == VK_F4) close = true;
        }
    }
    return close;
}

void CommandGate::DropInput() noexcept {
    if (DropQueuedInput()) closePending_ = true;
    // A button pressed by a click whose release was dropped lets go.
    if (GetCapture()) ReleaseCapture();
}

}  // namespace app
