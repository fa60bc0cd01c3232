#!/bin/busybox sh
# /init of the real-kernel test guest (busybox sh). Mounts the kernel's file systems, loads
# the modules listed in /e2e/modules in order, runs /e2e/<mode>.sh (mode from the kernel
# command line: orvik.mode=...) with its results on the second serial port, and powers off.
# Any failure ends init: the kernel panics, and with panic=-1 and -no-reboot qemu exits.
set -e
export PATH=/bin:/sbin:/usr/bin:/usr/sbin:/usr/local/bin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /run /tmp
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
for m in $(cat /e2e/modules); do
  insmod "/e2e/modules.d/$m"
done
mode=$(sed -n 's/.*orvik\.mode=\([a-z]*\).*/\1/p' /proc/cmdline)
stty -F /dev/ttyS1 raw -echo
exec 3>/dev/ttyS1
echo "guest: $(uname -r) mode $mode" >&3
. "/e2e/$mode.sh"
echo "guest: done" >&3
sync
poweroff -f
