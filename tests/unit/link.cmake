add_executable(link_test
  ${CMAKE_CURRENT_LIST_DIR}/link_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_automation.cpp)
target_link_libraries(link_test PRIVATE xlcommands gtest_main)
add_wine_gtest(link_test)
