#!/usr/bin/env bash
# Checks a built orvik-update .deb: unpacks it into a scratch root, looks for every file the
# package must carry and for its declared dependencies, and validates the desktop entry and
# the AppStream metainfo with their own tools.
# Usage: check-deb.sh PACKAGE.deb
set -euo pipefail
deb=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
fail=0
say() { echo "check-deb: $*" >&2; fail=1; }

[ "$(dpkg-deb -f "$deb" Package)" = orvik-update ] || say "the package is not named orvik-update"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libc6 libstdc++6 libudev1 udev; do
  [[ ", $depends," == *", $dep "* || ", $depends," == *", $dep,"* ]] ||
    say "Depends lacks $dep: $depends"
done

metainfo=usr/share/metainfo/example.orvik.FirmwareUpdate.metainfo.xml
for f in usr/bin/orvik-update usr/bin/orvik-suf lib/udev/rules.d/70-orvik-update.rules \
         usr/share/applications/orvik-update.desktop usr/share/mime/packages/orvik-update.xml \
         usr/share/icons/hicolor/128x128/apps/orvik-update.png "$metainfo"; do
  [ -s "$root/$f" ] || say "missing or empty: /$f"
done
[ -x "$root/usr/bin/orvik-update" ] || say "/usr/bin/orvik-update is not executable"
grep -q 'ATTRS{idVendor}=="6c20", TAG+="uaccess"' "$root/lib/udev/rules.d/70-orvik-update.rules" ||
  say "the udev rule does not grant access to 6C20"
for alias in 'usb:v6C20p1A01d\*' 'usb:v6C22p9809d\*' 'usb:v6B10p3F00d\*' 'usb:v6B10p3F01d\*'; do
  grep -q "<modalias>$alias</modalias>" "$root/$metainfo" || say "no modalias $alias"
done
[ "$(grep -c '<modalias>' "$root/$metainfo")" -eq 49 ] || say "not 49 modaliases (45 models, 4 loaders)"

desktop-file-validate "$root/usr/share/applications/orvik-update.desktop" || say "desktop entry"
appstreamcli validate --no-net --explain "$root/$metainfo" || say "metainfo"
[ $fail -eq 0 ] && echo "check-deb: $(basename "$deb") carries what it must"
exit $fail
