#!/usr/bin/env bash
# Runs a Windows program under wine in a private prefix: $ORVIK_WINEPREFIX, else
# wine-prefix/ in the build directory above the current folder (the build and CTest run
# commands there or below). The prefix is booted once, under a lock, by whichever run comes
# first; a wine server is kept for a minute after the last program, since starting one
# costs seconds.
set -euo pipefail
prefix=${ORVIK_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run: no build directory above $PWD" >&2; exit 125; }
  prefix=$dir/wine-prefix
fi
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# The 64-bit loader itself: the wine front script only adds a note about 32-bit support.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
if [ ! -f "$prefix/.booted" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.booted" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      touch "$prefix/.booted"
    fi
  ) 9>"$prefix.lock"
fi
wineserver -p 60 </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
