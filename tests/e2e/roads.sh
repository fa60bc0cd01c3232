# The console roads, run by guest-init.sh: each starts orvik-devsim, runs orvik-update on it
# and hands back (fd 3) the program's exit status and lines and what the device holds.

start_udevd() {
  /lib/systemd/systemd-udevd --daemon
  udevadm settle -t 10
}

# devsim_start "DEVSIM OPTIONS": orvik-devsim in the background ($devpid), its device present.
devsim_start() {
  rm -f /tmp/dev.out /tmp/dev.err
  # shellcheck disable=SC2086  # the options are words
  orvik-devsim $1 >/tmp/dev.out 2>/tmp/dev.err &
  devpid=$!
  n=0
  until grep -q '^attached:' /tmp/dev.out; do
    n=$((n + 1))
    if [ $n -gt 100 ] || ! kill -0 $devpid 2>/dev/null; then break; fi
    sleep 0.1
  done
  if [ -e /run/udev/control ]; then udevadm settle -t 10; fi
}

# update_run "UPDATE OPTIONS": orvik-update runs in /e2e on road.suf; $rc and $t0, $t1 after.
update_run() {
  rm -f /tmp/upd.out /tmp/upd.err
  t0=$(cut -d' ' -f1 /proc/uptime)
  rc=0
  # shellcheck disable=SC2086
  (cd /e2e && orvik-update --cli $1 road.suf) >/tmp/upd.out 2>/tmp/upd.err || rc=$?
  t1=$(cut -d' ' -f1 /proc/uptime)
}

# report NAME [STATE]: the last run's block on fd 3, with what the device in STATE holds.
report() {
  {
    echo "road: $1"
    echo "exit: $rc"
    echo "seconds: $(awk "BEGIN { print $t1 - $t0 }")"
    grep -v '^progress:' /tmp/upd.out | sed 's/^/out: /'
    sed 's/^/err: /' /tmp/upd.err
    sed 's/^/dev: /' /tmp/dev.out
    sed 's/^/deverr: /' /tmp/dev.err
    if [ -n "${2:-}" ]; then
      echo "devexit: $devrc"
      orvik-devsim --state "$2" --show 2>&1 | sed 's/^/show: /'
    fi
    echo "end: $1"
  } >&3
}

# road NAME "DEVSIM OPTIONS" "UPDATE OPTIONS"
road() {
  devsim_start "$2"
  update_run "$3"
  kill -TERM $devpid
  wait $devpid || true
  report "$1"
}

# killed_road NAME N: a fresh device kept in a state file; orvik-devsim dies (SIGKILL) at its
# N-th exchange, and the first run of orvik-update ends as it does when the device leaves.
# orvik-devsim starts again on the same state (the device as its flash left it), and a second
# run completes. Two blocks: NAME (the first run) and NAME-again (the second).
killed_road() {
  state=/tmp/$1.state
  rm -f "$state"
  devsim_start "--state $state --device ldrom=empty,fault=kill@$2"
  update_run "--timeout 10"
  # Still serving: the fault never came, and the check sees it in devexit.
  if kill -0 $devpid 2>/dev/null; then kill -TERM $devpid; fi
  devrc=0
  wait $devpid || devrc=$?
  report "$1" "$state"
  devsim_start "--state $state"
  update_run "--timeout 60"
  kill -TERM $devpid
  devrc=0
  wait $devpid || devrc=$?
  report "$1-again" "$state"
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
# A fresh device installs the loader, restarts into it (exchange 220), the loader erases APROM
# (295) and takes the image from exchange 296 on: orvik-devsim dies at the 75th write packet.
killed_road devsim-killed 370
# Last: without udevd nothing re-broadcasts the kernel's events.
killall systemd-udevd
while pidof systemd-udevd >/dev/null; do sleep 0.1; done
rm -rf /run/udev
road no-udevd "--device ldrom=loader" "--timeout 60"
