# The Debian package: the static vqctl, a manual page per command, and its documentation.
# `cmake --build <dir> --target package` (or `make package`) writes vqctl_<version>_<arch>.deb.
include(GNUInstallDirs)

# Manual pages, written by a tool that builds the same command tree the binary runs.
add_library(vqctl_manpages STATIC ${CMAKE_SOURCE_DIR}/tools/manpages/manpages.cc
                                   ${CMAKE_SOURCE_DIR}/tools/manpages/tool_sections.cc)
target_include_directories(vqctl_manpages PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(vqctl_manpages PUBLIC vqctl_core grpc_shared)
vqctl_reuse_pch(vqctl_manpages LIBRARY)
add_executable(vqctl-manpages ${CMAKE_SOURCE_DIR}/tools/manpages/main.cc)
target_link_libraries(vqctl-manpages PRIVATE vqctl_manpages)

# The Debian version is the semantic version as the upstream version and the build identifier as
# the Debian revision: "1.13.1" built as "42" is 1.13.1-42, which dpkg orders after 1.13.1-9. The
# release version's "+<git describe>" is left out, since source revisions have no order. A
# revision holds only letters, digits, '.', '+' and '~', so any other character of the build
# identifier becomes '.'; an empty identifier leaves the version without a revision.
string(REGEX REPLACE "[^A-Za-z0-9.+~]" "." VQCTL_DEBIAN_REVISION "${VQCTL_BUILD_NUMBER}")
if(VQCTL_DEBIAN_REVISION)
  set(VQCTL_DEBIAN_VERSION "${VQCTL_SEMANTIC_VERSION}-${VQCTL_DEBIAN_REVISION}")
else()
  set(VQCTL_DEBIAN_VERSION "${VQCTL_SEMANTIC_VERSION}")
endif()

set(VQCTL_PACKAGE_MAINTAINER "vqctl maintainers <vqctl-maintainers@example.com>"
    CACHE STRING "Maintainer field of the Debian package")

# The pages and the changelog carry the time of the commit they were built from, so a rebuild of
# the same source makes the same files (gzip -n leaves out the name and time of the input).
execute_process(COMMAND git log -1 --format=%cD WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE VQCTL_SOURCE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
execute_process(COMMAND git log -1 --format=%cs WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE VQCTL_SOURCE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT VQCTL_SOURCE_TIME)
  string(TIMESTAMP VQCTL_SOURCE_TIME "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(TIMESTAMP VQCTL_SOURCE_DATE "%Y-%m-%d" UTC)
endif()

set(VQCTL_MAN_DIR ${CMAKE_BINARY_DIR}/man)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/manpages.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VQCTL_MAN_DIR}
  COMMAND vqctl-manpages ${VQCTL_MAN_DIR} ${VQCTL_SOURCE_DATE}
  COMMAND find ${VQCTL_MAN_DIR} -name *.1 -exec gzip -9nf {} +
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/manpages.stamp
  DEPENDS vqctl-manpages
  COMMENT "Manual pages of the command tree"
  VERBATIM)

set(VQCTL_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${VQCTL_DEBIAN_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${VQCTL_DEBIAN_DIR}/changelog.Debian.gz
  COMMAND gzip -9nc ${VQCTL_DEBIAN_DIR}/changelog > ${VQCTL_DEBIAN_DIR}/changelog.Debian.gz
  DEPENDS ${VQCTL_DEBIAN_DIR}/changelog
  VERBATIM)
add_custom_target(package_files ALL DEPENDS ${CMAKE_BINARY_DIR}/manpages.stamp
                                            ${VQCTL_DEBIAN_DIR}/changelog.Debian.gz)

install(TARGETS vqctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${VQCTL_MAN_DIR}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/debian/copyright
              ${VQCTL_DEBIAN_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME vqctl)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vqctl)
set(CPACK_PACKAGE_VERSION ${VQCTL_DEBIAN_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command-line client of the Tervanix cluster-management server")
set(CPACK_PACKAGE_DESCRIPTION
    "vqctl lists and inspects the jobs, sessions, systems, nodes and volumes of a
Tervanix accelerator cluster, labels resources, cancels and reprioritises jobs,
gathers a job's logs and downloads the archive. Administrators on a management
node also manage sessions, system health, system maintenance and job admission.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VQCTL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# What the linked binary still loads (the C library, mostly) is read from it by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
