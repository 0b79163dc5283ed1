# Run at every build (cmake -P): writes the checkout's revision and whether tracked
# files differ from it to OUT as "<revision>;<version>", touching OUT only when that
# changed, so that the stamps are rewritten only when there is something new to say.
# A tree without git (a source archive) gets "unknown" and "dev".
set(revision "unknown")
set(version "dev")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rev_status ERROR_QUIET)
  if(rev_status EQUAL 0 AND rev)
    set(revision "${rev}")
    set(version "${rev}")
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
      WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(dirty)
      string(APPEND version "-dirty")
    endif()
  endif()
endif()
set(state "${revision};${version}")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL state)
  file(WRITE ${OUT} "${state}")
endif()
