#!/usr/bin/env bash
# The demonstration: builds orvik-update and updates the simulated Orvik K61 Wired keyboard
# with the demonstration update file, in real time (5 s to the start, the session, 3 s to the
# version, 3 s to the close): in the window when a display is available, else on the console.
# Extra arguments go to orvik-update (for example --fast, or --cli for the console).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh

build=build-release
jobs=$(nproc)
bash scripts/release-tree.sh "$build"
cmake --build "$build" -j "$jobs" --target orvik-update orvik_demo_suf

# The bare file name: the version text is the name's second underscore field, and an
# underscore in a folder name would move it.
updater="$PWD/$build/src/cli/orvik-update"
cd "$build/demo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$updater" --simulate "$@" K61_0105_demo.suf
fi
exec "$updater" --cli --simulate "$@" K61_0105_demo.suf
