#!/usr/bin/env bash
# Configures and builds the module, qorcrypt and its man page from a copy of
# this tree at a path with spaces, into a build folder with spaces: every
# path a build command is given must reach it as one argument.
#
#   tests/tools/build_in_path_with_space.sh WORK_DIR
#
# Exits 77 (a skip for CTest) without help2man, whose step is the one that
# runs the built program through a shell.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: build_in_path_with_space.sh WORK_DIR}
for tool in git help2man ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
src="$work/source with spaces"
build="$work/build with spaces"
rm -rf "$work"
mkdir -p "$src"
# The tree as it is: tracked and new files, not what git ignores (build/).
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$src"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCH=OFF \
  >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log"; exit 1; }
nice cmake --build "$build" -j2 --target Qor_enc1 qorcrypt qorcrypt_man >"$work/build.log" 2>&1 ||
  { tail -n 30 "$work/build.log"; exit 1; }

man="$build/tools/qorcrypt/qorcrypt.1"
[ -s "$man.gz" ] || { echo "FAIL: no man page at $man.gz"; exit 1; }
grep -q '^\.SH "EXIT STATUS"' "$man" || { echo "FAIL: the man page lacks the sections from qorcrypt.h2m"; exit 1; }
grep -q 'qorcrypt \\- encipher and decipher files' "$man" || { echo "FAIL: the man page's NAME line is wrong"; exit 1; }
printf 'attack at dawn' | "$build/tools/qorcrypt/qorcrypt" encrypt --key k -o "$work/message enc"
[ "$("$build/tools/qorcrypt/qorcrypt" decrypt --key k --length 14 "$work/message enc")" = "attack at dawn" ] ||
  { echo "FAIL: the built qorcrypt does not round-trip"; exit 1; }
echo "path with spaces: configured and built the module, qorcrypt and its man page in '$build'"
