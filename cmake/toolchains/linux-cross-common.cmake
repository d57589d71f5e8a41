# Shared part of the Linux cross toolchains (Debian's cross compilers, the
# target's programs run under qemu-user). The including file sets
# CMAKE_SYSTEM_PROCESSOR, QOR_CROSS_TRIPLE, CMAKE_CROSSCOMPILING_EMULATOR and,
# where the target's libraries live in a sysroot of their own, CMAKE_SYSROOT.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QOR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QOR_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QOR_CROSS_TRIPLE})

# Programs (python3, valgrind, dpkg-deb, help2man) are the host's; libraries,
# headers and CMake packages only the target's, so no host libcrypto or
# GoogleTest can slip into a target program.
if(CMAKE_SYSROOT)
  set(CMAKE_FIND_ROOT_PATH ${CMAKE_SYSROOT})
  set(_qor_target_usr ${CMAKE_SYSROOT}/usr)
else()
  set(CMAKE_FIND_ROOT_PATH /)
  set(_qor_target_usr /usr)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindOpenSSL asks pkg-config first and takes its answer as a hint; the
# host's pkg-config would name the host's libcrypto. Point it at the target.
set(ENV{PKG_CONFIG_LIBDIR} "${_qor_target_usr}/lib/${QOR_CROSS_TRIPLE}/pkgconfig:${_qor_target_usr}/share/pkgconfig")
if(CMAKE_SYSROOT)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${CMAKE_SYSROOT}")
endif()
unset(ENV{PKG_CONFIG_PATH})
