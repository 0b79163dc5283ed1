# Build stamps. The toolchain, system and architecture are known when the project is
# configured; the revision and the build time are taken at build time, by a step that
# runs on every build and rewrites the stamps only when the git state or a source file
# changed. Targets that print the stamps link `build_stamps`.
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
set(stamps_dir ${CMAKE_BINARY_DIR}/generated)
set(ZELKO_PACKAGE_VERSION "" CACHE STRING "Version text of the program and its packages (empty: from git)")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_stamps.h ${stamps_dir}/build_stamps.h COPYONLY)
# The facts known now go into the template; @ZELKO_REVISION@, @ZELKO_VERSION@ and
# @ZELKO_BUILD_TIME@ stay for the build step.
set(ZELKO_REVISION "@ZELKO_REVISION@")
set(ZELKO_VERSION "@ZELKO_VERSION@")
set(ZELKO_BUILD_TIME "@ZELKO_BUILD_TIME@")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_stamps.cpp.in ${stamps_dir}/build_stamps.cpp.in @ONLY)
add_custom_target(build_stamps_git_state
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${stamps_dir}/git_state.txt
          "-DVERSION=${ZELKO_PACKAGE_VERSION}" -P ${CMAKE_SOURCE_DIR}/cmake/GitState.cmake
  BYPRODUCTS ${stamps_dir}/git_state.txt
  COMMENT "Reading the git state for the build stamps")
file(GLOB_RECURSE stamped_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h)
add_custom_command(OUTPUT ${stamps_dir}/build_stamps.cpp
  COMMAND ${CMAKE_COMMAND} -DSTATE=${stamps_dir}/git_state.txt -DTEMPLATE=${stamps_dir}/build_stamps.cpp.in
          -DOUT=${stamps_dir}/build_stamps.cpp -P ${CMAKE_SOURCE_DIR}/cmake/WriteBuildStamps.cmake
  DEPENDS ${stamps_dir}/git_state.txt ${stamps_dir}/build_stamps.cpp.in
          ${CMAKE_SOURCE_DIR}/cmake/WriteBuildStamps.cmake ${stamped_sources}
  COMMENT "Writing the build stamps")
add_library(build_stamps STATIC ${stamps_dir}/build_stamps.cpp)
add_dependencies(build_stamps build_stamps_git_state)
target_include_directories(build_stamps PUBLIC ${stamps_dir})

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
