// What the user reads about a failure: the tool's own result codes, raised
// by excel/ and commands/, turned into their texts; any other failure's own
// text.
#pragma once

#include <exception>
#include <string>

namespace app {

// The text for the failure; raises nothing (an empty text when even that
// cannot be formed).
std::wstring FailureText(const std::exception& failure) noexcept;

}  // namespace app
