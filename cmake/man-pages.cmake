# The man pages as installed: docs/*.1 with the release they document filled
# in, the version of project() and the date of the newest release in
# CHANGELOG.md (its first "## [X.Y.Z] - YYYY-MM-DD" heading). A release
# thus dates its pages by its CHANGELOG section alone, and the pages of a
# build between releases carry the last release's date. A project() version
# that the newest dated section does not name is a warning here and a
# failure of `make test-package`.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md TARNO_RELEASES
     REGEX "^## \\[[0-9][^]]*\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(NOT TARNO_RELEASES)
  message(FATAL_ERROR "CHANGELOG.md has no dated release (## [X.Y.Z] - YYYY-MM-DD)")
endif()
list(GET TARNO_RELEASES 0 TARNO_NEWEST_RELEASE)
string(REGEX REPLACE "^## \\[([^]]*)\\] - (.*)$" "\\1" TARNO_RELEASE_VERSION "${TARNO_NEWEST_RELEASE}")
string(REGEX REPLACE "^## \\[([^]]*)\\] - (.*)$" "\\2" TARNO_RELEASE_DATE "${TARNO_NEWEST_RELEASE}")
if(NOT TARNO_RELEASE_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "project() says version ${PROJECT_VERSION}, the newest dated release of CHANGELOG.md "
                  "is ${TARNO_RELEASE_VERSION}: the man pages name ${PROJECT_VERSION} of ${TARNO_RELEASE_DATE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

set(TARNO_MAN_PAGES)
foreach(page tarno.1 tarno-show.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  list(APPEND TARNO_MAN_PAGES ${CMAKE_BINARY_DIR}/man/${page})
endforeach()
install(FILES ${TARNO_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
