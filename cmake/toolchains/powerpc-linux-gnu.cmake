# Cross build for 32-bit big-endian PowerPC Linux: cmake --preset linux-powerpc
# Needs g++-powerpc-linux-gnu and qemu-user. Debian 12 has no OpenSSL for
# this target, so the tests that use OpenSSL as their oracle are skipped;
# GoogleTest is built from /usr/src/googletest (googletest package).
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(QOR_CROSS_TRIPLE powerpc-linux-gnu)
# The only powerpc runtime here is the cross compiler's.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
