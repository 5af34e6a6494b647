// A busy application: the policy every call of the GUI thread follows, and
// the message filter through which COM follows it too.
//
// The application refuses calls while the user edits a cell or answers one of
// its own dialogs (the call comes back rejected: it did not run, so it is sent
// again after a short, growing wait), and takes as long as it likes over a
// call that raises a prompt of its own. One policy decides for every call of
// the GUI thread: how long to wait before sending a rejected call again, and
// when to ask the user whether to keep waiting. The registered message filter
// consults it where COM retries by itself (Windows); the call layer sends
// rejected calls again itself where COM does not (Wine).
#pragma once

#include <windows.h>
#include <objidl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "excel/error.h"
#include "excel/owners.h"

namespace xl {

// The question's answer: wait on, give up, or the application it waits for
// has gone (closed by the user): given up too, as kApplicationClosed.
enum class BusyAnswer { KeepWaiting, GiveUp, Gone };

// The question while a call the application holds waits. It has no modal
// loop of its own: the call's wait goes on beneath it, asking it now and
// then for the user's answer, so that the call's answer arriving first is
// seen, and the question goes with the call.
class StandingQuestion {
public:
    StandingQuestion() = default;
    virtual ~StandingQuestion() = default;
    StandingQuestion(const StandingQuestion&) = delete;
    StandingQuestion& operator=(const StandingQuestion&) = delete;
    // Handles what has reached the question; the user's answer once given.
    virtual std::optional<BusyAnswer> Answer() noexcept = 0;
};

// The policy's patience and waits. The tool runs with the defaults; tests
// shorten them.
struct BusyTimings {
    // How long the application may be busy or silent before the user is
    // asked, and asked again after choosing to wait.
    DWORD patienceMs = 5000;
    // The waits before a rejected call is sent again: the first, doubled on
    // each attempt up to the longest (100, 200, then 250 ms; COM takes a
    // wait below 100 ms from RetryRejectedCall as "at once").
    DWORD firstRetryMs = 100;
    DWORD longestRetryMs = 250;
    // How often the ticker looks at a call that is waiting.
    DWORD tickMs = 250;
};

class BusyPolicy {
public:
    static constexpr DWORD kGiveUp = 0xFFFFFFFF;

    // The thread's one policy.
    static BusyPolicy& Current();

    const BusyTimings& Timings() const noexcept { return timings_; }
    // Set before calls are made (the ticker takes a copy when it starts).
    void SetTimings(const BusyTimings& timings) noexcept;

    // Shows the question; without one, a call busy past the patience fails.
    // A question that fails to show (it throws) counts as giving up.
    void SetPrompt(std::function<BusyAnswer()> prompt) noexcept { prompt_ = std::move(prompt); }
    // Raises the question for a call the application holds; without one,
    // that call asks with the prompt above.
    void SetStandingPrompt(std::function<std::unique_ptr<StandingQuestion>()> raise) noexcept {
        raise_ = std::move(raise);
    }
    // The session is ending: nobody may answer, so a call busy past the
    // patience is given up without asking.
    void SetUnattended(bool on) noexcept { unattended_ = on; }
    // Off while the tool lets go of an application the user has closed (it
    // drops what it still holds for the tool as it ends), or sends what a
    // command could not put back: a call refused then is not sent again, and
    // one held is not asked about, but given up on.
    void SetResending(bool on) noexcept { resending_ = on; }

    // A command starts: whether the user gave up is forgotten. Once they
    // have, the rest of that command (putting settings back on the way out)
    // still waits out a busy spell of up to the patience, without asking.
    void NewCommand() noexcept {
        gaveUp_ = false;
        gaveUpCode_ = kGaveUp;
    }
    // A call starts and ends; the ticker sees it outstanding meanwhile.
    void BeginCall() noexcept;
    // A question standing for the call goes with it.
    void EndCall() noexcept;
    // The wait before sending a call rejected for elapsedMs again, or
    // kGiveUp once the user has given up.
    DWORD RejectedWait(DWORD elapsedMs) noexcept;
    // A call the application has not answered for elapsedMs: true when the
    // user gives up on it. The question it raises past the patience stands
    // while the call waits on, and goes as soon as the call returns.
    bool GiveUpWaiting(DWORD elapsedMs) noexcept;
    bool GaveUp() const noexcept { return gaveUp_; }
    // What the command's given-up calls fail with: kGaveUp, or
    // kApplicationClosed when the application it waited for has gone.
    HRESULT GaveUpCode() const noexcept { return gaveUpCode_; }
    // A command still running when the session ends is given up on.
    void GiveUp(HRESULT code = kGaveUp) noexcept;
    // While the question for a refused call stands, looked at now and then:
    // whether the application answers again, so that the question can go by
    // itself. The call is sent again (see ResendWhileAsked).
    bool AnswersAgain() noexcept;
    // Since when the outstanding call has waited (0: none outstanding).
    ULONGLONG OutstandingSince() const noexcept { return outstandingSince_; }
    // The ticker, seeing no call outstanding, sleeps until one begins: the
    // call signals started then (an auto-reset event of the ticker's).
    // True when a call may have begun meanwhile (look again).
    bool TickerSleeps(HANDLE started) noexcept;

private:
    friend class ResendWhileAsked;

    // False when the call is not to wait any longer.
    bool KeepWaiting(DWORD elapsedMs) noexcept;
    BusyAnswer Ask() noexcept;
    // The user's answer to the standing question, if given: true on a give-up.
    bool GaveUpWhileStanding() noexcept;
    void AskAgainAfterPatience(DWORD elapsedMs) noexcept;

    BusyTimings timings_;
    std::function<BusyAnswer()> prompt_;
    std::function<std::unique_ptr<StandingQuestion>()> raise_;
    std::unique_ptr<StandingQuestion> standing_;
    DWORD nextAskMs_ = timings_.patienceMs;
    DWORD retries_ = 0;
    bool gaveUp_ = false;
    HRESULT gaveUpCode_ = kGaveUp;
    bool unattended_ = false;
    bool resending_ = true;
    ULONGLONG gaveUpAt_ = 0;
    std::atomic<ULONGLONG> outstandingSince_{0};
    std::atomic<HANDLE> tickerSleeping_{nullptr};
    // While the question stands: it is not asked again from within
    // (a call sent meanwhile waits without asking).
    bool asking_ = false;
    struct Resend {
        void* call = nullptr;
        bool (*send)(void*) noexcept = nullptr;
    };
    Resend resend_;
};

// While it lives, a refused call is sent again whenever the question asks
// whether the application answers again: resend returns true once the
// application has taken the call (its result kept by the caller).
class ResendWhileAsked {
public:
    template <class SendAgain>
    ResendWhileAsked(BusyPolicy& policy, SendAgain& sendAgain) noexcept
        : policy_(policy),
          previous_(std::exchange(policy.resend_, {&sendAgain, [](void* call) noexcept {
                                      return (*static_cast<SendAgain*>(call))();
                                  }})) {}
    ~ResendWhileAsked() { policy_.resend_ = previous_; }
    ResendWhileAsked(const ResendWhileAsked&) = delete;
    ResendWhileAsked& operator=(const ResendWhileAsked&) = delete;

private:
    BusyPolicy& policy_;
    BusyPolicy::Resend previous_;
};

// While it lives, a refused call is not sent again and a held one is given
// up rather than asked about (see BusyPolicy::SetResending).
class WithoutResending {
public:
    explicit WithoutResending(BusyPolicy& policy) noexcept : policy_(policy) { policy_.SetResending(false); }
    ~WithoutResending() { policy_.SetResending(true); }
    WithoutResending(const WithoutResending&) = delete;
    WithoutResending& operator=(const WithoutResending&) = delete;

private:
    BusyPolicy& policy_;
};

// A call outstanding while it lives: the policy's mark is set for the ticker
// and cleared on every way out.
class OutstandingCall {
public:
    explicit OutstandingCall(BusyPolicy& policy) noexcept : policy_(policy) { policy_.BeginCall(); }
    ~OutstandingCall() { policy_.EndCall(); }
    OutstandingCall(const OutstandingCall&) = delete;
    OutstandingCall& operator=(const OutstandingCall&) = delete;

private:
    BusyPolicy& policy_;
};

// The tool's IMessageFilter: rejected calls are sent again as the policy
// says, incoming calls (the application's events) are served, and a call
// the application has kept silent past the patience asks the user. No
// exception leaves its methods.
ComPtr<IMessageFilter> NewMessageFilter();

// The GUI thread's message filter while it lives, with the questions the
// policy asks (the previous filter is put back at the end). COM calls
// MessagePending only when a message arrives while a call waits, so a ticker
// thread posts the GUI thread a WM_NULL now and then once a call has waited
// that long: a standing question is asked for its answer as often. With no
// call outstanding the ticker sleeps.
class MessageFilterRegistration {
public:
    explicit MessageFilterRegistration(std::function<BusyAnswer()> prompt,
                                       std::function<std::unique_ptr<StandingQuestion>()> raise = nullptr);
    ~MessageFilterRegistration();
    MessageFilterRegistration(const MessageFilterRegistration&) = delete;
    MessageFilterRegistration& operator=(const MessageFilterRegistration&) = delete;

private:
    ComPtr<IMessageFilter> filter_;
    ComPtr<IMessageFilter> previous_;
    bool registered_ = false;
    KernelHandle stop_;
    KernelHandle started_;
    KernelHandle ticker_;
};

}  // namespace xl
