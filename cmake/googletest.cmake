# googletest from Debian's source package, built by each build for its own
# target. Both the Windows build and the native one (tests/native) include
# this file, so the path is set in one place.
set(GTEST_SRC /usr/src/googletest CACHE PATH "googletest sources (Debian's googletest package)")
if(NOT EXISTS ${GTEST_SRC}/CMakeLists.txt)
  message(FATAL_ERROR "googletest sources not found in ${GTEST_SRC}: "
                      "apt-get install googletest, or set GTEST_SRC")
endif()
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SRC} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
