# The start both Windows kit checks share; sourced, then called as
#   qor_kit_start LABEL "$@"
# with the script's own arguments (LINUX_BUILD WINDOWS_BUILD...). Checks them,
# sets `reference` to the Linux qorcrypt whose bytes the Windows builds must
# match and `windows_builds` to the rest, makes the scratch directory `work`
# (removed at exit) and keeps wine quiet and away from any display.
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
  trap 'rm -rf "$work"' EXIT
  unset DISPLAY WAYLAND_DISPLAY
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}
