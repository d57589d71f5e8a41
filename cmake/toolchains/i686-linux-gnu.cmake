# Cross build for 32-bit x86 Linux with Debian's i686-linux-gnu cross
# compiler: cmake --preset i686-linux. The i386 libraries the tests and
# benchmarks link (libcrypto, nettle, GoogleTest) come through multiarch
# (libssl-dev:i386, nettle-dev:i386, libgtest-dev:i386, which
# .ci/install-windows-tools.sh installs). An x86-64 kernel runs the 32-bit
# programs directly, so there is no emulator.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QOR_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)

# Debian names the i386 multiarch directory after the architecture, not
# after the compiler's triplet.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
