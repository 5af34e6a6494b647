// The stand-in's test settings, read at start-up from HKCU\Software\XlStandIn
// (the registry reaches a process that COM starts; the environment of the
// test would not) and again on the window's reload message.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

namespace standin {

inline constexpr wchar_t kSettingsKey[] = L"Software\\XlStandIn";

// TrustCenterMacros: the user's choice for the macros of the files they open.
inline constexpr DWORD kTrustCenterDisabledWithNotice = 0;
inline constexpr DWORD kTrustCenterEnabled = 1;
inline constexpr DWORD kTrustCenterDisabled = 2;

// "Kind.Member#n": the n-th call of a member, of one object kind or of any.
struct CallMatch {
    std::wstring kind;     // empty: any kind
    std::wstring member;
    unsigned nth = 0;      // from 1; 0: every call
    unsigned calls = 0;    // calls of the member seen so far
    // Counts a call of `member` on an object of kind `kind`; true when it
    // is the one (or, without #n, any one) this entry means.
    bool Count(const wchar_t* kind, const wchar_t* member);
};

// One injected failure: the matching call fails instead of running.
struct FaultRule {
    CallMatch call;
    HRESULT hr = S_OK;
    bool hasDescription = false;
    std::wstring description;
};

struct Settings {
    std::wstring journal;              // empty: no journal
    std::vector<FaultRule> faults;
    bool noConnectionPoints = false;
    DWORD delayMs = 0;
    // Registration (and class objects) of the Application class only.
    bool noDocumentClasses = false;
    // Busy: the message filter refuses every incoming call, until a reload
    // with Busy 0 (busy), or for busyMs from the reading of the settings or,
    // with busyAfter, from the answer of that call.
    bool busy = false;
    DWORD busyMs = 0;
    DWORD busyReply = SERVERCALL_REJECTED;   // or SERVERCALL_RETRYLATER
    std::optional<CallMatch> busyAfter;
    // With busyAfter: each spell also lasts until it has refused this many
    // calls, however late the next call comes (a loaded machine may take
    // longer than busyMs to send it).
    DWORD busyCalls = 0;
    // How a busy spell answers: 0 refused by the message filter (busyReply),
    // 1 the object answers 0x800AC472, 2 DISP_E_EXCEPTION with that scode.
    DWORD busyCode = 0;
    // Fire one application event 30 ms after the first refusal of each spell.
    bool eventAfterReject = false;
    // Questions Open asks about files named here ("links=a.xls;password=b.xls;
    // read-only=c.xls"), beside what the file itself holds.
    std::wstring openQuestions;
    // Files the instance holds from its start, as books of the application's
    // start-up folder would be (';'-separated full paths).
    std::wstring booksAtStart;
    // The matching call waits blockMs, its window still painting, then runs.
    std::optional<CallMatch> block;
    DWORD blockMs = 0;
    // After every Open, the open workbook of this name (any case) is made
    // active, as a macro of the opened file can do; empty: none.
    std::wstring activateAfterOpen;
    // The application's questions show even while it is hidden.
    bool questionsWhenHidden = false;
    // While a question stands, the message filter refuses incoming calls
    // (RPC_E_CALL_REJECTED) instead of letting the object answer 0x800AC472.
    bool questionRefusal = false;
    // A folder synced to the cloud: its books report an address as their
    // FullName and Path. Empty: none.
    std::wstring syncedFolder;
    // Files (names without folder, ';'-separated) whose code runs when they
    // are opened, as far as the macro security allows.
    std::wstring openMacros;
    // The user's Trust Center choice, followed under AutomationSecurity
    // ByUI: disabled with a notice by default.
    DWORD trustCenterMacros = kTrustCenterDisabledWithNotice;
    // An application from before 2002: no AutomationSecurity member.
    bool noAutomationSecurity = false;
    // An instance COM started is the running object from its start, hidden;
    // without it, once it is shown.
    bool runningWhenHidden = false;
    // A person's close of the application leaves it the running object for
    // as long as a client holds it (Quit still revokes it at once).
    bool runningAfterClose = false;
    // The one main window of the versions before 2013 instead of a window
    // per workbook. Read at start-up only.
    bool oneMainWindow = false;
};

Settings ReadSettings();

// Parses "Member#n=0xHRESULT:description;Type.Member=0xHRESULT". Entries that
// do not parse are skipped.
std::vector<FaultRule> ParseFaults(const std::wstring& text);
// Parses "Kind.Member#n", "Member#n", "Kind.Member" or "Member".
bool ParseCallMatch(const std::wstring& text, CallMatch& out);

}  // namespace standin
