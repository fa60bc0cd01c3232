#!/usr/bin/env bash
# The real-kernel test: boots Debian's own kernel under qemu-system-x86_64 (software
# emulation) with an initramfs built here (busybox, the kernel's HID modules, Debian's udevd,
# orvik-devsim, orvik-update and their shared libraries), runs the console roads on hidraw
# and real hot-plug events in one boot, and checks on the host what the guest handed back.
#
# Usage: tests/e2e/run-qemu.sh [--openbench] [BUILD_DIR]
#   BUILD_DIR   the Release tree of scripts/release-tree.sh, where the programs are built
#               (default build-release, which the package shares); the kernel package is
#               cached in BUILD_DIR/e2e/cache, so re-runs download nothing
#   --openbench instead of the roads: an emulated USB controller, keyboard and mouse, and the cost
#               of open()+close() of its hidraw node with and without an extra handle held
# Skips (exit status 77, with the reason on standard output and in the file that
# $ORVIK_SKIP_REASON names, as scripts/test.sh's stages do) only where qemu cannot run or the
# kernel cannot be had.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
mode=roads
if [ "${1:-}" = "--openbench" ]; then
  mode=openbench
  shift
fi
build=$(realpath -m "${1:-$src/build-release}")
out=$build/e2e
limit=${ORVIK_QEMU_TIMEOUT:-900}  # seconds for the whole boot

skip() {
  echo "qemu stage skipped: $*"
  if [ -n "${ORVIK_SKIP_REASON:-}" ]; then echo "$*" >"$ORVIK_SKIP_REASON"; fi
  exit 77
}

bash "$src/scripts/ensure-deps.sh" qemu-system-x86 busybox-static udev cpio
qemu-system-x86_64 -version >/dev/null 2>&1 || skip "qemu-system-x86_64 does not run here"

# --- the programs (Release, as a user runs them) ---
bash "$src/scripts/release-tree.sh" "$build"
cmake --build "$build" -j "$(nproc)" --target orvik-update orvik-devsim orvik-suf \
  orvik_demo_suf qemu_roads_check hidraw_open_cost

# --- the kernel: the package Debian's linux-image-amd64 depends on, unpacked ---
mkdir -p "$out/cache"
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/.*Depends: \(linux-image-[0-9][^ ]*\).*/\1/p' | head -1
}
pkg=$(kernel_package)
if [ -z "$pkg" ]; then
  apt-get -o DPkg::Lock::Timeout=900 update >/dev/null 2>&1 || true
  pkg=$(kernel_package)
fi
[ -n "$pkg" ] || skip "no linux-image-amd64 package is known to apt"
deb=$(ls "$out/cache/${pkg}_"*.deb 2>/dev/null | head -1 || true)
if [ -z "$deb" ]; then
  (cd "$out/cache" && apt-get download "$pkg" >/dev/null 2>&1) || skip "cannot download $pkg"
  deb=$(ls "$out/cache/${pkg}_"*.deb | head -1)
fi
kver=${pkg#linux-image-}
kdir=$out/kernel-$kver
if [ ! -e "$kdir/boot/vmlinuz-$kver" ]; then
  rm -rf "$kdir"
  dpkg-deb -x "$deb" "$kdir"
fi
moddir=$kdir/lib/modules/$kver

# --- the initramfs ---
root=$out/root
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/local/bin,lib/systemd,etc/udev,proc,sys,dev,run,tmp} \
  "$root/e2e/modules.d"
cp /bin/busybox "$root/bin/busybox"
cp "$src/tests/e2e/guest-init.sh" "$root/init"
cp "$src/tests/e2e/roads.sh" "$src/tests/e2e/openbench.sh" "$root/e2e/"
chmod +x "$root/init"

# Modules with their dependencies first (from each module's own "depends=" field).
declare -A modpath=() added=()
while IFS= read -r f; do
  b=${f##*/}
  b=${b%.ko}
  modpath[${b//-/_}]=$f
done < <(find "$moddir" -name '*.ko')
order=()
add_module() {
  local name=${1//-/_} f deps d
  [ -z "${added[$name]:-}" ] || return 0
  added[$name]=1
  f=${modpath[$name]:-}
  if [ -z "$f" ]; then
    grep -q "/${1}.ko\$\|/${name}.ko\$" "$moddir/modules.builtin" && return 0
    echo "run-qemu: the kernel has no module $1" >&2
    exit 1
  fi
  deps=$(tr '\0' '\n' <"$f" | sed -n 's/^depends=//p' | head -1)
  for d in ${deps//,/ }; do add_module "$d"; done
  order+=("$f")
}
if [ "$mode" = openbench ]; then
  modules=(xhci-pci usbhid hid-generic)
else
  modules=(uhid hid-generic)
fi
for m in "${modules[@]}"; do add_module "$m"; done
: >"$root/e2e/modules"
for f in "${order[@]}"; do
  cp "$f" "$root/e2e/modules.d/"
  echo "${f##*/}" >>"$root/e2e/modules"
done

# Programs and every shared library they load, at the same paths.
programs=("$build/src/cli/orvik-update" "$build/tools/orvik-devsim"
  "$build/tests/e2e/hidraw_open_cost" /bin/udevadm)
for p in "${programs[@]}"; do
  case $p in
    /bin/udevadm) cp "$p" "$root/bin/udevadm" ;;
    *) cp "$p" "$root/usr/local/bin/" ;;
  esac
  ldd "$p" | grep -o '/[^ ]*' | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
done
ln -sf /bin/udevadm "$root/lib/systemd/systemd-udevd"
cp -r /lib/udev "$root/lib/udev"
printf 'root:x:0:0:root:/:/bin/sh\n' >"$root/etc/passwd"
printf 'root:x:0:\ninput:x:101:\nplugdev:x:46:\n' >"$root/etc/group"

# The update file: the first 8 KB of the demonstration image (its version bytes 01 00 05 at
# 0x100 included), packed for the K61's ids.
head -c 8192 "$build/demo/demo_image.bin" >"$out/road.bin"
"$build/tools/orvik-suf" pack --vid 0x6C20 --pid 0x1A01 "$out/road.bin" "$root/e2e/road.suf" >/dev/null

(cd "$root" && find . | cpio -o -H newc --quiet) >"$out/initramfs.cpio"

# --- the boot ---
qemu_devices=()
if [ "$mode" = openbench ]; then
  qemu_devices=(-device qemu-xhci -device usb-kbd -device usb-mouse)
fi
results=$out/$mode-results.txt
rm -f "$results" "$out/$mode-console.log"
echo "Booting $pkg under qemu (software emulation): $mode"
start=$(date +%s)
status=0
timeout --signal=KILL "$limit" nice -n 10 qemu-system-x86_64 -accel tcg -cpu max -m 512 -smp 1 \
  -display none -monitor none -no-reboot "${qemu_devices[@]}" \
  -kernel "$kdir/boot/vmlinuz-$kver" -initrd "$out/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 loglevel=4 orvik.mode=$mode" \
  -serial "file:$out/$mode-console.log" -serial "file:$results" || status=$?
echo "The guest ran $(($(date +%s) - start)) s (qemu exit status $status)."
tr -d '\r' <"$results" >"$results.txt" && mv "$results.txt" "$results"
if ! grep -q '^guest: done' "$results"; then
  echo "The guest did not finish; its console:" >&2
  tail -40 "$out/$mode-console.log" >&2
  cat "$results" >&2
  exit 1
fi

if [ "$mode" = openbench ]; then
  cat "$results"
  exit 0
fi
ORVIK_E2E_RESULTS=$results ORVIK_E2E_IMAGE=$out/road.bin "$build/tests/e2e/qemu_roads_check"
