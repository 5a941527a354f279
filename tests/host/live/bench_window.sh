#!/usr/bin/env bash
# bench_window.sh [BUILD_DIR] [FRAMES]: presented frames per host second of the demo disc in a
# window on a virtual X server, paced to real time and --unthrottled, side by side.
set -euo pipefail
build=${1:-build}
frames=${2:-600}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  local start end out presented
  start=$(date +%s.%N)
  out=$(cd "$work" && xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$build/port/vorda_demo" --disc "$build/demo/demo.gdi" \
        --config "$here/../../../demo/demo.toml" --window --max-frames "$frames" "$@" 2>/dev/null)
  end=$(date +%s.%N)
  presented=$(sed -n 's/^window: [0-9]* frames drawn ([0-9]* with a background plane), \([0-9]*\) presented.*/\1/p' <<<"$out")
  echo "$presented / ($end - $start)" | bc -l | xargs printf '%.1f'
}
build=$(cd "$build" && pwd)
throttled=$(run)
unthrottled=$(run --unthrottled)
printf '{"frames": %s, "presented_per_second": {"throttled": %s, "unthrottled": %s}}\n' \
  "$frames" "$throttled" "$unthrottled"
