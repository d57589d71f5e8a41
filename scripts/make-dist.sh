#!/usr/bin/env bash
# Makes a release of one commit in dist/:
#   qor-enc1-<version>.tar.gz             the source, from git
#   *_<version>_{amd64,i386,arm64,s390x}.deb   qor-enc1, qor-enc1-dev, qorcrypt,
#                                         python3-qor-enc1 for each architecture
#   Qor_enc1-<version>-{win32,win64}.zip  the Windows kits
#   qor_enc1-<version>-py3-none-*.whl     the Python wheels, module inside
#   MANIFEST                              the version, the commit, whether the
#                                         checkout had uncommitted changes
#   SHA256SUMS                            over all of them
#   SHA256SUMS.minisig                    with --sign: minisign's signature of SHA256SUMS
#
#   scripts/make-dist.sh [--rev REV] [--targets LIST] [--out DIR] [--work DIR]
#                        [--sign SECRET_KEY] [--allow-modified]
#
# REV is the commit to release (default HEAD); --rev WORKTREE takes the
# working tree's tracked files as they are (git stash create), for trying a
# change before committing it. LIST is a comma-separated subset of source
# (the tarball alone, which every release has), linux-amd64, linux-i386,
# linux-arm64, linux-s390x, windows-x86, windows-x64 (default all). The
# builds happen in --work (default build/dist) from the unpacked source
# tarball, never from this tree, so what is released is the commit and
# nothing else.
#
# Every argument is checked before anything is deleted or written. --out
# (default dist/) and --work must be new or empty folders, or ones this
# script made before: of --out only the files its SHA256SUMS, MANIFEST and
# signature name are removed, and one holding anything else is refused; a
# --work folder carries a mark the script left in it. A checkout with
# uncommitted changes to tracked files is refused unless --rev WORKTREE
# (which releases them) or --allow-modified (which releases REV without
# them) says so; MANIFEST records the commit and whether the checkout was
# modified.
#
# --sign SECRET_KEY signs SHA256SUMS with minisign (docs/installing.md says
# why, and how to verify a download with the project's public key,
# docs/qor-enc1-release.pub); minisign asks for the key's password when it
# has one. The signature is the only file that differs between signers.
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

all_targets=linux-amd64,linux-i386,linux-arm64,linux-s390x,windows-x86,windows-x64
rev=HEAD
targets=$all_targets
out=$root/dist
work=$root/build/dist
sign_key=
allow_modified=false
refuse() { echo "make-dist: $*" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --rev|--targets|--out|--work|--sign)
      [ $# -ge 2 ] && [ -n "$2" ] || refuse "$1 needs a value (see --help)"
      case $1 in
        --rev) rev=$2 ;;
        --targets) targets=$2 ;;
        --out) out=$(realpath -m "$2") ;;
        --work) work=$(realpath -m "$2") ;;
        --sign) sign_key=$(realpath -m "$2") ;;
      esac
      shift 2 ;;
    --allow-modified) allow_modified=true; shift ;;
    -h|--help) sed -n '2,/^set -eu/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) refuse "unknown argument $1 (see --help); nothing was changed" ;;
  esac
done

# Everything is checked here, before anything is deleted or written.
for target in ${targets//,/ }; do
  case ",source,$all_targets," in
    *",$target,"*) ;;
    *) refuse "unknown target $target (source, ${all_targets//,/, }); nothing was changed" ;;
  esac
done
if [ -n "$sign_key" ]; then
  command -v minisign >/dev/null || refuse "--sign needs minisign (apt-get install minisign)"
  [ -f "$sign_key" ] && [ -r "$sign_key" ] || refuse "--sign: cannot read the secret key $sign_key"
  case $sign_key in "$root"/*) refuse "--sign: the secret key $sign_key lies inside the repository; keep it outside" ;; esac
fi
case $out/ in "$work"/*) refuse "--out $out lies inside --work $work, which is emptied" ;; esac
case $work/ in "$out"/*) refuse "--work $work lies inside --out $out" ;; esac

# A folder is reused only when it is empty or this script's: --out holds
# nothing but the files its own lists name; --work carries the mark below.
work_mark=.made-by-make-dist
out_files() {  # the files of an earlier release in $out, one a line
  # Plain names only: a line naming a path elsewhere is never followed.
  (cd "$out" && { sed -n 's/^[0-9a-f]\{64\}  //p' SHA256SUMS | grep -v / || true; echo SHA256SUMS; echo SHA256SUMS.minisig; })
}
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
  [ -f "$out/SHA256SUMS" ] && [ -f "$out/MANIFEST" ] && grep -qx "made-by: scripts/make-dist.sh" "$out/MANIFEST" ||
    refuse "--out $out is not empty and is no earlier release of this script; give a new or empty folder"
  strangers=$(cd "$out" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort |
    LC_ALL=C comm -23 - <(out_files | LC_ALL=C sort -u))
  [ -z "$strangers" ] ||
    refuse "--out $out holds files no earlier release of this script made ($(echo $strangers)); nothing was changed"
fi
if [ -e "$work" ] && [ -n "$(ls -A "$work")" ] && [ ! -e "$work/$work_mark" ]; then
  refuse "--work $work is not empty and was not made by this script; give a new or empty folder"
fi

# Uncommitted changes to tracked files are not in a release of a commit:
# say so, rather than let them be taken for released.
git update-index -q --refresh >/dev/null 2>&1 || true
if git diff-index --quiet HEAD --; then
  tree_state=clean
else
  tree_state=modified
  if [ "$rev" != WORKTREE ] && ! $allow_modified; then
    git status --short --untracked-files=no >&2
    refuse "the checkout has uncommitted changes (above), which a release of $rev leaves out: commit them, " \
      "release them with --rev WORKTREE, or pass --allow-modified to release $rev without them"
  fi
fi

if [ "$rev" = WORKTREE ]; then
  # Dated as HEAD, so the same working tree gives the same commit each time.
  head_date="@$(git log -1 --format=%ct HEAD) +0000"
  commit=$(GIT_AUTHOR_DATE=$head_date GIT_COMMITTER_DATE=$head_date git stash create)
  commit=${commit:-$(git rev-parse HEAD)}
else
  commit=$(git rev-parse --verify --quiet "$rev^{commit}") || refuse "--rev $rev names no commit"
fi
version=$(git show "$commit:include/qor_enc1.h" | sed -n 's/^#define QOR_ENC1_VERSION_STRING "\(.*\)"$/\1/p')
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export TZ=UTC LC_ALL=C.UTF-8 PYTHONHASHSEED=0
umask 022
echo "make-dist: $version from $commit (SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH) into $out"
if [ "$tree_state" = modified ]; then
  if [ "$rev" = WORKTREE ]; then
    echo "make-dist: WARNING: the release holds uncommitted changes, as commit $commit, which is on no branch" >&2
  else
    echo "make-dist: WARNING: the checkout has uncommitted changes, which are NOT in this release of $commit" >&2
  fi
fi

if [ -f "$out/SHA256SUMS" ]; then
  out_files | (cd "$out" && xargs -d '\n' rm -f --)
fi
if [ -e "$work/$work_mark" ]; then
  rm -rf "$work"
fi
mkdir -p "$work" "$out"
touch "$work/$work_mark"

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
    source) ;;  # the tarball, made above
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

# What was released, from what: the last file before the checksums, so
# that they and the signature cover it. Only facts of the commit and the
# checkout, so the same commit gives the same bytes anywhere.
{
  echo "made-by: scripts/make-dist.sh"
  echo "name: qor-enc1"
  echo "version: $version"
  echo "commit: $commit"
  echo "source-date-epoch: $SOURCE_DATE_EPOCH"
  echo "checkout: $tree_state"
  echo "targets: $(tr ',' '\n' <<<"source,$targets" | LC_ALL=C sort -u | paste -sd, -)"
} >"$out/MANIFEST"

(cd "$out" && find . -maxdepth 1 -type f ! -name SHA256SUMS ! -name SHA256SUMS.minisig -printf '%f\n' |
  LC_ALL=C sort | xargs sha256sum -- >SHA256SUMS)
if [ -n "$sign_key" ]; then
  # The trusted comment is signed too; minisign -V prints it.
  minisign -S -s "$sign_key" -m "$out/SHA256SUMS" -x "$out/SHA256SUMS.minisig" \
    -t "qor-enc1 $version, commit $commit" >&2
fi
echo "make-dist: $(($(wc -l <"$out/SHA256SUMS"))) files in $out${sign_key:+, SHA256SUMS signed}"
cat "$out/SHA256SUMS"
if [ "$tree_state" = modified ]; then
  echo "make-dist: WARNING: made from a checkout with uncommitted changes (see above; MANIFEST says so)" >&2
fi
