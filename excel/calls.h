// The call conventions: the one road every call to the application takes
// (the loop that sends a rejected call again, and the failure raised as the
// one exception), and on it the calls by DISPID, by name and QueryInterface.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "excel/busy.h"
#include "excel/error.h"
#include "excel/owners.h"

namespace xl {

// Locale passed to every locale-taking member (system default locale).
inline constexpr LCID ExcelLCID = 2048;

// Between two attempts of a rejected call the window keeps painting and
// answering sent messages; input waits in the queue, as during a call.
void WaitKeepingWindowAlive(DWORD ms) noexcept;

// A call of a command's steps, or one that tidies up on the way out (a
// setting put back, event connections let go).
enum class Purpose { Step, Tidy };

namespace detail {

// Sends one call to the application, again while it comes back rejected, as
// the policy says; with info, the call is an Invoke filling it, and
// kApplicationModal inside DISP_E_EXCEPTION is busy too. The result of the
// last attempt; never raises. Once the user has given up, the command's
// further steps are not sent at all, while its tidy-up calls still are.
template <class Call>
HRESULT Send(Call&& call, Purpose purpose, ExcepInfo* info) noexcept {
    BusyPolicy& policy = BusyPolicy::Current();
    if (policy.GaveUp() && purpose == Purpose::Step) return RPC_E_CALL_REJECTED;
    const OutstandingCall outstanding(policy);
    auto attempt = [&]() noexcept {
        const HRESULT hr = call();
        return info ? BusyInsideException(hr, *info) : hr;
    };
    const ULONGLONG start = GetTickCount64();
    HRESULT hr = attempt();
    while (Rejected(hr)) {
        // Sent again while the busy question stands, taken: the question
        // goes by itself and the command goes on with its result.
        bool taken = false;
        auto sendAgain = [&]() noexcept {
            const HRESULT again = attempt();
            if (Rejected(again)) return false;
            hr = again;
            taken = true;
            return true;
        };
        const ResendWhileAsked whileAsked(policy, sendAgain);
        const DWORD wait = policy.RejectedWait(static_cast<DWORD>(GetTickCount64() - start));
        if (taken || wait == BusyPolicy::kGiveUp) break;
        WaitKeepingWindowAlive(wait);
        hr = attempt();
    }
    return hr;
}

// A sent call's failure as the one exception (see SendOrRaise); returns
// when hr is a success.
void Raise(HRESULT hr, ExcepInfo* info, const wchar_t* subject);

}  // namespace detail

// The one road out to the application, taken by every call, look-up, query,
// connection and advise of the tool. Sends call (an Invoke's with info, its
// EXCEPINFO), again while the application rejects it, and raises its failure
// as the one exception: a call the user gave up on as kGaveUp; an Invoke's
// DISP_E_EXCEPTION with the code and description the server filled in; any
// other code with the system's text, after subject (what was called) when
// given.
template <class Call>
void SendOrRaise(Call&& call, ExcepInfo* info = nullptr, const wchar_t* subject = nullptr) {
    detail::Raise(detail::Send(call, Purpose::Step, info), info, subject);
}

// The same road for a call whose failure is of no interest (a setting put
// back on the way out, an event connection): never raises, and returns the
// code the call failed with (for DISP_E_EXCEPTION the server's own), that
// of a call given up on as it came.
template <class Call>
HRESULT SendQuietly(Call&& call, Purpose purpose, ExcepInfo* info = nullptr) noexcept {
    const HRESULT hr = detail::Send(call, purpose, info);
    return hr == DISP_E_EXCEPTION && info && (*info)->scode ? (*info)->scode : hr;
}

using Args = std::initializer_list<const Variant*>;

// Invokes a member by DISPID. args are in call order (first argument first).
// A put passes its single argument named DISPID_PROPERTYPUT. With wantResult
// false no result is asked for.
Variant Invoke(IDispatch* object, DISPID member, WORD flags, LCID lcid, Args args = {},
               bool wantResult = true);

// A property put whose failure is of no interest (restoring a setting on the
// way out of a failed command); returns the result code and never raises.
HRESULT PutQuietly(IDispatch* object, DISPID member, LCID lcid, const Variant& value) noexcept;

// Calls by name: names resolved with GetIDsOfNames in the thread's locale,
// Invoke with locale 0.
struct NamedArg {
    const wchar_t* name;
    const Variant& value;
};
// Without arguments, result used: method or property get (flags 3).
Variant GetByName(IDispatch* object, const wchar_t* member);
// A method (flags 1) with named arguments; its result asked for only with
// wantResult. A method that returns an object is called with it: Wine's
// proxy keeps an object result that was not asked for, and with it the
// application alive, until the tool ends.
Variant CallByName(IDispatch* object, const wchar_t* member, std::initializer_list<NamedArg> args,
                   bool wantResult = false);
// A property put (flags 4), value named DISPID_PROPERTYPUT.
void PutByName(IDispatch* object, const wchar_t* member, const Variant& value);
// The DISPID of a member that not every version of the application has:
// none when the object does not know the name (DISP_E_UNKNOWNNAME); any
// other failure raises.
std::optional<DISPID> IdOfName(IDispatch* object, const wchar_t* member);

// Members called by name on the objects of one kind within one command: a
// name is looked up (GetIDsOfNames) on the first object that needs it, and
// its DISPID serves the command's other objects of the kind, which share
// their type's DISPIDs. Made for one command, so that every command, and an
// application started afresh, asks again. Calls as GetByName and PutByName.
class NamedMembers {
public:
    Variant Get(IDispatch* object, const wchar_t* member);
    void Put(IDispatch* object, const wchar_t* member, const Variant& value);

private:
    DISPID Id(IDispatch* object, const wchar_t* member);

    std::vector<std::pair<std::wstring, DISPID>> ids_;
};

// QueryInterface on an object the application returned: null stays null,
// an object without the interface raises. The result is held by its
// IDispatch side, as every dual and dispatch interface derives from it.
ComPtr<IDispatch> Query(IUnknown* object, const IID& iid);

}  // namespace xl
