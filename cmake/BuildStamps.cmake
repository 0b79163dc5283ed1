# Build stamps read from git when the project is configured; a tree without git
# (a source archive) gets "dev" and "unknown" instead.
find_package(Git QUIET)
set(ZELKO_VERSION "dev")
set(ZELKO_REVISION "unknown")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rev_status ERROR_QUIET)
  if(rev_status EQUAL 0 AND rev)
    set(ZELKO_REVISION "${rev}")
    set(ZELKO_VERSION "${rev}")
    execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(dirty)
      string(APPEND ZELKO_VERSION "-dirty")
    endif()
  endif()
endif()
string(TIMESTAMP ZELKO_BUILD_TIME "%Y-%m-%dT%H:%M:%SZ" UTC)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZELKO_TOOLCHAIN "g++")
elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(ZELKO_TOOLCHAIN "clang++")
elseif(MSVC)
  set(ZELKO_TOOLCHAIN "msvc")
else()
  string(TOLOWER "${CMAKE_CXX_COMPILER_ID}" ZELKO_TOOLCHAIN)
endif()
set(ZELKO_TOOLCHAIN_VERSION "${CMAKE_CXX_COMPILER_VERSION}")

if(WIN32)
  set(ZELKO_OS "windows")
elseif(APPLE)
  set(ZELKO_OS "darwin")
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" ZELKO_OS)
endif()
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" proc)
if(proc MATCHES "^(x86_64|amd64)$")
  set(ZELKO_ARCH "amd64")
elseif(proc MATCHES "^(aarch64|arm64)$")
  set(ZELKO_ARCH "arm64")
elseif(proc MATCHES "^(i[3-6]86|x86)$")
  set(ZELKO_ARCH "386")
else()
  set(ZELKO_ARCH "${proc}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_stamps.h.in ${CMAKE_BINARY_DIR}/generated/build_stamps.h @ONLY)

# Build-time settings.
set(ZELKO_DOCKER_DOWNLOAD_URL "https://www.docker.com/products/docker-desktop/" CACHE STRING
    "Where the Docker guide sends users to download Docker Desktop")
set(ZELKO_DOCKER_INSTALL_SCRIPT_URL "https://get.docker.com" CACHE STRING
    "HTTPS address of Docker's convenience install script, run on a cloud host that lacks Docker")
if(NOT ZELKO_DOCKER_INSTALL_SCRIPT_URL MATCHES "^https://")
  message(FATAL_ERROR "ZELKO_DOCKER_INSTALL_SCRIPT_URL must be an https:// address")
endif()
set(ZELKO_DEFAULT_GATEWAY_URL "https://testnet-gateway.zelko.network" CACHE STRING
    "HTTPS base URL of the gateway used for a device login when no Controller session is stored")
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings.h.in ${CMAKE_BINARY_DIR}/generated/settings.h @ONLY)
