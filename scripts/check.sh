#!/usr/bin/env bash
# Builds and runs every test, preset by preset: the normal build, the suite
# under AddressSanitizer + UndefinedBehaviorSanitizer, the threading tests
# under ThreadSanitizer, the constant-time check under MemorySanitizer, the
# module fuzzer for a bounded time
# (QOR_FUZZ_SECONDS, default 60), the suite cross-built for aarch64 and s390x
# under qemu-user and for 32-bit x86 (natively, or under qemu-i386 where the
# kernel runs no 32-bit programs), and the Windows DLLs cross-built,
# inspected and run under wine (the 32-bit one's runs are skipped where the
# kernel cannot start wine32). Warnings are errors in every build.
#
#   scripts/check.sh
#
# First installs what the machine lacks (.ci/install.sh check; apt-get, as
# root or through sudo). The counts come from each ctest run's JUnit report
# (build/check/PRESET.xml); a preset that fails to configure or build counts
# as one failure. The last line is "check: N passed, M failed, K skipped";
# exit status 0 when nothing failed.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

presets=(dev asan tsan msan fuzz linux-aarch64 linux-s390x i686-linux mingw-x86_64 mingw-i686)
jobs=$(nproc 2>/dev/null || echo 2)
reports="$root/build/check"

bash .ci/install.sh check || { echo "check: cannot install what the tests need"; echo "check: 0 passed, 1 failed, 0 skipped"; exit 1; }
rm -rf "$reports"
mkdir -p "$reports"

lines=()
passed=0 failed=0 skipped=0
for preset in "${presets[@]}"; do
  started=$SECONDS
  log="$reports/$preset.build.log"
  echo "==> $preset: configure and build (log: $log)"
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset" -j "$jobs"; } >"$log" 2>&1; then
    tail -n 40 "$log"
    lines+=("$preset: FAILED to configure or build (log: $log)")
    failed=$((failed + 1))
    continue
  fi
  echo "==> $preset: test"
  report="$reports/$preset.xml"
  status=0
  ctest --preset "$preset" -j "$jobs" --output-junit "$report" || status=$?
  # passed failed skipped, then the skipped tests' names
  if ! counts=$(python3 scripts/internal/junit_counts.py "$report"); then
    lines+=("$preset: FAILED (ctest wrote no report)")
    failed=$((failed + 1))
    continue
  fi
  read -r p f s <<<"$(head -n 1 <<<"$counts")"
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then
    f=1 counts+=$'\n'"failed:  ctest itself (exit status $status)"
  fi
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
  lines+=("$preset: $p passed, $f failed, $s skipped ($((SECONDS - started)) s)")
  while IFS= read -r name; do
    [ -n "$name" ] && lines+=("    $name")
  done < <(tail -n +2 <<<"$counts")
done

echo
printf '  %s\n' "${lines[@]}"
echo "check: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
