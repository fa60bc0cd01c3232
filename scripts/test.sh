#!/usr/bin/env bash
# The whole test run; .ci/run calls exactly this.
#
# The run is a list of stages. A stage is one call,
#
#     stage [--may-skip] [--background] NAME COMMAND [ARG...]
#
# which runs COMMAND (a program, a script or a function of this file) and, when it ends,
# prints one line:
#
#     == stage NAME: SECONDS s, passed
#     == stage NAME: SECONDS s, SKIPPED: WHY
#     == stage NAME: SECONDS s, FAILED (exit status N)
#
# COMMAND passes with exit status 0. It skips with exit status 77 after writing why into the
# file named by $ORVIK_SKIP_REASON (the function `skip WHY` does both). Under CI=true a skip
# fails the run, because CI runs where every stage can run; only a stage declared --may-skip
# (one that needs what CI machines do not have) may skip there. --background starts the stage
# beside the ones that follow (for a stage that keeps one core busy while the next builds use
# the other); its output is kept in build-stages/NAME.log and shown when it ends, and
# `wait_stages` waits for every such stage. The first failed stage ends the run once the
# stages running beside it have ended; the run ends with every stage's line again.
#
# `scripts/test.sh NAME...` runs only the stages named (while working on one of them).
#
# Build trees: build-asan (AddressSanitizer and UndefinedBehaviorSanitizer: every test),
# build-release (scripts/release-tree.sh: the package, the real-kernel test, the benchmarks),
# build-windows, build-tsan, build-fuzz. Each stage builds only the targets it needs.
set -euo pipefail
# The rest of the file is one group, which bash reads whole before it runs it: editing this
# file during a run does not change that run.
{
cd "$(dirname "$0")/.."
# The window's test runs the program on a virtual X display that it starts itself, answers
# its boxes with xdotool and takes pictures of the screen with ImageMagick's import; its
# accessibility test adds a session bus, the accessibility bus and the Python bindings that
# read it; the manual pages' test renders them with man.
bash scripts/ensure-deps.sh xvfb xdotool imagemagick dbus at-spi2-core python3-pyatspi \
  gir1.2-atspi-2.0 man-db

selected=("$@")
jobs=$(nproc)
logs=$PWD/build-stages
rm -rf "$logs"
mkdir -p "$logs"
declare -A background=()  # pid -> stage name
failed=0

# skip WHY: ends a stage as skipped, saying why.
skip() {
  echo "$*" >"$ORVIK_SKIP_REASON"
  exit 77
}

# run_stage MAY_SKIP NAME COMMAND...: runs COMMAND with errexit in force (a command tested by
# `||` would run without it), prints the stage's line and returns its outcome.
run_stage() {
  local may_skip=$1 name=$2 start=$SECONDS status=0 outcome
  shift 2
  export ORVIK_SKIP_REASON=$logs/$name.skip
  rm -f "$ORVIK_SKIP_REASON"
  (
    set -e
    "$@"
  ) &
  wait $! || status=$?
  if [ $status -eq 0 ]; then
    outcome=passed
  elif [ $status -eq 77 ]; then
    local why
    why=$(cat "$ORVIK_SKIP_REASON" 2>/dev/null || echo "no reason given")
    outcome="SKIPPED: $why"
    if [ "${CI:-}" = true ] && [ "$may_skip" = 0 ]; then
      outcome="FAILED: a skip fails the run under CI=true (SKIPPED: $why)"
    else
      status=0
    fi
  else
    outcome="FAILED (exit status $status)"
  fi
  printf '== stage %s: %d s, %s\n' "$name" $((SECONDS - start)) "$outcome" |
    tee -a "$logs/summary"
  return $status
}

stage() {
  local may_skip=0 in_background=0
  while [ $# -gt 0 ]; do
    case $1 in
      --may-skip) may_skip=1 ;;
      --background) in_background=1 ;;
      *) break ;;
    esac
    shift
  done
  local name=$1
  shift
  if [ ${#selected[@]} -ne 0 ] && [[ " ${selected[*]} " != *" $name "* ]]; then
    return 0
  fi
  if [ "$in_background" = 1 ]; then
    echo "== stage $name: started beside the next stages (output: $logs/$name.log)"
    run_stage "$may_skip" "$name" "$@" >"$logs/$name.log" 2>&1 &
    background[$!]=$name
  else
    # Not called as `run_stage ... || failed=1`: bash ignores errexit in everything such a
    # call runs, the stage's own `set -e` included, and a failing step would pass unseen.
    local status=0
    set +e
    run_stage "$may_skip" "$name" "$@"
    status=$?
    set -e
    [ $status -eq 0 ] || failed=1
  fi
  [ "$failed" = 0 ] || finish
}

# Waits for the stages started with --background and shows what each printed.
wait_stages() {
  local pid
  for pid in "${!background[@]}"; do
    wait "$pid" || failed=1
    echo "== output of stage ${background[$pid]}:"
    cat "$logs/${background[$pid]}.log"
    unset "background[$pid]"
  done
}

finish() {
  wait_stages
  echo "== stages:"
  cat "$logs/summary" 2>/dev/null || true
  exit "$failed"
}

# --- the stages ---

# The tree against .clang-format (the version CI installs, as formatting differs by version).
format() {
  bash scripts/ensure-deps.sh clang-format-14
  local files
  files=$(find src tests tools bench fuzz -name '*.cpp' -o -name '*.h' | sort |
    { xargs clang-format-14 --dry-run --Werror 2>&1 || true; } |
    sed -n 's/^\([^ :]*\):[0-9]*:[0-9]*: error: .*/\1/p' | sort -u)
  [ -n "$files" ] || return 0
  echo "Not formatted as .clang-format says ($(echo "$files" | wc -l) files):" $files
  echo "Format them with: clang-format-14 -i FILE..."
  return 1
}

# all_tests_run CTEST...: runs ctest; a test that skipped itself did not run, and the stage
# says so (the udev broadcast tests, which skip unless asked for, have a stage of their own).
all_tests_run() {
  local out=$logs/ctest.$BASHPID.log skipped
  if ! "$@" | tee "$out"; then
    return 1
  fi
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\) (Skipped)$/\1/p' "$out" |
    grep -v '^UdevHotplugEvents\.' || true)
  [ -z "$skipped" ] || skip "tests skipped (reasons above):" $skipped
}

# The sanitizer builds, -O1 as the sanitizers' own guides advise, with line tables only
# (-g1): a report needs files and lines, not variables. Their tests build in about 45% less
# time than at -O2 with full debugging information.
sanitized=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DORVIK_BUILD_BENCH=OFF)

asan=build-asan
asan_tests() {
  cmake -S . -B "$asan" "${sanitized[@]}" -DORVIK_SANITIZE=ON
  cmake --build "$asan" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    all_tests_run ctest --test-dir "$asan" --output-on-failure -j "$jobs"
}

# The hot-plug monitor's tests broadcast udev events: they run where nobody else hears them,
# in a private network namespace (needs root or user namespaces).
udev_broadcast() {
  unshare -n true 2>/dev/null ||
    skip "no private network namespace here (needs root or user namespaces)"
  local out=$logs/udev-broadcast.out
  unshare -n env ORVIK_TEST_UDEV_BROADCAST=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    "$asan/tests/hid_linux/hid_linux_test" --gtest_filter='UdevHotplugEvents.*' | tee "$out"
  # A test that found the namespace unfit skips itself: the stage did not run it either.
  local skipped
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\{0,1\},.*/\1/p' "$out")
  [ -z "$skipped" ] || skip "$skipped of the udev broadcast tests skipped (reasons above)"
}

# The Windows program and its toolkit-free tests, cross-built with mingw-w64 and run under
# wine; its console lines are compared with those of the ASan build's program.
windows() {
  ORVIK_NATIVE_UPDATE_EXE="$asan/src/cli/orvik-update" \
    ORVIK_NATIVE_PICTURES_DIR="$asan/src/ui/controls/pictures" bash scripts/test-windows.sh
}

# The release package, from the Release tree, checked file by file, by the desktop, AppStream
# and manual page validators, and by lintian.
release=build-release
package() {
  local deb
  deb=$(bash scripts/package.sh "$release" | tail -1)
  bash scripts/check-deb.sh "$deb"
}

# No interruption bricks a device: a sample of the proof (every family, every kind, every
# 23rd exchange of the road) on the Release tree; any try that does not complete fails it.
interruption() {
  cmake --build "$release" -j "$jobs" --target orvik-update orvik-devsim orvik_demo_suf
  bash scripts/interruption-proof.sh --build "$release" --stride 23 --jobs "$jobs"
}

# The benchmarks are built, not run: timings belong to scripts/bench.sh on an idle machine.
benchmarks() {
  cmake --build "$release" -j "$jobs" --target benchmarks
}

# The lock rules (platform/thread_annotations.h) are checked at compile time: clang builds the
# programs, and with them every library of src/, with -Wthread-safety as an error, and reads
# the Windows-only window and HID sources. Unoptimised and without sanitizers or tests: only
# the compiler's analysis is wanted.
thread_safety_build() {
  bash scripts/ensure-deps.sh clang
  local tree=build-thread-safety
  CC=clang CXX=clang++ cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCH=OFF >/dev/null
  cmake --build "$tree" -j "$jobs" --target orvik-update orvik-devsim
  # The Windows window and HID backend, which only the cross build compiles, are read by clang
  # for the mingw target (syntax and the analysis, no code).
  bash scripts/ensure-deps.sh g++-mingw-w64-x86-64-posix
  local cxx
  cxx=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")/include/c++
  printf '%s\0' src/ui_win/*.cpp src/hid/win/*.cpp |
    xargs -0 -n 1 -P "$jobs" clang++ --target=x86_64-w64-mingw32 -isystem "$cxx" \
      -isystem "$cxx/x86_64-w64-mingw32" -Isrc -I"$tree/generated" -std=c++20 \
      -D_POSIX_THREAD_SAFE_FUNCTIONS=200112L -Wall -Wextra -Werror -Wthread-safety -fsyntax-only
  # And the rules are really checked: each of the five faults of this file is reported.
  local faults=tests/platform/lock_rule_faults.cpp reported
  reported=$(clang++ -std=c++20 -Isrc -Wthread-safety -Werror -fsyntax-only "$faults" 2>&1 |
    grep -c 'error: .*-Wthread-safety' || true)
  [ "$reported" -eq 5 ] || { echo "$faults: $reported of its 5 lock faults reported"; return 1; }
}

# Workers and the window thread meet in the controller: its tests run under TSan as well.
tsan_tests() {
  local tsan=build-tsan
  cmake -S . -B "$tsan" "${sanitized[@]}" -DORVIK_TSAN=ON
  cmake --build "$tsan" -j "$jobs" --target app_test
  TSAN_OPTIONS=halt_on_error=1 \
    all_tests_run ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L app_test
}

# The formatting check is cheap: it runs beside the ASan build, and a formatting slip does not
# hold back the tests' results.
stage --background format format
stage asan asan_tests
stage udev-broadcast udev_broadcast
stage windows windows
stage package package
# The real kernel: a stock Debian kernel under qemu runs the console roads on hidraw with
# orvik-devsim on uhid, from the package's Release tree (the kernel package is cached there).
# Its boot keeps one core busy for minutes: the TSan build and the fuzzers use the other.
stage --background qemu bash tests/e2e/run-qemu.sh "$release"
stage interruption interruption
stage benchmarks benchmarks
stage thread-safety thread_safety_build
stage tsan tsan_tests
# The parsers of outside bytes under libFuzzer: each target's seed corpus is replayed, then it
# is fuzzed for 20 s (clang, its own build folder).
stage fuzz bash scripts/fuzz.sh 20
finish
}
