#!/usr/bin/env bash
# The 32-bit DLL against the x86-64 DLL, as hosts of either kind see them:
# qor_host_bench.exe --large (1 MiB EncryptData / DecryptData + FreeBuffer
# calls, the median of three rounds) of each mingw build runs against its
# own DLL, the 32-bit one under wine32 and the x86-64 one under wine64, one
# process after the other, in rounds (the order swapped every round so
# drift hits both alike), pinned to one core. Prints each round's MB/s and
# the median ratio 32-bit / x86-64 with its spread.
#
#   cmake --preset mingw-i686 && cmake --build --preset mingw-i686
#   cmake --preset mingw-x86_64 && cmake --build --preset mingw-x86_64
#   bench/compare_windows_dlls.sh [ROUNDS]      (default 9; core: QOR_BENCH_CPU, default 1)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
rounds=${1:-9}
cpu=${QOR_BENCH_CPU:-1}

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

# run_round PRESET LOADER WINEARCH: one process; prints "<encrypt> <decrypt>" in MB/s.
run_round() {
  local build="$root/build/$1" loader=$2
  local dll="$build/src/Qor_enc1.dll"
  export WINEPREFIX="$build/wine-prefix" WINEARCH=$3
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$loader" wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
  fi
  taskset -c "$cpu" "$loader" "$build/bench/qor_host_bench.exe" "Z:${dll//\//\\}" --rounds 3 --large |
    awk '/encrypt \+ free:/ { e = $4 } /decrypt \+ free:/ { d = $4 } END { print e, d }'
}

for preset in mingw-i686 mingw-x86_64; do
  [ -f "$root/build/$preset/bench/qor_host_bench.exe" ] ||
    { echo "build $preset first (see the top of this script)" >&2; exit 2; }
done

echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), family $(grep -m1 '^cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' ') model $(grep -m1 '^model[[:space:]]' /proc/cpuinfo | cut -d: -f2 | tr -d ' '); pinned to core $cpu"
lines=()
for ((round = 0; round < rounds; ++round)); do
  if ((round % 2 == 0)); then
    a=$(run_round mingw-i686 /usr/lib/wine/wine win32)
    b=$(run_round mingw-x86_64 /usr/lib/wine/wine64 win64)
  else
    b=$(run_round mingw-x86_64 /usr/lib/wine/wine64 win64)
    a=$(run_round mingw-i686 /usr/lib/wine/wine win32)
  fi
  echo "round $((round + 1)): 32-bit DLL: $a MB/s | x86-64 DLL: $b MB/s (encrypt, decrypt)"
  lines+=("$a|$b")
done
/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true

printf '%s\n' "${lines[@]}" | python3 -c '
import statistics, sys
rows = [line.strip().split("|") for line in sys.stdin if line.strip()]
def speeds(field):
    encrypt, decrypt = field.split()
    return float(encrypt), float(decrypt)
for i, name in ((0, "encrypt"), (1, "decrypt")):
    ratios = sorted(speeds(a)[i] / speeds(b)[i] for a, b in rows)
    median32 = statistics.median(speeds(a)[i] for a, _ in rows)
    median64 = statistics.median(speeds(b)[i] for _, b in rows)
    print(f"{name}: 32-bit DLL / x86-64 DLL = {statistics.median(ratios):.2f} "
          f"[{ratios[0]:.2f} .. {ratios[-1]:.2f}] over {len(rows)} rounds "
          f"(medians {median32:.0f} / {median64:.0f} MB/s)")
'
