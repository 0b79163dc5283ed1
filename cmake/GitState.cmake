# Run at every build (cmake -P): writes the checkout's revision and the version text to
# OUT as "<revision>;<version>", touching OUT only when that changed, so that the stamps
# are rewritten only when there is something new to say.
#
# This is the one place the version text is made: the command line, the window, the
# Debian package and the Windows version resource all read it from OUT. Its form is
# 0+git<commit count>.<revision>, with "+dirty" when tracked files differ from the
# revision; it rises with every commit and is a valid Debian version. VERSION, when
# given (ZELKO_PACKAGE_VERSION), replaces it. A tree without git gets "0+unknown".
set(revision "unknown")
set(version "0+unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rev_status ERROR_QUIET)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE count_status ERROR_QUIET)
  if(rev_status EQUAL 0 AND rev)
    set(revision "${rev}")
    if(NOT (count_status EQUAL 0 AND count))
      set(count "0")
    endif()
    set(version "0+git${count}.${rev}")
    # The README's picture of the window is rendered from the build (scripts/test.sh):
    # it is no change to the program.
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no -- . ":(exclude)docs/monitor.png"
      WORKING_DIRECTORY ${SOURCE_DIR}
      OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(dirty)
      string(APPEND version "+dirty")
    endif()
  endif()
endif()
if(VERSION)
  set(version "${VERSION}")
endif()
set(state "${revision};${version}")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL state)
  file(WRITE ${OUT} "${state}")
endif()
