#!/usr/bin/env bash
# Configures the one Release tree that the package, the real-kernel test and the benchmarks
# share (default build-release): optimized, with Debian's hardening flags as a distribution
# builds its packages, tests and benchmarks configured but built only where a caller asks.
# Building is the caller's: each builds only the targets it needs.
# Usage: scripts/release-tree.sh [BUILD_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-release}
bash "$src/scripts/ensure-deps.sh" dpkg-dev

# Debian's build flags (stack protector, fortified functions, read-only relocations, immediate
# binding), run from the sources so that their paths are mapped to "." in the binaries.
# No -g: the package's binaries are stripped, and the tree builds faster without.
flags() { (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
cxxflags=${cxxflags//-g /}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCH=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
