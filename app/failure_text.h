// What the user reads about a failure: one table from result codes (the
// tool's own, raised by excel/ and commands/, and those of the application
// and the system a user can meet) to texts; a code the table does not know
// reads the application's description, or the system's text, and its code
// only as a last resort.
#pragma once

#include <exception>
#include <string>

namespace app {

// The text for the failure, with the failure nested in it (its cause) on a
// line of its own; raises nothing (an empty text when even that cannot be
// formed).
std::wstring FailureText(const std::exception& failure) noexcept;

}  // namespace app
