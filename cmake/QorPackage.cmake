# The packages a user takes as they are, made by CPack from the installed
# tree (the release preset is the one to package): on Linux `cpack -G DEB`
# gives qor-enc1_<version>_<arch>.deb, on Windows (the mingw presets)
# `cpack -G ZIP` gives Qor_enc1-<version>-win32.zip / -win64.zip (the kit:
# cmake/QorWindowsKit.cmake). Each carries the licence, the README and the
# CHANGELOG. Included last from the top-level CMakeLists.txt, once every
# install rule exists.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(QOR_MAINTAINER "Qor_enc1 maintainers <maintainers@users.noreply.c-seed-86d7e703.example>")
set(CPACK_PACKAGE_VENDOR "The Qor_enc1 authors")
set(CPACK_PACKAGE_CONTACT "${QOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "loadable encryption module (Blowfish variant, ECB) and its command-line host")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  include(QorWindowsKit)
  include(CPack)
  return()
endif()

set(CPACK_PACKAGE_NAME qor-enc1)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QOR_MAINTAINER}")
# The extended description; CPack puts the summary above it and indents it
# as a control field wants (an empty line becomes " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Qor_enc1 is a module that a host program loads at run time (dlopen) and
drives through fifteen plain-C entry points to encrypt and decrypt byte
buffers. The cipher is a Blowfish variant (the P-array starts at zero,
blocks are little-endian) in ECB mode with a zero-filled last block: it
does not interoperate with standard Blowfish, is not authenticated and
is not constant-time. It exists to read and write data in this format.

This package holds the module (in /usr/lib/<triplet>/qor-enc1/), its C
header, CMake and pkg-config files, the command-line host qorcrypt with
its manual page, and a Python wheel of the ctypes binding.")
# qorcrypt and the module use the C and C++ runtimes of the system they are
# built on (Debian 12: glibc 2.36, GCC 12).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
include(QorDebianArchitecture)
qor_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's own documentation files: the copyright file (the licence, in the
# machine-readable format) and the package's changelog, compressed as
# Debian wants it. The version has no Debian revision (a native package), so
# the changelog is changelog.gz.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _qor_license)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" _qor_license "${_qor_license}")
string(REGEX REPLACE "\n\n" "\n.\n" _qor_license "${_qor_license}")
string(REGEX REPLACE "\n$" "" _qor_license "${_qor_license}")
string(REPLACE "\n" "\n " QOR_LICENSE_BODY " ${_qor_license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
# The date of the configure run, or SOURCE_DATE_EPOCH for a reproducible one.
string(TIMESTAMP QOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
find_program(QOR_GZIP gzip)
if(QOR_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/debian/changelog.gz
    COMMAND ${QOR_GZIP} -9nc ${PROJECT_BINARY_DIR}/debian/changelog > ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog
    COMMENT "Compressing the Debian changelog")
  add_custom_target(qor_debian_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/debian/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
include(CPack)
