# The build strings are stamped at build time, not when CMake configures, so
# that a new commit shows after an incremental build. The stamp rewrites its
# output only when the checkout's git strings change or when something it is
# built from (the files given after the output) is newer, so an unchanged
# build recompiles nothing.
#
# tarnwell_stamp_versions(TARGET TEMPLATE OUTPUT INPUT...)
function(tarnwell_stamp_versions target template output)
  string(REPLACE ";" "|" inputs "${ARGN}")
  add_custom_target(${target} ALL
    COMMAND ${CMAKE_COMMAND}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DTEMPLATE=${template}
            -DOUTPUT=${output}
            -DPROJECT_VERSION=${PROJECT_VERSION}
            "-DINPUTS=${inputs}"
            -P ${PROJECT_SOURCE_DIR}/cmake/versions-stamp.cmake
    BYPRODUCTS ${output}
    COMMENT "Stamping the build strings"
    VERBATIM)
endfunction()
