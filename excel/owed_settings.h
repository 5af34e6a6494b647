// Settings of the application that a command changed and could not put back
// on its way out: the application refused the put (a question of its own
// standing, a busy spell past the tool's patience). Owed to the application
// until it takes them, so that it is never left with its screen frozen.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <array>
#include <cstddef>

namespace xl {

class OwedSettings {
public:
    OwedSettings() = default;
    ~OwedSettings() = default;
    OwedSettings(const OwedSettings&) = delete;
    OwedSettings& operator=(const OwedSettings&) = delete;

    // A put-back whose result was hr: owed when the application refused it
    // (it did not run) or held it until it was given up on. Taken, or failed
    // for good, nothing is owed.
    void PutBackResult(DISPID setting, bool value, HRESULT hr) noexcept;
    // A command changes the setting itself, and puts it back.
    void Forget(DISPID setting) noexcept;
    // The application has gone, or the tool ends.
    void Clear() noexcept { count_ = 0; }
    bool Empty() const noexcept { return count_ == 0; }
    // Each owed put sent once to the application, not again while refused
    // (the caller's policy says so); those it refuses stay owed.
    void SendOnce(IDispatch* application) noexcept;

private:
    struct Setting {
        DISPID id;
        bool value;
    };
    // Every setting a command changes, at most once each.
    std::array<Setting, 4> owed_{};
    size_t count_ = 0;
};

}  // namespace xl
