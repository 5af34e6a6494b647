#include "excel/busy.h"

#include <memory>

namespace xl {

const wchar_t kGaveUpText[] = L"表計算アプリケーションが応答しないため、操作を中止しました";

BusyPolicy& BusyPolicy::Current() {
    static BusyPolicy policy;
    return policy;
}

void BusyPolicy::BeginCall() noexcept {
    nextAskMs_ = timings_.patienceMs;
    retries_ = 0;
    outstandingSince_ = GetTickCount64();
}

bool BusyPolicy::KeepWaiting(DWORD elapsedMs) {
    // After giving up, the rest of the command waits out what is left of one
    // patience, in all, and asks nothing.
    if (gaveUp_) return GetTickCount64() - gaveUpAt_ < timings_.patienceMs;
    if (elapsedMs < nextAskMs_) return true;
    if (!prompt_ || prompt_() == BusyAnswer::GiveUp) {
        gaveUp_ = true;
        gaveUpAt_ = GetTickCount64();
        return false;
    }
    // Asked again a patience after the answer, however long the question stood.
    const ULONGLONG since = outstandingSince_;
    nextAskMs_ = static_cast<DWORD>((since ? GetTickCount64() - since : elapsedMs) + timings_.patienceMs);
    return true;
}

DWORD BusyPolicy::RejectedWait(DWORD elapsedMs) {
    if (!KeepWaiting(elapsedMs)) return kGiveUp;
    const DWORD longest = timings_.longestRetryMs;
    const DWORD wait = retries_ < 8 ? timings_.firstRetryMs << retries_ : longest;
    ++retries_;
    return wait < longest ? wait : longest;
}

bool BusyPolicy::GiveUpWaiting(DWORD elapsedMs) { return !KeepWaiting(elapsedMs); }

namespace {

class MessageFilter final : public ComObject<IMessageFilter> {
public:
    bool Offers(REFIID riid) const noexcept override { return riid == IID_IMessageFilter; }
    // The application's event calls are served at once.
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        return SERVERCALL_ISHANDLED;
    }
    // COM sends the call again after the returned wait (100 ms or more), or
    // gives up on -1.
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD elapsedMs, DWORD rejectType) override {
        if (rejectType != SERVERCALL_REJECTED && rejectType != SERVERCALL_RETRYLATER) return static_cast<DWORD>(-1);
        const DWORD wait = BusyPolicy::Current().RejectedWait(elapsedMs);
        if (wait == BusyPolicy::kGiveUp) return static_cast<DWORD>(-1);
        return wait < 100 ? 100 : wait;
    }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD elapsedMs, DWORD) override {
        return BusyPolicy::Current().GiveUpWaiting(elapsedMs) ? PENDINGMSG_CANCELCALL : PENDINGMSG_WAITDEFPROCESS;
    }
};

struct Ticker {
    HANDLE stop;
    DWORD guiThread;
    BusyTimings timings;
};

DWORD WINAPI Tick(void* param) {
    std::unique_ptr<Ticker> ticker(static_cast<Ticker*>(param));
    const DWORD tickMs = ticker->timings.tickMs;
    while (WaitForSingleObject(ticker->stop, tickMs) == WAIT_TIMEOUT) {
        const ULONGLONG since = BusyPolicy::Current().OutstandingSince();
        if (since && GetTickCount64() - since + tickMs >= ticker->timings.patienceMs)
            PostThreadMessageW(ticker->guiThread, WM_NULL, 0, 0);
    }
    return 0;
}

}  // namespace

MessageFilterRegistration::MessageFilterRegistration() {
    filter_.Attach(new MessageFilter);
    ComPtr<IMessageFilter> previous;
    registered_ = CoRegisterMessageFilter(filter_.Get(), previous.GetAddressOf());
    if (FAILED(registered_)) return;
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto* ticker = new Ticker{stop_, GetCurrentThreadId(), BusyPolicy::Current().Timings()};
    ticker_ = stop_ ? CreateThread(nullptr, 0, Tick, ticker, 0, nullptr) : nullptr;
    if (!ticker_) delete ticker;
}

MessageFilterRegistration::~MessageFilterRegistration() {
    if (ticker_) {
        SetEvent(stop_);
        WaitForSingleObject(ticker_, INFINITE);
        CloseHandle(ticker_);
    }
    if (stop_) CloseHandle(stop_);
    if (SUCCEEDED(registered_)) {
        ComPtr<IMessageFilter> ours;
        CoRegisterMessageFilter(nullptr, ours.GetAddressOf());
    }
}

}  // namespace xl
