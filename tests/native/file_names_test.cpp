// The rules on text by which the tool knows a file, as tables.
#include <gtest/gtest.h>

#include <string>

#include "excel/file_names.h"

namespace {

// One row of the table. Each row carries the function it tests, so rules from several functions
// share one table and one test body.
struct RuleCase {
    const char* name;
    // A plain function pointer: a function whose parameter or return type differs, even by a
    // convertible type, does not fit here without a wrapper.
    std::wstring (*rule)(const std::wstring&);
    const wchar_t* input;
    const wchar_t* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RuleCase; a failure then shows the row's name instead of the struct's raw bytes.
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

// Gives the wrapped call exactly the signature that RuleCase::rule takes.
std::wstring DropTrailing(const std::wstring& path) { return xl::WithoutTrailingDotsAndSpaces(path); }

const RuleCase kRules[] = {
    // What Windows drops from the last part of a path.
    {"trailing dot", DropTrailing, L"C:\\a\\x.xls.", L"C:\\a\\x.xls"},
    {"trailing space", DropTrailing, L"C:\\a\\x.xls ", L"C:\\a\\x.xls"},
    {"dots and spaces mixed", DropTrailing, L"C:\\a\\x.xls . .", L"C:\\a\\x.xls"},
    {"only in the last part", DropTrailing, L"C:\\a. \\x.xls", L"C:\\a. \\x.xls"},
    {"a part of dots and spaces only", DropTrailing, L"C:\\a\\ .", L"C:\\a\\"},
    {"the folder names . and .. kept", DropTrailing, L"C:\\a\\..", L"C:\\a\\.."},
    {"a folder path kept", DropTrailing, L"C:\\a\\", L"C:\\a\\"},
    {"inner dots kept", DropTrailing, L"C:\\a\\x.v2.xls", L"C:\\a\\x.v2.xls"},
    {"no folder", DropTrailing, L"x.xls.", L"x.xls"},
    // The verbatim forms, in the plain form.
    {"verbatim drive path", xl::WithoutVerbatimPrefix, L"\\\\?\\C:\\a\\x.xls", L"C:\\a\\x.xls"},
    {"verbatim UNC path", xl::WithoutVerbatimPrefix, L"\\\\?\\UNC\\srv\\share\\x.xls", L"\\\\srv\\share\\x.xls"},
    {"UNC path kept", xl::WithoutVerbatimPrefix, L"\\\\srv\\share\\x.xls", L"\\\\srv\\share\\x.xls"},
    {"drive path kept", xl::WithoutVerbatimPrefix, L"C:\\a\\x.xls", L"C:\\a\\x.xls"},
    // The application's name for the workbook of a file.
    {"file name", xl::BookNameOf, L"C:\\売上 データ\\グラフ.xls", L"グラフ.xls"},
    {"brackets as parentheses", xl::BookNameOf, L"C:\\a\\x[1].xls", L"x(1).xls"},
    {"brackets in the folder left out", xl::BookNameOf, L"C:\\[a]\\x.xls", L"x.xls"},
    {"parentheses kept", xl::BookNameOf, L"C:\\a\\x(1).xls", L"x(1).xls"},
    {"the last part of a path", xl::FileNameOf, L"\\\\srv\\share\\x[1].xls", L"x[1].xls"},
    {"no folder", xl::FileNameOf, L"x.xls", L"x.xls"},
};

class FileNameRule : public testing::TestWithParam<RuleCase> {};

// The input becomes a temporary std::wstring for the call, so it must not be null; the result is
// compared with the expected text by content, not by pointer.
TEST_P(FileNameRule, GivesTheFormExpected) { EXPECT_EQ(GetParam().rule(GetParam().input), GetParam().expected); }

// Without a name generator the tests are numbered by row from 0, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, FileNameRule, testing::ValuesIn(kRules));

// A full name that is an address cannot be compared with a path.
struct AddressCase {
    const char* name;
    const wchar_t* fullName;
    bool address;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

const AddressCase kAddresses[] = {
    {"a synced folder's book", L"https://d.docs.live.net/5e1f0c2a/Documents/x.xls", true},
    {"a site's library", L"http://intranet/sites/team/Shared Documents/x.xls", true},
    {"a drive path", L"C:\\a\\x.xls", false},
    {"a drive path with slashes", L"C://a/x.xls", false},
    {"a UNC path", L"\\\\srv\\share\\x.xls", false},
    {"a name alone", L"Book1", false},
    {"a colon later in a folder", L"C:\\a:b://x.xls", false},
    {"empty", L"", false},
};

// A fixture of its own, because the parameter type differs from that of FileNameRule.
class AddressRule : public testing::TestWithParam<AddressCase> {};

TEST_P(AddressRule, TellsAnAddressFromAPath) { EXPECT_EQ(xl::IsAddress(GetParam().fullName), GetParam().address); }

INSTANTIATE_TEST_SUITE_P(Cases, AddressRule, testing::ValuesIn(kAddresses));

}  // namespace
