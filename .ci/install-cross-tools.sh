#!/usr/bin/env bash
# Installs what the cross-built Linux suites of scripts/check.sh need: Debian's
# aarch64 and s390x cross compilers, qemu-user to run their programs, the
# arm64 libraries the aarch64 tests link and load (libcrypto, GoogleTest, the
# C++ runtime) beside the host's through multiarch, and the s390x sysroot
# (scripts/make-s390x-sysroot.sh; libssl-dev:s390x cannot be installed beside
# the host's). Whatever is present already is left alone, so a prepared
# machine spends no time here. The cross compilers conflict with
# gcc-multilib/g++-multilib, which apt removes; nothing here needs them.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++-aarch64-linux-gnu
  g++-s390x-linux-gnu
  qemu-user
  libssl-dev:arm64
  libgtest-dev:arm64
  libstdc++6:arm64
)

bash .ci/apt-install-missing.sh "cross tools" "${packages[@]}"
scripts/make-s390x-sysroot.sh
