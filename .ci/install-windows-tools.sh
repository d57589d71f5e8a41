#!/usr/bin/env bash
# Installs what scripts/check-windows.sh needs: the mingw-w64 cross compilers
# and binutils for both targets, wine64 to run the x86-64 DLL, wine32 (an
# i386 package) to run the 32-bit DLL, and the i686-linux-gnu cross compiler
# for the probe that tells whether the kernel runs 32-bit programs at all
# (not gcc-multilib, which conflicts with every Debian cross compiler and would
# take the Linux cross builds' compilers away); and for the 32-bit x86 Linux
# build of scripts/check.sh the same cross compiler's C++ part with the i386
# libcrypto, nettle and GoogleTest it links, through multiarch. Packages
# already present are left alone, so a prepared machine spends no time here.
# Recommends are skipped: the console test hosts need none of wine's
# graphics, sound or font packages, and they would dominate the install time.
set -euo pipefail

packages=(
  g++-mingw-w64-i686
  g++-mingw-w64-x86-64
  binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64
  g++-i686-linux-gnu
  wine64
  wine32:i386
  libssl-dev:i386
  nettle-dev:i386
  libgtest-dev:i386
)

bash "$(dirname "$0")/apt-install-missing.sh" "windows tools" "${packages[@]}"
