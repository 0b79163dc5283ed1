# The toolchain for the libraries built for Windows by scripts/windows-deps.sh: the
# project's MinGW-w64 toolchain, with the C++ runtime as DLLs (Qt's libraries and the
# program share one runtime instead of one copy each), and the dependencies already
# built (ZELKO_WINDOWS_PREFIXES, a list of install folders) searched as sysroots.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELKO_WINDOWS_PREFIXES)
if(ZELKO_WINDOWS_PREFIXES)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZELKO_WINDOWS_PREFIXES})
endif()
