#!/usr/bin/env bash
# Runs a program of a mingw build under wine: the test emulator the mingw
# toolchains give CMake (CMAKE_CROSSCOMPILING_EMULATOR), so ctest runs the
# Windows checks as it runs the Linux ones.
#
#   scripts/internal/wine_run.sh ARCH PREFIX PROGRAM [ARG...]   run PROGRAM
#   scripts/internal/wine_run.sh ARCH PREFIX --up               make the prefix, start its wineserver
#   scripts/internal/wine_run.sh ARCH PREFIX --down             end that wineserver
#   scripts/internal/wine_run.sh ARCH PREFIX --host COMMAND...  run a host COMMAND that
#                                                      starts the build's programs itself
#
# ARCH is win32 or win64, PREFIX the build's own wine prefix (made on first
# use, kept; see wine_prefix.sh). An argument that is an absolute path of
# this machine is passed in Windows form (Z:\...), so a program can hand it
# to LoadLibrary or CreateFile as it is. With QOR_WINE_ADDRESS_SPACE_KIB set
# the program runs with its address space limited to that many KiB (ulimit
# -v): wine cannot reserve all of an x86-64 process's 128 TiB.
#
# Where this machine cannot start the loader (a kernel that executes no
# 32-bit x86 code cannot run wine32), it says so and exits with 77, which
# the tests declare as their SKIP_RETURN_CODE: ctest counts them skipped.
set -uo pipefail
if [ "$#" -lt 3 ]; then
  echo "usage: $0 win32|win64 PREFIX PROGRAM [ARG...] | --up | --down" >&2
  exit 2
fi
# shellcheck source=wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/wine_prefix.sh"
qor_wine_env "$1" "$2"
shift 2

if [ ! -x "$qor_wine" ]; then
  echo "wine_run: $qor_wine is missing (.ci/install-windows-tools.sh installs it)" >&2
  exit 1
fi
if ! qor_wine_runs; then
  echo "skipped: this kernel cannot execute $WINEARCH's loader $qor_wine (no 32-bit x86 support)"
  exit "$qor_wine_skip_status"
fi

case $1 in
  --up)
    QOR_WINE_SERVER_HELD='' qor_wine_down
    qor_wine_make_prefix || exit 1
    qor_wine_start_server || exit 1
    exit 0 ;;
  --down)
    QOR_WINE_SERVER_HELD='' qor_wine_down
    exit 0 ;;
  --host)
    shift
    exec "$@" ;;
esac

qor_wine_make_prefix || exit 1
program=$1
shift
arguments=()
for argument in "$@"; do
  if [[ $argument == /* && -e $(dirname "$argument") ]]; then
    argument="Z:${argument//\//\\}"
  fi
  arguments+=("$argument")
done
if [ -n "${QOR_WINE_ADDRESS_SPACE_KIB:-}" ]; then
  ulimit -v "$QOR_WINE_ADDRESS_SPACE_KIB" || exit 1
fi
exec "$qor_wine" "$program" "${arguments[@]}"
