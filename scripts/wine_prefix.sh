# shellcheck shell=bash
# The wine prefix a Windows build's programs run in; sourced by the Windows
# checks and benchmarks.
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
# by peer" (about one run in ten of the kit check). Starting the server and wine's own services ahead also keeps
# their start-up out of the first program's time.

qor_wineserver=/usr/lib/wine/wineserver

# qor_wine_up BUILD: exports WINEPREFIX and WINEARCH for BUILD, sets qor_wine
# to its loader, makes the prefix if need be (under a minute; the log in
# BUILD/wine-prefix.log) and starts its wineserver. Status 1 when the prefix
# cannot be made.
qor_wine_up() {
  local build=$1
  if [[ "$(basename "$build")" == *i686* ]]; then
    qor_wine=/usr/lib/wine/wine WINEARCH=win32
  else
    qor_wine=/usr/lib/wine/wine64 WINEARCH=win64
  fi
  qor_wine_prefix="$build/wine-prefix"
  # Mono and Gecko are never wanted by a console program; asking for them
  # would only slow down the prefix's creation.
  export WINEPREFIX="$qor_wine_prefix" WINEARCH WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  qor_wine_down # one left by an earlier run of this prefix
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "=== creating the $WINEARCH wine prefix $WINEPREFIX (first run only, under a minute)"
    rm -rf "$WINEPREFIX"
    if ! "$qor_wine" wineboot --init >"$build/wine-prefix.log" 2>&1; then
      tail -n 20 "$build/wine-prefix.log"
      return 1
    fi
    "$qor_wineserver" -w
  fi
  "$qor_wineserver" -p
  "$qor_wine" cmd /c exit >/dev/null 2>&1 || true
}

# qor_wine_down [BUILD]: ends the wineserver of BUILD's prefix, by default
# of the one qor_wine_up last set (and of no other: a user's own wine session
# stays), and waits until it has gone, so that no program can reach a server
# on its way out.
qor_wine_down() {
  local prefix=${1:+$1/wine-prefix}
  prefix=${prefix:-${qor_wine_prefix:-}}
  [ -n "$prefix" ] || return 0
  WINEPREFIX="$prefix" "$qor_wineserver" -k >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" "$qor_wineserver" -w >/dev/null 2>&1 || true
}
