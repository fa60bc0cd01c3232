#!/usr/bin/env bash
# No interruption bricks a device: for each chip family and each kind of interruption, the
# whole road from the application (loader installation, boot switch, erase, every write
# packet, the restart) is interrupted at every exchange N, then a second run of the unmodified
# program on the same simulated device must end "closed: IDOK" with APROM equal to the image.
#
# Kinds:
#   cut-return  power cut at exchange N, power back 500 ms later within the same run
#   cut         power cut at exchange N for the rest of the run
#   kill        the program killed (SIGKILL) at exchange N, the device keeps power
#
# usage: scripts/interruption-proof.sh [--stride K] [--families "3 5 6 7"]
#                                      [--kinds "cut-return cut kill"] [--jobs J] [--build DIR]
# --stride K tries every K-th exchange (a sample for CI); the default tries them all.
# Runs on the virtual clock (--fast), J runs at a time (default: the cores). Prints a table
# family × kind → tried, completed, and the exchanges that did not complete with the state
# they left; exits 1 when any did not complete.
set -euo pipefail
cd "$(dirname "$0")/.."

stride=1
families="3 5 6 7"
kinds="cut-return cut kill"
jobs=$(nproc)
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --stride) stride=$2; shift 2 ;;
    --families) families=$2; shift 2 ;;
    --kinds) kinds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "interruption-proof: unknown option $1" >&2; exit 2 ;;
  esac
done

[ -d "$build" ] || { echo "interruption-proof: no build folder $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
updater="$build/src/cli/orvik-update"
devsim="$build/tools/orvik-devsim"
suf="$build/demo/K61_0105_demo.suf"
image="$build/demo/demo_image.bin"
for f in "$updater" "$devsim" "$suf" "$image"; do
  [ -e "$f" ] || { echo "interruption-proof: $f is missing (build orvik-update, orvik-devsim, orvik_demo_suf)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-proof.XXXXXX")
[ -d /dev/shm ] && [ -w /dev/shm ] && { rmdir "$work"; work=$(mktemp -d /dev/shm/orvik-proof.XXXXXX); }
trap 'rm -rf "$work"' EXIT

export updater devsim suf work
image_len=$(stat -c %s "$image")
image_sha=$(sha256sum "$image" | cut -d' ' -f1)
export image_len image_sha

# One interruption and the second run. Prints "family kind N ok" or
# "family kind N fail <state the interruption left>".
try_one() {
  local family=$1 kind=$2 n=$3
  local dir="$work/$family-$kind-$n"
  mkdir -p "$dir"
  local state="$dir/device.state" keys
  case "$kind" in
    cut-return) keys="fault=powercut@$n,replug=500ms,seed=$n" ;;
    cut) keys="fault=powercut@$n,replug=never,seed=$n" ;;
    kill) keys="fault=kill@$n" ;;
  esac
  # The outer subshell hears of the killed program, so the shell says nothing of it.
  ( (cd "$dir" && timeout 120 "$updater" --cli --fast \
    "--simulate=family=$family,state=$state,$keys" "$suf" >first.out 2>&1) ) 2>/dev/null || true
  local left
  left=$("$devsim" --state "$state" --show 2>&1 | awk '/^running:/ { $1 = ""; r = $0 } /^aprom:/ { a = $2 } END { printf "%s, aprom %s bytes", r, a }')
  (cd "$dir" && timeout 120 "$updater" --cli --fast "--simulate=state=$state" "$suf" \
    >second.out 2>&1) || true
  local flash ended
  flash=$("$devsim" --state "$state" --show 2>&1 | awk '/^aprom:/ { print $2, $5 }')
  ended=$(tail -n 1 "$dir/second.out")
  if grep -qx "closed: IDOK" "$dir/second.out" && [ "$flash" = "$image_len $image_sha" ]; then
    echo "$family $kind $n ok"
    rm -rf "$dir"
  else
    echo "$family $kind $n fail${left} (then: '$ended', aprom ${flash:-unread})"
  fi
}
export -f try_one

# The exchanges of one whole road from the application, per family.
list="$work/list"
: >"$list"
for family in $families; do
  dir="$work/count-$family"
  mkdir -p "$dir"
  (cd "$dir" && "$updater" --cli --fast --trace "$dir/trace" \
    "--simulate=family=$family,state=$dir/device.state" "$suf" >out 2>&1) || true
  grep -qx "closed: IDOK" "$dir/out" || { echo "interruption-proof: family $family: the road without interruption did not complete" >&2; exit 1; }
  total=$(grep -c '^W' "$dir/trace")
  echo "family $family: $total exchanges on the road" >&2
  for kind in $kinds; do
    for ((n = 1; n <= total; n += stride)); do
      echo "$family $kind $n" >>"$list"
    done
  done
done

results="$work/results"
xargs -P "$jobs" -L 1 bash -c 'try_one "$@"' _ <"$list" >"$results"

printf '%-7s %-11s %6s %10s  %s\n' family kind tried completed "not completed (exchange: state left)"
status=0
for family in $families; do
  for kind in $kinds; do
    tried=$(awk -v f="$family" -v k="$kind" '$1 == f && $2 == k' "$results" | wc -l)
    done_=$(awk -v f="$family" -v k="$kind" '$1 == f && $2 == k && $4 == "ok"' "$results" | wc -l)
    failed=$(awk -v f="$family" -v k="$kind" '$1 == f && $2 == k && $4 == "fail" {
        $1 = $2 = $4 = ""; sub(/^ +/, ""); printf "%s%s", sep, $0; sep = "; " }' "$results" |
      sed 's/   */: /')
    printf '%-7s %-11s %6d %10d  %s\n' "$family" "$kind" "$tried" "$done_" "${failed:--}"
    [ "$tried" -eq "$done_" ] || status=1
  done
done
exit $status
