#!/usr/bin/env bash
# Windows check: cross-builds Qor_enc1.dll for 32-bit x86 and x86-64 with
# mingw-w64, inspects both PE images (export table, machine type, imports,
# cdecl), and runs the host conformance program (every entry point and the
# known answers), the unload check (heap, TLS indexes and handles back after
# every unload) and the C example host against each DLL: the x86-64 one under
# wine64, the 32-bit one under wine32. A kernel that cannot execute 32-bit
# x86 code cannot run wine32: the 32-bit run is then skipped with a line that
# says so, and everything else still runs.
#
#   scripts/check-windows.sh
#
# Exit status 0 when every step passed (or, outside CI, when the cross tools
# are missing and the check is skipped with a warning); 1 otherwise. With
# CI=true missing tools are a failure: CI installs them first
# (.ci/install-windows-tools.sh).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# shellcheck source=wine_prefix.sh
source "$root/scripts/wine_prefix.sh"
presets=(mingw-i686 mingw-x86_64)

passed=()
failed=()
skipped=()
step_passed() { passed+=("$1"); echo "--- ok:   $1"; }
step_failed() { failed+=("$1"); echo "--- FAIL: $1"; }
step_skipped() { skipped+=("$1"); echo "--- SKIPPED: $1"; }

summary() {
  echo
  echo "=== Windows check: ${#passed[@]} passed, ${#failed[@]} failed"
  local step
  for step in "${failed[@]}"; do echo "    failed: $step"; done
  for step in "${skipped[@]}"; do echo "    skipped: $step"; done
}

# --- Tools -------------------------------------------------------------------
missing=()
for tool in cmake ninja python3 \
    i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-objdump \
    x86_64-w64-mingw32-gcc-win32 x86_64-w64-mingw32-g++-win32 x86_64-w64-mingw32-objdump; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
for tool in /usr/lib/wine/wine64 /usr/lib/wine/wine "$qor_wineserver"; do
  [ -x "$tool" ] || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
  if [ "${CI:-}" = "true" ]; then
    echo "Windows check: FAIL: missing ${missing[*]} (CI must install them: .ci/install-windows-tools.sh)"
    exit 1
  fi
  echo "Windows check: SKIPPED (warning): missing ${missing[*]}"
  echo "  install them with: sudo .ci/install-windows-tools.sh"
  exit 0
fi

# --- Build -------------------------------------------------------------------
for preset in "${presets[@]}"; do
  log="build/$preset.log"
  mkdir -p build
  echo "=== build $preset (log: $log)"
  if cmake --preset "$preset" >"$log" 2>&1 && cmake --build --preset "$preset" >>"$log" 2>&1; then
    step_passed "build $preset"
  else
    tail -n 40 "$log"
    step_failed "build $preset"
  fi
done

# --- Static checks of the PE images ------------------------------------------
inspect() {
  local preset=$1 triple=$2 machine=$3
  local dll="build/$preset/src/Qor_enc1.dll"
  echo "=== inspect $dll"
  if [ ! -f "$dll" ]; then
    step_failed "inspect $preset: $dll was not built"
    return
  fi
  if python3 scripts/examine_windows_dll.py --objdump "$triple-objdump" --machine "$machine" \
      --header include/qor_enc1.h "$dll"; then
    step_passed "inspect $preset"
  else
    step_failed "inspect $preset"
  fi
}
inspect mingw-i686 i686-w64-mingw32 i386
inspect mingw-x86_64 x86_64-w64-mingw32 x86-64

# --- No vector access to the stack that needs more alignment than it has -----
# GCC does not realign the Windows stack for vector spills (GCC bug 54412):
# x86-64 Windows keeps it 16-byte aligned, so an aligned ymm/zmm move to or
# from the stack could fault there; 32-bit Windows promises only 4 bytes, so
# in the i686 DLL no aligned move of any vector width may touch the stack,
# nor any legacy SSE instruction (whose packed memory operands must be
# 16-byte aligned; VEX and EVEX ones need no alignment). The kernels' entry
# functions realign their frames on 32-bit x86 as well; this check holds
# even without that.
aligned_moves='(vmovdqa(32|64)?|vmovap[sd]|vmovntdq|vmovntp[sd]|movaps|movapd|movdqa|movntdq)'
check_vector_stack_moves() {
  local preset=$1 triple=$2 label=$3 dll="build/$1/src/Qor_enc1.dll" hits listing
  if [ ! -f "$dll" ]; then
    step_failed "vector stack moves: $dll was not built"
    return
  fi
  listing=$("$triple-objdump" -d --no-show-raw-insn "$dll")
  if [ "$label" = "x86-64" ]; then
    hits=$(grep -E "[[:space:]]$aligned_moves[[:space:]].*%[yz]mm" <<<"$listing" |
      grep -E '\(%r[sb]p' || true)
  else
    hits=$( { grep -E "[[:space:]]$aligned_moves[[:space:]].*%[xyz]mm" <<<"$listing"
      grep -E '^ *[0-9a-f]+:[[:space:]]+[a-uw-z][a-z0-9]*[[:space:]].*%xmm' <<<"$listing"; } |
      grep -E '\(%e[sb]p' || true)
  fi
  if [ -z "$hits" ]; then
    step_passed "no vector stack access needing alignment in the $label DLL"
  else
    echo "$hits" | head -n 10
    step_failed "vector stack accesses needing alignment in the $label DLL"
  fi
}
check_vector_stack_moves mingw-x86_64 x86_64-w64-mingw32 x86-64
check_vector_stack_moves mingw-i686 i686-w64-mingw32 32-bit

# --- Run both DLLs under wine ---------------------------------------------------
# The portable host conformance program (every entry point, the fixed known
# answers), the Windows-only checks that unloading gives everything back and
# that a process ending with threads inside does not hang, every bulk kernel
# this processor supports (cipher code linked in), and the C example host.
# Then the hostile-host checks: real memory exhaustion at every allocating
# entry point, a host with no free TLS index, and a seeded model-based random
# call sequence whose known answers OpenSSL computed on Linux (the pool file
# made by the dev build, passed as the second argument).
wine_programs=(tests/host/host_conformance.exe tests/windows/unload_release_check.exe
  tests/windows/exit_while_busy.exe tests/windows/kernel_check.exe examples/host_example.exe
  tests/windows/exhaustion_check.exe tests/windows/tls_exhaustion_check.exe
  tests/windows/model_sequence_check.exe)
oracle_pool="$root/build/dev/tests/cipher/oracle_pool.bin"
declare -A wine_program_arguments=([tests/windows/model_sequence_check.exe]="Z:${oracle_pool//\//\\}")
# exhaustion_check fills the address space: 2 GiB for a 32-bit process, but
# 128 TiB for an x86-64 one, more than wine can reserve, so it runs with the
# address space limited to 8 GiB (ulimit -v, in KiB).
declare -A wine_program_address_space_kib=([tests/windows/exhaustion_check.exe]=8388608)
if [ ! -f "$oracle_pool" ]; then
  echo "=== making the known-answer pool $oracle_pool (dev build, OpenSSL)"
  { cmake --preset dev >/dev/null && cmake --build --preset dev --target qor_oracle_pool >/dev/null; } ||
    step_failed "the known-answer pool for model_sequence_check.exe (dev build)"
fi

# True when this kernel executes 32-bit x86 programs: a static i386 ELF of
# two instructions (exit(0) through int $0x80), so no 32-bit library is needed.
# Built with the i686-linux-gnu cross compiler (g++-multilib, the other way
# to build it, conflicts with Debian's cross compilers).
kernel_runs_32_bit() {
  local dir probe
  dir="$(mktemp -d)"
  probe="$dir/probe"
  printf 'void _start(void) { __asm__ volatile("movl $1, %%eax; xorl %%ebx, %%ebx; int $0x80"); }\n' >"$dir/probe.c"
  local status=1
  if i686-linux-gnu-gcc -nostdlib -static -o "$probe" "$dir/probe.c" >"$dir/build.log" 2>&1; then
    "$probe" >/dev/null 2>&1 && status=0
  else
    echo "    (cannot build the 32-bit probe: $(head -n 1 "$dir/build.log"))"
  fi
  rm -rf "$dir"
  return "$status"
}

# run_under_wine PRESET LABEL
run_under_wine() {
  local preset=$1 label=$2
  local build="$root/build/$preset"
  local dll="$build/src/Qor_enc1.dll"
  if [ ! -f "$dll" ]; then
    step_failed "wine run ($label): $dll was not built"
    return
  fi

  if ! qor_wine_up "$build"; then
    step_failed "wine run ($label): cannot create the prefix $WINEPREFIX"
    return
  fi

  # Wine's Z: drive is the Unix root; the programs load the DLL by this path.
  local windows_dll="Z:${dll//\//\\}"
  local program name status
  for program in "${wine_programs[@]}"; do
    name="$(basename "$program")"
    echo "=== run $name under $(basename "$qor_wine") against $dll"
    if [ ! -f "$build/$program" ]; then
      step_failed "$name under wine ($label): $build/$program was not built"
      continue
    fi
    status=0
    local started=$SECONDS extra=()
    [ -n "${wine_program_arguments[$program]:-}" ] && extra=("${wine_program_arguments[$program]}")
    (
      [ -n "${wine_program_address_space_kib[$program]:-}" ] && ulimit -v "${wine_program_address_space_kib[$program]}"
      "$qor_wine" "$build/$program" "$windows_dll" "${extra[@]}"
    ) || status=$?
    if [ "$status" -eq 0 ]; then
      step_passed "$name under wine ($label), $((SECONDS - started)) s"
    else
      step_failed "$name under wine ($label), exit status $status, $((SECONDS - started)) s"
    fi
  done
  qor_wine_down
}

run_under_wine mingw-x86_64 x86-64
kit_builds=(build/mingw-x86_64)
kit_label="wine64"
if kernel_runs_32_bit; then
  run_under_wine mingw-i686 32-bit
  kit_builds=(build/mingw-i686 build/mingw-x86_64)
  kit_label="wine32 and wine64"
else
  step_skipped "the 32-bit DLL and qorcrypt.exe under wine32: this kernel cannot execute 32-bit x86 programs (built and inspected only)"
fi
if tests/tools/windows_kit.sh build/dev "${kit_builds[@]}"; then
  step_passed "qorcrypt.exe and the installed kit under $kit_label"
else
  step_failed "qorcrypt.exe and the installed kit under $kit_label"
fi
# The zips `cpack -G ZIP` makes, and a CRT-free MSVC-ABI host (clang-14,
# lld-link-14) linked against their Qor_enc1.lib.
if tests/tools/windows_msvc_kit.sh build/dev "${kit_builds[@]}"; then
  step_passed "the Windows kit zips and an MSVC-ABI host under $kit_label"
else
  step_failed "the Windows kit zips and an MSVC-ABI host under $kit_label"
fi
summary
[ "${#failed[@]}" -eq 0 ]
