#!/usr/bin/env bash
# Builds the orvik-update Debian package from the Release tree (scripts/release-tree.sh):
# stripped programs, the manual pages, bash completion, the machine-readable copyright file,
# a changelog made from the project's version and its date, and the shared libraries' packages
# in Depends as dpkg-shlibdeps finds them. Prints the package's path last.
# Usage: scripts/package.sh [BUILD_DIR]   (default build-release; the .deb lands in
#                                          BUILD_DIR/packages/)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-release}")
bash "$src/scripts/ensure-deps.sh" dpkg-dev binutils
umask 022

bash "$src/scripts/release-tree.sh" "$build"
nice -n 5 cmake --build "$build" -j "$(nproc)" --target orvik_installed
# shellcheck source=/dev/null
. "$build/orvik-version.env"

work=$build/package-work
root=$work/root
rm -rf "$work"
mkdir -p "$root/DEBIAN"
DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
# Stripped as Debian's own packages are: symbols and the compiler's notes go.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root"/usr/bin/*

name=orvik-update
doc=$root/usr/share/doc/$name
mkdir -p "$doc"
install -m 644 "$src/packaging/copyright" "$doc/copyright"
gzip -9n "$root"/usr/share/man/man1/*.1
# A native package's changelog: one entry for the version, dated with the version's day.
maintainer="The Orvik Firmware Update authors <firmware@orvik.example>"
{
  echo "$name ($ORVIK_VERSION) unstable; urgency=medium"
  echo
  echo "  * Release $ORVIK_VERSION."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "$ORVIK_VERSION_DATE")"
} | gzip -9n >"$doc/changelog.gz"

# The shared libraries' packages, as the binaries link them (dpkg-shlibdeps reads a control
# file of a source package, which this minimal one stands in for).
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O "$root"/usr/bin/* 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "package.sh: dpkg-shlibdeps found no libraries" >&2; exit 1; }

cat >"$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $ORVIK_VERSION
Architecture: $(dpkg --print-architecture)
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $shlibs, udev
Recommends: shared-mime-info, desktop-file-utils
Section: utils
Priority: optional
Homepage: https://firmware.orvik.example
Description: firmware updater for Orvik keyboards and mice
 Orvik Firmware Update takes one update file (.suf), finds the Orvik
 keyboard or mouse it is made for, brings the device into its loader,
 rewrites the application flash over HID in verified packets, restarts
 the device and shows its new firmware version.
 .
 The update runs in a window, where a file can be opened or dropped, or on
 the console (orvik-update --cli), which also lists attached devices, reads
 the application flash back and fetches newer firmware from the update
 server. A udev rule gives the user at the seat access to the devices.
 .
 Also included: orvik-suf, which packs, unpacks and describes update files,
 and orvik-devsim, which serves a simulated keyboard through the kernel's
 uhid for testing without hardware.
CONTROL
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
  xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$build/packages"
deb=$build/packages/${name}_${ORVIK_VERSION}_$(dpkg --print-architecture).deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
