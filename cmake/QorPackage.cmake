# The packages a user takes as they are, made by CPack from the installed
# tree (scripts/make-dist.sh makes them all): on Linux `cpack -G DEB` gives
# four Debian packages, split as Debian splits a library (one per install
# component):
#   qor-enc1           the module (component "module") and the user docs
#   qor-enc1-dev       header, pkg-config and CMake files, API reference ("dev")
#   qorcrypt           the command-line host and its manual page ("qorcrypt")
#   python3-qor-enc1   the binding in Python's own path, using the installed
#                      module ("python3", bindings/python)
# On Windows (the mingw presets) `cpack -G ZIP` gives
# Qor_enc1-<version>-win32.zip / -win64.zip (the kit: cmake/QorWindowsKit.cmake).
# Included last from the top-level CMakeLists.txt, once every install rule
# exists.
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT module)
file(GLOB _qor_docs ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${_qor_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT module)

# The API reference, made from the public header by Doxygen: HTML, and one
# manual page per entry point in section 3 (`man sCRYPT_EncryptData`).
# SOURCE_DATE_EPOCH, when set, dates the pages.
option(QOR_BUILD_API_REFERENCE "Make the API reference with Doxygen, where it is installed" ON)
find_program(QOR_DOXYGEN doxygen)
if(WIN32)
  set(QOR_API_HTML_DIR "${CMAKE_INSTALL_DOCDIR}/html")
else()
  set(QOR_API_HTML_DIR "${CMAKE_INSTALL_DATADIR}/doc/qor-enc1-dev/html")
endif()
if(QOR_DOXYGEN AND QOR_BUILD_API_REFERENCE)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(QOR_API_OUTPUT ${PROJECT_BINARY_DIR}/api)
  set(QOR_API_FILTER "${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/docs/api/header_filter.py")
  configure_file(${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in ${PROJECT_BINARY_DIR}/api/Doxyfile @ONLY)
  # The two names of one function share its page.
  file(WRITE "${QOR_API_OUTPUT}/sCRYPT_DecryptSessionKey.3" ".so man3/sCRYPT_EncryptSessionKey.3\n")
  add_custom_command(OUTPUT "${QOR_API_OUTPUT}/api.stamp"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${QOR_API_OUTPUT}/html" "${QOR_API_OUTPUT}/man"
    COMMAND "${QOR_DOXYGEN}" "${PROJECT_BINARY_DIR}/api/Doxyfile"
    COMMAND "${CMAKE_COMMAND}" -E copy "${QOR_API_OUTPUT}/sCRYPT_DecryptSessionKey.3" "${QOR_API_OUTPUT}/man/man3"
    # Manual pages are installed compressed; jquery.js is dropped, since the
    # pages use no search, tree view or dynamic section that needs it.
    COMMAND find "${QOR_API_OUTPUT}/man/man3" -name "*.3" -exec gzip -9nf {} +
    COMMAND "${CMAKE_COMMAND}" -E rm -f "${QOR_API_OUTPUT}/html/jquery.js"
    COMMAND "${CMAKE_COMMAND}" -E touch "${QOR_API_OUTPUT}/api.stamp"
    DEPENDS "${PROJECT_SOURCE_DIR}/include/qor_enc1.h" "${PROJECT_SOURCE_DIR}/docs/api/Doxyfile.in"
            "${PROJECT_SOURCE_DIR}/docs/api/header_filter.py"
    COMMENT "Making the API reference (Doxygen)"
    VERBATIM)
  add_custom_target(qor_api_reference ALL DEPENDS "${QOR_API_OUTPUT}/api.stamp")
  install(DIRECTORY ${QOR_API_OUTPUT}/html/ DESTINATION ${QOR_API_HTML_DIR} COMPONENT dev)
  if(NOT WIN32)
    install(DIRECTORY ${QOR_API_OUTPUT}/man/man3/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
  endif()
elseif(QOR_BUILD_API_REFERENCE)
  message(STATUS "doxygen not found: no API reference (apt-get install doxygen)")
endif()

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
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL module dev qorcrypt)
if(QOR_PYTHON3_PACKAGE)  # bindings/python: the binding and a Python to check it with
  list(APPEND CPACK_COMPONENTS_ALL python3)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QOR_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(QorDebianArchitecture)
qor_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)

# The paragraph every package's description starts with.
set(_qor_about "Qor_enc1 is a module that a host program loads at run time (dlopen) and
drives through fifteen plain-C entry points to encrypt and decrypt byte
buffers. The cipher is a Blowfish variant (the P-array starts at zero,
blocks are little-endian) in ECB mode with a zero-filled last block: it
does not interoperate with standard Blowfish, is not authenticated, and
is constant-time only on x86 processors with AVX-512 VBMI. It exists to
read and write data in this format.
")
# Per package: name, section, dependencies, synopsis and what it holds (the
# extended description; CPack indents it as a control field wants, and an
# empty line becomes " ."). The module and qorcrypt use the C and C++
# runtimes of the system they are built on (Debian 12: glibc 2.36, GCC 12);
# the module needs no libstdc++.
set(_qor_same "(= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_MODULE_PACKAGE_NAME qor-enc1)
set(CPACK_DEBIAN_MODULE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_MODULE_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1")
set(CPACK_DEBIAN_MODULE_DESCRIPTION "loadable encryption module (Blowfish variant, ECB)
${_qor_about}
This package holds the module, /usr/lib/<triplet>/qor-enc1/Qor_enc1.so,
and the user documentation.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME qor-enc1-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qor-enc1 ${_qor_same}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "encryption module Qor_enc1 - development files
${_qor_about}
This package holds what a host is built with: the C header qor_enc1.h,
the pkg-config file (qor-enc1, also as qor_enc1 and Qor_enc1), the CMake
package (find_package(Qor_enc1)) and the API reference, as HTML and as
manual pages in section 3 (man sCRYPT_EncryptData).")
set(CPACK_DEBIAN_QORCRYPT_PACKAGE_NAME qorcrypt)
set(CPACK_DEBIAN_QORCRYPT_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_QORCRYPT_PACKAGE_DEPENDS "qor-enc1 ${_qor_same}, libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_DEBIAN_QORCRYPT_DESCRIPTION "encrypt and decrypt files with the Qor_enc1 module
${_qor_about}
This package holds qorcrypt, the command-line host that enciphers and
deciphers files and streams with the installed module, and its manual
page.")
set(CPACK_DEBIAN_PYTHON3_PACKAGE_NAME python3-qor-enc1)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3_PACKAGE_DEPENDS "qor-enc1 ${_qor_same}, python3:any (>= 3.8)")
set(CPACK_DEBIAN_PYTHON3_DESCRIPTION "Python binding of the Qor_enc1 encryption module
${_qor_about}
This package holds the Python 3 package qor_enc1, a typed ctypes binding
that uses the module the qor-enc1 package installs.")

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
# Each package has its own documentation directory with these two; a plain
# `cmake --install` installs only the module's.
set(_qor_doc_components module dev qorcrypt python3)
set(_qor_doc_packages qor-enc1 qor-enc1-dev qorcrypt python3-qor-enc1)
set(_qor_debian_docs ${PROJECT_BINARY_DIR}/debian/copyright)
find_program(QOR_GZIP gzip)
if(QOR_GZIP)
  add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.gz"
    COMMAND "${QOR_GZIP}" -9nkf "${PROJECT_BINARY_DIR}/debian/changelog"
    DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog"
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(qor_debian_changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.gz")
  list(APPEND _qor_debian_docs ${PROJECT_BINARY_DIR}/debian/changelog.gz)
endif()
foreach(_qor_component _qor_package IN ZIP_LISTS _qor_doc_components _qor_doc_packages)
  if(_qor_package STREQUAL "qor-enc1")
    install(FILES ${_qor_debian_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${_qor_component})
  else()
    install(FILES ${_qor_debian_docs} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${_qor_package}
      COMPONENT ${_qor_component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
include(CPack)
