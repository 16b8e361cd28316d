# Installation, the exported CMake package vesk::vesk and the Debian packages.
#
# Two install components, one Debian package each:
#   tool  vesk-dump:   bin/vesk-dump, its man page and its bash completion
#   dev   libvesk-dev: the static library, its public headers under
#                      include/vesk/ and the CMake package files
# `cmake --install` without --component installs both.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The headers use std::span, so whoever includes them compiles as C++20.
target_compile_features(vesk PUBLIC cxx_std_20)

# The library's public interface; everything else under vesk/ is internal.
set(VESK_PUBLIC_HEADERS
  vesk/error.h
  vesk/file.h
  vesk/path.h
  vesk/vesk.pb.h
  vesk/fqueue/fqueue.h
  vesk/io/frame.h
  vesk/io/buffered_reader.h
)

install(TARGETS vesk-dump
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)

install(TARGETS vesk EXPORT veskTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(header IN LISTS VESK_PUBLIC_HEADERS)
  # Headers include each other as "vesk/...", so the tree is kept as it is.
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir} COMPONENT dev)
endforeach()

set(VESK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vesk)
install(EXPORT veskTargets
  NAMESPACE vesk::
  DESTINATION ${VESK_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/veskConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/veskConfig.cmake
  INSTALL_DESTINATION ${VESK_CMAKE_DIR})
# Before 1.0 a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/veskConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/veskConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/veskConfigVersion.cmake
  DESTINATION ${VESK_CMAKE_DIR}
  COMPONENT dev)

# The man page carries the version in its title line; it has to be the
# project's, which is also the packages' version.
set(VESK_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/vesk-dump.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VESK_MAN_PAGE})
file(STRINGS ${VESK_MAN_PAGE} man_version_line REGEX "^\\.ds Vn ")
if(NOT man_version_line STREQUAL ".ds Vn ${PROJECT_VERSION}")
  message(FATAL_ERROR "doc/vesk-dump.1 says '${man_version_line}', but the project's version is "
                      "${PROJECT_VERSION}: update the '.ds Vn' line (and the date in .TH).")
endif()

# Man pages are installed compressed, without a name or time stamp in the
# gzip header so that rebuilds give the same bytes.
find_program(VESK_GZIP gzip)
if(VESK_GZIP)
  set(man_page_out ${CMAKE_CURRENT_BINARY_DIR}/vesk-dump.1.gz)
  add_custom_command(OUTPUT ${man_page_out}
    COMMAND ${VESK_GZIP} -9 -n -c ${VESK_MAN_PAGE} > ${man_page_out}
    DEPENDS ${VESK_MAN_PAGE}
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(vesk-dump-man ALL DEPENDS ${man_page_out})
else()
  set(man_page_out ${VESK_MAN_PAGE})
endif()
install(FILES ${man_page_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# bash-completion loads a command's completion from a file named after it.
install(FILES completion/vesk-dump.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vesk-dump
  COMPONENT tool)

# Debian packages: `cpack -G DEB` in the build directory.
set(VESK_PACKAGE_MAINTAINER "vesk maintainers <maintainers@vesk.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "vesk")
set(CPACK_PACKAGE_CONTACT "${VESK_PACKAGE_MAINTAINER}")
# Each package's description below starts with its own synopsis line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vesk-dump)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION [=[inspection tool for vesk file queues
vesk-dump lists what one file of a vesk file queue holds: it checks the
file's name and header block, prints the header, optionally starts where a
consumer's position file says, and lists every message frame with its byte
offset, length and payload, with JSON objects and arrays indented and their
keys sorted. It only reads; no file is created or changed.
.
The package holds the command, its manual page and its bash completion.]=])

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libvesk-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[library for reading vesk file queues (development files)
The vesk library reads the files of a vesk file queue: it checks a queue
file's name and header block, decodes the header and reads the message frames
one by one, keeping the byte offset of each.
.
The package holds the static library, its C++20 headers and a CMake package:
find_package(vesk) and link to vesk::vesk.]=])

include(CPack)
