# Stamps the build strings from the checkout at configure time; texts fall back when git is absent.
function(tarnwell_git out)
  execute_process(COMMAND git ${ARGN}
                  WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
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
string(TIMESTAMP TARNWELL_BUILD_TIMESTAMP "%Y-%m-%dT%H:%M:%SZ" UTC)
