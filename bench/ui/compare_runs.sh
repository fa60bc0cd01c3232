#!/usr/bin/env bash
# Does the window slow programming down? Runs the same full-size image on the virtual bus with
# 2 ms per exchange, in real time, once on the console and once in the window (on a virtual X
# display when there is none), and prints both wall times. Both include the same 5 s start and
# 3 s + 3 s closing timers.
# Usage: bench/ui/compare_runs.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: compare_runs.sh BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

# The largest image the default family takes, in a file named like a release.
head -c $((0x1F000)) /dev/urandom >image.bin
"$build/tools/orvik-suf" pack --vid 0x6C20 --pid 0x1A01 image.bin K61_0200_full.suf >/dev/null

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
  xvfb_pid=$!
  read -r number <&3
  export DISPLAY=":$number"
fi

run() {
  local start end status=0
  start=$(date +%s.%N)
  "$build/src/cli/orvik-update" "$@" --simulate=latency=2ms K61_0200_full.suf >/dev/null 2>&1 ||
    status=$?
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc) s (exit status $status)"
}
echo "console: $(run --cli)"
echo "window:  $(run)"
