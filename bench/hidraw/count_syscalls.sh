#!/usr/bin/env bash
# System calls per exchange of hidraw_bench, every thread counted: two runs under strace that
# differ only in their number of exchanges, so start-up and the tree's set-up cancel out.
# Usage: count_syscalls.sh BENCH_BINARY [EXCHANGES]
set -euo pipefail
bash "$(dirname "$0")/../../scripts/ensure-deps.sh" strace
bench=$1
n=${2:-2000}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# strace -c columns: % time, seconds, usecs/call, calls, [errors], syscall.
table() { awk '$1 ~ /^[0-9.]+$/ && NF >= 5 { print $NF, $4 }' "$1" | sort; }
strace -f -c -o "$out/small" "$bench" "$n" >/dev/null
strace -f -c -o "$out/large" "$bench" $((2 * n)) >/dev/null
join -a 1 -e 0 -o 0,1.2,2.2 <(table "$out/large") <(table "$out/small") |
  awk -v n="$n" '
    $1 == "total" { total = ($2 - $3) / n; next }
    { d = ($2 - $3) / n; if (d >= 0.05) printf "  %-16s %5.2f\n", $1, d }' | sort -k2 -nr
awk -v n="$n" 'FNR == NR && $NF == "total" { a = $4 } FNR != NR && $NF == "total" { b = $4 }
  END { printf "system calls per exchange: %.1f\n", (b - a) / n }' "$out/small" "$out/large"
