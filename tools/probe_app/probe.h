// The fidelity probe: measures, on the application it starts, each
// assumption the stand-in server makes about it, and writes one table.
// Pieces shared by its files: calls, the instance, the guard that answers
// the questions the probe provokes and bounds every step, the event sinks,
// the temporary folder, the report.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <ocidl.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "excel/owners.h"

namespace probe {

using Microsoft::WRL::ComPtr;
using xl::Variant;

// Limits: a step (one call and the question it raises), an instance's end,
// and the whole run.
inline constexpr DWORD kStepMs = 20000;
inline constexpr DWORD kEndMs = 15000;
inline constexpr DWORD kRunMs = 180000;

// A measurement that cannot be made: the row says why.
struct Unmeasurable : std::runtime_error {
    explicit Unmeasurable(const std::wstring& why);
    std::wstring why;
};

// ---------------------------------------------------------------------------
// Calls by name, as a script makes them; nothing is thrown.

struct Reply {
    HRESULT hr = E_UNEXPECTED;
    SCODE scode = 0;    // EXCEPINFO's, with DISP_E_EXCEPTION
    Variant value;
    bool ok() const { return SUCCEEDED(hr); }
    // "S_OK", "0x80010108", "DISP_E_EXCEPTION 0x800A03EC"
    std::wstring Code() const;
    ComPtr<IDispatch> Object() const;  // null unless an object came back
    std::optional<long> Long() const;
    std::optional<bool> Bool() const;
    std::wstring Text() const;
};

template <class... V>
std::vector<Variant> Args(V&&... values) {
    std::vector<Variant> args;
    (args.push_back(std::forward<V>(values)), ...);
    return args;
}

// Arguments in call order. Get is DISPATCH_PROPERTYGET | DISPATCH_METHOD.
Reply Get(IDispatch* object, const wchar_t* member, std::vector<Variant> args = {});
Reply Do(IDispatch* object, const wchar_t* member, std::vector<Variant> args = {});
Reply Put(IDispatch* object, const wchar_t* member, Variant value);
// By DISPID, for a call that must not need GetIDsOfNames first.
Reply GetById(IDispatch* object, DISPID member);

// The object a get returns, or Unmeasurable naming the member and the code.
ComPtr<IDispatch> Need(IDispatch* object, const wchar_t* member, std::vector<Variant> args = {});
void NeedOk(const Reply& reply, const wchar_t* what);

// ---------------------------------------------------------------------------
// The top-level windows of a process, seen from outside.

std::vector<HWND> WindowsOf(DWORD pid);
std::vector<HWND> MainWindows(DWORD pid = 0);   // every XLMAIN window (of a process)
std::wstring CaptionOf(HWND window);

// A question of the application: a dialog of its process, owned by one of
// its XLMAIN windows or of the standard dialog class.
struct QuestionSeen {
    bool seen = false;
    std::wstring windowClass;
    HWND owner = nullptr;
    bool visible = false;
    bool visibleAfterShow = false;
    std::vector<int> buttons;       // standard ids found, in IDOK..IDNO order
    int answeredWith = 0;           // 0: none of the standard buttons
    std::wstring meanwhile;         // a second client's call while it stood
    std::wstring Buttons() const;   // "IDYES IDNO"
};

// What the guard does with the question the next call raises.
struct QuestionPlan {
    int answer = 0;                 // 0: the safest standard button it has
    bool showMainWindow = false;    // shows XLMAIN from this process first
    IStream* callMeanwhile = nullptr;  // the Application, marshaled for a
                                       // second client that calls Visible meanwhile
};

// A thread of its own that watches the instance's windows while a call of
// the probe runs: it answers every question that call raises (the planned
// button, else the safest of IDNO, IDCANCEL, IDOK), and when a step or the
// whole run takes longer than its limit it calls `runOut` with the reason
// (which reports, cleans up and ends the process: a held call cannot be
// taken back).
class Guard {
public:
    explicit Guard(std::function<void(const std::wstring&)> runOut);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    void Target(DWORD pid, HWND mainWindow);
    void Plan(QuestionPlan plan);          // for the next Invoke only
    // A call starts (an Invoke takes the plan, a name look-up does not).
    void Arm(bool invoke = true);
    QuestionSeen Disarm();                 // it has returned
    QuestionSeen Last();                   // what the last Invoke raised
    // Watches without a call (the instance's last release): the question
    // that appears within `ms`, answered, or none.
    QuestionSeen WatchFor(DWORD ms);

private:
    void Loop();
    void Handle(HWND question);

    std::function<void(const std::wstring&)> runOut_;
    ULONGLONG runEnd_;
    std::mutex mutex_;
    std::atomic<bool> stop_{false};
    DWORD pid_ = 0;
    HWND main_ = nullptr;
    bool armed_ = false;
    ULONGLONG stepEnd_ = 0;
    std::vector<HWND> before_;
    QuestionPlan plan_, next_;
    QuestionSeen seen_, last_;
    bool invoke_ = false;
    std::thread thread_;
};

Guard& TheGuard();

// ---------------------------------------------------------------------------
// The instance the probe starts.

class Instance {
public:
    Instance() = default;
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Starts an instance of its own (never one running already) and takes
    // the safety look: Workbooks.Count, nothing else. Unmeasurable when it
    // cannot be started; `held` gets the workbooks it already holds.
    void Start(long& held);
    IDispatch* app() const { return app_.Get(); }
    DWORD pid() const { return pid_; }
    HWND mainWindow() const { return main_; }
    bool Alive() const;
    // Lets go of it without a call (the stop after the look, the last
    // release); the process is not waited for.
    void Release();
    // Alerts off (every book of it is the probe's copy), Quit, release;
    // true once the process has ended within kEndMs.
    bool QuitAndEnd();
    bool WaitForEnd(DWORD ms) const;

private:
    ComPtr<IDispatch> app_;
    DWORD pid_ = 0;
    HWND main_ = nullptr;
    xl::KernelHandle process_;
};

// ---------------------------------------------------------------------------
// Event sinks: every event fired into them, in order, as "Source.Event".

class EventLog {
public:
    void Add(std::wstring event);
    // The events since the last Take, after a moment for those posted.
    std::wstring Take();
private:
    std::mutex mutex_;
    std::vector<std::wstring> events_;
};

class Advice {
public:
    // Advises a sink for `events` at `source`; Unmeasurable when refused.
    Advice(IDispatch* source, const IID& events, const wchar_t* name, EventLog& log);
    ~Advice();
    Advice(const Advice&) = delete;
    Advice& operator=(const Advice&) = delete;
private:
    ComPtr<IConnectionPoint> point_;
    DWORD cookie_ = 0;
};

// ---------------------------------------------------------------------------
// The probe's temporary folder: new, holding only the files it writes, all
// deleted at the end.

class TempFolder {
public:
    TempFolder();   // Unmeasurable when no new folder can be made
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::wstring& path() const { return path_; }
    // Writes a fixture (an RCDATA resource) as a new file; its full path.
    std::wstring Write(const wchar_t* resource, const std::wstring& relative);
    // Deletes what it made; false when something stays (named in `left`).
    bool Remove(std::wstring& left);
private:
    std::wstring path_;
    std::vector<std::wstring> files_, folders_;
    bool removed_ = false;
};

// ---------------------------------------------------------------------------
// The rows and the report.

enum class Verdict { Pending, Same, Differs, Unmeasured };

struct Row {
    const wchar_t* id;
    const wchar_t* model;    // what the stand-in's README says, in the measured form
    std::wstring measured;
    Verdict verdict = Verdict::Pending;
};

class Report {
public:
    Report();
    void Measured(const wchar_t* id, std::wstring measured);
    void Unmeasured(const wchar_t* id, const std::wstring& why);
    // Every row still open: could not measure, for this reason.
    void CloseOpen(const std::wstring& why);
    void Note(std::wstring line);
    bool AllSame() const;
    // The table and the notes; printed and written next to the exe.
    std::wstring Text() const;
    std::wstring WriteBesideExe() const;   // the file's path, empty on failure
private:
    Row* Find(const wchar_t* id);
    mutable std::mutex mutex_;
    std::vector<Row> rows_;
    std::vector<std::wstring> notes_;
};

Report& TheReport();

// Runs every measurement; the instances and the folder are gone when it
// returns. False when the safety look stopped the run.
bool MeasureAll(TempFolder& folder);

std::wstring Hex(unsigned long value);

}  // namespace probe
