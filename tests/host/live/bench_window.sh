#!/usr/bin/env bash
# bench_window.sh [BUILD_DIR] [FRAMES] [BASE_BUILD_DIR] [ROUNDS]: the demo disc in a window on a
# virtual X server at 640x480. Paced to real time: presented frames per host second. Unthrottled:
# presented frames per second and the frame interval's p50 and p99 (from the run's pacing line),
# medians over ROUNDS runs (default 5). With BASE_BUILD_DIR the same figures for that build, its
# rounds interleaved with BUILD_DIR's, and BUILD_DIR's over the base's presented rate.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${2:-600}
base=${3:+$(cd "$3" && pwd)}
rounds=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
config="$here/../../../demo/demo.toml"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
demo() {  # demo BUILD ARGS...: the run's standard output
  local b=$1
  shift
  (cd "$work" && xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$b/port/vorda_demo" --disc "$b/demo/demo.gdi" \
     --config "$config" --window --max-frames "$frames" "$@" 2>/dev/null)
}
throttled() {  # throttled BUILD: presented frames per second of wall time
  local start end out presented
  start=$(date +%s.%N)
  out=$(demo "$1")
  end=$(date +%s.%N)
  presented=$(sed -n 's/^window: [0-9]* frames drawn ([0-9]* with a background plane), \([0-9]*\) presented.*/\1/p' <<<"$out")
  [ -n "$presented" ] || { echo "bench_window: $1 printed no window statistics" >&2; exit 1; }
  echo "$presented / ($end - $start)" | bc -l | xargs printf '%.1f'
}
unthrottled() {  # unthrottled BUILD FILE: appends "mean p50 p99" (ms) of one run to FILE
  local line
  line=$(demo "$1" --unthrottled | sed -n 's/^pacing: [0-9]* frames, mean \([0-9.]*\) ms, p50 \([0-9.]*\) p95 [0-9.]* p99 \([0-9.]*\) .*/\1 \2 \3/p')
  [ -n "$line" ] || { echo "bench_window: $1 printed no pacing line unthrottled" >&2; exit 1; }
  echo "$line" >>"$2"
}
median() {  # median FILE COLUMN
  sort -g -k"$2","$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
summary() {  # summary FILE: the unthrottled figures as JSON
  printf '{"presented_per_second": %.1f, "interval_ms": {"p50": %s, "p99": %s}}' \
    "$(echo "1000 / $(median "$1" 1)" | bc -l)" "$(median "$1" 2)" "$(median "$1" 3)"
}
for ((r = 0; r < rounds; ++r)); do
  unthrottled "$build" "$work/build.txt"
  [ -z "$base" ] || unthrottled "$base" "$work/base.txt"
done
printf '{"frames": %s, "rounds": %s, "throttled_presented_per_second": %s, "unthrottled": %s' \
  "$frames" "$rounds" "$(throttled "$build")" "$(summary "$work/build.txt")"
if [ -n "$base" ]; then
  printf ', "base": {"throttled_presented_per_second": %s, "unthrottled": %s}, "unthrottled_ratio": %.2f' \
    "$(throttled "$base")" "$(summary "$work/base.txt")" \
    "$(echo "$(median "$work/base.txt" 1) / $(median "$work/build.txt" 1)" | bc -l)"
fi
printf '}\n'
