#!/usr/bin/env bash
# The shipped module holds none of the test seams: no allocation-failure
# countdown, no chosen next handle, no chosen kernel, no session or buffer
# count. They are compiled only where QOR_TEST_SEAMS is defined (the tests'
# build of the same sources), so none of their names may appear in the
# module's symbol table, local symbols included; nor may the names of
# TEST_ONLY, further code the tests link and the module must not carry (the
# x86-64 build of the eight-register kernel). SEAMED_PROGRAM is a test
# program linked with that build: each name must be found there, so a
# renamed seam cannot pass this check unseen, and a module symbol of its own
# code must be found in the module, so a stripped module cannot either.
# Usage: check_no_test_seams.sh MODULE SEAMED_PROGRAM [TEST_ONLY...]
set -euo pipefail
module=$1
seamed=$2
shift 2
seams=(FailAllocationsAfter g_allocationsBeforeFailure UseKernelForTesting g_testKernel
       CSessionMap5CountEv CSessionMap11BufferCountEv CKeyRegistry5CountEv "$@")

symbols() { nm "$1" 2>/dev/null; }
module_symbols=$(symbols "$module")
seamed_symbols=$(symbols "$seamed")

if ! grep -q 'ModuleAllocate' <<<"$module_symbols"; then
  echo "no symbol table to read in $module (ModuleAllocate not found)"
  exit 1
fi
status=0
for seam in "${seams[@]}"; do
  if ! grep -q "$seam" <<<"$seamed_symbols"; then
    echo "$seam is not in $seamed either: the list of seams is out of date"
    status=1
  fi
  if grep -q "$seam" <<<"$module_symbols"; then
    echo "test seam in the shipped module: $(grep "$seam" <<<"$module_symbols" | head -3 | tr '\n' ' ')"
    status=1
  fi
done
if [[ $status -eq 0 ]]; then
  echo "no test seam in $module (${#seams[@]} names checked; each found in $(basename "$seamed"))"
fi
exit $status
