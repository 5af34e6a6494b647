# The application shell's text rules: title, full stop, initial folder.
add_executable(app_test ${CMAKE_CURRENT_LIST_DIR}/app_test.cpp ${REPO}/app/app_text.cpp)
target_include_directories(app_test PRIVATE ${REPO})
target_link_libraries(app_test PRIVATE gtest_main)
gtest_discover_tests(app_test)
xl_require_tests(app_test)
