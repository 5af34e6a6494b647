# Writes the release archive ARCHIVE from FILES (in that order, at its top),
# the same bytes from every build of one commit: one fixed time on every
# file (SOURCE_DATE_EPOCH, else the commit's time), fixed modes, no
# extended times, owners or folder entries (zip -X -D), dates in UTC.
#   cmake -DARCHIVE=... -DSTAGE=... -DFILES=a;b -DSOURCE_DIR=... -P release-zip.cmake
find_program(ZIP zip)
if(NOT ZIP)
  message(FATAL_ERROR "zip not found: apt-get install zip")
endif()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C "${SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR epoch STREQUAL "")
    set(epoch 946684800)  # 2000-01-01, outside a git checkout
  endif()
endif()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}")
set(names)
foreach(file IN LISTS FILES)
  get_filename_component(name "${file}" NAME)
  if(name MATCHES "\\.exe$")
    set(mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
  file(COPY "${file}" DESTINATION "${STAGE}" FILE_PERMISSIONS ${mode})
  execute_process(COMMAND touch -d "@${epoch}" "${STAGE}/${name}" COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND names "${name}")
endforeach()

get_filename_component(folder "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(REMOVE "${ARCHIVE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP} -X -D -9 -q "${ARCHIVE}" ${names}
                WORKING_DIRECTORY "${STAGE}" COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "release archive: ${ARCHIVE}")
