# Cross toolchain: 64-bit Windows with Debian's clang and lld, on the
# MinGW-w64 headers and CRT and g++-mingw-w64's posix-thread libstdc++ (the
# one the gcc build uses). Test exes run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(XL_WIDL_TARGET --win64)

set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${TOOLCHAIN_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)

# clang does not take Debian's "12-posix" folder for a GCC version, so it
# finds no GCC of its own: the sysroot (which also keeps the build host's
# /usr/include out of the search path), libstdc++'s headers and the folder
# of crtbegin.o, libgcc and libstdc++ are named here.
file(GLOB _xl_gcc_dirs /usr/lib/gcc/${TOOLCHAIN_PREFIX}/*-posix)
list(SORT _xl_gcc_dirs COMPARE NATURAL ORDER DESCENDING)
list(GET _xl_gcc_dirs 0 _xl_gcc)
if(NOT EXISTS "${_xl_gcc}/include/c++")
  message(FATAL_ERROR "no posix-thread MinGW-w64 GCC in /usr/lib/gcc/${TOOLCHAIN_PREFIX} (g++-mingw-w64-x86-64)")
endif()
set(_xl_sysroot "--sysroot=/usr/${TOOLCHAIN_PREFIX}")
set(CMAKE_C_FLAGS_INIT "${_xl_sysroot}")
set(CMAKE_CXX_FLAGS_INIT "${_xl_sysroot} -stdlib++-isystem ${_xl_gcc}/include/c++ -stdlib++-isystem ${_xl_gcc}/include/c++/${TOOLCHAIN_PREFIX} -stdlib++-isystem ${_xl_gcc}/include/c++/backward")
# libstdc++'s threads are winpthreads'.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -B${_xl_gcc} -L${_xl_gcc} -lpthread")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
