// The tool end to end under Wine: the tool as built, driven from outside,
// against the stand-in server. One table of scenarios; each step's journal
// entries are checked against the expected sequences of protocol.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <ole2.h>
#include <wrl/client.h>

#include "driver.h"
#include "excel/excel_ids.h"
#include "protocol.h"

namespace e2e {
namespace {

enum class Op { Open, OpenCancel, Create, Format, Exit, KillStandin };

using StateCheck = std::function<void(const std::vector<StateLine>&)>;

struct Step {
    Op op;
    std::wstring file;               // Open: the file picked (relative to the source tree unless absolute)
    Sequence expected;               // the step's journal entries (Exit: up to Quit)
    std::wstring error = L"";        // the error box text expected; "*" any; "" none
    CloseWay way = CloseWay::Button;
    StateCheck state = nullptr;      // checked after the step
};

struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::wstring faults = L"";         // stand-in fault settings
    bool attachToVisible = false;      // a visible application runs before the tool starts
    bool unregistered = false;         // no application registered at all
    std::wstring exeName = L"";        // run a copy of the tool under this name
    std::wstring errorCaption = L"xlchart";
    bool leavesVisibleApplication = false;  // a failed shutdown leaves the (visible) application running
};

const std::wstring kSample = L"samples\\sample.xls";
const std::wstring kNoSheet1 = L"tests\\fixtures\\no_sheet1.xls";
const std::wstring kOneSeries = L"tests\\fixtures\\one_series.xls";
const std::wstring kNotXls = L"tests\\fixtures\\not_xls.xls";
constexpr const char* kException = "0x80020009";  // DISP_E_EXCEPTION

std::wstring Resolve(const std::wstring& file) {
    return file.size() > 1 && file[1] == L':' ? file : SourcePath(file);
}
std::string U8(const std::wstring& file) { return Utf8(Resolve(file)); }

const Row kScreenUpdatingBackOn =
    Call("Application", "ScreenUpdating", "0x17E", kPut, kLcid, kPropPut, kTrue);

// The "グラフ 1" as the road leaves it.
void ExpectFormatted(const std::vector<StateLine>& state) {
    auto chart = FindState(state, "chart", "name", "グラフ 1");
    ASSERT_TRUE(chart) << "no グラフ 1";
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"sheet", "Sheet1"}, {"left", "20"}, {"top", "100"}, {"width", "400"}, {"height", "300"},
             {"plottop", "20"}, {"plotfill", "none"}, {"areafont", "12"}, {"titlefont", "20"},
             {"series", "2"}, {"colors", "35,15"}, {"points", "3,3"}, {"title", "グラフサンプル"},
             {"cattitle", "製品名"}, {"valtitle", "出荷数"}, {"legend", "1"}})
        EXPECT_EQ(chart->Get(key), value) << key;
}

void ExpectUnformattedSecondChart(const std::vector<StateLine>& state) {
    auto second = FindState(state, "chart", "name", "グラフ 2");
    ASSERT_TRUE(second) << "no グラフ 2";
    EXPECT_NE(second->Get("plotfill"), "none");
    EXPECT_NE(second->Get("colors"), "35,15");
    EXPECT_EQ(second->Get("series"), "2");
}

void ExpectChartCount(const std::vector<StateLine>& state, const std::string& count) {
    auto sheet = FindState(state, "sheet", "name", "Sheet1");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->Get("charts"), count);
}

std::wstring JapanesePath() {
    static const std::wstring path = [] {
        const std::wstring dir = NewTempDir(L"path") + L"\\売上 データ 2026";
        CreateDirectoryW(dir.c_str(), nullptr);
        const std::wstring file = dir + L"\\グラフ 用 ブック.xls";
        CopyFileW(SourcePath(kSample).c_str(), file.c_str(), FALSE);
        return file;
    }();
    return path;
}

std::wstring SecondBook() {
    static const std::wstring path = [] {
        const std::wstring file = NewTempDir(L"second") + L"\\second.xls";
        CopyFileW(SourcePath(kSample).c_str(), file.c_str(), FALSE);
        return file;
    }();
    return path;
}

const Sequence kShutdownVisible = Shutdown(true, false, true, true);

std::vector<Scenario> Scenarios() {
    // A missing sheet fails as a bad index, without a description.
    const Sequence bindFails = FailingAt(OpenBindAndShow(), 4, "0x8002000B");
    Sequence formatOneSeries = FailingAt(FormatChart(), 24, kException);
    return {
        {"road: open, create, format, exit by the button",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart(), L"", CloseWay::Button,
           [](const std::vector<StateLine>& s) { ExpectChartCount(s, "1"); }},
          {Op::Format, L"", FormatChart(), L"", CloseWay::Button, ExpectFormatted},
          {Op::Exit, L"", kShutdownVisible}}},
        {"a second pick closes the first workbook unsaved",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Open, SecondBook(), NextOpen(Utf8(SecondBook())), L"", CloseWay::Button,
           [](const std::vector<StateLine>& s) {
               auto app = FindState(s, "app", "workbooks", "1");
               EXPECT_TRUE(app) << "the first workbook is still open";
           }},
          {Op::Exit, L"", kShutdownVisible}}},
        {"cancelling the dialog sends nothing and starts nothing",
         {{Op::OpenCancel, L"", {}}, {Op::Exit, L"", Shutdown(false, true, false, false)}}},
        {"attaching to a running, visible application",
         {{Op::Open, kSample,
           OpenStart(true) + CloseEarlierBook(false, false) + OpenFile(U8(kSample)) + OpenBindAndShow()},
          {Op::Exit, L"", kShutdownVisible}},
         L"", true},
        {"create twice: two charts, the first unchanged",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          {Op::Format, L"", FormatChart()},
          {Op::Create, L"", CreateChart(), L"", CloseWay::Button,
           [](const std::vector<StateLine>& s) {
               ExpectChartCount(s, "2");
               ExpectFormatted(s);
               ExpectUnformattedSecondChart(s);
           }},
          {Op::Exit, L"", kShutdownVisible}}},
        {"format with several charts changes only グラフ 1",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          {Op::Create, L"", CreateChart()},
          {Op::Format, L"", FormatChart(), L"", CloseWay::Button,
           [](const std::vector<StateLine>& s) {
               ExpectFormatted(s);
               ExpectUnformattedSecondChart(s);
           }},
          {Op::Exit, L"", kShutdownVisible}}},
        {"a file that does not open: screen updating is switched back on",
         {{Op::Open, kNotXls,
           FailingAt(OpenStart(true) + OpenFile(U8(kNotXls)), 9, kException) + Sequence{kScreenUpdatingBackOn},
           L"*"},
          {Op::Exit, L"", Shutdown(false, false, false, false)}}},
        {"a workbook without Sheet1",
         {{Op::Open, kNoSheet1,
           OpenStart(true) + OpenFile(U8(kNoSheet1)) + bindFails + Sequence{kScreenUpdatingBackOn}, L"*"},
          {Op::Exit, L"", Shutdown(false, false, true, false)}}},
        {"format with no グラフ 1",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Format, L"", FailingAt(FormatChart(), 1, kException), L"*"},
          {Op::Create, L"", CreateChart()},
          {Op::Format, L"", FormatChart(), L"", CloseWay::Button, ExpectFormatted},
          {Op::Exit, L"", kShutdownVisible}}},
        {"a chart with one series: steps up to the first series done, then the error",
         {{Op::Open, kOneSeries, FirstOpen(U8(kOneSeries))},
          {Op::Create, L"", CreateChart()},
          {Op::Format, L"", formatOneSeries, L"*", CloseWay::Button,
           [](const std::vector<StateLine>& s) {
               auto chart = FindState(s, "chart", "name", "グラフ 1");
               ASSERT_TRUE(chart);
               EXPECT_EQ(chart->Get("series"), "1");
               EXPECT_EQ(chart->Get("colors"), "35");
               EXPECT_EQ(chart->Get("titlefont"), "20");
           }},
          {Op::Exit, L"", kShutdownVisible}}},
        {"exit without ever opening starts the application and quits it",
         {{Op::Exit, L"", Shutdown(false, true, false, false)}}},
        {"exit by the title bar's close runs the same shutdown",
         {{Op::Open, kSample, FirstOpen(U8(kSample))}, {Op::Exit, L"", kShutdownVisible, L"", CloseWay::TitleBarClose}}},
        {"exit by Alt+F4 runs the same shutdown",
         {{Op::Open, kSample, FirstOpen(U8(kSample))}, {Op::Exit, L"", kShutdownVisible, L"", CloseWay::AltF4}}},
        {"the application killed while bound: errors, no hang, the window still closes",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::KillStandin, L"", {}},
          {Op::Create, L"", {}, L"*"},
          {Op::Exit, L"", {}, L"*"}}},
        {"no application registered: the creation error names the class id",
         {{Op::Create, L"", {}, L"~{00024500-0000-0000-C000-000000000046}"},
          {Op::Exit, L"", {}, L"~{00024500-0000-0000-C000-000000000046}"}},
         L"", false, true},
        {"a path with Japanese characters and spaces arrives unchanged",
         {{Op::Open, JapanesePath(), FirstOpen(Utf8(JapanesePath()))}, {Op::Exit, L"", kShutdownVisible}}},
        {"started as TOOL.V2.EXE the error box is captioned Tool",
         {{Op::Format, L"",
           FailingAt(Sequence{Advise("Worksheet", kSheetEvents)} + FormatChart(), 2, kException), L"*"},
          {Op::Exit, L"", Shutdown(false, true, false, false)}},
         L"", false, false, L"TOOL.V2.EXE", L"Tool"},
        {"injected: Open fails",
         {{Op::Open, kSample,
           FailingAt(OpenStart(true) + OpenFile(U8(kSample)), 9, kException) + Sequence{kScreenUpdatingBackOn},
           L"開けません: 注入."},
          {Op::Exit, L"", Shutdown(false, false, false, false)}},
         L"Workbooks.Open#1=0x800A03EC:開けません: 注入"},
        {"injected: Location fails",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", FailingAt(CreateChart(), 5, kException), L"Location failed!"},
          {Op::Create, L"", CreateChart()},
          {Op::Exit, L"", kShutdownVisible}},
         L"Chart.Location#1=0x800A03EC:Location failed!"},
        {"injected: PlotArea.Top fails",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          {Op::Create, L"", CreateChart()},
          {Op::Format, L"", FailingAt(FormatChart(), 9, kException), L"失敗しました。."},
          {Op::Format, L"", FormatChart(), L"", CloseWay::Button, ExpectFormatted},
          {Op::Exit, L"", kShutdownVisible}},
         L"PlotArea.Top#1=0x800A03EC:失敗しました。"},
        {"injected: the shutdown's Close fails, the window still closes",
         {{Op::Open, kSample, FirstOpen(U8(kSample))},
          // The window closes all the same; destroying it releases every handle.
          {Op::Exit, L"",
           FailingAt(kShutdownVisible, 4, kException) + Sequence{Unadvise("Workbook"), Unadvise("Application")},
           L"Close failed."}},
         L"Workbook.Close#1=0x800A03EC:Close failed.", false, false, L"", L"xlchart", true},
    };
}

// The "." rule: the text shown ends in a character at or below U+002E.
bool EndsAsReported(const std::wstring& text) { return !text.empty() && text.back() <= L'.'; }

void ExpectBox(const std::vector<ErrorBox>& boxes, const std::wstring& expected, const std::wstring& caption) {
    if (expected.empty()) {
        EXPECT_TRUE(boxes.empty()) << "unexpected error box: " << Utf8(boxes.front().text);
        return;
    }
    ASSERT_EQ(boxes.size(), 1u) << "expected exactly one error box";
    const ErrorBox& box = boxes.front();
    EXPECT_EQ(box.caption, caption);
    EXPECT_TRUE(EndsAsReported(box.text)) << Utf8(box.text);
    if (expected == L"*") return;
    if (expected[0] == L'~') {
        EXPECT_NE(box.text.find(expected.substr(1)), std::wstring::npos) << Utf8(box.text);
    } else {
        EXPECT_EQ(box.text, expected);
    }
}

// Figures for the run's summary.
size_t gEntriesChecked = 0, gScenariosRun = 0;
std::string gLiveCounts, gProcessesLeft;

void ExpectSequence(const Sequence& got, const Sequence& want) {
    gEntriesChecked += want.size();
    size_t n = std::max(got.size(), want.size());
    for (size_t i = 0; i < n; ++i) {
        const std::string g = i < got.size() ? got[i].Text() : "<nothing>";
        const std::string w = i < want.size() ? want[i].Text() : "<nothing>";
        EXPECT_EQ(g, w) << "entry " << i;
        if (g != w) break;  // the first difference says it; the rest follow from it
    }
}

// Entries after Quit come from a server that is ending; they are not the tool's protocol.
Sequence UpToQuit(Sequence rows) {
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].kind == "call" && rows[i].member == "Quit") {
            rows.resize(i + 1);
            break;
        }
    return rows;
}

class EndToEnd : public ::testing::TestWithParam<size_t> {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    static void TearDownTestSuite() {
        CoUninitialize();
        std::printf("e2e: scenarios run %zu, journal entries checked %zu\n", gScenariosRun, gEntriesChecked);
        std::printf("e2e: live objects after each step (o open, c create, f format):%s\n", gLiveCounts.c_str());
        std::printf("e2e: stand-in processes left after exit:%s\n", gProcessesLeft.c_str());
    }
    void TearDown() override {
        KillStandins();
        ClearSettings();
        if (reregister_) RunStandin(L"/regserver");
    }
    bool reregister_ = false;
};

// A visible application started by someone else, as a person would have it.
void StartVisibleApplication() {
    Microsoft::WRL::ComPtr<IDispatch> app;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(xlids::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                              IID_PPV_ARGS(app.GetAddressOf())));
    VARIANT on;
    VariantInit(&on);
    V_VT(&on) = VT_BOOL;
    V_BOOL(&on) = VARIANT_TRUE;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&on, &put, 1, 1};
    EXPECT_HRESULT_SUCCEEDED(app->Invoke(xlids::dispid::Visible, IID_NULL, 2048, DISPATCH_PROPERTYPUT, &params,
                                         nullptr, nullptr, nullptr));
}

TEST_P(EndToEnd, Scenario) {
    const Scenario scenario = Scenarios()[GetParam()];
    SCOPED_TRACE(scenario.name);
    KillStandins();
    const std::wstring dir = NewTempDir(L"run");
    Journal journal(dir + L"\\journal.txt");
    ApplySettings({journal.path(), scenario.faults});
    if (scenario.unregistered) {
        ASSERT_TRUE(RunStandin(L"/unregserver"));
        reregister_ = true;
    }
    if (scenario.attachToVisible) StartVisibleApplication();

    std::wstring exe = ToolExe();
    if (!scenario.exeName.empty()) {
        exe = dir + L"\\" + scenario.exeName;
        ASSERT_TRUE(CopyFileW(ToolExe().c_str(), exe.c_str(), FALSE));
    }
    Tool tool(exe);
    ASSERT_TRUE(tool.started()) << "the tool's window did not appear";

    long baseline = -1, openBaseline = -1;
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        const size_t from = journal.Size();
        std::vector<ErrorBox> boxes;
        switch (step.op) {
        case Op::Open:
            ASSERT_TRUE(tool.Open(Resolve(step.file)));
            break;
        case Op::OpenCancel:
            ASSERT_TRUE(tool.Click(1));
            ASSERT_TRUE(tool.CancelOpenDialog());
            break;
        case Op::Create:
            ASSERT_TRUE(tool.Click(3));
            break;
        case Op::Format:
            ASSERT_TRUE(tool.Click(4));
            break;
        case Op::KillStandin:
            KillStandins();
            baseline = -1;
            break;
        case Op::Exit: {
            tool.Close(step.way);
            // Error boxes the shutdown shows are read and dismissed; the
            // window closes all the same.
            std::optional<DWORD> code;
            for (int round = 0; round < 100 && !code; ++round) {
                code = tool.WaitExit(300);
                for (const ErrorBox& box : tool.ErrorBoxes()) {
                    boxes.push_back(box);
                    tool.Dismiss(box);
                }
            }
            ASSERT_TRUE(code) << "the tool did not end";
            EXPECT_EQ(*code, 0u);
            break;
        }
        }
        if (step.op != Op::Exit) boxes = tool.ErrorBoxes();
        ExpectBox(boxes, step.error, scenario.errorCaption);
        if (step.op != Op::Exit) {
            for (const ErrorBox& box : boxes) tool.Dismiss(box);
            EXPECT_TRUE(tool.Usable()) << "the window is not usable after the step";
        }
        ExpectSequence(UpToQuit(journal.ProtocolFrom(from)), step.expected);
        if (step.state) step.state(DumpState(journal));

        // Live objects: what the tool holds after an open is the baseline
        // every chart command returns to, failures included.
        // A later open that succeeds holds what the first one held.
        if (step.op == Op::Open && step.error.empty() && openBaseline >= 0) {
            EXPECT_EQ(LiveObjects(), openBaseline) << "live objects after a later open";
        }
        if (step.op == Op::Open && step.error.empty() && openBaseline < 0) openBaseline = LiveObjects();
        if (step.op == Op::Open) baseline = LiveObjects();
        if (step.op == Op::Open || step.op == Op::Create || step.op == Op::Format) {
            const char* letter = step.op == Op::Open ? " o" : step.op == Op::Create ? " c" : " f";
            gLiveCounts += letter + std::to_string(LiveObjects());
        }
        if ((step.op == Op::Create || step.op == Op::Format) && baseline >= 0) {
            EXPECT_EQ(LiveObjects(), baseline) << "live objects after the step";
        }
        if (step.op == Op::OpenCancel) {
            EXPECT_TRUE(StandinProcesses().empty()) << "the dialog started a server";
        }
    }

    ++gScenariosRun;
    gLiveCounts += " |";
    if (scenario.leavesVisibleApplication) {
        const std::vector<HWND> windows = StandinWindows();
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_TRUE(IsWindowVisible(windows.front())) << "left behind hidden";
    } else {
        EXPECT_TRUE(WaitNoStandin(10000)) << "a stand-in process is left after the tool ended";
    }
    gProcessesLeft += " " + std::to_string(StandinProcesses().size());
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EndToEnd, ::testing::Range<size_t>(0, Scenarios().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = "s" + std::to_string(info.param) + "_";
                             for (char c : std::string(Scenarios()[info.param].name).substr(0, 40))
                                 name += (isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             return name;
                         });

}  // namespace
}  // namespace e2e
