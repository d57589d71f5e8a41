#!/usr/bin/env python3
"""Checks that an object file's machine code names no vector register above a
limit: the eight-register VBMI kernel must fit 32-bit x86's xmm/ymm/zmm 0-7,
and its x86-64 stand-in is built with the others reserved.

  check_vector_registers.py OBJDUMP OBJECT [--highest 7] [--skip REASON]

Exits 0 when every register is within the limit and the code does use
512-bit two-table permutes (so an empty or wrong object cannot pass), 1 when
not, 77 (skipped) with --skip.
"""
import argparse
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("objdump")
    parser.add_argument("object")
    parser.add_argument("--highest", type=int, default=7)
    parser.add_argument("--skip")
    args = parser.parse_args()
    if args.skip:
        print(f"skipped: {args.skip}")
        return 77
    listing = subprocess.run([args.objdump, "-d", "--no-show-raw-insn", args.object],
                             check=True, capture_output=True, text=True).stdout
    permutes = re.findall(r"\bvperm[it]2b\b.*%zmm", listing)
    if not permutes:
        print(f"{args.object}: no vpermi2b/vpermt2b on zmm registers: not the VBMI kernel?")
        return 1
    over = [line.strip() for line in listing.splitlines()
            if any(int(n) > args.highest for n in re.findall(r"%[xyz]mm(\d+)", line))]
    for line in over[:20]:
        print(line)
    used = sorted({int(n) for n in re.findall(r"%[xyz]mm(\d+)", listing)})
    print(f"{len(permutes)} two-table permutes; vector registers used: {used}")
    if over:
        print(f"{len(over)} instructions name a vector register above {args.highest}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
