# The open penalty on emulated USB HID devices (a keyboard and a mouse), run by
# guest-init.sh: open()+close() of each hidraw node, with and without an extra handle held.
# The controller finds the devices after its module loaded: wait for both nodes.
n=0
while [ ! -e /sys/class/hidraw/hidraw1 ] && [ $n -lt 200 ]; do
  n=$((n + 1))
  sleep 0.1
done
found=
for f in /sys/class/hidraw/hidraw*; do
  [ -e "$f" ] || continue
  found=1
  echo "openbench: /dev/${f##*/} $(grep HID_NAME "$f/device/uevent")" >&3
  hidraw_open_cost "/dev/${f##*/}" 20 >&3
done
if [ -z "$found" ]; then
  echo "openbench: no hidraw node" >&3
  exit 1
fi
