// The running executable: its path, and the title its boxes carry.
#pragma once

#include <string>

namespace app {

// The running executable's full path.
std::wstring ModulePath();

// The application title formed from that path (app_text's rule), formed
// once: every box of the run shows the same title.
const std::wstring& BoxTitle();

}  // namespace app
