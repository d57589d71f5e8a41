# Cross build for 32-bit x86 Windows (the module's home platform) with
# Debian's mingw-w64 packages: cmake --preset mingw-i686
set(CMAKE_SYSTEM_PROCESSOR x86)
set(QOR_MINGW_TRIPLE i686-w64-mingw32)
set(QOR_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# The entry points are cdecl. If one ever became __stdcall, its decorated
# name (_sCRYPT_Close@4) would no longer match the module-definition file;
# the linker would otherwise quietly bind the plain name to it with a warning.
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,--disable-stdcall-fixup")

# Every memset of unknown or large size inline as `rep stosd` (known sizes up
# to 64 bytes as plain stores), not a call to msvcrt.dll's memset; GCC inlines
# an unknown size only when the strategy has an entry before the last.
# Releasing a 1 MiB output buffer wipes it, and wine's 32-bit msvcrt memset
# stores 4 bytes at a time: on Zen 5 its loop takes 43 us a MiB where rep stos
# and glibc's memset take 9 us (wine's x86-64 one, 16-byte stores, 12 us).
# Those 34 us are about all that separated the 32-bit DLL under wine32 from the
# 32-bit Linux module there (411 against 374 us a 1 MiB call). Windows' own
# memset uses rep stos or SSE2 at such sizes, so nothing is lost there.
set(_qor_memset_inline "-mmemset-strategy=unrolled_loop:64:noalign,rep_4byte:-1:noalign")
string(APPEND CMAKE_C_FLAGS_INIT " ${_qor_memset_inline}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${_qor_memset_inline}")
