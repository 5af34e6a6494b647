#include "app/failure_text.h"

#include "app/app_text.h"
#include "commands/commands.h"
#include "excel/error.h"

namespace app {
namespace {

struct OwnText {
    HRESULT code;
    const wchar_t* text;
};

constexpr OwnText kOwnTexts[] = {
    {xl::kGaveUp, kGaveUpText},
    {commands::kNoToolWorkbook, kNoToolWorkbookText},
    {commands::kNoToolSheet, kNoToolSheetText},
    {commands::kNamedLikeOpenBook, kNamedLikeOpenBookText},
    {xl::kApplicationClosed, kApplicationClosedText},
};

}  // namespace

std::wstring FailureText(const std::exception& failure) noexcept {
    try {
        const auto* error = dynamic_cast<const xl::ComError*>(&failure);
        if (!error) return xl::FromUtf8(failure.what());
        for (const OwnText& own : kOwnTexts)
            if (error->Code() == own.code) return own.text;
        return error->Message();
    } catch (...) {
        return {};
    }
}

}  // namespace app
