# Install rules for the module: the library, the public header, a CMake
# package (find_package(Qor_enc1) -> Qor_enc1::Qor_enc1) and a pkg-config
# file. Included from src/CMakeLists.txt once the Qor_enc1 target exists;
# qorcrypt installs itself from tools/qorcrypt. Directories: QorInstallDirs.
include(CMakePackageConfigHelpers)

set(QOR_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Qor_enc1"
  CACHE STRING "Where the CMake package files go, relative to the prefix")

# Installed consumers compile against the installed header.
target_include_directories(Qor_enc1 INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

# Install components, one per Debian package (cmake/QorPackage.cmake): the
# module itself ("module"), what a developer compiles and links against
# ("dev"), the command-line host ("qorcrypt", tools/) and the Python binding
# ("python3", "wheel"; bindings/python).
install(TARGETS Qor_enc1 EXPORT Qor_enc1Targets
  LIBRARY DESTINATION ${QOR_INSTALL_MODULEDIR} COMPONENT module
  RUNTIME DESTINATION ${QOR_INSTALL_MODULEDIR} COMPONENT module
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/qor_enc1.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

install(EXPORT Qor_enc1Targets
  NAMESPACE Qor_enc1::
  DESTINATION ${QOR_INSTALL_CMAKEDIR} COMPONENT dev)
# The MSVC import library of a Windows kit (cmake/QorWindowsKit.cmake).
if(WIN32)
  set(QOR_MSVC_IMPORT_LIBRARY "${CMAKE_INSTALL_LIBDIR}/Qor_enc1.lib")
endif()
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/Qor_enc1Config.cmake.in
  ${PROJECT_BINARY_DIR}/Qor_enc1Config.cmake
  INSTALL_DESTINATION ${QOR_INSTALL_CMAKEDIR})
# The interface is fixed within a major version.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/Qor_enc1ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/Qor_enc1Config.cmake
  ${PROJECT_BINARY_DIR}/Qor_enc1ConfigVersion.cmake
  DESTINATION ${QOR_INSTALL_CMAKEDIR} COMPONENT dev)

# pkg-config. On Linux the file names the installation's own prefix, written
# when it is installed (so `cmake --install --prefix P` and the Debian
# package's /usr both give plain paths: -I/usr/include, not a walk up from
# the .pc file's directory), and a consumer's RUNPATH is the module's real
# directory. A Windows kit is unpacked anywhere, so there the paths stay
# relative to the .pc file (${pcfiledir}). Installed under three names: the
# lowercase `qor-enc1` (the Debian package's name) and `qor_enc1` that users
# type, and `Qor_enc1`, the name since 1.0. Mode 0644 whatever the source
# file's mode (a tarball may carry 0664).
set(_qor_pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
set(QOR_PC_MODULE_FILE "Qor_enc1${CMAKE_SHARED_LIBRARY_SUFFIX}")
if(WIN32)
  file(RELATIVE_PATH _qor_up "/prefix/${_qor_pc_dir}" "/prefix")
  string(REGEX REPLACE "/$" "" _qor_up "${_qor_up}")
  set(QOR_PC_PREFIX "\${pcfiledir}/${_qor_up}")
  # The linker takes the import library libQor_enc1.dll.a (the DLL itself
  # lives in bin/), which -lQor_enc1 finds.
  set(QOR_PC_LINK "-L\${libdir} -lQor_enc1")
else()
  set(QOR_PC_PREFIX "@QOR_PC_INSTALL_PREFIX@")
  # The module has no "lib" prefix and its directory is its own, not on the
  # loader's search path: a host linked with it records where to find it.
  set(QOR_PC_LINK "-L\${moduledir} -l:${QOR_PC_MODULE_FILE} -Wl,-rpath,\${moduledir}")
endif()
foreach(_qor_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_qor_dir}}")
    set(QOR_PC_${_qor_dir} "${CMAKE_INSTALL_${_qor_dir}}")
  else()
    set(QOR_PC_${_qor_dir} "\${prefix}/${CMAKE_INSTALL_${_qor_dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${QOR_INSTALL_MODULEDIR}")
  set(QOR_PC_MODULE_DIR "${QOR_INSTALL_MODULEDIR}")
else()
  set(QOR_PC_MODULE_DIR "\${prefix}/${QOR_INSTALL_MODULEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/Qor_enc1.pc.in ${PROJECT_BINARY_DIR}/Qor_enc1.pc.in @ONLY)
if(WIN32)
  file(READ ${PROJECT_BINARY_DIR}/Qor_enc1.pc.in _qor_pc)
  string(REPLACE "@QOR_PC_INSTALL_PREFIX@" "" _qor_pc "${_qor_pc}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/Qor_enc1.pc CONTENT "${_qor_pc}")
  install(FILES ${PROJECT_BINARY_DIR}/Qor_enc1.pc DESTINATION ${_qor_pc_dir} COMPONENT dev)
  foreach(_qor_name qor-enc1 qor_enc1)
    install(FILES ${PROJECT_BINARY_DIR}/Qor_enc1.pc DESTINATION ${_qor_pc_dir} RENAME ${_qor_name}.pc COMPONENT dev)
  endforeach()
else()
  install(CODE "
    set(QOR_PC_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    foreach(_qor_name Qor_enc1 qor-enc1 qor_enc1)
      configure_file(\"${PROJECT_BINARY_DIR}/Qor_enc1.pc.in\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_qor_pc_dir}/\${_qor_name}.pc\" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${_qor_pc_dir}/\${_qor_name}.pc\")
      message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${_qor_pc_dir}/\${_qor_name}.pc\")
    endforeach()
  " COMPONENT dev)
endif()
