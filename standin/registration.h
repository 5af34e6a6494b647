// The registration command: puts the stand-in into the registry of the
// current prefix (classes with LocalServer32, ProgIDs, type library,
// interface keys) and takes it out again.
#pragma once

#include <windows.h>

namespace standin {

HRESULT RegisterServer();
HRESULT UnregisterServer();

}  // namespace standin
