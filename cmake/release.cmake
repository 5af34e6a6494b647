# The release: the tool's version resource, a build that gives the same
# bytes in any build folder at any time, and the download archive
# (cmake --build <folder> --target release; scripts/release.sh makes both).
# Included before the first target, so that the options reach every one.

# The version resource reads the project version from a header of the build.
configure_file(${PROJECT_SOURCE_DIR}/app/version.h.in
               ${PROJECT_BINARY_DIR}/generated/xlchart_version.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)

# No link time in the PE header, and no build or source folder in the
# objects (assertion texts, __FILE__, debug information). The build folder's
# map comes last, so that it wins for a build folder inside the sources.
add_link_options(LINKER:--no-insert-timestamp)
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=build>")

# The archive: package/xlchart-<version>-win64.zip (x86_64) or -win32.zip
# (i686), the exe and the user's text at its top. CPack's ZIP generator is
# not used: the archive writer of this CMake stores each file's access and
# change times and its owner, which differ from build to build.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(XLCHART_PLATFORM win64)
  set(XLCHART_WINDOWS "64-bit")
else()
  set(XLCHART_PLATFORM win32)
  set(XLCHART_WINDOWS "32-bit")
endif()
# Notepad of every Windows version reads CRLF lines.
configure_file(${PROJECT_SOURCE_DIR}/release/README.txt
               ${PROJECT_BINARY_DIR}/release/README.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_target(release
  COMMAND ${CMAKE_COMMAND}
          -DARCHIVE=${PROJECT_BINARY_DIR}/package/xlchart-${PROJECT_VERSION}-${XLCHART_PLATFORM}.zip
          -DSTAGE=${PROJECT_BINARY_DIR}/release/stage
          "-DFILES=$<TARGET_FILE:xlchart>;${PROJECT_BINARY_DIR}/release/README.txt"
          -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/release-zip.cmake
  DEPENDS xlchart
  VERBATIM)

# The probe's archive, x86_64 only: package/xlchart-<version>-probe-win64.zip,
# the probe and its own README.txt, written the same way.
if(XLCHART_PLATFORM STREQUAL "win64")
  configure_file(${PROJECT_SOURCE_DIR}/release/probe/README.txt
                 ${PROJECT_BINARY_DIR}/release/probe/README.txt @ONLY NEWLINE_STYLE CRLF)
  add_custom_target(release_probe
    COMMAND ${CMAKE_COMMAND}
            -DARCHIVE=${PROJECT_BINARY_DIR}/package/xlchart-${PROJECT_VERSION}-probe-win64.zip
            -DSTAGE=${PROJECT_BINARY_DIR}/release/probe-stage
            "-DFILES=$<TARGET_FILE:xlchart-probe>;${PROJECT_BINARY_DIR}/release/probe/README.txt"
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/release-zip.cmake
    DEPENDS xlchart-probe
    VERBATIM)
endif()
