# The window lock against the thread's own locks, in-process.
add_executable(window_lock_test ${CMAKE_CURRENT_LIST_DIR}/window_lock_test.cpp)
target_link_libraries(window_lock_test PRIVATE xlexcel gtest_main user32)
add_wine_gtest(window_lock_test)
