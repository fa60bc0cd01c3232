#!/usr/bin/env bash
# Checks a built orvik-update .deb: unpacks it into a scratch root, looks for every file the
# package must carry and for its declared dependencies, validates the desktop entry, the
# AppStream metainfo and the manual pages with their own tools, and runs lintian, which must
# report no error and no warning.
# Usage: check-deb.sh PACKAGE.deb
set -euo pipefail
deb=$1
bash "$(dirname "$0")/ensure-deps.sh" dpkg-dev desktop-file-utils appstream lintian man-db \
  binutils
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
grep -q '<project_license>MIT</project_license>' "$root/$metainfo" || say "metainfo: not MIT"

# A release package: no sanitizer run-time, stripped programs, each with its manual page.
[[ $depends != *lib*san* ]] || say "Depends names a sanitizer run-time: $depends"
version=$(dpkg-deb -f "$deb" Version)
for program in "$root"/usr/bin/*; do
  name=${program##*/}
  readelf -S "$program" | grep -q -e '\.symtab' -e '\.debug_' && say "/usr/bin/$name is not stripped"
  page=$root/usr/share/man/man1/$name.1.gz
  if [ -s "$page" ]; then
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || say "man $name: $warnings"
  else
    say "no manual page for /usr/bin/$name"
  fi
done
for f in usr/share/bash-completion/completions/orvik-update \
         usr/share/bash-completion/completions/orvik-suf; do
  [ -s "$root/$f" ] && bash -n "$root/$f" || say "missing or broken: /$f"
done
doc=$root/usr/share/doc/orvik-update
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  say "the copyright file is not machine-readable"
grep -q '^License: MIT$' "$doc/copyright" || say "the copyright file does not say MIT"
zcat "$doc/changelog.gz" | head -1 | grep -q "^orvik-update ($version) " ||
  say "changelog.gz does not start with version $version"

desktop-file-validate "$root/usr/share/applications/orvik-update.desktop" || say "desktop entry"
appstreamcli validate --no-net --explain "$root/$metainfo" || say "metainfo"
# Info tags are shown but do not fail; overrides ship in the package with a reason each.
# (Its remark on running as root, as CI does, is left out.)
lintian --fail-on error,warning --info "$deb" 2> >(grep -v 'running with root privileges' >&2) ||
  say "lintian"
[ $fail -eq 0 ] && echo "check-deb: $(basename "$deb") carries what it must"
exit $fail
