# shellcheck shell=bash
# What both Windows kit checks share; sourced, then called as
#   qor_kit_start LABEL "$@"
# with the script's own arguments (LINUX_BUILD WINDOWS_BUILD...). Checks them,
# sets `reference` to the Linux qorcrypt whose bytes the Windows builds must
# match and `windows_builds` to the rest, makes the scratch directory `work`
# (removed at exit); the builds' wine prefixes come from wine_prefix.sh.

# shellcheck source=../../scripts/internal/wine_prefix.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/internal/wine_prefix.sh"

qor_kit_start() {
  local label=$1
  shift
  if [ "$#" -lt 2 ]; then
    echo "usage: $0 LINUX_BUILD WINDOWS_BUILD..." >&2
    exit 2
  fi
  reference="$(realpath "$1")/tools/qorcrypt/qorcrypt"
  shift
  windows_builds=("$@")
  if [ ! -x "$reference" ]; then
    echo "$label: FAIL: $reference is missing; build a Linux preset first" >&2
    exit 1
  fi
  work="$(mktemp -d)"
  trap 'rm -rf "$work"; qor_wine_down' EXIT
}

# Counts for the closing line: ok for a passed case, fail with what went wrong.
passed=0
failed=0
ok() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "--- FAIL: $*"; }

# qor_host_printed_reference PRINTED KEY MESSAGE: true when a host that
# enciphered MESSAGE under KEY printed the Linux qorcrypt's ciphertext in hex
# on its first line and then "round trip OK"; otherwise says what the Linux
# qorcrypt gives.
qor_host_printed_reference() {
  local printed=$1 key=$2 message=$3 expected
  expected=$(printf '%s' "$message" | "$reference" encrypt --key "$key" | od -An -tx1 -v | tr -d ' \n')
  if [ "$(head -n1 <<<"$printed")" = "$expected" ] && grep -qx "round trip OK" <<<"$printed"; then
    return 0
  fi
  echo "    the Linux qorcrypt enciphers: $expected"
  return 1
}
