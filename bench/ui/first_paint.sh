#!/usr/bin/env bash
# Launch to first paint of the window, under Xvfb, with the demonstration file and:
#   a device that answers          --simulate
#   a device that does not answer  --simulate=fault=noreply@1
#   a device unplugged at start    --simulate=fault=unplug@1 (it leaves at the first exchange)
#   no device attached             the machine's own bus (nothing of the product line on it)
# Usage: bench/ui/first_paint.sh ORVIK_UPDATE FIRST_PAINT ORVIK_SUF [RUNS]
#   ORVIK_UPDATE: the program (a Release build); FIRST_PAINT: the first_paint tool
#   (c++ -std=c++20 bench/ui/first_paint.cpp -lX11, or the build's bench/ui/first_paint);
#   ORVIK_SUF: the packing tool, for the update file.
set -euo pipefail
usage="usage: first_paint.sh ORVIK_UPDATE FIRST_PAINT ORVIK_SUF [RUNS]"
program=$(realpath "${1:?$usage}")
tool=$(realpath "${2:?$usage}")
suf=$(realpath "${3:?$usage}")
runs=${4:-7}
work=$(mktemp -d)
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

# The demonstration file: a K61 image of a few kilobytes.
head -c 4096 /dev/zero | tr '\0' '\132' >"$work/image.bin"
"$suf" pack --vid 0x6C20 --pid 0x1A01 "$work/image.bin" "$work/K61_0105_demo.suf" >/dev/null

exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r number <&3
export DISPLAY=":$number"
export XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$work/run"

cd "$work"
for case in "answers:--simulate" "does not answer:--simulate=fault=noreply@1" \
  "unplugged at start:--simulate=fault=unplug@1" "nothing attached:"; do
  name=${case%%:*}
  arg=${case#*:}
  echo "== $name"
  if [ -n "$arg" ]; then
    "$tool" "$runs" "$program" "$arg" K61_0105_demo.suf 2>/dev/null | tail -1 || true
  else
    "$tool" "$runs" "$program" K61_0105_demo.suf 2>/dev/null | tail -1 || true
  fi
done
