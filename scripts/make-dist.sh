#!/usr/bin/env bash
# Makes a release of one commit in dist/:
#   qor-enc1-<version>.tar.gz             the source, from git
#   *_<version>_{amd64,i386,arm64,s390x}.deb   qor-enc1, qor-enc1-dev, qorcrypt,
#                                         python3-qor-enc1 for each architecture
#   Qor_enc1-<version>-{win32,win64}.zip  the Windows kits
#   qor_enc1-<version>-py3-none-*.whl     the Python wheels, module inside
#   SHA256SUMS                            over all of them
#
#   scripts/make-dist.sh [--rev REV] [--targets LIST] [--out DIR] [--work DIR]
#
# REV is the commit to release (default HEAD); --rev WORKTREE takes the
# working tree's tracked files as they are (git stash create), for trying a
# change before committing it. LIST is a comma-separated subset of
# linux-amd64, linux-i386, linux-arm64, linux-s390x, windows-x86, windows-x64
# (default all). The builds happen in --work (default build/dist) from the
# unpacked source tarball, never from this tree, so what is released is the
# commit and nothing else.
#
# Reproducible: every artifact is byte-identical when the same commit is
# built in another directory at another time. Time stamps come from the
# commit (SOURCE_DATE_EPOCH: the tarball, the Debian changelog, the packages'
# file times, the wheels, the API reference), Release builds map the build
# paths away and link PE files without a time stamp
# (cmake/QorReproducible.cmake), and the zips are normalised by Debian's
# strip-nondeterminism. tests/packaging checks it (reproducible_artifacts).
#
# Needs what the cross builds need (docs/other-targets.md, docs/windows.md:
# the i686, aarch64, s390x and mingw-w64 compilers, qemu-user, llvm-dlltool),
# plus doxygen, help2man, dpkg-dev, python3 with setuptools, wheel and pip,
# and strip-nondeterminism. Each target builds with -j2 under nice.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

rev=HEAD
targets=linux-amd64,linux-i386,linux-arm64,linux-s390x,windows-x86,windows-x64
out=$root/dist
work=$root/build/dist
while [ $# -gt 0 ]; do
  case $1 in
    --rev) rev=$2; shift 2 ;;
    --targets) targets=$2; shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "make-dist: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

if [ "$rev" = WORKTREE ]; then
  # Dated as HEAD, so the same working tree gives the same commit each time.
  head_date="@$(git log -1 --format=%ct HEAD) +0000"
  commit=$(GIT_AUTHOR_DATE=$head_date GIT_COMMITTER_DATE=$head_date git stash create)
  commit=${commit:-$(git rev-parse HEAD)}
else
  commit=$(git rev-parse --verify "$rev^{commit}")
fi
version=$(git show "$commit:include/qor_enc1.h" | sed -n 's/^#define QOR_ENC1_VERSION_STRING "\(.*\)"$/\1/p')
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export TZ=UTC LC_ALL=C.UTF-8 PYTHONHASHSEED=0
umask 022
echo "make-dist: $version from $commit (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) into $out"

rm -rf "$work" "$out"
mkdir -p "$work" "$out"
tarball=qor-enc1-$version.tar.gz
# Files 0644 and directories 0755 in the tarball, whatever git's default.
git -c tar.umask=0022 archive --format=tar --prefix="qor-enc1-$version/" "$commit" | gzip -9n >"$out/$tarball"
tar -xzf "$out/$tarball" -C "$work"
src=$work/qor-enc1-$version

# The s390x target's libraries live in a sysroot of their own, kept between
# runs outside the work directory.
s390x_sysroot=$root/build/dist-cache/sysroot-s390x

build() {  # build TARGET TOOLCHAIN|native GENERATOR [CMAKE ARGS...]
  local target=$1 toolchain=$2 generator=$3
  shift 3
  local dir=$work/$target
  echo "make-dist: $target"
  [ "$toolchain" = native ] || set -- --toolchain "$src/cmake/toolchains/$toolchain.cmake" "$@"
  nice cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_BENCH=OFF "$@" >"$dir.log"
  nice cmake --build "$dir" -j2 >>"$dir.log"
  (cd "$dir" && cpack -G "$generator" -B "$dir/packages" >>"$dir.log")
  cp "$dir"/packages/*."${generator,,}" "$dir"/bindings/python/dist/*.whl "$out/"
}

for target in ${targets//,/ }; do
  case $target in
    linux-amd64) build "$target" native DEB ;;
    linux-i386) build "$target" i686-linux-gnu DEB ;;
    linux-arm64) build "$target" aarch64-linux-gnu DEB ;;
    linux-s390x)
      # Where the toolchain file looks for it by default, so that CMake's
      # compiler checks (which see no cache variables) find it too.
      "$root/scripts/internal/make-s390x-sysroot.sh" "$s390x_sysroot"
      mkdir -p "$src/build"
      ln -sfn "$s390x_sysroot" "$src/build/sysroot-s390x"
      build "$target" s390x-linux-gnu DEB ;;
    windows-x86) build "$target" mingw-i686 ZIP ;;
    windows-x64) build "$target" mingw-x86_64 ZIP ;;
    *) echo "make-dist: unknown target $target" >&2; exit 2 ;;
  esac
done

# Zip entries carry the files' times and the archiver's order of reading;
# strip-nondeterminism sets the times to the commit's and sorts the entries.
# (The Debian packages and the wheels take SOURCE_DATE_EPOCH themselves.)
for zip in "$out"/*.zip; do
  [ -e "$zip" ] && strip-nondeterminism -t zip -T "$SOURCE_DATE_EPOCH" "$zip" >/dev/null
done

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
  xargs sha256sum -- >SHA256SUMS)
echo "make-dist: $(($(wc -l <"$out/SHA256SUMS"))) files in $out"
cat "$out/SHA256SUMS"
