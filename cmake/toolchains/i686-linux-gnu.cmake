# Cross build for 32-bit x86 Linux with Debian's i686-linux-gnu cross
# compiler: cmake --preset i686-linux. The i386 libraries the tests and
# benchmarks link (libcrypto, nettle, GoogleTest) come through multiarch
# (libssl-dev:i386, nettle-dev:i386, libgtest-dev:i386, which
# .ci/install-windows-tools.sh installs).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QOR_CROSS_TRIPLE i686-linux-gnu)

# An x86-64 kernel built with 32-bit support runs the programs directly. Some
# kernels are built without it (execve answers "Exec format error"); there the
# programs run under qemu-user, which emulates no AVX-512, so the suite covers
# the portable and AVX2 kernels only. The probe is the i386 dynamic loader
# every program of this build starts with.
execute_process(COMMAND /lib/ld-linux.so.2 --version
                RESULT_VARIABLE _qor_native_i386 OUTPUT_QUIET ERROR_QUIET)
if(NOT _qor_native_i386 EQUAL 0)
  find_program(_qor_qemu_i386 qemu-i386)
  if(_qor_qemu_i386)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${_qor_qemu_i386} -L /)
  endif()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-common.cmake)

# Debian names the i386 multiarch directory after the architecture, not
# after the compiler's triplet.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
