#!/usr/bin/env bash
# Cross-builds the program and its toolkit-free tests for 64-bit Windows with mingw-w64 into
# build-windows/, and runs the tests there under wine (a private prefix in the build folder):
# the window's controls in memory bitmaps, and the window itself on a virtual X display.
# The console lines of the Windows program are compared with those of a native
# orvik-update: $ORVIK_NATIVE_UPDATE_EXE, else one built in build-windows/native. The window's
# pictures are drawn by the native gen_pictures (a Qt program) in build-windows/native.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 googletest \
  wine wine64 fonts-wine fonts-liberation2 xvfb imagemagick wixl

build=build-windows
native=${ORVIK_NATIVE_UPDATE_EXE:-}
# A native tree that has drawn the pictures already ($ORVIK_NATIVE_PICTURES_DIR) spares the
# build of one of our own.
pictures=${ORVIK_NATIVE_PICTURES_DIR:-}
native_targets=()
[ -n "$pictures" ] || native_targets+=(orvik_pictures)
[ -n "$native" ] || native_targets+=(orvik-update)
if [ ${#native_targets[@]} -ne 0 ]; then
  cmake -S . -B "$build/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=OFF \
    -DORVIK_BUILD_BENCH=OFF >/dev/null
  nice -n 10 cmake --build "$build/native" -j 2 --target "${native_targets[@]}"
fi
[ -n "$native" ] || native=$build/native/src/cli/orvik-update
[ -n "$pictures" ] || pictures=$build/native/src/ui/controls/pictures

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_BENCH=OFF \
  -DORVIK_NATIVE_UPDATE_EXE="$(realpath "$native")" \
  -DORVIK_PICTURES_DIR="$(realpath "$pictures")"
nice -n 10 cmake --build "$build" -j 2
# A module that hangs fails within minutes instead of holding the run.
nice -n 10 ctest --test-dir "$build" --output-on-failure -j 2 --timeout 300
