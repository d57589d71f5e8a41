# The Windows kit, one zip per architecture from `cpack -G ZIP` in a mingw
# build: Qor_enc1.dll and qorcrypt.exe in bin/ (stripped, their debug
# information in bin/*.debug beside them, found through .gnu_debuglink), the
# import libraries for both toolchains in lib/ (Qor_enc1.lib for MSVC and
# clang-cl, libQor_enc1.dll.a for mingw), the module-definition file, the
# header, the CMake package (which names the import library of the
# consumer's toolchain) and pkg-config file, the wheel, README, CHANGELOG,
# LICENSE, docs/ and the API reference (html/) in share/doc/qor-enc1/, and
# QUICKSTART.txt and examples/ at the top. Included from QorPackage.cmake.

# Qor_enc1.lib: an import library in the MSVC format, made from the module's
# own .def. The mingw .dll.a cannot serve MSVC hosts: on 32-bit x86 its
# import stubs carry no SafeSEH information, so a /safeseh link (the default
# for x86) refuses them.
find_program(QOR_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
set(_qor_def ${PROJECT_SOURCE_DIR}/src/exports/Qor_enc1.def)
# The machine as llvm-dlltool names it, and as the kit's file name does.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_qor_dlltool_machine i386)
  set(_qor_kit_architecture win32)
else()
  set(_qor_dlltool_machine i386:x86-64)
  set(_qor_kit_architecture win64)
endif()
if(QOR_DLLTOOL)
  set(_qor_msvc_lib ${PROJECT_BINARY_DIR}/src/Qor_enc1.lib)
  add_custom_command(OUTPUT "${_qor_msvc_lib}"
    COMMAND "${QOR_DLLTOOL}" -m ${_qor_dlltool_machine} -d "${_qor_def}" -D Qor_enc1.dll -l "${_qor_msvc_lib}"
    DEPENDS "${_qor_def}"
    COMMENT "Making the MSVC import library Qor_enc1.lib"
    VERBATIM)
  add_custom_target(qor_msvc_import_library ALL DEPENDS "${_qor_msvc_lib}")
  install(FILES ${_qor_msvc_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
else()
  message(WARNING "llvm-dlltool not found: the Windows kit has no Qor_enc1.lib for MSVC hosts "
                  "(apt-get install llvm-14)")
endif()
install(FILES ${_qor_def} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)

# A newcomer's way in: a quick-start text at the top, and examples/ with the
# README's first program and a CMake project for it, the host that loads the
# DLL at run time (plain C, MSVC and mingw), and the host that needs neither
# a C runtime nor a Windows SDK (clang for *-windows-msvc and lld-link).
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows-kit/QUICKSTART.txt DESTINATION . COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/examples/first.c ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/host_example.c ${PROJECT_SOURCE_DIR}/tests/windows/msvc_host/msvc_host.c
  DESTINATION examples COMPONENT dev)

# Release binaries stripped, with their debug information kept in a file
# beside each, which debuggers find through the .gnu_debuglink section. Runs
# after the binaries are installed (install rules run in the order they were
# declared, and this file comes last).
set(CPACK_STRIP_FILES OFF)
install(CODE "
  foreach(_qor_binary \"${CMAKE_INSTALL_BINDIR}/Qor_enc1.dll\" \"${CMAKE_INSTALL_BINDIR}/qorcrypt.exe\")
    set(_qor_file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${_qor_binary}\")
    if(EXISTS \"\${_qor_file}\")
      get_filename_component(_qor_dir \"\${_qor_file}\" DIRECTORY)
      get_filename_component(_qor_name \"\${_qor_file}\" NAME)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --only-keep-debug \${_qor_name} \${_qor_name}.debug
        WORKING_DIRECTORY \${_qor_dir} COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-debug --strip-unneeded
        --add-gnu-debuglink=\${_qor_name}.debug \${_qor_name}
        WORKING_DIRECTORY \${_qor_dir} COMMAND_ERROR_IS_FATAL ANY)
      message(STATUS \"Stripped: \${_qor_file} (debug information in \${_qor_name}.debug)\")
    endif()
  endforeach()
")

set(CPACK_PACKAGE_NAME Qor_enc1)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME "Qor_enc1-${PROJECT_VERSION}-${_qor_kit_architecture}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
