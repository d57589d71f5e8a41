# Cross build for 64-bit ARM Linux: cmake --preset linux-aarch64
# Needs g++-aarch64-linux-gnu, qemu-user and Debian's arm64 packages beside
# the host's (dpkg --add-architecture arm64; libssl-dev:arm64,
# libgtest-dev:arm64, libstdc++6:arm64), which .ci/install-cross-tools.sh installs.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(QOR_CROSS_TRIPLE aarch64-linux-gnu)
# The arm64 libraries are the multiarch ones in /lib and /usr/lib, so qemu
# takes / as the target's root and the program loads one glibc: arm64's own.
# (With -L /usr/aarch64-linux-gnu it would mix the cross compiler's glibc with
# libc6:arm64's, and threads hang in their first pthread_create.)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)
