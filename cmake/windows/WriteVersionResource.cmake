# Run at build time (cmake -P) after the build stamps' git state: writes the resource
# script OUT from TEMPLATE with the same version text the stamps give `version`.
# The numeric version (four 16-bit parts, which Windows compares) is 0.0 and the
# commit count, which rises with every commit.
file(READ ${STATE} state)
list(GET state 1 VERSION)
set(count 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE n OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND n MATCHES "^[0-9]+$" AND n LESS 65536)
    set(count ${n})
  endif()
endif()
set(NUMERIC "0,0,${count},0")
configure_file(${TEMPLATE} ${OUT} @ONLY)
