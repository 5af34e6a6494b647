# Cross toolchain: 32-bit Windows via MinGW-w64; the unit tests run under
# 32-bit Wine (scripts/test.sh, in a prefix of their own).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
set(XL_WIDL_TARGET --win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-gcc.cmake)
