#!/usr/bin/env bash
# bench_draw.sh [BUILD_DIR] [FRAMES]: the renderer's frames per second and frame interval (p50,
# p99) on the game-sized synthetic list and on eight lists recorded from the demo disc (frames
# 60-67, with their video memory and registers), side by side.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
frames=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/port/vorda_demo" --disc "$build/demo/demo.gdi" --config "$here/../../demo/demo.toml" \
   --max-frames 70 --dump-ta "$work/demo.ta" --dump-ta-at-frame 60 --dump-ta-count 8 --dump-vram unused \
   >/dev/null 2>&1)
XDG_RUNTIME_DIR=$work "$build/tests/render_vk_draw_bench" "$frames" "$work/demo.ta"
