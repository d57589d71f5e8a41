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
# even without that. In the x86-64 DLL it also checks what the byte-plane
# rounds' frame report rests on (below). Exit status 0 when all holds;
# otherwise the first offending instructions are printed.
set -euo pipefail
if [ "$#" -ne 3 ]; then
  echo "usage: $0 OBJDUMP x86-64|32-bit DLL" >&2
  exit 2
fi
objdump=$1 label=$2 dll=$3

aligned_moves='(vmovdqa(32|64)?|vmovap[sd]|vmovntdq|vmovntp[sd]|movaps|movapd|movdqa|movntdq)'
listing=$("$objdump" -d --no-show-raw-insn "$dll")
if [ "$label" = "x86-64" ]; then
  hits=$(grep -E "[[:space:]]${aligned_moves}[[:space:]].*%[yz]mm" <<<"$listing" |
    grep -E '\(%r[sb]p' || true)
else
  hits=$( { grep -E "[[:space:]]${aligned_moves}[[:space:]].*%[xyz]mm" <<<"$listing" || true
    grep -E '^ *[0-9a-f]+:[[:space:]]+[a-uw-z][a-z0-9]*[[:space:]].*%xmm' <<<"$listing" || true; } |
    grep -E '\(%e[sb]p' || true)
fi
if [ -n "$hits" ]; then
  echo "vector stack accesses needing alignment in the $label DLL $dll:"
  echo "$hits" | head -n 10
  exit 1
fi
echo "no vector stack access needing alignment in the $label DLL $dll"

# In x86-64 code the byte-plane rounds of several groups at once report how
# far their frame lies past a 64-byte boundary, and their caller lowers the
# stack by that much before it calls them again, so that their 64-byte
# spills do not straddle cache lines (QOR_VBMI_FRAME_REPORT in
# src/cipher/blowfish_kernel_avx512_vbmi_planes.h). That holds only while
# each rounds function reads its stack pointer and puts every 512-bit slot a
# multiple of 64 from it.
if [ "$label" = "x86-64" ]; then
  rounds=$(awk '/^[0-9a-f]+ <.*>:$/ { f = ($2 ~ /RunGroupsINS1_[0-9]+[A-Za-z]+LookupEL[a-z][2-9]E/) } f' <<<"$listing")
  functions=$(grep -c '>:$' <<<"$rounds" || true)
  if [ "$functions" -eq 0 ]; then
    echo "no byte-plane rounds found in $dll"
    exit 1
  fi
  reporting=$(grep -cE '[[:space:]]mov[[:space:]]+%rsp,%r' <<<"$rounds" || true)
  if [ "$reporting" -lt "$functions" ]; then
    echo "$((functions - reporting)) of $functions byte-plane rounds functions do not read their stack pointer"
    exit 1
  fi
  misplaced=()
  while read -r slot; do
    [ -n "$slot" ] || continue
    offset=${slot%"(%rsp)"}
    ((${offset:-0} % 64 == 0)) || misplaced+=("$slot")
  done < <(grep -E '%zmm' <<<"$rounds" | grep -oE '(0x[0-9a-f]+)?\(%rsp\)' || true)
  if [ "${#misplaced[@]}" -gt 0 ]; then
    echo "512-bit stack slots of the byte-plane rounds off a multiple of 64 from the stack pointer: ${misplaced[*]:0:10}"
    exit 1
  fi
  echo "the $functions byte-plane rounds functions report their frame, every 512-bit slot 64 bytes apart"
fi
