#!/usr/bin/env bash
# Makes the s390x sysroot the s390x build and its tests use: OpenSSL's
# libcrypto (the tests' oracle) and GoogleTest for s390x, unpacked from
# Debian's packages, beside the C and C++ runtimes of Debian's s390x cross
# compiler (g++-s390x-linux-gnu).
#
#   scripts/internal/make-s390x-sysroot.sh [DIR]      (default: build/sysroot-s390x)
#
# libssl-dev:s390x cannot be installed next to the host's libssl-dev (their
# libssl3 versions differ), so the packages are downloaded, never installed:
# apt runs with a package index of its own under DIR's cache, so neither
# dpkg's architectures nor the system's package lists change, and no root is
# needed. A finished sysroot is kept; running again costs nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."

sysroot=$(realpath -m "${1:-build/sysroot-s390x}")
packages=(libssl-dev libssl3 libgtest-dev)
stamp="$sysroot/.complete"
if [[ -f "$stamp" ]] && [[ "$(cat "$stamp")" == "${packages[*]}" ]]; then
  echo "s390x sysroot: $sysroot (kept)"
  exit 0
fi
cross_runtime=/usr/s390x-linux-gnu/lib
if [[ ! -e "$cross_runtime/ld64.so.1" ]]; then
  echo "s390x sysroot: $cross_runtime/ld64.so.1 missing (apt-get install g++-s390x-linux-gnu)" >&2
  exit 1
fi

rm -rf "$sysroot"
apt_state="$sysroot.apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/debs"
: >"$apt_state/status"
apt_options=(
  -o APT::Architecture=s390x -o APT::Architectures::=s390x
  -o Dir::State::Lists="$apt_state/lists" -o Dir::State::status="$apt_state/status"
  -o Dir::Cache="$apt_state/cache" -o Debug::NoLocking=1
  -o APT::Sandbox::User=root
)
echo "s390x sysroot: fetching the s390x package index"
apt-get -qq "${apt_options[@]}" update
(cd "$apt_state/debs" && apt-get -qq "${apt_options[@]}" download "${packages[@]}")

mkdir -p "$sysroot"
for deb in "$apt_state/debs"/*.deb; do
  dpkg-deb -x "$deb" "$sysroot"
done
# qemu-s390x -L SYSROOT finds the program interpreter (/lib/ld64.so.1) and
# the C and C++ runtimes under SYSROOT/lib: the cross compiler's own, the
# ones every s390x program here was linked against.
ln -s "$cross_runtime" "$sysroot/lib"
rm -rf "$apt_state"
printf '%s' "${packages[*]}" >"$stamp"
echo "s390x sysroot: $sysroot ($(ls "$sysroot/usr/lib/s390x-linux-gnu" | tr '\n' ' '))"
