# A Debian package of the installed tree: `cpack -G DEB` in a build directory
# (the release preset is the one to package) gives qor-enc1_<version>_<arch>.deb
# with the module, header, CMake and pkg-config files, qorcrypt and its man
# page, and the Python wheel. Included last from the top-level CMakeLists.txt,
# once every install rule exists.
include(GNUInstallDirs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME qor-enc1)
set(CPACK_PACKAGE_VENDOR "Qor_enc1 developers")
set(CPACK_PACKAGE_CONTACT "Qor_enc1 developers <qor-enc1@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "loadable encryption module (Blowfish variant, ECB) and its command-line host")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# qorcrypt and the module use the C and C++ runtimes of the system they are
# built on (Debian 12: glibc 2.36, GCC 12).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1")
set(CPACK_STRIP_FILES ON)
include(QorDebianArchitecture)
qor_debian_architecture(CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
include(CPack)
