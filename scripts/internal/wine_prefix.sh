# shellcheck shell=bash
# The wine prefix a Windows build's programs run in; sourced by the wine
# launcher (scripts/internal/wine_run.sh, the mingw builds' test emulator), the
# Windows kit checks and the benchmarks.
#
#   qor_wine_up BUILD    before the first program of a mingw build directory
#   "$qor_wine" PROGRAM  runs one (the 32-bit loader for i686 builds)
#   qor_wine_down        when done; nothing of wine is left running
#
# Several builds' prefixes may be up at once (qor_wine_up for each, then
# qor_wine_down BUILD for each).
#
# Each build has a prefix of its own, BUILD/wine-prefix, made on first use and
# kept: nothing of the user's wine setup is read or changed.
#
# The prefix's wineserver is started once and kept up until qor_wine_down.
# A wineserver that the programs start for themselves shuts down a few
# seconds after the last one ends, and sometimes a program that connects
# while it does so dies with "wine client error:0: recvmsg: Connection reset
# by peer" (about one run in ten of the kit check). Starting the server and
# wine's own services ahead also keeps their start-up out of the first
# program's time.
#
# Under ctest the server belongs to the build's wine fixture (the tests
# wine.up and wine.down that tests/windows registers) and its tests run with
# QOR_WINE_SERVER_HELD=1: qor_wine_up and qor_wine_down then leave the server
# alone, so that one test ending cannot take it from another still running.

qor_wineserver=/usr/lib/wine/wineserver

# The exit status that tells ctest a test was skipped (SKIP_RETURN_CODE).
qor_wine_skip_status=77

# qor_wine_env ARCH PREFIX: exports WINEPREFIX and WINEARCH for a win32 or
# win64 prefix at PREFIX and sets qor_wine to the matching loader.
qor_wine_env() {
  if [ "$1" = win32 ]; then
    qor_wine=/usr/lib/wine/wine WINEARCH=win32
  else
    qor_wine=/usr/lib/wine/wine64 WINEARCH=win64
  fi
  qor_wine_prefix=$2
  # Mono and Gecko are never wanted by a console program; asking for them
  # would only slow down the prefix's creation.
  export WINEPREFIX="$qor_wine_prefix" WINEARCH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# qor_wine_runs: true when this machine can start the loader qor_wine_env
# chose. A kernel that executes no 32-bit x86 code cannot start wine32 (the
# shell answers "Exec format error", status 126); a missing loader is not
# that case, it is a failure.
qor_wine_runs() {
  local status=0
  "$qor_wine" --version >/dev/null 2>&1 || status=$?
  [ "$status" -ne 126 ]
}

# qor_wine_make_prefix: makes the prefix if it is not there yet (under a
# minute; the log beside it), one maker at a time. Status 1 when it cannot.
qor_wine_make_prefix() {
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] && exit 0
    echo "=== creating the $WINEARCH wine prefix $WINEPREFIX (first run only, under a minute)" >&2
    rm -rf "$WINEPREFIX"
    # Wine's processes must not hold the lock, nor the caller's output
    # (ctest reads a test's output until every holder has closed it).
    if ! "$qor_wine" wineboot --init </dev/null >"$WINEPREFIX.log" 2>&1 9>&-; then
      tail -n 20 "$WINEPREFIX.log" >&2
      exit 1
    fi
    "$qor_wineserver" -w 9>&-
  ) 9>"$WINEPREFIX.lock"
}

# qor_wine_up BUILD: the environment for BUILD's prefix (the 32-bit loader
# for i686 builds), the prefix made if need be and its wineserver started.
# Status 1 when the prefix cannot be made.
qor_wine_up() {
  local build=$1
  if [[ "$(basename "$build")" == *i686* ]]; then
    qor_wine_env win32 "$build/wine-prefix"
  else
    qor_wine_env win64 "$build/wine-prefix"
  fi
  [ -n "${QOR_WINE_SERVER_HELD:-}" ] || qor_wine_down # one left by an earlier run of this prefix
  qor_wine_make_prefix || return 1
  [ -n "${QOR_WINE_SERVER_HELD:-}" ] || qor_wine_start_server
}

# qor_wine_start_server: starts the prefix's wineserver to stay up until
# qor_wine_down, and wine's own services. Neither keeps the caller's output
# open: a ctest test would not end while something holds it.
qor_wine_start_server() {
  "$qor_wineserver" -p </dev/null >/dev/null 2>&1 || return 1
  "$qor_wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# qor_wine_down [BUILD]: ends the wineserver of BUILD's prefix, by default
# of the one qor_wine_up last set (and of no other: a user's own wine session
# stays), and waits until it has gone, so that no program can reach a server
# on its way out.
qor_wine_down() {
  [ -z "${QOR_WINE_SERVER_HELD:-}" ] || return 0
  local prefix=${1:+$1/wine-prefix}
  prefix=${prefix:-${qor_wine_prefix:-}}
  [ -n "$prefix" ] || return 0
  WINEPREFIX="$prefix" "$qor_wineserver" -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" "$qor_wineserver" -w >/dev/null 2>&1 || true
}
