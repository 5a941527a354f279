#!/usr/bin/env bash
# compare_sh4.sh QEMU RUNNER PROGRAM: the same stdout and exit status under both.
set -u
qemu=$1 runner=$2 program=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$qemu" "$program" >"$dir/qemu.out" 2>"$dir/qemu.err"; qs=$?
"$runner" "$program" >"$dir/ours.out" 2>"$dir/ours.err"; os=$?
if ! cmp -s "$dir/qemu.out" "$dir/ours.out"; then
  echo "stdout differs for $program:"
  diff "$dir/qemu.out" "$dir/ours.out" | head -40
  cat "$dir/ours.err" | head -20
  exit 1
fi
if [ "$qs" != "$os" ]; then
  echo "exit status differs for $program: qemu $qs, ours $os"
  cat "$dir/ours.err" | head -20
  exit 1
fi
echo "$program: $(wc -l <"$dir/ours.out") lines, exit $os, identical"
