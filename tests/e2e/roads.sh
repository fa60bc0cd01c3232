# The console roads, run by guest-init.sh: each starts orvik-devsim, runs orvik-update on it
# and hands back (fd 3) the program's exit status and lines and what the device holds.

start_udevd() {
  /lib/systemd/systemd-udevd --daemon
  udevadm settle -t 10
}

# road NAME "DEVSIM OPTIONS" "UPDATE OPTIONS": orvik-update runs in /e2e, on road.suf.
road() {
  name=$1
  rm -f /tmp/dev.out /tmp/dev.err /tmp/upd.out /tmp/upd.err
  # shellcheck disable=SC2086  # the options are words
  orvik-devsim $2 >/tmp/dev.out 2>/tmp/dev.err &
  devpid=$!
  n=0
  until grep -q '^attached:' /tmp/dev.out; do
    n=$((n + 1))
    if [ $n -gt 100 ] || ! kill -0 $devpid 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -e /run/udev/control ]; then udevadm settle -t 10; fi
  t0=$(cut -d' ' -f1 /proc/uptime)
  rc=0
  # shellcheck disable=SC2086
  (cd /e2e && orvik-update --cli $3 road.suf) >/tmp/upd.out 2>/tmp/upd.err || rc=$?
  t1=$(cut -d' ' -f1 /proc/uptime)
  kill -TERM $devpid
  wait $devpid || true
  {
    echo "road: $name"
    echo "exit: $rc"
    echo "seconds: $(awk "BEGIN { print $t1 - $t0 }")"
    grep -v '^progress:' /tmp/upd.out | sed 's/^/out: /'
    sed 's/^/err: /' /tmp/upd.err
    sed 's/^/dev: /' /tmp/dev.out
    sed 's/^/deverr: /' /tmp/dev.err
    echo "end: $name"
  } >&3
}

start_udevd
# The application installs the loader, restarts into it, the loader takes the image and
# restarts into the application. With the loader already in LDROM, exchange 200 falls among
# the APROM writes (74 LDROM reads, the switch, 74 reads, the erase, then the writes).
road application "--device ldrom=empty" "--timeout 60"
road brief-unplug "--device ldrom=loader,fault=unplug@200,replug=1500ms,eventlag=300ms" "--timeout 60"
road vanish "--device ldrom=loader,fault=unplug@200" "--timeout 10"
road silent-loader "--device ldrom=loader --silent-from 200" "--timeout 30"
# A device that starts in its loader (an update cut off before): identities A and B.
road loader-start "--device mode=loader" "--timeout 60"
road loader-start-b "--device family=7,mode=loader" "--timeout 60"
# Last: without udevd nothing re-broadcasts the kernel's events.
killall systemd-udevd
while pidof systemd-udevd >/dev/null; do sleep 0.1; done
rm -rf /run/udev
road no-udevd "--device ldrom=loader" "--timeout 60"
