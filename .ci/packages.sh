# shellcheck shell=bash
# The Debian 12 packages the README's two commands need, listed once; sourced
# by .ci/install.sh and the two install-*-tools.sh scripts.

# scripts/demo.sh: the module and qorcrypt, no tests.
qor_demo_packages=(cmake ninja-build g++)

# scripts/check.sh, the native builds: GoogleTest, the oracles and benchmark
# peers, valgrind, clang with libFuzzer; Python for the binding, its wheel
# and venv test; help2man for the man page; lintian and dpkg-architecture
# check the Debian package, mypy the binding's type hints; clang, lld and
# llvm-dlltool (14) make the Windows kit's MSVC import library and the
# MSVC-ABI host that uses it; Doxygen makes the API reference,
# strip-nondeterminism normalises the release's zips, minisign signs it
# (the release test signs with a throw-away key), matplotlib draws
# bench/throughput_chart.py's chart and clang-format checks the sources'
# layout.
qor_check_packages=(
  "${qor_demo_packages[@]}" make pkg-config python3 binutils
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev nettle-dev libgcrypt20-dev
  valgrind
  clang libclang-rt-14-dev
  python3-pip python3-setuptools python3-wheel python3-venv help2man
  lintian dpkg-dev mypy unzip clang-14 lld-14 llvm-14
  doxygen strip-nondeterminism minisign python3-matplotlib clang-format
)

# The Windows builds: the mingw-w64 cross compilers and binutils for both
# targets, GoogleTest's sources (built with mingw for the unit and cipher
# tests), wine64 to run the x86-64 DLL, wine32 (an i386 package) to run the
# 32-bit one; and for the 32-bit x86 Linux build Debian's i686-linux-gnu cross
# compiler (not g++-multilib, which conflicts with every Debian cross
# compiler and would take the Linux cross builds' compilers away) with the
# i386 libcrypto, nettle and GoogleTest it links, through multiarch.
qor_windows_packages=(
  g++-mingw-w64-i686 g++-mingw-w64-x86-64
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 googletest
  g++-i686-linux-gnu
  wine64 wine32:i386
  libssl-dev:i386 nettle-dev:i386 libgtest-dev:i386
)

# The Linux cross builds: Debian's aarch64 and s390x cross compilers,
# qemu-user to run their programs, and the arm64 libraries the aarch64 tests
# link and load beside the host's through multiarch (the s390x ones come in a
# sysroot of their own: scripts/internal/make-s390x-sysroot.sh).
qor_cross_packages=(
  g++-aarch64-linux-gnu g++-s390x-linux-gnu
  qemu-user
  libssl-dev:arm64 libgtest-dev:arm64 libstdc++6:arm64
)
