# The .xls reader and its tests, built for Linux with the address and
# undefined-behaviour sanitizers, so that a bad read of a corrupt file fails
# the test instead of passing by luck.
set(XLSREAD_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_library(xlsread_native STATIC ${REPO}/xlsread/xls_reader.cpp)
target_include_directories(xlsread_native PUBLIC ${REPO})
target_compile_options(xlsread_native PRIVATE -O1 ${XLSREAD_SANITIZE})
target_link_options(xlsread_native INTERFACE ${XLSREAD_SANITIZE})

add_executable(xlsread_test ${CMAKE_CURRENT_LIST_DIR}/xlsread_test.cpp)
target_compile_options(xlsread_test PRIVATE -O1 ${XLSREAD_SANITIZE})
target_compile_definitions(xlsread_test PRIVATE
  XLS_FIXTURES="${REPO}/tests/fixtures" XLS_SAMPLES="${REPO}/samples")
target_link_libraries(xlsread_test PRIVATE xlsread_native gtest_main)
gtest_discover_tests(xlsread_test)
xl_require_tests(xlsread_test)
