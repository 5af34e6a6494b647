// The call conventions: by DISPID, by name, QueryInterface, and the loop that
// sends a call the application rejected again.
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

// The application refused the call, or answered it in its modal state
// (kApplicationModal): it did not run and may be sent again.
bool Rejected(HRESULT hr) noexcept;
// An Invoke's result with kApplicationModal inside DISP_E_EXCEPTION taken as
// the bare code (the EXCEPINFO emptied): busy, like a rejection.
HRESULT BusyInsideException(HRESULT hr, ExcepInfo& info) noexcept;

// Between two attempts of a rejected call the window keeps painting and
// answering sent messages; input waits in the queue, as during a call.
void WaitKeepingWindowAlive(DWORD ms) noexcept;

// A call of a command's steps, or one that tidies up on the way out (a
// setting put back, event connections let go).
enum class Purpose { Step, Tidy };

// Sends one call to the application, again while it comes back rejected, as
// the policy says. The result of the last attempt; never raises. Once the
// user has given up, the command's further steps are not sent at all, while
// its tidy-up calls still are.
template <class Call>
HRESULT Send(Call&& call, Purpose purpose) noexcept {
    BusyPolicy& policy = BusyPolicy::Current();
    if (policy.GaveUp() && purpose == Purpose::Step) return RPC_E_CALL_REJECTED;
    const OutstandingCall outstanding(policy);
    const ULONGLONG start = GetTickCount64();
    HRESULT hr = call();
    while (Rejected(hr)) {
        // Sent again while the busy question stands, taken: the question
        // goes by itself and the command goes on with its result.
        bool taken = false;
        auto sendAgain = [&]() noexcept {
            const HRESULT again = call();
            if (Rejected(again)) return false;
            hr = again;
            taken = true;
            return true;
        };
        const ResendWhileAsked whileAsked(policy, sendAgain);
        const DWORD wait = policy.RejectedWait(static_cast<DWORD>(GetTickCount64() - start));
        if (taken || wait == BusyPolicy::kGiveUp) break;
        WaitKeepingWindowAlive(wait);
        hr = call();
    }
    return hr;
}

// A call the user gave up on fails as kGaveUp.
void CheckGaveUp(HRESULT hr);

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
ComPtr<IDispatch> Query(IDispatch* object, const IID& iid);

}  // namespace xl
