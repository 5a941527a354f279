#!/usr/bin/env bash
# bench_sh4.sh QEMU RUNNER PROGRAM: guest instructions per host second for our
# runner (its own count) and wall time for the same program under qemu-sh4.
set -eu
qemu=$1 runner=$2 program=$3
"$runner" --stats "$program" 2>&1 >/dev/null | sed 's/^sh4run:/ours:/'
start=$(date +%s.%N)
"$qemu" "$program" >/dev/null
end=$(date +%s.%N)
echo "qemu-sh4: seconds=$(echo "$end - $start" | bc -l | sed 's/^\./0./')"
