#!/usr/bin/env bash
# bench_sh4.sh QEMU RUNNER PROGRAM: guest instructions per host second for our
# runner (its own count) and wall time for the same program under qemu-sh4.
set -eu
qemu=$1 runner=$2 program=$3
"$runner" --stats "$program" 2>&1 >/dev/null | sed 's/^sh4run:/ours:/'
python3 - "$qemu" "$program" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
subprocess.run([sys.argv[1], sys.argv[2]], stdout=subprocess.DEVNULL, check=True)
print(f"qemu-sh4: seconds={time.perf_counter() - start:.3f}")
PY
