# The open penalty on an emulated USB keyboard, run by guest-init.sh. The controller finds
# the keyboard after its module loaded: wait for the hidraw node.
node=
n=0
while [ -z "$node" ] && [ $n -lt 200 ]; do
  for f in /sys/class/hidraw/hidraw*; do
    if [ -e "$f" ]; then node=/dev/${f##*/}; fi
  done
  n=$((n + 1))
  sleep 0.1
done
if [ -z "$node" ]; then
  echo "openbench: no hidraw node" >&3
  exit 1
fi
echo "openbench: $node $(grep HID_NAME "/sys/class/hidraw/${node##*/}/device/uevent")" >&3
hidraw_open_cost "$node" 20 >&3
