# Installation, the exported CMake package vesk::vesk and the Debian packages.
#
# Two install components, one Debian package each:
#   tool  vesk-dump:   bin/vesk-dump, its man page and its bash completion
#   dev   libvesk-dev: the static library, its public headers and the
#                      header's schema vesk.proto under include/vesk/, the
#                      CMake package files and vesk.pc for pkg-config
# and each its own share/doc/<package>/ with the licence and the change log.
# `cmake --install` without --component installs both.
#
# The library directory comes from GNUInstallDirs: lib/, or the multiarch
# directory (lib/x86_64-linux-gnu/ and the like) when the tree is configured
# with CMAKE_INSTALL_PREFIX=/usr, as the Debian packages are.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's public interface; everything else under vesk/ is internal.
set(VESK_PUBLIC_HEADERS
  vesk/error.h
  vesk/file.h
  vesk/path.h
  vesk/vesk.pb.h
  vesk/fqueue/fqueue.h
  vesk/io/frame.h
  vesk/io/frame_walk.h
  vesk/io/buffered_reader.h
  vesk/io/posfile.h
  vesk/version.h
)

# The public headers are C++17 (the library itself is C++20): with the
# tests, each is compiled on its own as C++17.
if(BUILD_TESTING)
  set(cxx17_sources)
  foreach(header IN LISTS VESK_PUBLIC_HEADERS)
    string(MAKE_C_IDENTIFIER ${header} name)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/cxx17/${name}.cc)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
    list(APPEND cxx17_sources ${source})
  endforeach()
  add_library(vesk_headers_cxx17 OBJECT ${cxx17_sources})
  set_target_properties(vesk_headers_cxx17 PROPERTIES CXX_STANDARD 17)
  target_compile_options(vesk_headers_cxx17 PRIVATE -Wpedantic)
  target_link_libraries(vesk_headers_cxx17 PRIVATE vesk vesk_warnings)
endif()

# vesk/version.h has to say the project's version.
set(VESK_VERSION_HEADER ${CMAKE_CURRENT_SOURCE_DIR}/vesk/version.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VESK_VERSION_HEADER})
file(STRINGS ${VESK_VERSION_HEADER} version_lines REGEX "^#define VESK_VERSION(_MAJOR|_MINOR|_PATCH)? ")
set(want_version_lines
  "#define VESK_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}"
  "#define VESK_VERSION_MINOR ${PROJECT_VERSION_MINOR}"
  "#define VESK_VERSION_PATCH ${PROJECT_VERSION_PATCH}"
  "#define VESK_VERSION \"${PROJECT_VERSION}\"")
if(NOT version_lines STREQUAL want_version_lines)
  list(JOIN want_version_lines "\n  " want)
  message(FATAL_ERROR "vesk/version.h doesn't say the project's version ${PROJECT_VERSION}: "
                      "its #define lines should read\n  ${want}")
endif()

set(VESK_TOOL_PACKAGE vesk-dump)
set(VESK_DEV_PACKAGE libvesk-dev)

# `cmake --install --strip`, and the packages, strip as Debian's packaging
# tools do: the command also loses its .comment and .note sections (CMake's
# own strip leaves them), and the static library its debug information and
# those sections, with the archive's member dates and owners zeroed.
function(vesk_install_strip file component)
  list(JOIN ARGN " " options)
  if(CMAKE_STRIP)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
          COMMAND [[${CMAKE_STRIP}]] ${options} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()" COMPONENT ${component})
  endif()
endfunction()

install(TARGETS vesk-dump
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
vesk_install_strip(${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:vesk-dump> tool
  --remove-section=.comment --remove-section=.note)

install(TARGETS vesk EXPORT veskTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
vesk_install_strip(${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:vesk> dev
  --strip-debug --remove-section=.comment --remove-section=.note --enable-deterministic-archives)
foreach(header IN LISTS VESK_PUBLIC_HEADERS)
  # Headers include each other as "vesk/...", so the tree is kept as it is.
  get_filename_component(header_dir ${header} DIRECTORY)
  install(FILES ${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${header_dir} COMPONENT dev)
endforeach()
# The schema of the header block's FQueueHeader, beside its decoder.
install(FILES vesk/vesk.proto DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vesk COMPONENT dev)

# vesk.pc for builds without CMake: `pkg-config --cflags --libs vesk`. Its
# prefix is the one installed into, which `cmake --install --prefix` may
# change after configuring, so the file is written when it is installed.
foreach(dir IN ITEMS INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VESK_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VESK_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(VESK_PC_PREFIX "@VESK_PC_PREFIX@")  # left for the install to fill in
configure_file(cmake/vesk.pc.in ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vesk.pc.in @ONLY)
install(CODE "
  set(VESK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file([[${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vesk.pc.in]]
                 [[${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vesk.pc]] @ONLY)" COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig/vesk.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT dev)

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

# Man pages and change logs are installed compressed, without a name or time
# stamp in the gzip header so that rebuilds give the same bytes.
find_program(VESK_GZIP gzip)
# Sets ${out_var} to the file to install for ${src}: ${name}.gz in the build
# tree, made by the target ${target}, or ${src} itself without gzip.
function(vesk_compressed src name target out_var)
  if(VESK_GZIP)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${VESK_GZIP} -9 -n -c ${src} > ${out}
      DEPENDS ${src}
      COMMENT "Compressing ${name}"
      VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${out})
  else()
    set(out ${src})
  endif()
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()

vesk_compressed(${VESK_MAN_PAGE} vesk-dump.1 vesk-dump-man man_page_out)
install(FILES ${man_page_out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

# bash-completion loads a command's completion from a file named after it.
install(FILES completion/vesk-dump.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME vesk-dump
  COMPONENT tool)

# The licence and the change log, in each package's share/doc/<package>/
# as Debian policy asks. `copyright` is in Debian's machine-readable format
# (MIT is called Expat there), its notice and licence text taken from
# LICENSE. CHANGELOG is in Debian's change-log format: the packages are
# native ones, made from this tree with the project's version and no Debian
# revision, so it is their one change log and is installed as changelog.gz.
set(VESK_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(VESK_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/CHANGELOG)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VESK_LICENSE} ${VESK_CHANGELOG})
file(READ ${VESK_LICENSE} license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE should start with 'MIT License', a blank line, "
                      "'Copyright (c) YEARS HOLDER' and a blank line.")
endif()
set(copyright_notice "${CMAKE_MATCH_1}")
# Continuation lines of the License field: one space in front, and " ." for
# an empty line.
string(REPLACE "\n" "\n " license_text " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" license_text "${license_text}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY CONTENT [=[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vesk

Files: *
Copyright: @copyright_notice@
License: Expat
@license_text@
]=])

file(STRINGS ${VESK_CHANGELOG} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^vesk \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "CHANGELOG starts with '${changelog_top}', but the project's version is "
                      "${PROJECT_VERSION}: add an entry 'vesk (${PROJECT_VERSION}) ...' on top.")
endif()
vesk_compressed(${VESK_CHANGELOG} changelog vesk-changelog changelog_out)
if(VESK_GZIP)
  set(changelog_name changelog.gz)
else()
  set(changelog_name changelog)
endif()

foreach(component_package IN ITEMS "tool;${VESK_TOOL_PACKAGE}" "dev;${VESK_DEV_PACKAGE}")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component})
  install(FILES ${changelog_out}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    RENAME ${changelog_name}
    COMPONENT ${component})
endforeach()

# Debian packages: `cpack -G DEB` in a build directory configured with
# -DCMAKE_INSTALL_PREFIX=/usr. They are versioned as the project is (native
# packages, see above), vesk-dump_0.1.0_amd64.deb and the like.
set(VESK_PACKAGE_MAINTAINER "vesk maintainers <maintainers@vesk.example>"
    CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_NAME vesk)
set(CPACK_PACKAGE_VENDOR "vesk")
set(CPACK_PACKAGE_CONTACT "${VESK_PACKAGE_MAINTAINER}")
# Each package's description below starts with its own synopsis line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)
# For cmake/cpack_project.cmake, which refuses trees not configured for /usr.
set(CPACK_VESK_CONFIGURED_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_project.cmake)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${VESK_TOOL_PACKAGE})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# The completion file is read only by bash-completion's loader.
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_TOOL_DESCRIPTION [=[inspection tool for vesk file queues
vesk-dump lists what one file of a vesk file queue holds: it checks the
file's name and header block, prints the header, optionally starts where a
consumer's position file says, and lists every message frame with its byte
offset, length and payload, with JSON objects and arrays indented and their
keys sorted. It only reads; no file is created or changed.
.
The package holds the command, its manual page and its bash completion.]=])

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VESK_DEV_PACKAGE})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[library for reading vesk file queues (development files)
The vesk library reads the files of a vesk file queue: it checks a queue
file's name and header block, decodes the header and reads the message frames
one by one, keeping the byte offset of each.
.
The package holds the static library, its C++17 headers, the schema of the
header block, a CMake package (find_package(vesk) and link to vesk::vesk) and
a pkg-config file (pkg-config --cflags --libs vesk).]=])

include(CPack)
