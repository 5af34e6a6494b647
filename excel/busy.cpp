#include "excel/busy.h"

#include <memory>
#include <utility>

#include "excel/error.h"

namespace xl {

BusyPolicy& BusyPolicy::Current() {
    static BusyPolicy policy;
    return policy;
}

void BusyPolicy::SetTimings(const BusyTimings& timings) noexcept {
    timings_ = timings;
    nextAskMs_ = timings_.patienceMs;
}

void BusyPolicy::BeginCall() noexcept {
    nextAskMs_ = timings_.patienceMs;
    retries_ = 0;
    outstandingSince_ = GetTickCount64();
    if (const HANDLE started = tickerSleeping_.exchange(nullptr)) SetEvent(started);
}

bool BusyPolicy::TickerSleeps(HANDLE started) noexcept {
    tickerSleeping_ = started;
    // A call begun before the ticker said so has not woken it.
    if (!outstandingSince_) return false;
    tickerSleeping_ = nullptr;
    return true;
}

void BusyPolicy::EndCall() noexcept {
    outstandingSince_ = 0;
    standing_.reset();
}

BusyAnswer BusyPolicy::Ask() noexcept {
    if (!prompt_ || unattended_) return BusyAnswer::GiveUp;
    asking_ = true;
    const BusyAnswer answer = Guarded(L"the busy question could not be asked", BusyAnswer::GiveUp, prompt_);
    asking_ = false;
    return answer;
}

bool BusyPolicy::AnswersAgain() noexcept {
    return asking_ && resend_.send && resend_.send(resend_.call);
}

void BusyPolicy::AskAgainAfterPatience(DWORD elapsedMs) noexcept {
    // However long the question stood.
    const ULONGLONG since = outstandingSince_;
    nextAskMs_ = static_cast<DWORD>((since ? GetTickCount64() - since : elapsedMs) + timings_.patienceMs);
}

bool BusyPolicy::KeepWaiting(DWORD elapsedMs) noexcept {
    if (!resending_) return false;
    // A call sent while the question stands waits without asking again.
    if (asking_) return true;
    // After giving up, the rest of the command waits out what is left of one
    // patience, in all, and asks nothing.
    // At the session's end nothing is waited for once given up: the tool
    // is to end within one patience, before the system must end it.
    if (gaveUp_) return !unattended_ && GetTickCount64() - gaveUpAt_ < timings_.patienceMs;
    if (elapsedMs < nextAskMs_) return true;
    if (const BusyAnswer answer = Ask(); answer != BusyAnswer::KeepWaiting) {
        GiveUp(answer == BusyAnswer::Gone ? kApplicationClosed : kGaveUp);
        return false;
    }
    AskAgainAfterPatience(elapsedMs);
    return true;
}

DWORD BusyPolicy::RejectedWait(DWORD elapsedMs) noexcept {
    // A held attempt came back refused: its question goes, this one asks.
    standing_.reset();
    if (!KeepWaiting(elapsedMs)) return kGiveUp;
    const DWORD longest = timings_.longestRetryMs;
    const DWORD wait = retries_ < 8 ? timings_.firstRetryMs << retries_ : longest;
    ++retries_;
    return wait < longest ? wait : longest;
}

void BusyPolicy::GiveUp(HRESULT code) noexcept {
    gaveUp_ = true;
    gaveUpCode_ = code;
    gaveUpAt_ = GetTickCount64();
}

bool BusyPolicy::GiveUpWaiting(DWORD elapsedMs) noexcept {
    if (standing_) return GaveUpWhileStanding();
    const bool due = raise_ && resending_ && !asking_ && !gaveUp_ && !unattended_ && elapsedMs >= nextAskMs_;
    if (!due) return !KeepWaiting(elapsedMs);
    standing_ = Guarded(L"the busy question could not be asked", std::unique_ptr<StandingQuestion>(), raise_);
    if (standing_) return false;
    GiveUp();
    return true;
}

bool BusyPolicy::GaveUpWhileStanding() noexcept {
    // At the session's end the command is given up from outside.
    const std::optional<BusyAnswer> answer = gaveUp_ ? BusyAnswer::GiveUp : standing_->Answer();
    if (!answer) return false;
    standing_.reset();
    if (*answer == BusyAnswer::KeepWaiting) {
        AskAgainAfterPatience(0);
        return false;
    }
    if (!gaveUp_) GiveUp(*answer == BusyAnswer::Gone ? kApplicationClosed : kGaveUp);
    return true;
}

namespace {

class MessageFilter final : public ComObject<IMessageFilter> {
public:
    bool Offers(REFIID riid) const noexcept override { return riid == IID_IMessageFilter; }
    // The application's event calls are served at once.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) noexcept override {
        return SERVERCALL_ISHANDLED;
    }
    // COM sends the call again after the returned wait (100 ms or more), or
    // gives up on -1.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsedMs, DWORD rejectType) noexcept override {
        constexpr DWORD kCancel = static_cast<DWORD>(-1);
        return Guarded(L"RetryRejectedCall", kCancel, [&] {
            if (rejectType != SERVERCALL_REJECTED && rejectType != SERVERCALL_RETRYLATER) return kCancel;
            const DWORD wait = BusyPolicy::Current().RejectedWait(elapsedMs);
            if (wait == BusyPolicy::kGiveUp) return kCancel;
            return wait < 100 ? DWORD{100} : wait;
        });
    }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD elapsedMs, DWORD) noexcept override {
        return Guarded(L"MessagePending", DWORD{PENDINGMSG_WAITDEFPROCESS}, [&] {
            return DWORD{BusyPolicy::Current().GiveUpWaiting(elapsedMs) ? PENDINGMSG_CANCELCALL
                                                                        : PENDINGMSG_WAITDEFPROCESS};
        });
    }
};

struct Ticker {
    HANDLE stop, started;  // the registration's, which outlives the thread
    DWORD guiThread;
    BusyTimings timings;
};

// Ticks while a call is outstanding; with none, it sleeps until one begins,
// so that an idle tool costs nothing here.
DWORD WINAPI Tick(void* param) noexcept {
    const std::unique_ptr<Ticker> ticker(static_cast<Ticker*>(param));
    const DWORD tickMs = ticker->timings.tickMs;
    BusyPolicy& policy = BusyPolicy::Current();
    for (;;) {
        if (!policy.OutstandingSince() && !policy.TickerSleeps(ticker->started)) {
            const HANDLE wakes[] = {ticker->stop, ticker->started};
            if (WaitForMultipleObjects(2, wakes, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return 0;
            continue;
        }
        if (WaitForSingleObject(ticker->stop, tickMs) != WAIT_TIMEOUT) return 0;
        const ULONGLONG since = policy.OutstandingSince();
        if (since && GetTickCount64() - since + tickMs >= ticker->timings.patienceMs)
            PostThreadMessageW(ticker->guiThread, WM_NULL, 0, 0);
    }
}

}  // namespace

ComPtr<IMessageFilter> NewMessageFilter() {
    return Adopt<IMessageFilter>(new MessageFilter);
}

MessageFilterRegistration::MessageFilterRegistration(std::function<BusyAnswer()> prompt,
                                                     std::function<std::unique_ptr<StandingQuestion>()> raise)
    : filter_(NewMessageFilter()) {
    BusyPolicy& policy = BusyPolicy::Current();
    policy.SetPrompt(std::move(prompt));
    policy.SetStandingPrompt(std::move(raise));
    const HRESULT hr = CoRegisterMessageFilter(filter_.Get(), previous_.GetAddressOf());
    if (FAILED(hr)) {
        Trace(L"the message filter could not be registered", hr);
        return;
    }
    registered_ = true;
    stop_ = KernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    started_ = KernelHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!stop_ || !started_) return;
    auto ticker =
        std::make_unique<Ticker>(Ticker{stop_.get(), started_.get(), GetCurrentThreadId(), policy.Timings()});
    ticker_ = KernelHandle(CreateThread(nullptr, 0, Tick, ticker.get(), 0, nullptr));
    if (ticker_) static_cast<void>(ticker.release());  // the thread's now
}

MessageFilterRegistration::~MessageFilterRegistration() {
    if (ticker_) {
        SetEvent(stop_.get());
        WaitForSingleObject(ticker_.get(), INFINITE);
    }
    BusyPolicy::Current().TickerSleeps(nullptr);
    if (registered_) {
        ComPtr<IMessageFilter> ours;
        CoRegisterMessageFilter(previous_.Get(), ours.GetAddressOf());
    }
    BusyPolicy::Current().SetPrompt(nullptr);
    BusyPolicy::Current().SetStandingPrompt(nullptr);
}

}  // namespace xl
