#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: ensure-deps.sh [EXTRA_PACKAGE...]  (scripts that need more name it here).
# Needs root (or sudo) only when something is missing. The package tools' output is kept
# out of sight and shown only when an install fails.
set -euo pipefail

ORVIK_PACKAGES=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libudev-dev
  libcurl4-openssl-dev libssl-dev  # downloads; libcrypto for the digest of downloaded files
  python3 openssl  # the online tests: a local HTTP(S) server and its certificate
  qt6-base-dev fonts-dejavu-core fonts-liberation2
  "$@"
)

missing=()
for pkg in "${ORVIK_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Another installer may hold the package lock (a second script started at the same time):
# wait for it rather than fail.
apt_get() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 "$@" >>"$log" 2>&1
}
if ! apt_get update || ! apt_get install -y --no-install-recommends "${missing[@]}"; then
  cat "$log" >&2
  echo "ensure-deps: could not install: ${missing[*]}" >&2
  exit 1
fi
