#!/usr/bin/env bash
# Builds and runs every test: the normal build, the same suite under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threading tests under
# ThreadSanitizer, the module fuzzer for a bounded time (QOR_FUZZ_SECONDS,
# default 60), the suite cross-built for aarch64 and s390x under qemu-user
# and for 32-bit x86 (run natively, or under qemu-user where the kernel runs
# no 32-bit programs), and the Windows DLLs (cross-built, inspected, and run
# under wine; the 32-bit one only where the kernel runs 32-bit programs).
# Warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
summary=()
passed=0
failed=0

# ctest's own closing line for a stage; its counts go into the total.
count_ctest() {
  local log=$1 line p f
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ -z "$line" ]]; then failed=$((failed + 1)); return; fi
  f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  p=$(( $(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line") - f ))
  passed=$((passed + p))
  failed=$((failed + f))
}

run_preset() {
  local preset=$1 log
  log=$(mktemp)
  echo "==> $preset: configure and build"
  if ! { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs"; }; then
    summary+=("$preset: FAILED (configure or build)"); failed=$((failed + 1))
    return 0
  fi
  echo "==> $preset: test"
  local status=0
  ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log" || status=$?
  count_ctest "$log"
  rm -f "$log"
  summary+=("$preset: $([[ $status -eq 0 ]] && echo ok || echo FAILED)")
  return 0
}

run_preset dev
run_preset asan
run_preset tsan

# The loaded module driven through its entry points by libFuzzer, every call
# checked against a model and the OpenSSL-based oracle, starting from the
# checked-in seeds. New inputs go to a scratch corpus, crashes to artifacts/.
run_fuzz() {
  local seconds=${QOR_FUZZ_SECONDS:-60} dir=build/fuzz
  echo "==> fuzz: configure and build"
  if ! { cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs"; }; then
    summary+=("fuzz: FAILED (configure or build; needs clang and libFuzzer)"); failed=$((failed + 1))
    return 0
  fi
  echo "==> fuzz: ${seconds} s from tests/fuzz/corpus"
  rm -rf "$dir/work-corpus"
  mkdir -p "$dir/work-corpus" "$dir/artifacts"
  local status=0
  "$dir/tests/fuzz/qor_module_fuzzer" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$dir/artifacts/" "$dir/work-corpus" tests/fuzz/corpus >"$dir/fuzz.log" 2>&1 || status=$?
  grep -E '^Done [0-9]+ runs|^module fuzzer:' "$dir/fuzz.log" || true
  if [[ $status -eq 0 ]]; then
    summary+=("fuzz: ok"); passed=$((passed + 1))
  else
    tail -n 40 "$dir/fuzz.log"
    summary+=("fuzz: FAILED (log: $dir/fuzz.log)"); failed=$((failed + 1))
  fi
}
run_fuzz

# The module cross-built for 64-bit ARM and for big-endian s390x, each suite
# run under qemu-user: word size and byte order must not change a byte of
# ciphertext. Tests that need the host to load the target's module (the
# Python ones, valgrind) are not registered in these builds.
run_cross_linux() {
  local started=$SECONDS tool missing=()
  for tool in aarch64-linux-gnu-g++ s390x-linux-gnu-g++ qemu-aarch64 qemu-s390x; do
    command -v "$tool" >/dev/null || missing+=("$tool")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    summary+=("cross: FAILED (missing ${missing[*]}; .ci/install-cross-tools.sh installs them)"); failed=$((failed + 1))
    return 0
  fi
  if ! scripts/make-s390x-sysroot.sh; then
    summary+=("cross: FAILED (no s390x sysroot)"); failed=$((failed + 1))
    return 0
  fi
  run_preset linux-aarch64
  run_preset linux-s390x
  echo "==> cross: aarch64 and s390x took $((SECONDS - started)) s"
}
run_cross_linux

# The module built for 32-bit x86 (Debian's i686 cross compiler, the i386
# libcrypto and GoogleTest through multiarch), every vector kernel included,
# its suite run natively, or under qemu-i386 where this kernel was built
# without 32-bit support (the toolchain file decides). As in the other
# cross builds, tests that need the host to load the target's module are not
# registered.
run_i686_linux() {
  if ! command -v i686-linux-gnu-g++ >/dev/null; then
    summary+=("i686-linux: FAILED (missing i686-linux-gnu-g++; .ci/install-windows-tools.sh installs it)")
    failed=$((failed + 1))
    return 0
  fi
  run_preset i686-linux
}
run_i686_linux

echo "==> windows: cross-build, inspect, run under wine"
if scripts/check-windows.sh; then
  summary+=("windows: ok"); passed=$((passed + 1))
else
  summary+=("windows: FAILED"); failed=$((failed + 1))
fi

echo
printf '  %s\n' "${summary[@]}"
echo "check: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
