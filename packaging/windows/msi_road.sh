#!/usr/bin/env bash
# The installer under wine, in a prefix of its own: it installs for the machine without
# questions, the installed program carries a simulated update to "closed: IDOK", update files
# (.suf) open in it, the Start menu has its entry, and the uninstall leaves none of it behind.
# Usage: msi_road.sh INSTALLER.msi DEMO.suf WORKDIR WINE-RUN
set -euo pipefail
USER=${USER:-$(id -un)}
msi=$1 suf=$2 work=$3 wine_run=$4
mkdir -p "$work"
export ORVIK_WINEPREFIX=$work/wine-prefix-msi
# No menu entries for the host's desktop: the prefix is a test's.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
winpath() { echo "Z:$(realpath "$1" | tr / '\\')"; }
wine() { "$wine_run" "$@"; }
drive=$ORVIK_WINEPREFIX/drive_c
dir="$drive/Program Files/Orvik Firmware Update"
# The Start menu of all users; wine's installer puts the entries of a per-machine package in the
# installing user's menu, which is looked at too.
menus=("$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Orvik Firmware Update"
  "$drive/users/$USER/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Orvik Firmware Update")
fail() { echo "FAIL: $*" >&2; exit 1; }
# An earlier run that stopped half-way leaves nothing for this one.
wine msiexec /x "$(winpath "$msi")" /qn >/dev/null 2>&1 || true

wine msiexec /i "$(winpath "$msi")" /qn || fail "msiexec /i ended with $?"
[ -f "$dir/orvik-update.exe" ] || fail "no $dir/orvik-update.exe"
[ -f "$dir/Liberation Sans licence.txt" ] || fail "no font licence beside the program"
entries=0
for menu in "${menus[@]}"; do [ -f "$menu/Orvik Firmware Update.lnk" ] && entries=$((entries + 1)); done
[ "$entries" -eq 1 ] || fail "$entries Start menu entries"
echo "installed: $(cd "$dir" && ls | tr '\n' ';')"

# The installed program runs the whole simulated road on the console.
out=$(wine "C:\\Program Files\\Orvik Firmware Update\\orvik-update.exe" --cli --simulate --fast \
  "$(winpath "$suf")" | tr -d '\r')
grep -qx 'closed: IDOK' <<<"$out" || fail "the installed program did not end with closed: IDOK"
echo "installed program: $(tail -1 <<<"$out")"

# A double-clicked update file opens the program with the file.
wine reg query 'HKCR\.suf' /ve | tr -d '\r' | grep -q 'Orvik.UpdateFile' ||
  fail ".suf is not Orvik.UpdateFile"
command=$(wine reg query 'HKCR\Orvik.UpdateFile\shell\open\command' /ve | tr -d '\r')
grep -qF '"C:\Program Files\Orvik Firmware Update\orvik-update.exe" "%1"' <<<"$command" ||
  fail "the open command is: $command"
echo ".suf opens: ${command##*REG_SZ}"

wine msiexec /x "$(winpath "$msi")" /qn || fail "msiexec /x ended with $?"
[ ! -e "$dir" ] || fail "left behind: $(find "$dir")"
for menu in "${menus[@]}"; do [ ! -e "$menu" ] || fail "left behind: $(find "$menu")"; done
if wine reg query 'HKCR\Orvik.UpdateFile' >/dev/null 2>&1; then fail "HKCR\\Orvik.UpdateFile stays"; fi
if wine reg query 'HKCR\.suf' >/dev/null 2>&1; then fail "HKCR\\.suf stays"; fi
echo "uninstalled: no file, Start menu entry or file type left"
