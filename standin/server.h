// Process-wide state of the stand-in: its settings and journal, the document
// model, its one Application object, and the rules for ending the process.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <memory>

#include "standin/dispatch.h"
#include "standin/instance_probe.h"
#include "standin/journal.h"
#include "standin/model.h"
#include "standin/settings.h"

namespace standin {

// What a `change` line says happened to a workbook.
inline constexpr wchar_t kChangeModified[] = L"modified";          // Saved = False, or another edit
inline constexpr wchar_t kChangeChartSheetAdded[] = L"chart-sheet-added";
inline constexpr wchar_t kChangeChartEmbedded[] = L"chart-embedded";
inline constexpr wchar_t kChangeChartChanged[] = L"chart-changed";  // any restyle or move of a chart
inline constexpr wchar_t kChangeClosed[] = L"closed";
inline constexpr wchar_t kChangeSaved[] = L"saved";                // Saved = True
inline constexpr wchar_t kChangeByMacro[] = L"changed-by-macro";   // the code of a file opened meanwhile

class Server {
public:
    Settings settings;
    Journal journal;
    App app;
    // The application window (window.h): the one window of the one-window
    // form, hidden by default; it answers the messages below.
    HWND window = nullptr;
    bool embedded = false;      // started by COM with -Embedding

    // Start-up of a server process: the Application object, the window, and
    // (embedded) the class objects and the running-object registration.
    HRESULT Start(HINSTANCE instance, bool embedded);
    // After the message loop: revoke, release, write the statistics.
    void Finish();

    Object* application() const { return application_.Get(); }

    // Quit, or the application closed by a person (byPerson). With alerts on
    // and a modified workbook the person is asked (a prompt line per such
    // book) and the application stays as it is; otherwise modified books are
    // discarded (a discarded line each) and it ends.
    void Quit(bool byPerson = false);
    // WM_QUERYENDSESSION: the application asks its save question as at a
    // person's close (posted, so that the system is answered at once) and
    // holds the session up while it stands; true when the session may end.
    bool QueryEndSession();
    // The save question of the session's end, once its message comes round:
    // asked if a book is still modified and alerts still on.
    void AskAtSessionEnd();
    // WM_ENDSESSION: the session ends, so does the application, without
    // asking (modified books are discarded), whoever holds its objects.
    void EndSession();
    // Revoke everything and hide; the message loop ends once no client
    // holds any object of the process (at once when none does). Closed by a
    // person with RunningAfterClose, it stays the running object meanwhile.
    void End(bool byPerson = false);
    // Registers the Application as the running object, once: at the start
    // of an instance started by hand (or with RunningWhenHidden), else when
    // it is first shown.
    void RegisterRunning();
    // A person closes a workbook's window (the default form): its book is
    // activated (the click on its close box does), its save question asked
    // when it is modified, then it is closed (true; its window then goes as
    // the windows follow the workbooks); the last window shown closes the
    // application as Quit does.
    bool PersonClosesBook(const std::shared_ptr<Workbook>& book, bool lastWindow);
    // A person activates a workbook's window: its book becomes the active
    // one, with the activation events.
    void PersonActivatesBook(const std::shared_ptr<Workbook>& book);
    // Re-reads the settings key, keeping the journal path: faults with
    // fresh call counts, the delay, connection points.
    void ReloadSettings();

    // Journal lines about a workbook: a change marks it modified (but
    // "saved"), an activation (a call's, or a person's of its window) is
    // only written down.
    void BookChanged(Workbook& book, const wchar_t* what);
    void BookActivated(const Workbook& book, bool byPerson = false);
    // A refusal was answered: with EventAfterReject, one event is fired a
    // moment later, while the client waits to send its call again.
    void Refused();
    void FireRejectEvent();
    // A client let go of something: a hidden instance whose clients are all
    // gone ends (checked once the current call has returned).
    void ClientReleased();
    void ClientConnected();
    // After a created object has been handed out: this process serves one
    // creation only, as a single-use server does.
    void RevokeClassObjects();
    void CheckIdle();
    // The start-up timer ran out: an embedded instance no client reached ends.
    void Unclaimed();

    // The model changed: the windows follow the workbooks, and repaint
    // unless screen updating is off.
    void Changed();

    // The injected failure for this call of `member` on `kind`, if any.
    const FaultRule* FaultFor(Kind kind, const wchar_t* member);

    // Busy (settings Busy, BusyMs, BusyAfter, BusyCalls): the message filter refuses
    // incoming calls with settings.busyReply.
    bool Busy() const;
    // What the object answers a call with instead of running it, or S_OK;
    // asked once per call, at its start. Wine runs a call the filter
    // answered SERVERCALL_RETRYLATER anyway: the object refuses it itself
    // (RPC_E_SERVERCALL_RETRYLATER). A busy spell of BusyCode 1 or 2 is let
    // through the filter and refused here with 0x800AC472 (2: as
    // DISP_E_EXCEPTION's scode, *asException set). While a question stands
    // every call is refused with 0x800AC472 (a `rejected ... question` line).
    HRESULT Refusal(bool* asException = nullptr);
    void SetRefusal(HRESULT hr) { refusal_ = hr; }
    // A call is about to run: the BlockMember call waits BlockMs first,
    // painting its window meanwhile.
    void BeforeCall(Kind kind, const wchar_t* member);
    // A call has run and is about to be answered: the BusyAfter call starts
    // a busy spell of BusyMs.
    void AfterCall(Kind kind, const wchar_t* member);

    // Live COM objects (Application included) and the sum of their
    // references, less the one the server keeps on its Application. An
    // object is live while a client holds it (dispatch.h).
    size_t LiveObjects() const;
    ULONG ExternalRefs() const;
    void WriteState() const;

private:
    void OpenBooksAtStart();
    void DiscardModified();
    // After End: leave the message loop when no client holds anything.
    void EndOnceReleased();
    // Busy as the settings just read say.
    void StartBusy();

    Microsoft::WRL::ComPtr<Object> application_;
    DWORD rotCookie_ = 0;
    DWORD classCookies_[3] = {};
    bool quitting_ = false;     // ended: no longer the running object, hidden
    bool ending_ = false;       // the message loop is being left
    bool hadClient_ = false;
    ULONGLONG busyUntil_ = 0;   // GetTickCount64 time; 0: no busy spell
    DWORD refusalsOwed_ = 0;    // BusyCalls: refusals the spell still makes
    bool filterRegistered_ = false;
    HRESULT refusal_ = S_OK;    // the call being dispatched is refused with this
    bool rejectEventDue_ = false;  // EventAfterReject: one event after this spell's first refusal
};

Server& TheServer();

// Messages of the application window, beside the equipment's
// (instance_probe.h).
inline constexpr UINT kMsgCheckIdle = WM_APP + 0x110;
inline constexpr UINT kMsgDisconnectGone = WM_APP + 0x111;
// The save question of the session's end, asked from the message loop.
inline constexpr UINT kMsgAskAtSessionEnd = WM_APP + 0x112;
// A person's close (wParam: the window) and activation of a workbook's
// window, carried out from the message loop; the application window shown
// from outside while workbooks are open shows them.
inline constexpr UINT kMsgPersonClosesWindow = WM_APP + 0x113;
inline constexpr UINT kMsgPersonActivatesWindow = WM_APP + 0x114;
inline constexpr UINT kMsgShowApplication = WM_APP + 0x115;
inline constexpr UINT_PTR kUnclaimedTimer = 1;
// Ends the process a moment after Quit, once the call that asked for it
// has been answered.
inline constexpr UINT_PTR kQuitTimer = 2;
// Fires the EventAfterReject event once the refused call has been answered.
inline constexpr UINT_PTR kRejectEventTimer = 3;

}  // namespace standin
