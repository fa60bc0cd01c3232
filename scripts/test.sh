#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
# then runs the controller's road tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
# The window's test runs the program on a virtual X display that it starts itself.
bash scripts/ensure-deps.sh xvfb

jobs=$(nproc)

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_SANITIZE=ON \
  -DORVIK_BUILD_BENCH=OFF
cmake --build "$build" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$build" --output-on-failure -j "$jobs"

# The hot-plug monitor's tests broadcast udev events: run them where nobody else hears them,
# in a private network namespace (needs root or user namespaces; skipped elsewhere).
if unshare -n true 2>/dev/null; then
  unshare -n env ORVIK_TEST_UDEV_BROADCAST=1 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    "$build/tests/hid_linux/hid_linux_test" --gtest_filter='UdevHotplugEvents.*'
else
  echo "No private network namespace here: the udev broadcast tests stay skipped."
fi

# The Windows program and its toolkit-free tests, cross-built with mingw-w64 and run under
# wine; its console lines are compared with those of this build's program.
ORVIK_NATIVE_UPDATE_EXE="$build/src/cli/orvik-update" bash scripts/test-windows.sh

# The Debian package, built from the same tree and checked file by file with the desktop and
# AppStream validators.
bash scripts/ensure-deps.sh dpkg-dev desktop-file-utils appstream
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B packages >/dev/null)
bash scripts/check-deb.sh "$build"/packages/orvik-update_*.deb

# The real kernel: a stock Debian kernel under qemu runs the console roads on hidraw with
# orvik-devsim on uhid (its own Release build; the kernel package is cached there).
bash tests/e2e/run-qemu.sh build-e2e

# Workers and the window thread meet in the controller: its tests run under TSan as well.
tsan=build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVIK_TSAN=ON \
  -DORVIK_BUILD_BENCH=OFF
if cmake --build "$tsan" --target help | grep -q '^app_test:'; then
  cmake --build "$tsan" -j "$jobs" --target app_test
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$tsan" --output-on-failure -j "$jobs" -L app_test
fi

# The parsers of outside bytes under libFuzzer: each target's seed corpus is replayed, then it
# is fuzzed for 20 s (clang, its own build folder).
bash scripts/fuzz.sh 20
