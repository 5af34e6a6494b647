// The application shell's text rules, as tables.
#include <gtest/gtest.h>

#include <string>

#include "app/app_text.h"

namespace {

struct TextCase {
    const char* name;
    const wchar_t* input;
    const wchar_t* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The title: after the last backslash, cut at the first full stop, every
// character after the first lowered, the first kept as it is.
const TextCase kTitles[] = {
    {"two stops", L"C:\\Tools\\REPORT.TOOL.EXE", L"Report"},
    {"version in name", L"TOOL.V2.EXE", L"Tool"},
    {"product exe, first letter kept lower", L"C:\\Program Files\\xlchart\\xlchart.exe", L"xlchart"},
    {"no extension", L"D:\\bin\\MAKER", L"Maker"},
    {"no backslash", L"App.exe", L"App"},
    {"stop in folder only", L"C:\\my.dir\\PROGRAM", L"Program"},
    {"mixed case", L"\\\\server\\share\\McTool.Exe", L"Mctool"},
    {"name starts with stop", L"C:\\x\\.EXE", L""},
    {"trailing backslash", L"C:\\x\\", L""},
    {"empty path", L"", L""},
    {"full-width letters", L"C:\\ＡＢＣ.EXE", L"Ａｂｃ"},
    {"accented letters", L"C:\\ÉTÉ.EXE", L"Été"},
    {"Japanese unchanged", L"C:\\ツールA.EXE", L"ツールa"},
};

class TitleRule : public testing::TestWithParam<TextCase> {};

TEST_P(TitleRule, FormsTitleFromExePath) {
    EXPECT_EQ(app::ApplicationTitle(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TitleRule, testing::ValuesIn(kTitles));

// The full stop: appended when the last character's code is above U+002E.
const TextCase kMessages[] = {
    {"empty", L"", L""},
    {"ends in full stop", L"Failed.", L"Failed."},
    {"ends in space", L"Failed ", L"Failed "},
    {"ends in exclamation", L"Failed!", L"Failed!"},
    {"ends in comma", L"Failed,", L"Failed,"},
    {"ends in closing parenthesis", L"Failed (0x80020009)", L"Failed (0x80020009)"},
    {"ends in hyphen", L"a-", L"a-"},
    {"ends in slash", L"a/", L"a/."},
    {"ends in letter", L"Failed", L"Failed."},
    {"ends in digit", L"Error 42", L"Error 42."},
    {"ends in ideographic stop", L"開けません。", L"開けません。."},
    {"ends in newline", L"Failed\n", L"Failed\n"},
    {"ends in colon", L"Failed:", L"Failed:."},
    {"single letter", L"x", L"x."},
};

class FullStopRule : public testing::TestWithParam<TextCase> {};

TEST_P(FullStopRule, AppendsFullStopAboveU002E) {
    EXPECT_EQ(app::WithFullStop(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FullStopRule, testing::ValuesIn(kMessages));

// The open dialog's initial folder: the exe's path up to its last
// backslash, keeping that backslash only for a drive root.
const TextCase kFolders[] = {
    {"folder", L"C:\\Tools\\xlchart.exe", L"C:\\Tools"},
    {"nested folder", L"C:\\a\\b c\\日本語\\x.exe", L"C:\\a\\b c\\日本語"},
    {"drive root", L"C:\\xlchart.exe", L"C:\\"},
    {"network share", L"\\\\server\\share\\x.exe", L"\\\\server\\share"},
    {"no backslash", L"xlchart.exe", L""},
};

class FolderRule : public testing::TestWithParam<TextCase> {};

TEST_P(FolderRule, FolderOfExePath) {
    EXPECT_EQ(app::FolderOf(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FolderRule, testing::ValuesIn(kFolders));

}  // namespace
