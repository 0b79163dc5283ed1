# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the posix thread model,
# which std::thread and std::mutex need):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake ...
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZELKO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZELKO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELKO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELKO_MINGW_PREFIX}-windres)
set(CMAKE_AR ${ZELKO_MINGW_PREFIX}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZELKO_MINGW_PREFIX}-gcc-ranlib-posix CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and the folders the build names,
# never from the Linux system; programs (git, python) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZELKO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C++ runtime is linked in, so the programs run without the MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under Wine when one is installed.
find_program(ZELKO_WINE NAMES wine64 wine)
if(ZELKO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZELKO_WINE})
endif()
