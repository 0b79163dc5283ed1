# The executable's icon, version resource and manifest. The icon file is drawn from
# assets/icon.png by a host program (make_ico.cpp, with this machine's Qt) at configure
# time; the version resource follows the build stamps at every build.
set(make_ico ${CMAKE_BINARY_DIR}/host/make-ico)
set(icon ${CMAKE_BINARY_DIR}/generated/zelko-client.ico)
if(NOT EXISTS ${make_ico} OR ${CMAKE_CURRENT_LIST_DIR}/make_ico.cpp IS_NEWER_THAN ${make_ico})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/host)
  execute_process(COMMAND pkg-config --cflags --libs Qt6Gui OUTPUT_VARIABLE qt_flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the host's Qt 6 Gui (qt6-base-dev) is needed to draw the icon")
  endif()
  separate_arguments(qt_flags UNIX_COMMAND "${qt_flags}")
  execute_process(COMMAND c++ -std=c++17 -fPIC ${CMAKE_CURRENT_LIST_DIR}/make_ico.cpp ${qt_flags} -o ${make_ico}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the host program make-ico did not build")
  endif()
endif()
add_custom_command(OUTPUT ${icon}
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${make_ico} ${ZELKO_ROOT}/assets/icon.png ${icon}
  DEPENDS ${ZELKO_ROOT}/assets/icon.png ${make_ico}
  COMMENT "Drawing the Windows icon")

set(rc ${CMAKE_BINARY_DIR}/generated/zelko-client.rc)
set(ICON ${icon})
set(MANIFEST ${ZELKO_ROOT}/packaging/windows/zelko-client.manifest)
# The version fields stay for the build step.
set(VERSION "@VERSION@")
set(NUMERIC "@NUMERIC@")
configure_file(${ZELKO_ROOT}/packaging/windows/zelko-client.rc.in ${CMAKE_BINARY_DIR}/generated/zelko-client.rc.in
               @ONLY)
add_custom_command(OUTPUT ${rc}
  COMMAND ${CMAKE_COMMAND} -DSTATE=${CMAKE_BINARY_DIR}/generated/git_state.txt
          -DTEMPLATE=${CMAKE_BINARY_DIR}/generated/zelko-client.rc.in -DOUT=${rc} -DSOURCE_DIR=${ZELKO_ROOT}
          -P ${CMAKE_CURRENT_LIST_DIR}/WriteVersionResource.cmake
  DEPENDS ${CMAKE_BINARY_DIR}/generated/git_state.txt ${CMAKE_BINARY_DIR}/generated/zelko-client.rc.in
          ${CMAKE_CURRENT_LIST_DIR}/WriteVersionResource.cmake
  COMMENT "Writing the version resource")
# The program's target lives in another folder: the generated files reach it through a
# target of their own, and are marked generated there too.
add_custom_target(zelko-client-resources DEPENDS ${rc} ${icon})
set_source_files_properties(${rc} TARGET_DIRECTORY zelko-client
                            PROPERTIES GENERATED ON OBJECT_DEPENDS "${icon};${MANIFEST}")
target_sources(zelko-client PRIVATE ${rc})
add_dependencies(zelko-client zelko-client-resources build_stamps_git_state)

# qt.conf inside the executable: Qt's plugins come from beside it, never from the folder
# Qt was built for.
if(ZELKO_BUILD_GUI)
  qt_add_resources(zelko-client qt_conf PREFIX "/qt/etc" BASE ${ZELKO_ROOT}/packaging/windows
                   FILES ${ZELKO_ROOT}/packaging/windows/qt.conf)
endif()
