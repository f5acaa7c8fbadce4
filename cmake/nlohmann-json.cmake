# nlohmann/json (Debian's nlohmann-json3-dev), for tarno-show's JSON, as the
# interface library tarno_json.
#
# It is header-only, so a cross build (the mingw-w64 Windows builds, whatever
# their toolchain file) can use the build machine's package. Such a
# toolchain file keeps package searches inside the target's root
# (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY), where the package is not; so it
# is looked for there and then outside, and only its headers are taken:
# copied into the build tree, so that the build machine's include directory
# (/usr/include, with its own C library's headers) is never put before the
# cross compiler's.
if(CMAKE_CROSSCOMPILING)
  find_package(nlohmann_json 3 REQUIRED CMAKE_FIND_ROOT_PATH_BOTH)
  get_target_property(TARNO_JSON_PACKAGE_INCLUDES nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_path(TARNO_JSON_HEADERS nlohmann/json.hpp PATHS ${TARNO_JSON_PACKAGE_INCLUDES}
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TARNO_JSON_HEADERS)
    message(FATAL_ERROR "nlohmann_json found, but not its nlohmann/json.hpp (in ${TARNO_JSON_PACKAGE_INCLUDES})")
  endif()
  set(TARNO_JSON_COPY ${CMAKE_BINARY_DIR}/nlohmann-json/include)
  file(COPY ${TARNO_JSON_HEADERS}/nlohmann DESTINATION ${TARNO_JSON_COPY})
  add_library(tarno_json INTERFACE)
  target_include_directories(tarno_json SYSTEM INTERFACE ${TARNO_JSON_COPY})
else()
  find_package(nlohmann_json 3 REQUIRED)
  add_library(tarno_json INTERFACE)
  target_link_libraries(tarno_json INTERFACE nlohmann_json::nlohmann_json)
endif()
