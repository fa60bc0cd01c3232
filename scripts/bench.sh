#!/usr/bin/env bash
# The program's own cost in one table: builds the benchmarks in Release (build-bench) and
# prints, for each figure, the value measured now and the aim. Run it on a quiet machine: the
# load average before and after is printed under the table.
# Usage: scripts/bench.sh [--build-only]   (--build-only: build, measure nothing; for CI)
# Environment: ORVIK_BENCH_BUILD (build folder, default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
bash scripts/ensure-deps.sh strace xvfb python3

build=${ORVIK_BENCH_BUILD:-build-bench}
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=OFF \
  -DORVIK_BUILD_BENCH=ON "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
[ "${1:-}" = "--build-only" ] && exit 0
build=$(cd "$build" && pwd)
targets=$(cmake --build "$build" --target help)

# --- the commands behind the rows; each prints one value ------------------------------------

# A Google Benchmark's real time per iteration in µs, or one of its counters scaled by SCALE.
gbench() {  # BINARY BENCHMARK [COUNTER SCALE]
  "$1" --benchmark_filter="^$2\$" --benchmark_format=json 2>/dev/null |
    python3 -c '
import json, sys
run = json.load(sys.stdin)["benchmarks"][0]
if len(sys.argv) > 1:
    print("%.1f" % (run[sys.argv[1]] * float(sys.argv[2])))
else:
    scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
    print("%.1f" % (run["real_time"] * scale))' "${@:3}"
}

# COMMAND run while a busy loop of this script keeps the other core at work.
with_other_core_busy() {
  (while :; do :; done) &
  local busy=$!
  "$@" || true
  kill "$busy"
  wait "$busy" 2>/dev/null || true
}

# The median of three runs: other programs' bursts reach one run more than the others.
hidraw_us() {
  for _ in 1 2 3; do "$build/bench/hidraw/hidraw_bench" 10000 | awk '{ print $3 }'; done |
    sort -n | sed -n 2p
}

hidraw_syscalls() {
  "$src/bench/hidraw/count_syscalls.sh" "$build/bench/hidraw/hidraw_bench" 2000 |
    awk '$1 == "futex" || $1 == "sched_yield" { part = part sep $2 " " $1; sep = ", " }
         /^system calls per exchange/ { total = $NF }
         END { print total (part == "" ? "" : " (" part ")") }'
}

road() {  # LATENCY_MS: ratio to the floor, with the times
  "$build/bench/isp/road_bench" "$1" |
    awk '{ for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
           printf "%s (%s s, floor %s s)\n", v["ratio"], v["seconds"], v["floor"] }'
}

road_beyond() {  # LATENCY_MS: seconds beyond the floor
  "$build/bench/isp/road_bench" "$1" | tr ' ' '\n' | awk -F= '$1 == "beyond_floor" { print $2 }'
}

# --- the table ------------------------------------------------------------------------------
# One row per line: NEEDS | FIGURE | AIM | COMMAND. COMMAND (a function above or any command
# line, with $build and $src set) prints the value as its last line. It runs only when NEEDS
# is there: a target of this build, or a file (a name with a slash, from the tree's root,
# for what another build makes); otherwise the row says "not built yet".
rows=$(
  cat <<'EOF'
hidraw_bench | hidraw exchange, host time (µs) | ≤ 40 | hidraw_us
hidraw_bench | hidraw exchange, host time (µs), a busy loop on the other core | ≤ 40 | with_other_core_busy hidraw_us
hidraw_bench | hidraw exchange, system calls | ≤ 10 | hidraw_syscalls
isp_bench | ISP logic per exchange, virtual bus at 0 ms (µs) | ≤ 20 | gbench "$build/bench/isp/isp_bench" BM_ProgramFullApromFamily3 s_per_exchange 1e6
road_bench | full road on the virtual bus at 2 ms, × the floor | ≤ 1.02 | road 2
road_bench | full road on the virtual bus at 0 ms, time beyond the erase pause (s) | < 0.05 | road_beyond 0
window_bench | window paint, offscreen (µs) | ≤ 16,700 (a 60 Hz frame) | gbench "$build/bench/ui/window_bench" BM_PaintWholeWindow
window_bench | progress step from a worker to pixels (µs) | ≤ 16,700 (a 60 Hz frame) | gbench "$build/bench/ui/window_bench" BM_ProgressFromWorkerToPixels
first_paint_bench | launch to first paint under Xvfb, device answers (ms) | < 300 | false
first_paint_bench | launch to first paint under Xvfb, silent device (ms) | < 300 | false
first_paint_bench | launch to first paint under Xvfb, no file (ms) | < 300 | false
info_file_bench | info file of 1 MiB, parse time (ms) | - | false
info_file_bench | info file of 1 MiB, peak memory (MB) | ≤ a few MB over the baseline | false
build-windows/bench/win/first_paint_bench.exe | Windows program under wine, launch to first paint (ms) | < 300 | false
EOF
)

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo
echo "| figure | value | aim |"
echo "|---|---|---|"
while IFS='|' read -r target figure aim command; do
  target=$(echo "$target" | xargs)
  value="not built yet"
  if { [[ $target == */* ]] && [ -e "$src/$target" ]; } || grep -q "^$target:" <<<"$targets"; then
    value=$(eval "$command" 2>/dev/null | tail -n 1 || true)
    [ -n "$value" ] || value="failed"
  fi
  echo "|$figure| $value |$aim|"
done <<<"$rows"
echo
echo "Load average (1, 5, 15 min): $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after;" \
  "$(nproc) cores."
