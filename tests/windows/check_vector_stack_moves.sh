#!/usr/bin/env bash
# No vector access to the stack that needs more alignment than the Windows
# stack has, in a Windows DLL:
#
#   tests/windows/check_vector_stack_moves.sh OBJDUMP x86-64|32-bit DLL
#
# GCC does not realign the Windows stack for vector spills (GCC bug 54412):
# x86-64 Windows keeps it 16-byte aligned, so an aligned ymm/zmm move to or
# from the stack could fault there; 32-bit Windows promises only 4 bytes, so
# in the i686 DLL no aligned move of any vector width may touch the stack,
# nor any legacy SSE instruction (whose packed memory operands must be
# 16-byte aligned; VEX and EVEX ones need no alignment). The kernels' entry
# functions realign their frames on 32-bit x86 as well; this check holds
# even without that. Exit status 0 when there is none; otherwise the first
# offending instructions are printed.
set -euo pipefail
if [ "$#" -ne 3 ]; then
  echo "usage: $0 OBJDUMP x86-64|32-bit DLL" >&2
  exit 2
fi
objdump=$1 label=$2 dll=$3

aligned_moves='(vmovdqa(32|64)?|vmovap[sd]|vmovntdq|vmovntp[sd]|movaps|movapd|movdqa|movntdq)'
listing=$("$objdump" -d --no-show-raw-insn "$dll")
if [ "$label" = "x86-64" ]; then
  hits=$(grep -E "[[:space:]]$aligned_moves[[:space:]].*%[yz]mm" <<<"$listing" |
    grep -E '\(%r[sb]p' || true)
else
  hits=$( { grep -E "[[:space:]]$aligned_moves[[:space:]].*%[xyz]mm" <<<"$listing" || true
    grep -E '^ *[0-9a-f]+:[[:space:]]+[a-uw-z][a-z0-9]*[[:space:]].*%xmm' <<<"$listing" || true; } |
    grep -E '\(%e[sb]p' || true)
fi
if [ -n "$hits" ]; then
  echo "vector stack accesses needing alignment in the $label DLL $dll:"
  echo "$hits" | head -n 10
  exit 1
fi
echo "no vector stack access needing alignment in the $label DLL $dll"
