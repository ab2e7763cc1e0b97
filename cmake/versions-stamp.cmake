# Run with cmake -P by tarnwell_stamp_versions (versions.cmake). Texts fall
# back to "unknown" when git or the checkout is absent.
function(tarnwell_git out)
  execute_process(COMMAND git ${ARGN}
                  WORKING_DIRECTORY "${SOURCE_DIR}"
                  OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR value STREQUAL "")
    set(value "unknown")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

tarnwell_git(TARNWELL_GIT_DESCRIBE describe --tags --always --dirty)
tarnwell_git(TARNWELL_GIT_BRANCH rev-parse --abbrev-ref HEAD)
tarnwell_git(TARNWELL_GIT_HASH rev-parse HEAD)
set(gitStrings "${TARNWELL_GIT_DESCRIBE}|${TARNWELL_GIT_BRANCH}|${TARNWELL_GIT_HASH}")

set(stale TRUE)
if(EXISTS "${OUTPUT}.git" AND EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}.git" previous)
  if(previous STREQUAL gitStrings)
    set(stale FALSE)
  endif()
  string(REPLACE "|" ";" inputs "${INPUTS}")
  foreach(input IN LISTS inputs)
    if(EXISTS "${input}" AND "${input}" IS_NEWER_THAN "${OUTPUT}")
      set(stale TRUE)
    endif()
  endforeach()
endif()

if(stale)
  string(TIMESTAMP TARNWELL_BUILD_TIMESTAMP "%Y-%m-%dT%H:%M:%SZ" UTC)
  configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
  file(WRITE "${OUTPUT}.git" "${gitStrings}")
endif()
