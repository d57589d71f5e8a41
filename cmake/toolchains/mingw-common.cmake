# Shared part of the mingw-w64 cross toolchains. The including file sets
# QOR_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first.
#
# The win32 thread model's compilers: their runtime takes no winpthread,
# whose thread records, TLS index and lazily created locks a DLL in a hostile
# host cannot afford (a failed allocation or no free TLS index there ended
# the host process). The module uses Windows' own locks directly, and the
# programs built beside it use Windows threads.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QOR_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QOR_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${QOR_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A host drops the DLL in as one file: libgcc, libstdc++ and winpthread are
# linked in, so it imports nothing but Windows system DLLs. -static also
# makes the linker pick libwinpthread.a over its import library.
set(_qor_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_qor_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_qor_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_qor_static_runtime}")
# Debug information in every build; the kit ships it in files of its own
# beside stripped binaries (cmake/QorWindowsKit.cmake).
set(CMAKE_C_FLAGS_INIT "-g")
set(CMAKE_CXX_FLAGS_INIT "-g")

# The build's programs run under wine, in a prefix of the build's own:
# add_test puts this launcher in front of every Windows program, so ctest
# runs the Windows checks (scripts/internal/wine_run.sh; QOR_WINE_ARCH comes from the
# including file).
get_filename_component(_qor_wine_run "${CMAKE_CURRENT_LIST_DIR}/../../scripts/internal/wine_run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_qor_wine_run};${QOR_WINE_ARCH};${CMAKE_BINARY_DIR}/wine-prefix")
