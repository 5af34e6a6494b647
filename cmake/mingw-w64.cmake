# Cross toolchain: 64-bit Windows via MinGW-w64, test exes run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(XL_WIDL_TARGET --win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-gcc.cmake)
