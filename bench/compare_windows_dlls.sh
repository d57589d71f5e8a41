#!/usr/bin/env bash
# The module as hosts of two kinds see it, 1 MiB (or QOR_BENCH_SIZE bytes)
# EncryptData / DecryptData + FreeBuffer calls through qor_host_bench --large
# (the median of three rounds after untimed warm-up calls), one process after
# the other, in rounds (the order swapped every round so drift hits both
# alike), pinned to one core.
# Prints each round's MB/s and the median ratio with its spread.
#
#   default:    the 32-bit DLL under wine32 against the x86-64 DLL under wine64
#   --linux32:  the 32-bit Linux module (i686-linux) against the x86-64 one (dev)
#   --bits:     both of the above, the Linux pair first
#   --linux:    the x86-64 DLL under wine64 against the Linux module
#
# A pair with a 32-bit side is skipped, with a word, on a machine whose kernel
# runs no 32-bit x86 programs.
#
#   cmake --preset mingw-i686 && cmake --build --preset mingw-i686
#   cmake --preset mingw-x86_64 && cmake --build --preset mingw-x86_64
#   cmake --preset i686-linux && cmake --build --preset i686-linux   (for --linux32)
#   cmake --preset dev && cmake --build --preset dev        (for --linux, --linux32)
#   bench/compare_windows_dlls.sh [--linux | --linux32 | --bits] [ROUNDS]
#       (default 9 rounds; core: QOR_BENCH_CPU, default 1; call size in
#       bytes: QOR_BENCH_SIZE, default 1048576)
#
# The dev build is RelWithDebInfo (-O2), the others Release (-O3); the
# kernels, whose time this is, are intrinsics and assembly either way.
#
# Each wine prefix's wineserver is started once and kept for the whole run:
# a wineserver started by the timed process itself brings up wine's services
# beside it on the same core for its first few hundred milliseconds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
pair=windows
case "${1:-}" in
  --linux) pair=linux; shift ;;
  --linux32) pair=linux32; shift ;;
  --bits)
    shift
    "${BASH_SOURCE[0]}" --linux32 "$@"
    exec "${BASH_SOURCE[0]}" "$@" ;;
esac
rounds=${1:-9}
cpu=${QOR_BENCH_CPU:-1}
size=${QOR_BENCH_SIZE:-1048576}

# shellcheck source=../scripts/internal/wine_prefix.sh
source "$root/scripts/internal/wine_prefix.sh"

# What qor_wine_up set for each preset: its loader, WINEPREFIX and WINEARCH.
declare -A loader prefix arch
# run_round SIDE: one process; prints "<encrypt> <decrypt>" in MB/s. SIDE is
# a mingw preset, or "linux" for the dev build's module.
run_round() {
  local side=$1
  if [ "$side" = linux ] || [ "$side" = i686-linux ]; then
    local build="$root/build/${side/#linux/dev}"
    taskset -c "$cpu" "$build/bench/qor_host_bench" "$build/src/Qor_enc1.so" --rounds 3 --large --size "$size"
  else
    local build="$root/build/$side" dll="$root/build/$side/src/Qor_enc1.dll"
    WINEPREFIX="${prefix[$side]}" WINEARCH="${arch[$side]}" taskset -c "$cpu" \
      "${loader[$side]}" "$build/bench/qor_host_bench.exe" "Z:${dll//\//\\}" --rounds 3 --large --size "$size"
  fi | awk '/encrypt \+ free:/ { e = $4 } /decrypt \+ free:/ { d = $4 } END { print e, d }'
}

skip_32bit() {
  echo "skipped, $1: this machine's kernel runs no 32-bit x86 programs"
  exit 0
}

needed=()
case $pair in
  linux)
    first=mingw-x86_64 second=linux first_name="x86-64 DLL under wine64" second_name="Linux module"
    needed=(mingw-x86_64) ;;
  linux32)
    first=i686-linux second=linux first_name="32-bit Linux module" second_name="x86-64 Linux module" ;;
  windows)
    first=mingw-i686 second=mingw-x86_64 first_name="32-bit DLL" second_name="x86-64 DLL"
    needed=(mingw-i686 mingw-x86_64) ;;
esac
# The 32-bit side first: where it cannot run, nothing needs building.
case $first in
  i686-linux)
    # The programs' own loader, which the kernel refuses ("Exec format
    # error", status 126) when it runs no 32-bit code.
    status=0
    /lib/ld-linux.so.2 --version >/dev/null 2>&1 || status=$?
    [ "$status" -ne 126 ] || skip_32bit "$first_name against $second_name" ;;
  mingw-i686)
    qor_wine_env win32 "$root/build/$first/wine-prefix"
    qor_wine_runs || skip_32bit "$first_name under wine32 against $second_name" ;;
esac
for side in "$first" "$second"; do
  case $side in
    linux | i686-linux)
      build=${side/#linux/dev}
      [ -x "$root/build/$build/bench/qor_host_bench" ] ||
        { echo "build the $build preset first (see the top of this script)" >&2; exit 2; } ;;
    *)
      [ -f "$root/build/$side/bench/qor_host_bench.exe" ] ||
        { echo "build $side first (see the top of this script)" >&2; exit 2; } ;;
  esac
done
trap 'for preset in "${needed[@]}"; do qor_wine_down "$root/build/$preset"; done' EXIT
for preset in "${needed[@]}"; do
  qor_wine_up "$root/build/$preset"
  loader[$preset]=$qor_wine prefix[$preset]=$WINEPREFIX arch[$preset]=$WINEARCH
done

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), family $(grep -m1 '^cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ') model $(grep -m1 '^model[[:space:]]' /proc/cpuinfo | cut -d: -f2 | tr -d ' '); pinned to core $cpu"
lines=()
for ((round = 0; round < rounds; ++round)); do
  if ((round % 2 == 0)); then
    a=$(run_round "$first")
    b=$(run_round "$second")
  else
    b=$(run_round "$second")
    a=$(run_round "$first")
  fi
  echo "round $((round + 1)): $first_name: $a MB/s | $second_name: $b MB/s (encrypt, decrypt)"
  lines+=("$a|$b")
done

printf '%s\n' "${lines[@]}" | FIRST="$first_name" SECOND="$second_name" python3 -c '
import os, statistics, sys
rows = [line.strip().split("|") for line in sys.stdin if line.strip()]
first, second = os.environ["FIRST"], os.environ["SECOND"]
def speeds(field):
    encrypt, decrypt = field.split()
    return float(encrypt), float(decrypt)
for i, name in ((0, "encrypt"), (1, "decrypt")):
    ratios = sorted(speeds(a)[i] / speeds(b)[i] for a, b in rows)
    median_a = statistics.median(speeds(a)[i] for a, _ in rows)
    median_b = statistics.median(speeds(b)[i] for _, b in rows)
    print(f"{name}: {first} / {second} = {statistics.median(ratios):.2f} "
          f"[{ratios[0]:.2f} .. {ratios[-1]:.2f}] over {len(rows)} rounds "
          f"(medians {median_a:.0f} / {median_b:.0f} MB/s)")
'
