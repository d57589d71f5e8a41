#!/usr/bin/env bash
# Fails if a vector kernel object of the x86-64 Windows build moves a ymm or
# zmm register to or from the stack with an aligned move. GCC for mingw-w64
# does not align the stack beyond 16 bytes for such vectors (GCC bug 54412),
# so an aligned spill could fault at run time on some calls and not others.
#
#   tests/windows/check_vector_spills.sh OBJDUMP BUILD_DIR
set -euo pipefail
objdump=$1
build=$2

mapfile -t objects < <(find "$build" -name 'blowfish_kernel_*.obj' | sort)
if [ "${#objects[@]}" -eq 0 ]; then
  echo "no kernel objects under $build"
  exit 1
fi

status=0
for object in "${objects[@]}"; do
  aligned=$("$objdump" -d --no-show-raw-insn "$object" |
    grep -E 'v?mov(dqa(32|64)?|aps|apd)[[:space:]]' |
    grep -E '%[yz]mm' | grep -E '\(%(rsp|rbp)' || true)
  if [ -n "$aligned" ]; then
    echo "FAIL: aligned vector moves on the stack in $object:"
    echo "$aligned" | head -n 20
    status=1
  else
    echo "ok: no aligned ymm/zmm moves on the stack in $(basename "$object")"
  fi
done
exit $status
