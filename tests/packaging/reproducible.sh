#!/usr/bin/env bash
# Builds the artifacts that can drift twice, in two directories at two
# times, and requires the same bytes: the Linux packages and wheel (a .deb,
# the module, qorcrypt, the .pc file written at install time, the API
# reference) and the 32-bit Windows kit (the DLL and qorcrypt.exe with their
# PE headers and debug information, the zip, the win32 wheel). Uses
# scripts/make-dist.sh on the working tree's tracked files.
#
#   tests/packaging/reproducible.sh WORK_DIR
#
# Exits 77 (a skip for CTest) when the tools for the Windows build are not
# installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: reproducible.sh WORK_DIR}
for tool in git i686-w64-mingw32-g++-win32 llvm-dlltool-14 strip-nondeterminism dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
rm -rf "$work"
# The second build takes the commit the first one made of the working tree,
# so a commit made in between changes nothing.
# (--allow-modified: that commit holds the checkout's changes, if any.)
rev=WORKTREE
for run in first second; do
  "$root/scripts/make-dist.sh" --rev "$rev" --allow-modified --targets linux-amd64,windows-x86 \
    --out "$work/$run/dist" --work "$work/$run/build-in-another-directory-$run" >"$work-$run.log" 2>&1 ||
    { tail -n 30 "$work-$run.log"; exit 1; }
  rev=$(sed -n 's/^commit: //p' "$work/$run/dist/MANIFEST")
  sleep 2  # zip and PE times have a resolution of two seconds and one second
done
cat "$work/first/dist/SHA256SUMS"
for kind in deb zip whl tar.gz; do
  grep -q "\.$kind\$" "$work/first/dist/SHA256SUMS" || { echo "FAIL: no .$kind among the artifacts"; exit 1; }
done
if ! diff "$work/first/dist/SHA256SUMS" "$work/second/dist/SHA256SUMS"; then
  echo "FAIL: the two builds differ (lines above); compare them with diffoscope:"
  echo "  diffoscope $work/first/dist/<file> $work/second/dist/<file>"
  exit 1
fi
echo "reproducible: $(wc -l <"$work/first/dist/SHA256SUMS") artifacts byte-identical across the two builds"
