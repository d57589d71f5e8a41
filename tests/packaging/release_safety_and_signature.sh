#!/usr/bin/env bash
# scripts/make-dist.sh on a scratch clone of this repository, with the
# source tarball alone (--targets source; no builds):
# - a throw-away minisign key pair signs SHA256SUMS; the signature verifies,
#   and fails once one byte of SHA256SUMS is changed;
# - the release is the same bytes under another signer, but for the signature;
# - a wrong argument, or an --out / --work folder the script did not make,
#   changes nothing on disk;
# - uncommitted changes are refused unless asked for, and MANIFEST names
#   the commit and whether the checkout was modified.
#
#   tests/packaging/release_safety_and_signature.sh WORK_DIR
#
# Exits 77 (a skip for CTest) without minisign.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:?usage: release_safety_and_signature.sh WORK_DIR}
for tool in git minisign sha256sum; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
fail() { echo "FAIL: $*"; exit 1; }
checks=0
pass() { checks=$((checks + 1)); echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
# A clone with this tree's make-dist.sh committed: the checkout is clean.
clone=$work/clone
git clone -q --shared "$root" "$clone"
cp "$root/scripts/make-dist.sh" "$clone/scripts/make-dist.sh"
git -C "$clone" -c user.name=test -c user.email=test@invalid commit -qam "make-dist under test" --allow-empty
commit=$(git -C "$clone" rev-parse HEAD)
dist() { "$clone/scripts/make-dist.sh" "$@" >"$work/last.log" 2>&1; }

# Signed release, verified, then a byte of SHA256SUMS changed.
minisign -G -W -p "$work/one.pub" -s "$work/one.key" >/dev/null
minisign -G -W -p "$work/two.pub" -s "$work/two.key" >/dev/null
dist --targets source --out "$work/signed" --work "$work/build" --sign "$work/one.key" ||
  { cat "$work/last.log"; fail "make-dist --sign failed"; }
(cd "$work/signed" && ls | LC_ALL=C sort | tr '\n' ' ') >"$work/files"
[ "$(cat "$work/files")" = "MANIFEST SHA256SUMS SHA256SUMS.minisig qor-enc1-$(sed -n 's/^version: //p' "$work/signed/MANIFEST").tar.gz " ] ||
  fail "unexpected files in the release: $(cat "$work/files")"
minisign -Vm "$work/signed/SHA256SUMS" -p "$work/one.pub" >/dev/null || fail "the signature does not verify"
(cd "$work/signed" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the files"
minisign -Vm "$work/signed/SHA256SUMS" -p "$work/two.pub" >/dev/null 2>&1 && fail "another key verifies the signature"
pass "signed with a throw-away key; verifies with its public key only"
cp "$work/signed/SHA256SUMS" "$work/SHA256SUMS.good"
# Change one byte of the first checksum (a digit to another digit or letter).
first=$(head -c1 "$work/SHA256SUMS.good")
other=$([ "$first" = 0 ] && echo 1 || echo 0)
{ printf '%s' "$other"; tail -c +2 "$work/SHA256SUMS.good"; } >"$work/signed/SHA256SUMS"
cmp -s "$work/signed/SHA256SUMS" "$work/SHA256SUMS.good" && fail "the byte did not change"
minisign -Vm "$work/signed/SHA256SUMS" -p "$work/one.pub" >/dev/null 2>&1 &&
  fail "the signature still verifies after one byte of SHA256SUMS changed"
pass "one changed byte of SHA256SUMS fails verification"
cp "$work/SHA256SUMS.good" "$work/signed/SHA256SUMS"

# Another signer, another folder, another time: only the signature differs.
sleep 1
dist --targets source --out "$work/signed-again" --work "$work/build-again" --sign "$work/two.key" ||
  { cat "$work/last.log"; fail "the second signed release failed"; }
diff <(cd "$work/signed" && sha256sum -- *) <(cd "$work/signed-again" && sha256sum -- *) |
  grep '^[<>]' | grep -v ' SHA256SUMS.minisig$' && fail "files other than the signature differ between signers"
minisign -Vm "$work/signed-again/SHA256SUMS" -p "$work/two.pub" >/dev/null || fail "the second signature does not verify"
pass "two signers: the same release but for SHA256SUMS.minisig"

# MANIFEST: the commit, and a clean checkout.
grep -qx "commit: $commit" "$work/signed/MANIFEST" || fail "MANIFEST lacks the commit: $(cat "$work/signed/MANIFEST")"
grep -qx "checkout: clean" "$work/signed/MANIFEST" || fail "MANIFEST does not say the checkout was clean"
grep -q ' MANIFEST$' "$work/signed/SHA256SUMS" || fail "SHA256SUMS does not cover MANIFEST"
pass "MANIFEST names the commit and a clean checkout, and is checksummed"

# Wrong arguments and foreign folders change nothing.
mkdir -p "$work/mine" "$work/build-mine"
echo "a user's file" >"$work/mine/notes.txt"
echo "another" >"$work/build-mine/keep.txt"
snapshot() { (cd "$work" && find mine build-mine signed -type f -exec sha256sum {} + | LC_ALL=C sort); }
before=$(snapshot)
cases=(
  "misspelt option|--out $work/mine --tragets source|unknown argument --tragets"
  "unknown target|--out $work/mine --targets source,linux-amd46|unknown target linux-amd46"
  "option without its value|--out $work/mine --targets|--targets needs a value"
  "--out not made by make-dist|--out $work/mine --targets source|is no earlier release of this script"
  "--out of a release with a stranger|--out $work/signed --targets source|holds files no earlier release"
  "--work not made by make-dist|--out $work/new-out --work $work/build-mine --targets source|--work $work/build-mine is not empty"
)
echo "a stranger" >"$work/signed/stranger.txt"
before=$(snapshot)
for case in "${cases[@]}"; do
  IFS='|' read -r name args message <<<"$case"
  # shellcheck disable=SC2086  # the arguments are split on purpose
  if dist $args; then fail "$name: make-dist did not refuse"; fi
  grep -qF -- "$message" "$work/last.log" || fail "$name: no '$message' in: $(cat "$work/last.log")"
  [ "$(snapshot)" = "$before" ] || fail "$name: files changed"
  [ ! -e "$work/new-out" ] || fail "$name: --out was created"
done
rm "$work/signed/stranger.txt"
pass "${#cases[@]} refused invocations, no file changed"
# An earlier release is replaced, file by file.
dist --targets source --out "$work/signed" --work "$work/build" || { cat "$work/last.log"; fail "rerun into a release"; }
[ ! -e "$work/signed/SHA256SUMS.minisig" ] || fail "the old signature stayed beside an unsigned release"
pass "an earlier release folder is reused"

# Uncommitted changes: refused, then recorded when allowed.
echo "// changed" >>"$clone/include/qor_enc1.h"
if dist --targets source --out "$work/modified" --work "$work/build-modified"; then
  fail "a modified checkout was released without asking"
fi
grep -q "uncommitted changes" "$work/last.log" || fail "the refusal does not name the uncommitted changes"
[ ! -e "$work/modified" ] || fail "the refused run wrote --out"
dist --targets source --out "$work/modified" --work "$work/build-modified" --allow-modified ||
  { cat "$work/last.log"; fail "--allow-modified"; }
grep -q "WARNING: the checkout has uncommitted changes, which are NOT in this release" "$work/last.log" ||
  fail "no warning with --allow-modified"
grep -qx "checkout: modified" "$work/modified/MANIFEST" || fail "MANIFEST does not say the checkout was modified"
grep -qx "commit: $commit" "$work/modified/MANIFEST" || fail "MANIFEST names another commit"
dist --rev WORKTREE --targets source --out "$work/worktree" --work "$work/build-worktree" ||
  { cat "$work/last.log"; fail "--rev WORKTREE"; }
grep -q "WARNING: the release holds uncommitted changes" "$work/last.log" || fail "no warning with --rev WORKTREE"
grep -qx "checkout: modified" "$work/worktree/MANIFEST" || fail "WORKTREE: MANIFEST does not say modified"
pass "a modified checkout: refused, then released with a warning and recorded"
echo "release: $checks checks passed"
