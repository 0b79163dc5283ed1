# What `cmake --install` puts where, and the Debian package built from it with
# `cpack -G DEB` (scripts/package.sh does both steps): the executable, the application
# icon at the hicolor theme's sizes and the desktop entry that starts the monitor.
include(GNUInstallDirs)

install(TARGETS zelko-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET monitor)
  # The icon sizes are drawn from assets/icon.png at build time, so the packaged icons
  # never drift from the one inside the executable.
  set(ZELKO_ICON_SIZES 16 24 32 48 64 128 256 512)
  set(icon_theme_dir ${CMAKE_BINARY_DIR}/icons/hicolor)
  add_executable(scale-icon cmake/scale_icon.cpp)
  target_link_libraries(scale-icon PRIVATE Qt6::Gui)
  set(icon_files "")
  foreach(size IN LISTS ZELKO_ICON_SIZES)
    list(APPEND icon_files ${icon_theme_dir}/${size}x${size}/apps/zelko-client.png)
  endforeach()
  add_custom_command(OUTPUT ${icon_files}
    COMMAND scale-icon ${PROJECT_SOURCE_DIR}/assets/icon.png ${icon_theme_dir} zelko-client ${ZELKO_ICON_SIZES}
    DEPENDS scale-icon ${PROJECT_SOURCE_DIR}/assets/icon.png
    COMMENT "Drawing the application icon at the hicolor theme's sizes")
  add_custom_target(app-icons ALL DEPENDS ${icon_files})
  install(DIRECTORY ${icon_theme_dir} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  install(FILES assets/zelko-client.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()

# The package version is the program's own version text, read when cpack runs from the
# state the build wrote (cmake/GitState.cmake), so the package and the program it holds
# never disagree.
set(package_version "0+unknown")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/generated/package_version.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
  "file(READ \"${CMAKE_BINARY_DIR}/generated/git_state.txt\" state)\n"
  "list(GET state 1 CPACK_PACKAGE_VERSION)\n")

set(ZELKO_PACKAGE_MAINTAINER "zelko-client maintainers <maintainers@zelko-client.invalid>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME zelko-client)
set(CPACK_PACKAGE_VERSION "${package_version}")
set(CPACK_PACKAGE_CONTACT "${ZELKO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Installer and desktop monitor of the DEVARIZARAR server")
set(CPACK_PACKAGE_DESCRIPTION
    "One program that installs and manages the DEVARIZARAR server container, locally through the docker tool or on a remote Linux host over SSH, and a desktop tray monitor that watches it, logs in to ZELKO Controller, offers host control and runs a local model bridge.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries come from dpkg-shlibdeps (dpkg-dev). What the program starts or
# loads by name is listed here: libcurl (opened at the first transfer that needs it, so
# dpkg-shlibdeps cannot see it), Qt's platform plugins (the monitor needs one to open a
# window) and ss from iproute2 (the published-port check); docker, sudo and the browser
# opener are recommended, as a cloud-only or command-line use can do without them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88), iproute2")
if(TARGET monitor)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", qt6-qpa-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "docker.io, sudo, xdg-utils")
set(CPACK_GENERATOR DEB)
include(CPack)
