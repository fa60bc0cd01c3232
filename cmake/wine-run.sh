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
mkdir -p "$prefix"
# The wine server and the system processes it starts (services, device drivers) outlive the
# program and keep the descriptors of the process that started them. They are started here,
# with none of the caller's: a build step or CTest that reads this program's output would
# otherwise wait for them until the server ends. The boot also renews the server's minute,
# so that it cannot end between here and the program's start.
(
  flock 9
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    if [ "$fd" -gt 2 ] && [ "$fd" != 9 ]; then eval "exec $fd>&-"; fi
  done
  wineserver -p60 9>&- || true  # fails when one runs already
  if [ ! -f "$prefix/.booted" ]; then
    "$wine" wineboot -i 9>&-
    # Text needs fonts wine itself can see: its own (fonts-wine) copied into the prefix, so
    # that what a test draws does not hang on the host's fonts. Without a window manager
    # wine waits on every window close unless it manages the windows itself.
    mkdir -p "$prefix/drive_c/windows/Fonts"
    cp -n /usr/share/wine/fonts/* "$prefix/drive_c/windows/Fonts/" 2>/dev/null || true
    "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f 9>&-
    "$wine" wineboot -r 9>&-
    touch "$prefix/.booted"
  else
    "$wine" wineboot 9>&-
  fi
) 9>"$prefix.lock" </dev/null >/dev/null 2>&1
exec "$wine" "$@"
