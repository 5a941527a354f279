#!/usr/bin/env bash
# bench_demo.sh [BUILD_DIR] [FRAMES]: guest frames per host second of the demo
# disc run headless, translated and with --interpret, side by side.
set -euo pipefail
build=${1:-build}
frames=${2:-600}
run=("$build/host/vorda" --disc "$build/demo/demo.gdi" --config "$(dirname "$0")/../../demo/demo.toml" --max-frames "$frames")
seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }
translated=$(seconds "${run[@]}")
interpreted=$(seconds "${run[@]}" --interpret)
rate() { echo "$frames / $1" | bc -l | xargs printf '%.1f'; }
printf '{"frames": %s, "frames_per_second": {"translated": %s, "interpreted": %s}}\n' \
  "$frames" "$(rate "$translated")" "$(rate "$interpreted")"
