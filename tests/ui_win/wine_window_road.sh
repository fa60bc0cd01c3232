#!/usr/bin/env bash
# The Windows window as its user meets it: orvik-update.exe started on the demonstration file
# under wine, its window on a virtual X display (Xvfb, started here), carries a simulated update
# to its automatic close (exit 0). Pictures of the screen at "Ready to update!", at half the
# programming and at the version display are left in OUTDIR/shots and checked by CHECK.exe.
# Prints the time from launch to the window's first paint.
# Usage: wine_window_road.sh PROGRAM.exe DEMO.suf OUTDIR CHECK.exe WINE-RUN
set -euo pipefail
exe=$1 suf=$2 out=$3 check=$4 wine_run=$5
screen_w=1280 screen_h=800

rm -rf "$out"
mkdir -p "$out/shots"
cp "$suf" "$out/"
# A prefix of the road's own: its wine server is started here, on this display. A server of
# the build's prefix, started without a display, would give the window a display of its own.
export ORVIK_WINEPREFIX=$(dirname "$out")/wine-prefix-window
mkdir -p "$ORVIK_WINEPREFIX"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  WINEPREFIX=$ORVIK_WINEPREFIX wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

fifo=$out/displayfd
mkfifo "$fifo"
Xvfb -displayfd 9 -screen 0 "${screen_w}x${screen_h}x24" -wr -nolisten tcp 9>"$fifo" \
  >/dev/null 2>&1 &
pids+=($!)
read -r display_number <"$fifo"
export DISPLAY=:$display_number

# A server of this prefix from an earlier run knows another display.
WINEPREFIX=$ORVIK_WINEPREFIX wineserver -k 2>/dev/null || true
WINEPREFIX=$ORVIK_WINEPREFIX wineserver -w 2>/dev/null || true
# Warm, as a user's session is: the prefix booted, its server and desktop running on this
# display, the program's libraries read once (a whole window run, without pictures).
(cd "$out" && timeout 240 "$wine_run" "$exe" --simulate=latency=0ms --fast "$(basename "$suf")") ||
  echo "the warming run ended with $?" >&2

# The window asks for each picture by a FILE.request and waits for FILE.
(
  cd "$out/shots"
  while true; do
    for request in *.request; do
      [ -e "$request" ] || continue
      file=${request%.request}
      import -window root "$file.part.png" && mv "$file.part.png" "$file"
      rm -f "$request"
    done
    sleep 0.05
  done
) &
pids+=($!)

winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }
cd "$out"
# Timed from the program's launch: the wine loader itself, the prefix's boot check left out.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine
start=$(date +%s%3N)
status=0
WINEPREFIX=$ORVIK_WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= \
  ORVIK_WINDOW_SHOTS=$(winpath "$out/shots") timeout 240 "$wine" "$exe" \
  --simulate=latency=0ms --fast "$(basename "$suf")" || status=$?
end=$(date +%s%3N)
first=$(tr -d '\r\n' <"$out/shots/first_paint.txt" 2>/dev/null || echo "$start")
echo "launch to first paint: $((first - start)) ms; launch to exit: $((end - start)) ms"
cat "$out/shots/shots.txt" 2>/dev/null || true
if [ "$status" -ne 0 ]; then
  echo "orvik-update.exe ended with $status (124: did not close by itself)" >&2
  exit 1
fi
ORVIK_SHOTS_DIR=$(winpath "$out/shots") ORVIK_SCREEN_SIZE=${screen_w}x${screen_h} \
  "$wine_run" "$check"
