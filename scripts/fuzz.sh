#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in their own build folder, then runs each target: first its seed
# corpus is replayed, then it is fuzzed for SECONDS. A finding (crash, leak, hang, sanitizer
# report) is saved as a reproducer under the findings folder and the script exits 1 after
# the other targets have run.
# Usage: scripts/fuzz.sh SECONDS [TARGET...]   (default: every target)
# Environment: ORVIK_FUZZ_BUILD (build folder, default build-fuzz), ORVIK_FUZZ_FINDINGS
# (default <build folder>/findings).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
bash scripts/ensure-deps.sh clang libclang-rt-14-dev libfuzzer-14-dev

build=${ORVIK_FUZZ_BUILD:-build-fuzz}
findings=${ORVIK_FUZZ_FINDINGS:-$build/findings}
# Line tables (-g1) are all that a finding's stack needs, and build faster than full -g.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DORVIK_FUZZ=ON -DORVIK_BUILD_TESTS=OFF \
  -DORVIK_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzzers

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets <"$build/fuzz/fuzzers.txt"
fi

# Longest input per target: an update file up to its payload limit, a whole road's replies.
max_len() {
  case "$1" in
    fuzz_update_file) echo 131072 ;;
    fuzz_device_replies) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# fuzz_one TARGET: replays its corpus, then fuzzes it; what it says goes to standard output,
# and its exit status says whether it found something.
fuzz_one() {
  local target=$1
  local exe="$build/fuzz/$target" seeds="fuzz/corpus/$target"
  local corpus="$build/corpus/$target"  # what the runs found, kept between runs
  mkdir -p "$corpus" "$findings/$target"
  local opts=(-max_len="$(max_len "$target")" -timeout=30 -rss_limit_mb=2048
    -artifact_prefix="$findings/$target/" -print_final_stats=1)
  echo "== $target: replaying $(find "$seeds" -type f | wc -l) seeds and" \
    "$(find "$corpus" -type f | wc -l) found inputs"
  if ! "$exe" "${opts[@]}" -runs=0 "$corpus" "$seeds" >"$build/$target.replay.log" 2>&1; then
    tail -n 40 "$build/$target.replay.log"
    return 1
  fi
  echo "== $target: fuzzing for $seconds s"
  if ! "$exe" "${opts[@]}" -max_total_time="$seconds" "$corpus" "$seeds" \
      >"$build/$target.log" 2>&1; then
    tail -n 40 "$build/$target.log"
    return 1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$build/$target.log" | tr '\n' ' '
  echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
}

# Each target fuzzes on one core: as many run at once as there are cores, and each one's
# lines are shown together when it ends.
declare -A running=()  # pid -> target
failed=()
collect() {
  local pid target status
  wait -n -p pid "${!running[@]}" && status=0 || status=$?
  target=${running[$pid]}
  unset "running[$pid]"
  cat "$build/$target.out"
  [ "$status" -eq 0 ] || failed+=("$target")
}
for target in "${targets[@]}"; do
  [ -n "$target" ] || continue
  [ ${#running[@]} -lt "$(nproc)" ] || collect
  fuzz_one "$target" >"$build/$target.out" 2>&1 &
  running[$!]=$target
done
while [ ${#running[@]} -ne 0 ]; do collect; done

if [ ${#failed[@]} -ne 0 ]; then
  echo "Findings in: ${failed[*]}; reproducers under $findings" >&2
  exit 1
fi
echo "No findings."
