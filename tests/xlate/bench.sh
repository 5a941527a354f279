#!/usr/bin/env bash
# bench.sh BUILD_DIR: guest instructions per host second of the benchmark
# workload interpreted (sh4run), translated, under qemu-sh4, and the same C
# compiled for the host. The guest instruction count is the interpreter's.
set -euo pipefail
build=${1:-build}
elf=$build/guest/xlate_bench.elf
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
instructions=$("$build/tools/sh4run" --stats "$elf" 2>&1 >/dev/null | sed -n 's/.*instructions=\([0-9]*\).*/\1/p')
interp=$(seconds "$build/tools/sh4run" "$elf")
xlate=$(seconds "$build/tests/xlate_run_xlate_bench" "$elf")
native=$(seconds "$build/tests/xlate_bench_native")
qemu=$(seconds qemu-sh4 "$elf")
rate() { echo "$instructions / $1 / 1000000" | bc -l | xargs printf '%.1f'; }
printf '{"instructions": %s, "mips": {"interpreted": %s, "translated": %s, "qemu_sh4": %s, "native": %s}}\n' \
  "$instructions" "$(rate "$interp")" "$(rate "$xlate")" "$(rate "$qemu")" "$(rate "$native")"
