#!/usr/bin/env bash
# Runs a Windows program under wine in a private prefix: $ORVIK_WINEPREFIX, else
# wine-prefix/ in the current build directory (CTest and the build run commands there or
# below). The prefix is booted once, under a lock, by whichever run comes first.
set -euo pipefail
prefix=${ORVIK_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run: no build directory above $PWD" >&2; exit 125; }
  prefix=$dir/wine-prefix
fi
export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$prefix/.booted" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.booted" ]; then
      wine wineboot -i >/dev/null 2>&1
      touch "$prefix/.booted"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
