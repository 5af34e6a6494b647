// The connection handles and the call conventions, against an in-process
// fake automation object.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "commands/commands.h"
#include "excel/excel_api.h"
#include "excel/owed_settings.h"
#include "excel/window_lock.h"
#include "fake_automation.h"
#include "support.h"

namespace {

using fake::Arg;
using xl::Variant;

// Identities of a class that only these tests register.
constexpr GUID kClass = {0x5e1f0a01, 0x7c2b, 0x4d3e, {0x9a, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
// The fakes are built with this as the interface they offer. A fake built with an empty list lacks
// it, and connecting to that one has to raise E_NOINTERFACE.
constexpr GUID kIntf = {0x5e1f0a02, 0x7c2b, 0x4d3e, {0x9a, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
constexpr GUID kEvents = {0x5e1f0a03, 0x7c2b, 0x4d3e, {0x9a, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};
// No test registers a factory under this one, so creating it has to end in REGDB_E_CLASSNOTREG.
// Keep it unregistered, or the creation failure test loses its subject.
constexpr GUID kNobody = {0x5e1f0a04, 0x7c2b, 0x4d3e, {0x9a, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76}};

// Gives each test a single-threaded apartment on the test's own thread, inside the set-up and
// tear-down of the base fixture. Handles, registrations and fakes are locals of the test body, so
// they are gone before TearDown closes the apartment; COM pointers kept in a fixture member would
// outlast that point unless released first.
class Com : public unit::BusyPolicyTest {
protected:
    void SetUp() override {
        BusyPolicyTest::SetUp();
        // S_FALSE, for a thread that has an apartment of this kind already, counts as success too,
        // and it needs its own CoUninitialize just as S_OK does. A fatal failure here makes gtest
        // skip the test body.
        ASSERT_HRESULT_SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    }
    void TearDown() override {
        CoUninitialize();
        BusyPolicyTest::TearDown();
    }
};

// --- Connection rules -------------------------------------------------------

using HandleRules = Com;

// Follows one connection from creation to release. The fake and its factory stand outside the
// inner block, so they outlive the handle and the registration, which go in that order at its end.
// The reference count can then be read when nobody but the test should hold the object: it starts
// at 1 and has to be 1 again.
TEST_F(HandleRules, CreatesAnInstanceWhenNoneRunsAndAdvisesTheSink) {
    fake::Object object({kIntf}, true, kEvents);
    fake::Factory factory(object);
    {
        fake::ClassRegistration registration(kClass, factory);
        TOleServer handle(kClass, kIntf, kEvents);
        EXPECT_FALSE(handle.Connected());
        handle.Connect();
        handle.Connect();  // connected already: nothing more happens
        EXPECT_EQ(factory.creations, 1);
        EXPECT_TRUE(handle.Connected());
        // The cast picks the fake's IDispatch base. The fake has three interface bases at
        // different addresses within the object, so the comparison has to be made on the one the
        // handle stores.
        EXPECT_EQ(handle.Intf(), static_cast<IDispatch*>(&object));
        ASSERT_EQ(object.advised.size(), 1u);
        EXPECT_EQ(object.adviseSinkAnswered, kEvents);
        handle.Disconnect();
        EXPECT_FALSE(handle.Connected());
        // Compares the cookies handed out with those handed back, so a connection point left
        // advised, or released with another cookie, shows up here.
        EXPECT_EQ(object.unadvised, object.advised);
        EXPECT_FALSE(object.hasSink());
    }
    EXPECT_EQ(object.refs(), 1);
}

// Uses two fakes to tell the two ways of connecting apart: the factory can hand out only the fresh
// one, while the other is registered as running. No creations and one advised sink on the running
// one prove which was taken.
TEST_F(HandleRules, AttachesToTheRunningObjectAndStartsNothing) {
    fake::Object running({kIntf}, true, kEvents);
    fake::Object fresh({kIntf}, true, kEvents);
    fake::Factory factory(fresh);
    {
        fake::ClassRegistration registration(kClass, factory);
        // The cast is needed to compile: each of the fake's three interfaces derives from
        // IUnknown, so a direct conversion to IUnknown would be ambiguous.
        fake::ActiveRegistration active(kClass, static_cast<IDispatch*>(&running));
        TOleServer handle(kClass, kIntf, kEvents);
        handle.Connect();
        EXPECT_EQ(factory.creations, 0);
        EXPECT_EQ(running.advised.size(), 1u);
        EXPECT_TRUE(fresh.calls.empty());
    }
    // Checked after the block, when the handle and both registrations have gone, because a live
    // registration of the running object may hold a reference of its own.
    EXPECT_EQ(running.refs(), 1);
    EXPECT_EQ(fresh.refs(), 1);
}

// Wine's look-up answers success with no object while the application
// ends: that is none running. A handle binds nothing then (its Connect
// creates one), and the exit sends nothing and starts nothing.
TEST_F(HandleRules, ALookUpAnsweringSuccessWithNoObjectFindsNoneRunning) {
    fake::Object fresh({kIntf, xlids::IID_Application}, true, kEvents);
    fake::Factory factory(fresh);
    {
        fake::ClassRegistration registration(kClass, factory);
        fake::ClassRegistration application(xlids::CLSID_Application, factory);
        fake::EndingRegistration ending(kClass);
        fake::EndingRegistration endingApplication(xlids::CLSID_Application);
        xl::ComPtr<IUnknown> found;
        ASSERT_EQ(GetActiveObject(kClass, nullptr, found.GetAddressOf()), S_OK) << "the fake's look-up";
        ASSERT_EQ(found.Get(), nullptr) << "the fake's look-up";

        TExcelApplication app;
        TExcelWorkbook book;
        TExcelWorksheet sheet;
        commands::BoundBook bound;
        commands::Unwatched watch;
        commands::CloseExcel(app, book, sheet, bound, watch, [] {});
        EXPECT_FALSE(app.Connected());
        EXPECT_FALSE(watch.Following());

        TOleServer handle(kClass, kIntf, kEvents);
        EXPECT_FALSE(handle.ConnectToRunning());
        EXPECT_FALSE(handle.Connected());
        EXPECT_EQ(factory.creations, 0);
        EXPECT_TRUE(fresh.calls.empty());
        handle.Connect();
        EXPECT_EQ(factory.creations, 1);
        EXPECT_EQ(fresh.advised.size(), 1u);
    }
    EXPECT_EQ(fresh.refs(), 1);
}

TEST_F(HandleRules, BindsWithoutConnectionPointAndCallsWork) {
    fake::Object object({kIntf}, false, kEvents);
    fake::Factory factory(object);
    fake::ClassRegistration registration(kClass, factory);
    {
        TOleServer handle(kClass, kIntf, kEvents);
        // No Connect comes before this: asking for the interface connects the handle by itself, as
        // the next check confirms. The fake offers no connection point here, so the sink stays
        // unadvised and the call still has to go through.
        xl::Invoke(handle.Intf(), 0x22E, DISPATCH_PROPERTYGET, 2048);
        EXPECT_TRUE(handle.Connected());
        EXPECT_TRUE(object.advised.empty());
        EXPECT_EQ(object.calls.size(), 1u);
    }
    // The class registration is still alive at this point. It was given the factory, not the
    // object, so the object's count is back to 1 as soon as the handle has gone.
    EXPECT_EQ(object.refs(), 1);
}

TEST_F(HandleRules, ObjectWithoutTheInterfaceRaisesAndKeepsNothing) {
    fake::Object object({}, true, kEvents);
    fake::Factory factory(object);
    fake::ClassRegistration registration(kClass, factory);
    TOleServer handle(kClass, kIntf, kEvents);
    try {
        handle.Connect();
        // FAIL returns from the test instead of throwing, so the handler below does not see it.
        FAIL() << "no error";
    } catch (const xl::ComError& e) {
        EXPECT_EQ(e.Code(), E_NOINTERFACE);
    }
    EXPECT_FALSE(handle.Connected());
    // Holds whether the handle gives up before advising its sink, with both lists empty, or after
    // it, with the same cookie in both. The test leaves that order open and asks only that nothing
    // stays connected.
    EXPECT_EQ(object.unadvised, object.advised);
    EXPECT_EQ(object.refs(), 1);
}

// Connecting a handle that is bound already has to let go of the first object completely: its sink
// unadvised and its reference returned while the handle lives on with the second. No class is
// registered here, since ConnectTo binds the object it is given.
TEST_F(HandleRules, ConnectToReleasesTheEarlierObject) {
    fake::Object first({kIntf}, true, kEvents), second({kIntf}, true, kEvents);
    {
        TOleServer handle(kClass, kIntf, kEvents);
        handle.ConnectTo(&first);
        handle.ConnectTo(&second);
        EXPECT_EQ(first.unadvised, first.advised);
        EXPECT_EQ(first.refs(), 1);
        EXPECT_EQ(handle.Intf(), static_cast<IDispatch*>(&second));
        EXPECT_EQ(second.advised.size(), 1u);
    }  // destroying the handle disconnects it
    EXPECT_EQ(second.unadvised, second.advised);
    EXPECT_EQ(second.refs(), 1);
}

TEST_F(HandleRules, DisconnectNeverRaisesAlsoWhenTheServerHasGone) {
    fake::Object object({kIntf}, true, kEvents);
    // Makes the Unadvise call fail the way it does when the server process has ended. Disconnect
    // has to swallow that failure and still drop its reference, which the count of 1 at the end
    // shows.
    object.unadviseResult = RPC_E_DISCONNECTED;
    TOleServer handle(kClass, kIntf, kEvents);
    handle.Disconnect();  // disconnected: nothing
    handle.ConnectTo(&object);
    handle.Disconnect();
    handle.Disconnect();
    // Three Disconnects lead to one Unadvise: the first finds nothing connected, the second does
    // the work although the fake answers with a failure, and the third finds the handle
    // disconnected again.
    EXPECT_EQ(object.unadvised.size(), 1u);
    EXPECT_EQ(object.refs(), 1);
}

// The message has to carry the class identity in braces and upper case, so a user's report shows
// which class was missing. It also has to be free of line breaks throughout, while the text
// Windows gives for a code usually ends in one.
TEST_F(HandleRules, CreationFailureNamesTheBracedClassId) {
    TOleServer handle(kNobody, kIntf, kEvents);
    try {
        handle.Connect();
        FAIL() << "no error";
    } catch (const xl::ComError& e) {
        EXPECT_EQ(e.Code(), REGDB_E_CLASSNOTREG);
        EXPECT_NE(e.Message().find(L"{5E1F0A04-7C2B-4D3E-9A10-213243546576}"), std::wstring::npos)
            << std::string(e.Message().begin(), e.Message().end());
        EXPECT_EQ(e.Message().find(L"\r\n"), std::wstring::npos);
    }
    EXPECT_FALSE(handle.Connected());
}

// The identities as the application's type library gives them, written out
// here rather than taken from the table the tool uses.
GUID Guid(const wchar_t* braced) {
    GUID guid{};
    // EXPECT is used because this function returns a value: the fatal ASSERT forms contain a plain
    // return and compile only in void functions. A misspelt GUID is therefore recorded as a
    // failure and the test carries on.
    EXPECT_HRESULT_SUCCEEDED(IIDFromString(braced, &guid)) << "not a GUID";
    return guid;
}

struct HandleIdentity {
    const char* name;
    // The pointer given back is borrowed. The handle is a local of the lambda and has disconnected
    // by the time it returns, so the pointer may be compared but must not be taken as a reference
    // held.
    std::function<void(IDispatch*&)> connect;  // connects a fresh handle, gives its object
    GUID clsid, iid, events;
};

// Each row's fake is registered under that row's class, offers just that row's interface and is
// built with its event identity. A handle with a wrong class misses the factory, one with a wrong
// interface raises, and one with wrong events shows in what its sink answered.
TEST_F(HandleRules, TheThreeHandlesUseTheirClassInterfaceAndEvents) {
    const HandleIdentity table[] = {
        {"ExcelApplication1", [](IDispatch*& out) { TExcelApplication h; out = h.Intf(); },
         Guid(L"{00024500-0000-0000-C000-000000000046}"), Guid(L"{000208D5-0000-0000-C000-000000000046}"),
         Guid(L"{00024413-0000-0000-C000-000000000046}")},
        {"ExcelWorkbook1", [](IDispatch*& out) { TExcelWorkbook h; out = h.Intf(); },
         Guid(L"{00020819-0000-0000-C000-000000000046}"), Guid(L"{000208DA-0000-0000-C000-000000000046}"),
         Guid(L"{00024412-0000-0000-C000-000000000046}")},
        {"ExcelWorksheet1", [](IDispatch*& out) { TExcelWorksheet h; out = h.Intf(); },
         Guid(L"{00020820-0000-0000-C000-000000000046}"), Guid(L"{000208D8-0000-0000-C000-000000000046}"),
         Guid(L"{00024411-0000-0000-C000-000000000046}")},
    };
    for (const HandleIdentity& row : table) {
        SCOPED_TRACE(row.name);
        fake::Object object({row.iid}, true, row.events);
        fake::Factory factory(object);
        fake::ClassRegistration registration(row.clsid, factory);
        IDispatch* bound = nullptr;
        // Connects and disconnects within this one call, which is why the cookies and the
        // reference count can be checked straight after it, with no further block.
        row.connect(bound);
        EXPECT_EQ(bound, static_cast<IDispatch*>(&object));
        EXPECT_EQ(factory.creations, 1);
        EXPECT_EQ(object.adviseSinkAnswered, row.events);
        EXPECT_EQ(object.unadvised, object.advised);
        EXPECT_EQ(object.refs(), 1);
    }
}

// --- Call conventions -------------------------------------------------------

struct Expected {
    // The fields match those of the recorded call one for one, and the test compares them in this
    // order.
    DISPID member;
    WORD flags;
    LCID lcid;
    // Empty for purely positional calls. A property put carries DISPID_PROPERTYPUT here, as
    // automation requires for the new value; a call with a named argument carries that argument's
    // own identifier, such as 0 for FileName.
    std::vector<DISPID> named;
    // Written left to right as in the call. DISPPARAMS stores arguments in reverse, and the fake
    // records them in call order, so a wrapper that forgets to reverse them fails on any row with
    // two different arguments.
    std::vector<Arg> args;
    // Whether a result pointer was passed. It is false for puts and for methods whose result the
    // wrapper drops, such as Quit, and true for gets and for methods that hand back an object,
    // such as Charts.Add.
    bool wantsResult;
};

// One row of the table: something to run against a fresh fake, and the complete list of calls it
// must produce. The number of calls is checked as well, so a wrapper that sends an extra one fails
// too.
struct ConventionCase {
    const char* name;
    std::function<void(IDispatch*)> call;
    std::vector<Expected> calls;
};

// An optional argument left out is still sent, as a VT_ERROR holding DISP_E_PARAMNOTFOUND; that is
// how automation marks a gap in a positional list.
const Arg kMissing{VT_ERROR, L"0x80020004"};
constexpr WORD kGet = DISPATCH_PROPERTYGET, kPut = DISPATCH_PROPERTYPUT, kMethod = DISPATCH_METHOD;
// Written as a literal although the rows pass ExcelLCID, so a change to that constant shows up
// here. Members whose wrapper takes no locale are expected to send 0 instead.
constexpr LCID kLcid = 2048;

std::vector<ConventionCase> ConventionTable() {
    using namespace xl;
    auto app = [](IDispatch* p) { return _Application(p); };
    auto chart = [](IDispatch* p) { return _Chart(p); };
    return {
        {"ScreenUpdating put", [=](IDispatch* p) { app(p).ScreenUpdating(ExcelLCID, false); },
         {{0x17E, kPut, kLcid, {DISPID_PROPERTYPUT}, {{VT_BOOL, L"0"}}, false}}},
        {"DisplayAlerts put", [=](IDispatch* p) { app(p).DisplayAlerts(ExcelLCID, true); },
         {{0x157, kPut, kLcid, {DISPID_PROPERTYPUT}, {{VT_BOOL, L"-1"}}, false}}},
        {"Visible get", [=](IDispatch* p) { app(p).Visible(ExcelLCID); },
         {{0x22E, kGet, kLcid, {}, {}, true}}},
        {"Visible put", [=](IDispatch* p) { app(p).Visible(ExcelLCID, true); },
         {{0x22E, kPut, kLcid, {DISPID_PROPERTYPUT}, {{VT_BOOL, L"-1"}}, false}}},
        {"Application get", [=](IDispatch* p) { app(p).Application(); }, {{0x94, kGet, 0, {}, {}, true}}},
        {"ActiveWorkbook get", [=](IDispatch* p) { app(p).ActiveWorkbook(); },
         {{0x134, kGet, 0, {}, {}, true}}},
        {"Quit", [=](IDispatch* p) { app(p).Quit(); }, {{0x12E, kMethod, 0, {}, {}, false}}},
        {"the workbook's Charts by name, Add",
         [=](IDispatch* p) {
             _Workbook(p).Charts().Add(Variant::Missing(), Variant::Missing(), Variant::I4(1), Variant::Missing(),
                                       ExcelLCID);
         },
         {{0x79, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true},
          {0xB5, kMethod, kLcid, {}, {kMissing, kMissing, {VT_I4, L"1"}, kMissing}, true}}},
        {"Workbook.Close typed",
         [](IDispatch* p) {
             _Workbook(p).Close(Variant::Bool(false), Variant::Missing(), Variant::Bool(false), ExcelLCID);
         },
         {{0x115, kMethod, kLcid, {}, {{VT_BOOL, L"0"}, kMissing, {VT_BOOL, L"0"}}, false}}},
        {"Worksheets._Default",
         [](IDispatch* p) { _Workbook(p).Worksheets()._Default(Variant::Str(L"Sheet1")); },
         {{0x1EE, kGet, 0, {}, {}, true}, {0x0, kGet, 0, {}, {{VT_BSTR, L"Sheet1"}}, true}}},
        {"Range get",
         [](IDispatch* p) { _Worksheet(p).Range(Variant::Str(L"A1"), Variant::Str(L"C4")); },
         {{0xC5, kGet, 0, {}, {{VT_BSTR, L"A1"}, {VT_BSTR, L"C4"}}, true}}},
        {"the worksheet's Name by name", [](IDispatch* p) { _Worksheet(p).Name(); },
         {{0x6E, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true}}},
        {"Location", [=](IDispatch* p) { chart(p).Location(2, Variant::Str(L"Sheet1")); },
         {{0x575, kMethod, 0, {}, {{VT_I4, L"2"}, {VT_BSTR, L"Sheet1"}}, true}}},
        {"ChartWizard",
         [=](IDispatch* p) {
             chart(p).ChartWizard(Object(p), Variant::I4(3), Variant::Missing(), Variant::I4(2),
                                  Variant::I4(1), Variant::I4(1), Variant::Bool(true),
                                  Variant::Str(L"グラフサンプル"), Variant::Str(L"製品名"),
                                  Variant::Str(L"出荷数"), Variant::Missing(), ExcelLCID);
         },
         {{0xC4, kMethod, kLcid, {},
           {{VT_DISPATCH, L"object"}, {VT_I4, L"3"}, kMissing, {VT_I4, L"2"}, {VT_I4, L"1"},
            {VT_I4, L"1"}, {VT_BOOL, L"-1"}, {VT_BSTR, L"グラフサンプル"}, {VT_BSTR, L"製品名"},
            {VT_BSTR, L"出荷数"}, kMissing},
           false}}},
        {"PlotArea.Top", [=](IDispatch* p) { chart(p).PlotArea(ExcelLCID).Top(20); },
         {{0x55, kGet, kLcid, {}, {}, true}, {0x7E, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_R8, L"20"}}, false}}},
        {"PlotArea.Interior.ColorIndex",
         [=](IDispatch* p) { chart(p).PlotArea(ExcelLCID).Interior().ColorIndex(Variant::I4(-4142)); },
         {{0x55, kGet, kLcid, {}, {}, true},
          {0x81, kGet, 0, {}, {}, true},
          {0x61, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_I4, L"-4142"}}, false}}},
        {"ChartArea.Font.Size",
         [=](IDispatch* p) { chart(p).ChartArea(ExcelLCID).Font().Size(Variant::I4(12)); },
         {{0x50, kGet, kLcid, {}, {}, true},
          {0x92, kGet, 0, {}, {}, true},
          {0x68, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_I4, L"12"}}, false}}},
        {"ChartTitle.Font.Size",
         [=](IDispatch* p) { chart(p).ChartTitle(ExcelLCID).Font().Size(Variant::I4(20)); },
         {{0x51, kGet, kLcid, {}, {}, true},
          {0x92, kGet, 0, {}, {}, true},
          {0x68, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_I4, L"20"}}, false}}},
        {"SeriesCollection", [=](IDispatch* p) { chart(p).SeriesCollection(Variant::I4(2), ExcelLCID); },
         {{0x44, kMethod, kLcid, {}, {{VT_I4, L"2"}}, true}}},
        {"ChartObject frame and Activate",
         [](IDispatch* p) {
             ChartObject o(p);
             o.Left(20);
             o.Top(100);
             o.Width(400.5);
             o.Height(300);
             o.Activate();
         },
         {{0x7F, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_R8, L"20"}}, false},
          {0x7E, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_R8, L"100"}}, false},
          {0x7A, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_R8, L"400.5"}}, false},
          {0x7B, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_R8, L"300"}}, false},
          {0x130, kMethod, 0, {}, {}, true}}},
        {"the chart object's Chart by name", [](IDispatch* p) { ChartObject(p).Chart(); },
         {{0x7, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true}}},
        {"Workbook handle Close short form",
         [](IDispatch* p) {
             TExcelWorkbook book;
             book.ConnectTo(p);
             book.Close(Variant::Bool(false), Variant::Missing());
         },
         {{0x115, kMethod, 0, {}, {{VT_BOOL, L"0"}, kMissing, kMissing}, false}}},
        {"Workbook handle: -> sends the interface's Close, . the handle's short form",
         [](IDispatch* p) {
             TExcelWorkbook book;
             book.ConnectTo(p);
             book->Close(Variant::Bool(false), Variant::Missing(), Variant::Bool(false), ExcelLCID);
             book.Close(Variant::Bool(false), Variant::Missing());
         },
         {{0x115, kMethod, kLcid, {}, {{VT_BOOL, L"0"}, kMissing, {VT_BOOL, L"0"}}, false},
          {0x115, kMethod, 0, {}, {{VT_BOOL, L"0"}, kMissing, kMissing}, false}}},
        {"Worksheet handle short forms",
         [](IDispatch* p) {
             TExcelWorksheet sheet;
             sheet.ConnectTo(p);
             sheet.Activate();
             sheet.ChartObjects(Variant::Str(L"グラフ 1"));
         },
         {{0x130, kMethod, 0, {}, {}, false}, {0x424, kMethod, 0, {}, {{VT_BSTR, L"グラフ 1"}}, true}}},
        {"Get by name", [](IDispatch* p) { GetByName(p, L"Workbooks"); },
         {{0x23C, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true}}},
        {"Call by name with a named argument",
         [](IDispatch* p) {
             const Variant path = Variant::Str(L"C:\\作業 フォルダ\\売上 データ.xls");
             CallByName(p, L"Open", {{L"FileName", path}});
         },
         {{0x783, kMethod, 0, {0}, {{VT_BSTR, L"C:\\作業 フォルダ\\売上 データ.xls"}}, false}}},
        {"Put by name", [](IDispatch* p) { PutByName(p, L"ColorIndex", Variant::I4(35)); },
         {{0x61, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_I4, L"35"}}, false}}},
        // The members the commands call by name, through their wrappers.
        {"Application.Hwnd and Workbooks by name",
         [=](IDispatch* p) {
             app(p).Hwnd();
             app(p).Workbooks();
         },
         {{0x32, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true},
          {0x23C, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true}}},
        {"Workbooks(name) and Open by name",
         [](IDispatch* p) {
             const Workbooks books(p);
             books._Default(Variant::Str(L"売上.xls"));
             books.Open(Variant::Str(L"C:\\作業\\売上.xls"));
         },
         {{0x0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {{VT_BSTR, L"売上.xls"}}, true},
          {0x783, kMethod, 0, {0}, {{VT_BSTR, L"C:\\作業\\売上.xls"}}, true}}},
        {"Workbook by name: FullName, Saved, Activate, Close",
         [](IDispatch* p) {
             const Workbook book(p);
             book.FullName();
             book.Saved();
             book.Activate();
             book.Close(Variant::Bool(false));
         },
         {{0x121, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true},
          {0x12A, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true},
          {0x130, kMethod, 0, {}, {}, false},
          {0x115, kMethod, 0, {0}, {{VT_BOOL, L"0"}}, false}}},
        {"Application.AutomationSecurity by name: looked up, got and put by its DISPID",
         [=](IDispatch* p) {
             const std::optional<DISPID> id = app(p).AutomationSecurityId();
             app(p).AutomationSecurity(*id);
             app(p).AutomationSecurity(*id, 2);
         },
         {{0x7A01, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true},
          {0x7A01, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_I4, L"2"}}, false}}},
        {"Series.Interior.ColorIndex by name",
         [](IDispatch* p) {
             NamedMembers seriesNames, interiorNames;
             Series(p).Interior(seriesNames).ColorIndex(interiorNames, Variant::I4(35));
         },
         {{0x81, DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0, {}, {}, true},
          {0x61, kPut, 0, {DISPID_PROPERTYPUT}, {{VT_I4, L"35"}}, false}}},
    };
}

using Conventions = Com;

TEST_F(Conventions, EachMemberIsInvokedWithItsDispidFlagsLocaleAndArgumentForms) {
    for (const ConventionCase& row : ConventionTable()) {
        SCOPED_TRACE(row.name);
        fake::Object object;
        object.names = {{L"Workbooks", 0x23C}, {L"Open", 0x783}, {L"FileName", 0}, {L"ColorIndex", 0x61},
                        {L"Hwnd", 0x32},      {L"FullName", 0x121}, {L"Saved", 0x12A},  {L"Activate", 0x130},
                        {L"Close", 0x115},    {L"SaveChanges", 0},  {L"Interior", 0x81},  {L"Charts", 0x79},
                        {L"Name", 0x6E},      {L"Chart", 0x7},      {L"AutomationSecurity", 0x7A01}};
        IDispatch* self = &object;
        // Every get hands back the same object, so chains stay on the fake.
        for (DISPID id : {0x79, 0x1EE, 0x55, 0x50, 0x51, 0x81, 0x92, 0x94, 0x7})
            object.answers[id] = fake::ReturnsObject(self);
        row.call(self);
        ASSERT_EQ(object.calls.size(), row.calls.size());
        for (size_t i = 0; i < row.calls.size(); ++i) {
            const fake::Call& got = object.calls[i];
            const Expected& want = row.calls[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(got.member, want.member);
            EXPECT_EQ(got.flags, want.flags);
            EXPECT_EQ(got.lcid, want.lcid);
            EXPECT_EQ(got.named, want.named);
            EXPECT_EQ(got.args, want.args);
            EXPECT_EQ(got.wantsResult, want.wantsResult);
        }
        for (LCID lcid : object.namesLcids) EXPECT_EQ(lcid, GetThreadLocale());
        EXPECT_EQ(object.refs(), 1);
    }
}

// A name is looked up once for the objects of one kind in a command: on the
// first object, not on the second; a call by name without NamedMembers asks
// every time.
TEST_F(Conventions, NamedMembersLookANameUpOnTheFirstObjectOnly) {
    fake::Object first, second;
    for (fake::Object* o : {&first, &second}) {
        o->names = {{L"Interior", 0x81}, {L"ColorIndex", 0x61}};
        o->answers[0x81] = fake::ReturnsObject(o);
    }
    // Both sets stand outside the loop, which makes them last for both objects, as they would for
    // all the series in one command. Declared inside, they would look the names up again for the
    // second object.
    xl::NamedMembers series, interiors;
    for (fake::Object* o : {&first, &second}) {
        const Variant interior = series.Get(o, L"Interior");
        // The pointer is used within the statement that obtains it, so whatever AsDispatch
        // returned is still alive while the put runs; the variant keeps the interior itself alive
        // for the rest of the loop body.
        interiors.Put(interior.AsDispatch().Get(), L"ColorIndex", Variant::I4(35));
    }
    EXPECT_EQ(first.namesAsked, (std::vector<std::wstring>{L"Interior", L"ColorIndex"}));
    // The second object was never asked, yet its calls below carry 0x81 and 0x61. They can have
    // come only from the lookup on the first.
    EXPECT_TRUE(second.namesAsked.empty());
    ASSERT_EQ(second.calls.size(), 2u);
    EXPECT_EQ(second.calls[0].member, 0x81);
    EXPECT_EQ(second.calls[0].flags, DISPATCH_METHOD | DISPATCH_PROPERTYGET);
    EXPECT_EQ(second.calls[1].member, 0x61);
    EXPECT_EQ(second.calls[1].flags, kPut);
    xl::GetByName(&second, L"Interior");
    xl::GetByName(&second, L"Interior");
    // Holds just the two lookups made by the plain calls, one for each, since the list was still
    // empty before them.
    EXPECT_EQ(second.namesAsked, (std::vector<std::wstring>{L"Interior", L"Interior"}));
    EXPECT_EQ(first.refs(), 1);
    EXPECT_EQ(second.refs(), 1);
}

// The names a command looks up serve that command only: a second format
// asks for every one of them again (the application may have been started
// afresh in between, with DISPIDs of its own).
TEST_F(Conventions, EachCommandLooksItsNamesUpAgain) {
    fake::Object everything({xlids::IID_Application, xlids::IID_Workbook, xlids::IID_Worksheet,
                             xlids::IID_ChartObject});
    for (DISPID id : {0x130, 0x7, 0x424, 0x55, 0x81, 0x50, 0x92, 0x51, 0x44})
        everything.answers[id] = fake::ReturnsObject(&everything);
    everything.names = {{L"Activate", 0x130}, {L"Hwnd", 0x32}, {L"Chart", 0x7}, {L"Interior", 0x81},
                        {L"ColorIndex", 0x61}};
    {
        TExcelApplication app;
        TExcelWorkbook book;
        TExcelWorksheet sheet;
        app.ConnectTo(&everything);
        book.ConnectTo(&everything);
        sheet.ConnectTo(&everything);
        const std::vector<std::wstring> oneFormat{L"Activate", L"Hwnd", L"Chart", L"Interior", L"ColorIndex"};
        commands::Unwatched watch;
        for (int run = 1; run <= 2; ++run) {
            everything.namesAsked.clear();
            commands::FormatChart(app, book, sheet, watch);
            EXPECT_EQ(everything.namesAsked, oneFormat) << "format " << run;
        }
    }
    EXPECT_EQ(everything.refs(), 1);
}

// VARIANT_TRUE is -1, and a wrapper that compared the result with it would read the 1 answered
// here as false. The test against zero is the one that works for both.
TEST_F(Conventions, AnyNonzeroVariantBoolCountsAsTrue) {
    fake::Object object;
    object.answers[0x22E] = [](const fake::Call&, VARIANT* r, EXCEPINFO*) {
        V_VT(r) = VT_BOOL;
        V_BOOL(r) = 1;  // not VARIANT_TRUE, still true
        return S_OK;
    };
    EXPECT_TRUE(xl::_Application(&object).Visible(xl::ExcelLCID));
    object.answers[0x22E] = fake::ReturnsBool(false);
    EXPECT_FALSE(xl::_Application(&object).Visible(xl::ExcelLCID));
}

// Takes the query through its three outcomes by changing what ActiveWorkbook answers: a null
// object stays null without an error, an object with the interface comes back as the same object,
// and one without it raises E_NOINTERFACE. The counts at the end show that neither the successful
// nor the failed query kept a reference.
TEST_F(Conventions, QueriesPassNullThroughAndRaiseForAMissingInterface) {
    fake::Object book({xlids::IID_Workbook}), other;
    fake::Object app;
    app.answers[0x134] = fake::ReturnsObject(nullptr);
    EXPECT_EQ(xl::QueryAs<xl::_Workbook>(xl::_Application(&app).ActiveWorkbook()).get(), nullptr);
    app.answers[0x134] = fake::ReturnsObject(&book);
    EXPECT_EQ(xl::QueryAs<xl::_Workbook>(xl::_Application(&app).ActiveWorkbook()).get(),
              static_cast<IDispatch*>(&book));
    app.answers[0x134] = fake::ReturnsObject(&other);
    try {
        xl::QueryAs<xl::_Workbook>(xl::_Application(&app).ActiveWorkbook());
        FAIL() << "no error";
    } catch (const xl::ComError& e) {
        EXPECT_EQ(e.Code(), E_NOINTERFACE);
    }
    EXPECT_EQ(book.refs(), 1);
    EXPECT_EQ(other.refs(), 1);
}

// --- Errors -----------------------------------------------------------------

struct ErrorCase {
    const char* name;
    fake::Object::Answer answer;
    // The code the error must carry. For an answer that raises, it is the scode given with it,
    // such as 0x800A03EC, and not the general DISP_E_EXCEPTION.
    HRESULT code;
    std::wstring message;  // empty: the system's text for the code
};

// The server's description wins when there is one. Without it, the text comes from the system for
// the code the error carries, so the row with a null description expects the system text for
// 0x800A03EC.
TEST_F(Com, FailedCallsRaiseWithTheServersDescriptionOrTheSystemText) {
    const ErrorCase table[] = {
        {"description given", fake::Raises(0x800A03EC, L"ファイル 'a.xls' が見つかりません"),
         static_cast<HRESULT>(0x800A03EC), L"ファイル 'a.xls' が見つかりません"},
        {"no description", fake::Raises(0x800A03EC, nullptr), static_cast<HRESULT>(0x800A03EC), L""},
        {"plain result code", fake::Fails(DISP_E_MEMBERNOTFOUND), DISP_E_MEMBERNOTFOUND, L""},
        {"bad argument count", fake::Fails(DISP_E_BADPARAMCOUNT), DISP_E_BADPARAMCOUNT, L""},
    };
    for (const ErrorCase& row : table) {
        SCOPED_TRACE(row.name);
        fake::Object object;
        object.answers[0x17E] = row.answer;
        try {
            xl::_Application(&object).ScreenUpdating(xl::ExcelLCID, false);
            FAIL() << "no error";
        } catch (const xl::ComError& e) {
            EXPECT_EQ(e.Code(), row.code);
            EXPECT_EQ(e.Message(), row.message.empty() ? xl::SystemText(row.code) : row.message);
        }
        EXPECT_EQ(object.refs(), 1);
    }
}

TEST_F(Com, UnknownNamesRaise) {
    fake::Object object;
    try {
        xl::GetByName(&object, L"Workbookz");
        FAIL() << "no error";
    } catch (const xl::ComError& e) {
        EXPECT_EQ(e.Code(), DISP_E_UNKNOWNNAME);
    }
    // A member not every version has: none, and nothing raised.
    EXPECT_FALSE(xl::IdOfName(&object, L"AutomationSecurity"));
    EXPECT_TRUE(object.calls.empty());
}

// The system's text, without its line break; none for a code the system
// does not know (app/ then shows the code).
TEST(SystemText, HasNoTrailingLineBreakAndIsEmptyForUnknownCodes) {
    for (HRESULT hr : {E_OUTOFMEMORY, E_NOINTERFACE, REGDB_E_CLASSNOTREG}) {
        const std::wstring text = xl::SystemText(hr);
        if (text.empty()) continue;
        EXPECT_NE(text.back(), L'\n');
        EXPECT_NE(text.back(), L'\r');
    }
    EXPECT_FALSE(xl::SystemText(E_OUTOFMEMORY).empty());
    EXPECT_EQ(xl::SystemText(static_cast<HRESULT>(0x8123ABCD)), L"");
}

// --- A busy application ----------------------------------------------------

// The policy's patience and waits shortened, so that a table of busy calls
// runs in milliseconds; the fixture puts the tool's own back afterwards. The
// end-to-end busy tests run with the tool's.
// The patience stays well above a slow machine's scheduling hiccups, so that
// a few refusals never run past it by accident.
constexpr xl::BusyTimings kShortTimings{300, 2, 5, 5};

// Inherits the apartment from Com and adds the short timings after its set-up, so with a patience
// of 300 ms a test that has to run out of patience once costs about a third of a second.
class BusyCalls : public Com {
protected:
    void SetUp() override {
        Com::SetUp();
        Policy().SetTimings(kShortTimings);
    }
};

// A call the application rejects is sent again until it is accepted; no
// other failure is sent twice. Without an answer past the patience the user
// is asked; giving up fails the call as the tool's own kGaveUp.
TEST_F(BusyCalls, RejectedCallsAreSentAgainAndNothingElseIs) {
    struct Case {
        const char* name;
        HRESULT refusal;
        int refusals;                 // answered so before the call runs
        std::vector<xl::BusyAnswer> answers;  // the user's, in turn
        HRESULT expected;             // S_OK: the call succeeds
        // 0 leaves the number unchecked. For a call that stays busy past the patience, it depends
        // on how many attempts fit into that time, which varies with the machine.
        size_t attempts;
        size_t asked;
        // This and the next field have defaults, so the ordinary rows leave them out.
        bool promptThrows = false;    // the question fails to show
        bool inException = false;     // the refusal as DISP_E_EXCEPTION's scode
    };
    // Has to be treated as busy in both forms: as the plain result of the call, and as the scode
    // when the result is DISP_E_EXCEPTION.
    constexpr HRESULT kModal = static_cast<HRESULT>(0x800AC472);
    const xl::BusyAnswer wait = xl::BusyAnswer::KeepWaiting, giveUp = xl::BusyAnswer::GiveUp;
    // More refusals than can fit into the patience, so a row with it stays refused however long it
    // is sent again.
    constexpr int kForever = 1000000;
    const Case cases[] = {
        {"rejected three times", RPC_E_CALL_REJECTED, 3, {}, S_OK, 4, 0},
        {"retry later twice", RPC_E_SERVERCALL_RETRYLATER, 2, {}, S_OK, 3, 0},
        {"a disconnected object is not sent again", RPC_E_DISCONNECTED, kForever, {}, RPC_E_DISCONNECTED, 1, 0},
        {"the application's failure is not sent again", E_FAIL, kForever, {}, E_FAIL, 1, 0},
        {"busy past the patience, the user gives up", RPC_E_CALL_REJECTED, kForever, {giveUp}, xl::kGaveUp, 0, 1},
        {"busy past the patience, the user waits once more", RPC_E_CALL_REJECTED, kForever, {wait, giveUp},
         xl::kGaveUp, 0, 2},
        {"busy past the patience, the question fails to show: given up", RPC_E_CALL_REJECTED, kForever, {},
         xl::kGaveUp, 0, 1, true},
        {"the modal state twice, bare", kModal, 2, {}, S_OK, 3, 0},
        {"the modal state twice, inside DISP_E_EXCEPTION", kModal, 2, {}, S_OK, 3, 0, false, true},
        {"the modal state past the patience, inside DISP_E_EXCEPTION: the box, given up", kModal, kForever, {giveUp},
         xl::kGaveUp, 0, 1, false, true},
        {"another application error inside DISP_E_EXCEPTION is not sent again",
         static_cast<HRESULT>(0x800A03EC), kForever, {}, static_cast<HRESULT>(0x800A03EC), 1, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Object object;
        int refused = 0;
        object.answers[0x22E] = [&](const fake::Call&, VARIANT* result, EXCEPINFO* info) {
            // The increment must stand first in this condition, so that it runs for each attempt
            // whatever the row. The test below then sees the raised count: with 3 refusals,
            // attempts 1 to 3 see 1, 2 and 3 and are refused, and the fourth sees 4 and succeeds,
            // which gives the 4 attempts of the first row.
            if (refused++ < c.refusals && c.inException) {
                info->scode = c.refusal;
                return DISP_E_EXCEPTION;
            }
            if (refused <= c.refusals) return c.refusal;
            V_VT(result) = VT_BOOL;
            V_BOOL(result) = VARIANT_TRUE;
            return S_OK;
        };
        size_t asked = 0;
        xl::BusyPolicy& policy = Policy();
        // Clears what the row before left behind. A give-up counts for the rest of its command, so
        // without this the rows after the first kGaveUp would start in that state.
        policy.NewCommand();
        policy.SetPrompt([&] {
            if (c.promptThrows) {
                ++asked;
                throw std::runtime_error("no box");
            }
            // Takes the row's answers in turn and gives up once they run out, so a question too
            // many ends the call instead of leaving it waiting without end.
            return asked < c.answers.size() ? c.answers[asked++] : giveUp;
        });
        const ULONGLONG start = GetTickCount64();
        try {
            xl::Invoke(&object, 0x22E, DISPATCH_PROPERTYGET, 2048);
            // Reached only when the call did not raise, so a row that expects an error fails here,
            // and a row that expects success but raised fails in the handler.
            EXPECT_EQ(c.expected, S_OK) << "the call succeeded";
        } catch (const xl::ComError& e) {
            EXPECT_EQ(e.Code(), c.expected);
        }
        // 0 stands for no call outstanding. The mark has to be cleared on both ways out, success
        // and error, and each row checks it.
        EXPECT_EQ(policy.OutstandingSince(), 0u) << "the call's mark outlived it";
        if (c.attempts) {
            EXPECT_EQ(object.calls.size(), c.attempts);
        }
        EXPECT_EQ(asked, c.asked);
        // The user is asked a patience after the first attempt, and again a
        // patience after choosing to wait.
        if (c.asked) {
            // A lower bound only, since a slow machine may take longer. Each question needs a full
            // patience before it: a row with two of them takes at least 2 times 300, so 600 ms.
            EXPECT_GE(GetTickCount64() - start, c.asked * kShortTimings.patienceMs);
        }
    }
}

// The waits before a rejected call is sent again grow from the first for
// each call: 100, 200, then the longest, 250 ms; the next call starts again
// at 100.
TEST(BusyWaits, StartAgainForEachCall) {
    // A separate policy object, untouched by the fixture's short timings. Nothing sleeps in this
    // test: RejectedWait just returns the length of the next wait.
    xl::BusyPolicy policy;  // the tool's own timings
    const std::vector<std::vector<DWORD>> calls = {{100, 200, 250, 250}, {100, 200}};
    for (size_t n = 0; n < calls.size(); ++n) {
        // Marks the start of a call for as long as it lives. It is created afresh for each round
        // of the loop, and that is what puts the waits back to 100.
        const xl::OutstandingCall call(policy);
        std::vector<DWORD> waits;
        for (size_t i = 0; i < calls[n].size(); ++i) waits.push_back(policy.RejectedWait(0));
        EXPECT_EQ(waits, calls[n]) << "call " << n + 1;
    }
}

// While the tool lets go of an application the user has closed, a refused
// call is given up at once and nobody is asked; afterwards calls wait again.
TEST(BusyWaits, NoneWhileResendingIsOff) {
    xl::BusyPolicy policy;
    size_t asked = 0;
    policy.SetPrompt([&] { return ++asked, xl::BusyAnswer::KeepWaiting; });
    const xl::OutstandingCall call(policy);
    policy.SetResending(false);
    // Given up although no time has passed. The line after it does the same well past the
    // patience, where the question would otherwise be due, and nobody is asked there either.
    EXPECT_EQ(policy.RejectedWait(0), xl::BusyPolicy::kGiveUp);
    EXPECT_EQ(policy.RejectedWait(2 * policy.Timings().patienceMs), xl::BusyPolicy::kGiveUp);
    EXPECT_EQ(asked, 0u);
    policy.SetResending(true);
    // Gives the first wait again: the two refusals given up while resending was off have not moved
    // the sequence on, although the call is still the same one.
    EXPECT_EQ(policy.RejectedWait(0), 100u);
}

// A call the application holds asks, past the patience, a question that
// stands while the call waits on beneath it: looked at again, it is asked
// for the answer, not raised again; the call gives up only on the user's
// give-up (or a question that cannot be raised); and an unanswered question
// goes with the call's return. The modal question is never asked for it.
TEST(BusyWaits, AHeldCallsQuestionStandsWhileTheCallWaitsAndGoesWithIt) {
    class Question final : public xl::StandingQuestion {
    public:
        Question(const std::optional<xl::BusyAnswer>& answer, bool& gone) : answer_(answer), gone_(gone) {}
        ~Question() override { gone_ = true; }
        std::optional<xl::BusyAnswer> Answer() noexcept override { return answer_; }

    private:
        const std::optional<xl::BusyAnswer>& answer_;
        bool& gone_;
    };
    // What happens while the question stands.
    enum class Given { Nothing, Wait, GiveUp, Gone, CannotRaise, GivenUpFromOutside, AttemptRefused, NobodyThere };
    struct Case {
        const char* name;
        Given given;
        bool gaveUp;
        HRESULT code = xl::kGaveUp;  // what the given-up call fails with
    };
    const Case cases[] = {
        {"unanswered: the call waits on, the question goes with its return", Given::Nothing, false},
        {"kept waiting: the question goes, the call waits on", Given::Wait, false},
        {"given up: the call is given up", Given::GiveUp, true},
        {"the application has gone: the call is given up as closed", Given::Gone, true, xl::kApplicationClosed},
        {"the question cannot be raised: the call is given up", Given::CannotRaise, true},
        {"given up from outside (the session's end): the question goes, the call is given up",
         Given::GivenUpFromOutside, true},
        {"the call's next attempt is refused: its question goes, the refusal's is asked", Given::AttemptRefused, false},
        {"nobody there (the session's end): none raised, the call is given up", Given::NobodyThere, true},
    };
    const DWORD patience = kShortTimings.patienceMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<xl::BusyAnswer> answer;
        int raised = 0, asked = 0;
        bool gone = false;
        xl::BusyPolicy policy;
        policy.SetTimings(kShortTimings);
        policy.SetPrompt([&] {
            ++asked;
            return xl::BusyAnswer::KeepWaiting;
        });
        policy.SetStandingPrompt([&]() -> std::unique_ptr<xl::StandingQuestion> {
            ++raised;
            if (c.given == Given::CannotRaise) throw std::runtime_error("no box");
            return std::make_unique<Question>(answer, gone);
        });
        policy.SetUnattended(c.given == Given::NobodyThere);
        {
            const xl::OutstandingCall call(policy);
            EXPECT_FALSE(policy.GiveUpWaiting(1)) << "given up within the patience";
            EXPECT_EQ(raised, 0) << "raised within the patience";
            const bool first = policy.GiveUpWaiting(patience);
            if (c.given == Given::NobodyThere) {
                EXPECT_TRUE(first);
                EXPECT_EQ(raised, 0) << "a question raised with nobody there";
            } else if (c.given == Given::CannotRaise) {
                EXPECT_EQ(raised, 1);
                EXPECT_TRUE(first);
            } else {
                EXPECT_EQ(raised, 1);
                EXPECT_FALSE(first) << "the call did not wait on beneath the question";
                if (c.given == Given::Wait) answer = xl::BusyAnswer::KeepWaiting;
                if (c.given == Given::GiveUp) answer = xl::BusyAnswer::GiveUp;
                if (c.given == Given::Gone) answer = xl::BusyAnswer::Gone;
                if (c.given == Given::GivenUpFromOutside) policy.GiveUp();
                if (c.given == Given::AttemptRefused) {
                    EXPECT_NE(policy.RejectedWait(patience + 1), xl::BusyPolicy::kGiveUp);
                } else {
                    EXPECT_EQ(policy.GiveUpWaiting(patience + 1), c.gaveUp);
                }
                EXPECT_EQ(raised, 1) << "raised again while it stood";
                EXPECT_EQ(gone, c.given != Given::Nothing) << "the question stayed";
            }
            EXPECT_EQ(policy.GaveUp(), c.gaveUp);
            if (c.gaveUp) {
                EXPECT_EQ(policy.GaveUpCode(), c.code);
            }
        }
        EXPECT_TRUE(gone || raised == 0 || c.given == Given::CannotRaise) << "the question outlived its call";
        EXPECT_EQ(asked, c.given == Given::AttemptRefused ? 1 : 0) << "the modal question";
    }
}

// While the question stands, a call sent meanwhile (the application's
// event served, the look for its answer) waits without a second question:
// refused or held.
TEST(BusyWaits, NoSecondQuestionWhileOneStands) {
    const DWORD patience = kShortTimings.patienceMs;
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "a held call meanwhile" : "a refused call meanwhile");
        xl::BusyPolicy policy;
        policy.SetTimings(kShortTimings);
        int asked = 0, raised = 0;
        policy.SetStandingPrompt([&]() -> std::unique_ptr<xl::StandingQuestion> {
            ++raised;
            return nullptr;
        });
        policy.SetPrompt([&] {
            ++asked;
            const xl::OutstandingCall meanwhile(policy);
            if (held) {
                EXPECT_FALSE(policy.GiveUpWaiting(patience * 3)) << "a call meanwhile given up";
            } else {
                EXPECT_NE(policy.RejectedWait(patience * 3), xl::BusyPolicy::kGiveUp) << "a call meanwhile given up";
            }
            return xl::BusyAnswer::KeepWaiting;
        });
        const xl::OutstandingCall call(policy);
        EXPECT_NE(policy.RejectedWait(patience), xl::BusyPolicy::kGiveUp);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(raised, 0);
    }
}

// A put-back whose result was refusal, or a hold given up on (Wine cancels
// the call then), stays owed; one taken or failed for good is not.
TEST(OwedSettings, WhatIsLeftUndoneIsOwed) {
    struct Case {
        const char* name;
        HRESULT hr;
        bool owed;
    };
    const Case cases[] = {
        {"refused", RPC_E_CALL_REJECTED, true},
        {"refused, retry later", RPC_E_SERVERCALL_RETRYLATER, true},
        {"answered in its modal state", xl::kApplicationModal, true},
        {"held, then given up on", RPC_E_CALL_CANCELED, true},
        {"taken", S_OK, false},
        {"failed", static_cast<HRESULT>(0x800A03EC), false},
        {"the application gone", static_cast<HRESULT>(0x800706BA), false},
    };
    for (const Case& c : cases) {
        xl::OwedSettings owed;
        owed.PutBackResult(xlids::dispid::ScreenUpdating, true, c.hr);
        EXPECT_EQ(!owed.Empty(), c.owed) << c.name;
    }
}

// The busy question comes back one patience after the user's answer, however
// long the box stood before it; and each call counts from its own start, so
// that a busy call after one whose box stood long is asked after one
// patience. The user's slow answer is the question taking its time.
TEST_F(BusyCalls, TheNextQuestionIsCountedFromTheAnswerForEachCall) {
    const DWORD patience = kShortTimings.patienceMs;
    xl::BusyPolicy& policy = xl::BusyPolicy::Current();
    {
        SCOPED_TRACE("answered はい after more than one patience: the box does not come straight back");
        fake::Object object;
        // Rejects each attempt, so only the second answer, a give-up, can end the call.
        object.answers[0x22E] = fake::Fails(RPC_E_CALL_REJECTED);
        ULONGLONG answeredAt = 0, askedAgainAt = 0;
        policy.NewCommand();
        policy.SetPrompt([&] {
            if (answeredAt) {
                askedAgainAt = GetTickCount64();
                return xl::BusyAnswer::GiveUp;
            }
            // The box stands for 600 ms, twice the patience. Were the time still counted from the
            // start of the call, the next question would come at once; counted from the answer, it
            // comes 300 ms or more later.
            Sleep(2 * patience);
            answeredAt = GetTickCount64();
            return xl::BusyAnswer::KeepWaiting;
        });
        try {
            xl::Invoke(&object, 0x22E, DISPATCH_PROPERTYGET, 2048);
            // Not fatal, unlike FAIL, so the test still reaches the line that takes the prompt
            // out.
            ADD_FAILURE() << "the call succeeded";
        } catch (const xl::ComError& e) {
            EXPECT_EQ(e.Code(), xl::kGaveUp);
        }
        // The prompt refers to locals of this block, so it is removed before they go.
        policy.SetPrompt(nullptr);
        // Must come before the subtraction. The times are unsigned, and 0 minus the answer time
        // would wrap to a huge number that passes the next check.
        ASSERT_NE(askedAgainAt, 0u) << "not asked again";
        EXPECT_GE(askedAgainAt - answeredAt, patience) << "asked again before a patience had passed since the answer";
    }
    {
        SCOPED_TRACE("a second busy call is asked after one patience of its own");
        fake::Object first, second;
        size_t asked = 0;
        ULONGLONG firstStart = 0, firstAnsweredAt = 0, secondStart = 0, secondAskedAt = 0;
        // Each call is refused until the user has answered its question; the
        // first call's box stood ten patiences.
        first.answers[0x22E] = [&](const fake::Call&, VARIANT*, EXCEPINFO*) {
            // Noted on the first attempt only, so it is the start of the call as seen from the
            // application; later attempts leave it alone.
            if (!firstStart) firstStart = GetTickCount64();
            return asked >= 1 ? S_OK : RPC_E_CALL_REJECTED;
        };
        second.answers[0x22E] = [&](const fake::Call&, VARIANT*, EXCEPINFO*) {
            if (!secondStart) secondStart = GetTickCount64();
            return asked >= 2 ? S_OK : RPC_E_CALL_REJECTED;
        };
        // Called once for both calls, which makes them part of the same command. The second must
        // still get a patience of its own.
        policy.NewCommand();
        policy.SetPrompt([&] {
            if (++asked == 1) {
                // Ten patiences are 3000 ms. This makes the gap between right and wrong wide: the
                // second question is due after about 300 ms of its own call, and the check below
                // allows up to the 3300 ms or more the first call took to be answered, which
                // leaves room for a slow machine.
                Sleep(10 * patience);
                firstAnsweredAt = GetTickCount64();
            } else {
                secondAskedAt = GetTickCount64();
            }
            return xl::BusyAnswer::KeepWaiting;
        });
        xl::Invoke(&first, 0x22E, DISPATCH_PROPERTYGET, 2048);
        xl::Invoke(&second, 0x22E, DISPATCH_PROPERTYGET, 2048);
        policy.SetPrompt(nullptr);
        ASSERT_EQ(asked, 2u);
        EXPECT_GE(secondAskedAt - secondStart, patience) << "asked before its patience ran out";
        // Counted on from the first call's question, it would come a patience
        // after the time that question was answered.
        EXPECT_LT(secondAskedAt - secondStart, firstAnsweredAt - firstStart)
            << "the second call's question was counted from the first call's";
    }
}

// A busy answer inside DISP_E_EXCEPTION comes with the application's strings:
// they are freed and the EXCEPINFO emptied before the call is sent again, so
// that the next attempt starts from nothing and a failure then reports its
// own code and text.
TEST_F(BusyCalls, ABusyAnswersExceptionInformationIsEmptiedBeforeTheCallIsSentAgain) {
    constexpr HRESULT kModal = static_cast<HRESULT>(0x800AC472);
    constexpr HRESULT kFailed = static_cast<HRESULT>(0x800A03EC);
    fake::Object object;
    // Copies of the structure as each attempt received it. The string pointers in them are copied
    // as bare addresses and may be freed by the time they are checked, so they are compared with
    // null and must not be read.
    std::vector<EXCEPINFO> onEntry;
    object.answers[0x22E] = [&](const fake::Call& call, VARIANT* result, EXCEPINFO* info) {
        onEntry.push_back(*info);
        // The first attempt is busy and brings a description, the second fails with a code alone.
        // If the structure were passed on as it was, the second error would show the busy text;
        // the test expects the system text for the second code.
        if (onEntry.size() == 1) return fake::Raises(kModal, L"アプリケーションはビジーです")(call, result, info);
        info->scode = kFailed;  // the code alone, as a server fills in what it has
        return DISP_E_EXCEPTION;
    };
    xl::BusyPolicy& policy = xl::BusyPolicy::Current();
    policy.NewCommand();
    try {
        xl::Invoke(&object, 0x22E, DISPATCH_PROPERTYGET, 2048);
        ADD_FAILURE() << "the call succeeded";
    } catch (const xl::ComError& e) {
        EXPECT_EQ(e.Code(), kFailed);
        EXPECT_EQ(e.Message(), xl::SystemText(kFailed));
    }
    // Fatal, as the next line reads the second entry. Two attempts also show that the first answer
    // was taken as busy and the second as final.
    ASSERT_EQ(onEntry.size(), 2u);
    const EXCEPINFO& again = onEntry[1];
    EXPECT_EQ(again.scode, 0);
    EXPECT_EQ(again.bstrSource, nullptr);
    EXPECT_EQ(again.bstrDescription, nullptr);
    EXPECT_EQ(again.bstrHelpFile, nullptr);
}

// The tool's own COM objects are held by their creator's one reference: the
// new message filter counts 1, so that its owner's release deletes it.
TEST(OwnObjects, ANewMessageFilterHoldsOneReference) {
    const xl::ComPtr<IMessageFilter> filter = xl::NewMessageFilter();
    ASSERT_TRUE(filter);
    // AddRef answers 2, so the count was 1 before it. The Release after it balances the pair;
    // without it, the pointer's own release would leave the filter alive.
    EXPECT_EQ(filter.Get()->AddRef(), 2u);
    EXPECT_EQ(filter.Get()->Release(), 1u);
}

// What a failed open gives back holds nothing and is not closed: null from
// OpenProcess, INVALID_HANDLE_VALUE from CreateFileW. What it holds is closed
// when its owner lets go.
TEST(OwnObjects, AKernelHandleHoldsNeitherNullNorInvalid) {
    struct Case {
        const char* name;
        std::function<HANDLE()> open;
        bool holds;
    };
    const Case cases[] = {
        {"an event made", [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }, true},
        {"no process opened: null", [] { return OpenProcess(SYNCHRONIZE, FALSE, 0); }, false},
        {"no file opened: INVALID_HANDLE_VALUE",
         [] {
             return CreateFileW(L"C:\\no such folder\\no such file.xls", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
         },
         false},
    };
    for (const Case& c : cases) {
        xl::KernelHandle handle(c.open());
        EXPECT_EQ(static_cast<bool>(handle), c.holds) << c.name;
        const HANDLE held = handle.get();
        handle.reset();
        DWORD flags = 0;
        if (c.holds) {
            EXPECT_FALSE(GetHandleInformation(held, &flags)) << c.name << ": not closed";
        }
    }
}

// The put-backs on the way out of a failed command wait out what is left of
// one patience and ask nobody, also after a give-up; at the session's end a
// call busy past the patience is given up without asking either.
TEST_F(BusyCalls, PutBacksAfterAGiveUpAndAtTheSessionsEnd) {
    struct Case {
        const char* name;
        // The first stands for a command the user has already given up, the second for the end of
        // the session, when there may be nobody to answer.
        bool gaveUpBefore, unattended;
        int refusals;
        HRESULT expected;
    };
    constexpr int kForever = 1000000;
    const Case cases[] = {
        {"after a give-up: accepted once the spell ends", true, false, 3, S_OK},
        {"after a give-up: nobody asked", true, false, kForever, RPC_E_CALL_REJECTED},
        {"at the session's end: given up without asking", false, true, kForever, RPC_E_CALL_REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Object object;
        int refused = 0;
        object.answers[0x157] = [&](const fake::Call&, VARIANT*, EXCEPINFO*) {
            return refused++ < c.refusals ? RPC_E_CALL_REJECTED : S_OK;
        };
        size_t asked = 0;
        xl::BusyPolicy& policy = Policy();
        policy.NewCommand();
        // Puts the policy into the state it has after the user gave up. It comes after NewCommand,
        // which would clear it again.
        if (c.gaveUpBefore) policy.GiveUp();
        policy.SetUnattended(c.unattended);
        policy.SetPrompt([&] {
            ++asked;
            // Nobody should get here. The count below proves it, and the answer is the one that
            // would keep the call waiting.
            return xl::BusyAnswer::KeepWaiting;
        });
        // Returns the failure instead of raising it. A put that stays busy reports the server's
        // own RPC_E_CALL_REJECTED here, where a call that asks the user ends in kGaveUp.
        const HRESULT hr = xl::PutQuietly(&object, 0x157, 2048, xl::Variant::Bool(true));
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(asked, 0u);
        // In the first row the earlier give-up still stands although the put succeeded. In the
        // third there was none before, so the failed put itself must have set it for the rest of
        // the command.
        EXPECT_EQ(policy.GaveUp(), c.gaveUpBefore || FAILED(hr)) << "the give-up for the rest of the command";
    }
}

// The message filter as COM calls it, on a thread of its own with its own
// apartment, as the GUI thread has it: each of its three methods answered
// as the policy says, also when the question throws (nothing leaves a
// method COM calls; the process would end). The filter registered before
// the tool's is put back when the tool's is revoked.
class PreviousFilter final : public xl::ComObject<IMessageFilter> {
public:
    // The test looks only at whether this very object is registered again at the end. Its three
    // answers are plain defaults and are not checked.
    bool Offers(REFIID riid) const noexcept override { return riid == IID_IMessageFilter; }
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) noexcept override {
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) noexcept override {
        return static_cast<DWORD>(-1);
    }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) noexcept override {
        return PENDINGMSG_WAITDEFPROCESS;
    }
};

using MessageFilter = BusyCalls;

TEST_F(MessageFilter, AnswersAsThePolicySaysAndLetsNoExceptionOut) {
    constexpr DWORD kCancel = static_cast<DWORD>(-1);
    struct Step {
        const char* name;
        std::function<DWORD(IMessageFilter*, DWORD patience)> call;
        DWORD expected;
    };
    const Step steps[] = {
        {"an incoming call (an event) is served",
         [](IMessageFilter* f, DWORD) { return f->HandleInComingCall(CALLTYPE_TOPLEVEL, nullptr, 0, nullptr); },
         SERVERCALL_ISHANDLED},
        {"rejected: sent again, after at least COM's 100 ms",
         [](IMessageFilter* f, DWORD) { return f->RetryRejectedCall(nullptr, 0, SERVERCALL_REJECTED); }, 100},
        {"retry later: the same",
         [](IMessageFilter* f, DWORD) { return f->RetryRejectedCall(nullptr, 1, SERVERCALL_RETRYLATER); }, 100},
        {"a refusal of another kind is not sent again",
         [](IMessageFilter* f, DWORD) { return f->RetryRejectedCall(nullptr, 1, 0); }, kCancel},
        {"a message while a call waits within the patience: keep waiting",
         [](IMessageFilter* f, DWORD) { return f->MessagePending(nullptr, 1, PENDINGTYPE_TOPLEVEL); },
         PENDINGMSG_WAITDEFPROCESS},
        {"a message past the patience, the question throws: the call is given up",
         [](IMessageFilter* f, DWORD p) { return f->MessagePending(nullptr, p, PENDINGTYPE_TOPLEVEL); },
         PENDINGMSG_CANCELCALL},
        {"rejected past the patience, the question throws: not sent again",
         [](IMessageFilter* f, DWORD p) { return f->RetryRejectedCall(nullptr, p, SERVERCALL_REJECTED); }, kCancel},
    };
    int asked = 0;
    bool previousBack = false;
    std::vector<DWORD> answers;
    std::thread host([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
        {
            const xl::ComPtr<IMessageFilter> previous = xl::Adopt<IMessageFilter>(new PreviousFilter);
            xl::ComPtr<IMessageFilter> none;
            CoRegisterMessageFilter(previous.Get(), none.GetAddressOf());
            xl::BusyPolicy& policy = Policy();
            {
                const xl::MessageFilterRegistration registration([&]() -> xl::BusyAnswer {
                    ++asked;
                    throw std::runtime_error("no box");
                });
                // The filter as registered for this thread, put back after.
                xl::ComPtr<IMessageFilter> registered;
                CoRegisterMessageFilter(nullptr, registered.GetAddressOf());
                for (const Step& step : steps) {
                    policy.NewCommand();
                    const xl::OutstandingCall outstanding(policy);
                    answers.push_back(step.call(registered.Get(), kShortTimings.patienceMs + 1));
                }
                xl::ComPtr<IMessageFilter> mine;
                CoRegisterMessageFilter(registered.Get(), mine.GetAddressOf());
            }
            xl::ComPtr<IMessageFilter> now;
            CoRegisterMessageFilter(nullptr, now.GetAddressOf());
            previousBack = now.Get() == previous.Get();
        }
        CoUninitialize();
    });
    host.join();
    ASSERT_EQ(answers.size(), std::size(steps));
    for (size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i], steps[i].expected) << steps[i].name;
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(previousBack) << "the filter registered before the tool's was not put back";
}

// A failed call frees what the application handed back with it: a long
// description, failed many times over, leaves the tool's memory flat.
TEST_F(Com, FailedCallsLeaveMemoryFlat) {
    // 32 Ki characters of two bytes each are 64 KiB for each failure.
    const std::wstring description(32 * 1024, L'あ');
    fake::Object object;
    object.answers[0x22E] = fake::Raises(0x800A03EC, description.c_str());
    auto privateBytes = [] {
        PROCESS_MEMORY_COUNTERS_EX counters{};
        counters.cb = sizeof counters;
        K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters);
        return counters.PrivateUsage;
    };
    auto failOnce = [&] {
        try {
            xl::Invoke(&object, 0x22E, DISPATCH_PROPERTYGET, 2048);
        } catch (const xl::ComError& e) {
            // Proves that the whole description came back each time, so the test does measure the
            // memory it means to.
            EXPECT_EQ(e.Message().size(), description.size());
        }
    };
    for (int i = 0; i < 50; ++i) failOnce();  // caches and heaps warmed up
    const SIZE_T before = privateBytes();
    constexpr int kFailures = 1000;  // 64 KiB of description each: 64 MiB if kept
    for (int i = 0; i < kFailures; ++i) failOnce();
    // Guards the unsigned subtraction. If memory use fell, say from 12 MiB to 10, the smaller
    // value is taken off and the growth is 0 instead of a huge wrapped number.
    const SIZE_T grown = privateBytes() - std::min(before, privateBytes());
    // 8 MiB is an eighth of what 1000 kept descriptions would take, yet leaves room for ordinary
    // changes in the heap.
    EXPECT_LT(grown, SIZE_T{8} << 20) << "private bytes grew by " << grown;
}

// Which failures mean the application has ended (the window drops its
// handles) and which that one of its objects was cut off (a workbook the
// user closed, a chart moved: the window lets go of a handle only when that
// handle is cut off itself).
TEST(FailureKinds, EndedAndCutOffAreTheirOwnCodesOnly) {
    struct Case {
        const char* name;
        // Unsigned, because these codes have the top bit set and would not fit a signed HRESULT in
        // a braced row without a cast in each; the loop converts them in one place.
        unsigned long hr;
        // No row has both. The two lead to different handling, so a code must not count as both,
        // and busy codes and the tool's own give-up count as neither.
        bool ended, cutOff;
    };
    const Case cases[] = {
        {"RPC_S_SERVER_UNAVAILABLE", 0x800706BA, true, false},
        {"RPC_S_CALL_FAILED", 0x800706BE, true, false},
        {"RPC_S_CALL_FAILED_DNE", 0x800706BF, true, false},
        {"RPC_E_SERVER_DIED", 0x80010007, true, false},
        {"RPC_E_SERVER_DIED_DNE", 0x80010012, true, false},
        {"RPC_E_DISCONNECTED", 0x80010108, false, true},
        {"RPC_S_UNKNOWN_IF (Wine, disconnected object)", 0x800706B5, false, true},
        {"CO_E_OBJNOTCONNECTED", 0x800401FD, false, true},
        {"RPC_E_CALL_REJECTED", 0x80010001, false, false},
        {"RPC_E_SERVERCALL_RETRYLATER", 0x8001010A, false, false},
        {"DISP_E_EXCEPTION", 0x80020009, false, false},
        {"the application's own failure", 0x800A03EC, false, false},
        {"E_FAIL", 0x80004005, false, false},
        {"REGDB_E_CLASSNOTREG", 0x80040154, false, false},
        {"the user gave up (the tool's own)", static_cast<unsigned long>(xl::kGaveUp), false, false},
    };
    for (const Case& c : cases) {
        const HRESULT hr = static_cast<HRESULT>(c.hr);
        EXPECT_EQ(xl::ApplicationEnded(hr), c.ended) << c.name;
        EXPECT_EQ(xl::ObjectCutOff(hr), c.cutOff) << c.name;
    }
}

// --- Window lock ------------------------------------------------------------

using unit::LockIsHeld;
using unit::TestWindow;

// The two chart commands keep the window of the tool's workbook from drawing
// from the moment the application names it, the workbook active, to their
// last call, and lift the lock when they end, on the normal and on the
// failing way out. The window named is no "XLMAIN", and none exists: what
// is locked is the window named. One fake answers every member with itself,
// and notes at each call whether the lock is held.
TEST_F(Com, ChartCommandsLockTheToolsBookWindowFromItsNamingToTheLastCall) {
    const xl::UniqueWindow bookWindow = TestWindow(L"STATIC"), probe = TestWindow(L"STATIC");
    ASSERT_TRUE(bookWindow.get() && probe.get());
    ASSERT_EQ(FindWindowW(xlids::MainWindowClass, nullptr), nullptr);
    struct Case {
        const char* name;
        std::function<void(TExcelApplication&, TExcelWorkbook&, TExcelWorksheet&, commands::Watch&)> command;
        DISPID failing;  // 0: none
        HRESULT raised;  // what the command raises then
    };
    const Case cases[] = {
        {"create", commands::CreateChart, 0, S_OK},
        {"format", commands::FormatChart, 0, S_OK},
        {"create failing at Location", commands::CreateChart, 0x575, xl::kChartNotPlaced},
        {"format failing at PlotArea", commands::FormatChart, 0x55, static_cast<HRESULT>(0x800A03EC)},
    };
    constexpr DISPID kHwnd = 0x32;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::Object everything({xlids::IID_Application, xlids::IID_Workbook, xlids::IID_Worksheet,
                                 xlids::IID_ChartObject});
        std::vector<bool> lockedAtCall;
        size_t named = 0;  // the calls before the window was named
        for (DISPID id : {0x130, 0x79, 0xB5, 0xC5, 0x7, 0x575, 0xC4, 0x424, 0x7F, 0x7E, 0x7A, 0x7B, 0x55,
                          0x81, 0x61, 0x50, 0x92, 0x68, 0x51, 0x44}) {
            everything.answers[id] = [&, id](const fake::Call& call, VARIANT* result, EXCEPINFO* info) {
                lockedAtCall.push_back(LockIsHeld(probe.get()));
                if (id == c.failing) return fake::Raises(0x800A03EC, L"failed")(call, result, info);
                return fake::ReturnsObject(&everything)(call, result, info);
            };
        }
        everything.answers[kHwnd] = [&](const fake::Call&, VARIANT* result, EXCEPINFO*) {
            named = lockedAtCall.size();
            V_VT(result) = VT_I4;
            V_I4(result) = static_cast<LONG>(reinterpret_cast<LONG_PTR>(bookWindow.get()));
            return S_OK;
        };
        everything.names = {{L"Activate", 0x130}, {L"Hwnd", kHwnd},    {L"Name", 0x6E},        {L"Charts", 0x79},
                            {L"Chart", 0x7},      {L"Interior", 0x81}, {L"ColorIndex", 0x61}};
        TExcelApplication app;
        TExcelWorkbook book;
        TExcelWorksheet sheet;
        app.ConnectTo(&everything);
        book.ConnectTo(&everything);
        sheet.ConnectTo(&everything);
        commands::Unwatched watch;
        try {
            c.command(app, book, sheet, watch);
            EXPECT_EQ(c.failing, 0) << "no failure";
        } catch (const xl::ComError& e) {
            EXPECT_EQ(e.Code(), c.raised);
        }
        // The workbook and its sheet activated first, unlocked.
        ASSERT_EQ(named, 2u) << "the window was not named once the tool's workbook was active";
        ASSERT_GT(lockedAtCall.size(), named);
        for (size_t i = 0; i < lockedAtCall.size(); ++i) EXPECT_EQ(lockedAtCall[i], i >= named) << "call " << i;
        EXPECT_FALSE(LockIsHeld(probe.get())) << "the lock outlived the command";
    }
}

TEST(WindowLock, LocksTheMainWindowAndLiftsTheLockOnEveryExit) {
    xl::UniqueWindow main = TestWindow(xlids::MainWindowClass);
    const xl::UniqueWindow probe = TestWindow(L"STATIC");
    ASSERT_TRUE(main && probe);
    {
        xl::ExcelWindowLock lock(nullptr);
        EXPECT_TRUE(LockIsHeld(probe.get()));
        lock.Release();
        EXPECT_FALSE(LockIsHeld(probe.get()));
    }
    try {
        xl::ExcelWindowLock lock(nullptr);
        throw xl::ComError(E_FAIL, L"step failed");
    } catch (const xl::ComError&) {
    }
    EXPECT_FALSE(LockIsHeld(probe.get()));
    main.reset();
    {
        xl::ExcelWindowLock nothingToLock(nullptr);  // no main window: locks nothing
        EXPECT_FALSE(LockIsHeld(probe.get()));
    }
}

}  // namespace
