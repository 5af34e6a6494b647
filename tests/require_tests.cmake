# A test executable that compiles but lists no test (its tests deleted or
# compiled out) would leave the run green with fewer tests: after the
# discovery of each one, ctest checks that it found some, and stops naming
# the executable otherwise. Included by the Windows build and the native one.
set(XL_REQUIRE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
function(xl_require_tests target)
  set(check ${CMAKE_CURRENT_BINARY_DIR}/${target}_require_tests.cmake)
  file(WRITE ${check}
    "if(NOT ${target}_TESTS)\n"
    "  message(FATAL_ERROR \"${target}: the executable lists no test\")\n"
    "endif()\n")
  # Read after the discovery's own include file, which sets ${target}_TESTS.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${check})
endfunction()
