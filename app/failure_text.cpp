/*
 * Turns a caught exception into the text the user reads. A ComError is looked up by its exact
 * code, then by its class of codes; failing both, its own message is used, then the bare code.
 * Nested causes are added by recursion. The tables are constant and searched at run time, the
 * first of them also while compiling.
 */
#include "app/failure_text.h"

#include <cstdio>
#include <iterator>
#include <new>

#include "app/app_text.h"
#include "excel/error.h"

namespace app {
namespace {

struct CodeText {
    HRESULT code;
    const wchar_t* text;
};

// Searched before the classes, so a code listed here keeps its own text even if a class below
// covers it too.
constexpr CodeText kCodeTexts[] = {
    // The tool's own.
    {xl::kGaveUp, kGaveUpText},
    {xl::kNoToolWorkbook, kNoToolWorkbookText},
    {xl::kNoToolSheet, kNoToolSheetText},
    {xl::kNamedLikeOpenBook, kNamedLikeOpenBookText},
    {xl::kToolBookClosed, kToolBookClosedText},
    {xl::kToolSheetGone, kToolSheetGoneText},
    {xl::kChartCutOff, kChartCutOffText},
    {xl::kChartNotPlaced, kChartNotPlacedText},
    {xl::kNoSheet1InBook, kNoSheet1InBookText},
    {xl::kOpenedBookNotFound, kOpenedBookNotFoundText},
    {xl::kApplicationClosed, kApplicationClosedText},
    {xl::kApplicationHidden, kApplicationHiddenText},
    // The application's and the system's.
    {REGDB_E_CLASSNOTREG, kNoApplicationText},
    {CO_E_SERVER_EXEC_FAILURE, kApplicationNotStartedText},
    {E_POINTER, kNoObjectText},
    {DISP_E_BADINDEX, kNoSuchItemText},
    {xl::kApplicationModal, kApplicationModalText},
    {E_OUTOFMEMORY, kOutOfMemoryText},
};

// The classes of excel/'s table that read one text whatever their code.
struct ClassText {
    xl::CodeClass codeClass;
    const wchar_t* text;
};

constexpr ClassText kClassTexts[] = {
    {xl::CodeClass::ApplicationEnded, kApplicationEndedText},
    {xl::CodeClass::ObjectCutOff, kObjectCutOffText},
};

constexpr const wchar_t* TextOfCode(HRESULT code) {
    for (const CodeText& known : kCodeTexts)
        if (code == known.code) return known.text;
    return nullptr;
}

constexpr const wchar_t* TextOfClass(HRESULT code) {
    for (const ClassText& known : kClassTexts)
        if (xl::IsOfClass(code, known.codeClass)) return known.text;
    return nullptr;
}

// Walks excel/'s table rather than this one, so a Tool code added there without a text here stops
// the build.
constexpr bool EveryToolCodeHasAText() {
    for (const xl::KnownCode& known : xl::kKnownCodes)
        if (known.codeClass == xl::CodeClass::Tool && !TextOfCode(known.code)) return false;
    return true;
}
static_assert(EveryToolCodeHasAText(), "a code of the tool's own has no text for the user");

// The text with the failure's detail in place of %1.
std::wstring Filled(const wchar_t* text, const std::wstring& detail) {
    std::wstring filled = text;
    // Only the first %1 is replaced: "No %1." with the detail "Sheet1" gives "No Sheet1."; a text
    // without %1 drops the detail.
    if (const size_t at = filled.find(L"%1"); at != std::wstring::npos) filled.replace(at, 2, detail);
    return filled;
}

std::wstring CodeTextOf(const xl::ComError& error) {
    const HRESULT code = error.Code();
    if (const wchar_t* text = TextOfCode(code)) return Filled(text, error.Message());
    if (const wchar_t* text = TextOfClass(code)) return text;
    // The application's description, or the system's text.
    if (!error.Message().empty()) return error.Message();
    wchar_t text[96];
    // HRESULT is signed and failures are negative: the cast passes 0x80004005 rather than
    // -2147467259.
    std::swprintf(text, std::size(text), kUnknownCodeFormat, static_cast<unsigned long>(code));
    return text;
}

std::wstring TextOf(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const xl::ComError*>(&failure)) return CodeTextOf(*error);
    if (dynamic_cast<const std::bad_alloc*>(&failure)) return kOutOfMemoryText;
    return kUnexpectedErrorText;
}

}  // namespace

std::wstring FailureText(const std::exception& failure) noexcept {
    try {
        std::wstring text = TextOf(failure);
        try {
            // Does nothing when no cause is nested; a cause not derived from std::exception is
            // swallowed below and the outer text kept.
            std::rethrow_if_nested(failure);
        } catch (const std::exception& cause) {
            // A caused by B caused by C reads as three lines, A first. An exception thrown here
            // goes to the outer catch, which returns an empty text.
            text += L"\n" + FailureText(cause);
        } catch (...) {
        }
        return text;
    } catch (...) {
        return {};
    }
}

}  // namespace app
