# The main window in-process (xlapp), with the tool's own resources linked in
# so that the window finds its icon and the common controls 6 manifest.
add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
                           ${PROJECT_SOURCE_DIR}/app/resources.rc)
target_link_libraries(window_test PRIVATE xlapp gtest advapi32)
target_sources(window_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_automation.cpp)
# The resource test reads the built tool.
add_dependencies(window_test xlchart)
target_compile_definitions(window_test PRIVATE "XLCHART_EXE=\"$<TARGET_FILE:xlchart>\"")
# ctest -L window runs them all.
add_wine_gtest(window_test LABELS window)
