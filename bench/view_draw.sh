#!/usr/bin/env bash
# The drive map's draw (2^32 - 1 sectors, 100,000 results, a 1,920 x 1,080 window; target under
# 5 ms), then a Drive Diagnostics scan of a 1 GiB image of random bytes with the window open on
# the Drive Map tab against the same scan from the command line (target: within 1.1 of it).
# Usage: bench/view_draw.sh [BUILD_DIR] [RUNS]   (default: build, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${2:-5}
export QT_QPA_PLATFORM=offscreen HALVORA_NO_PROBE=1
"$build/bench/bench_view_draw"

work="$build/bench/view_draw"
mkdir -p "$work"
image="$work/random-1g.img"
[ -f "$image" ] || head -c $((1 << 30)) /dev/urandom >"$image"
export HALVORA_CONFIG_DIR="$work/config" HALVORA_TEMP_DIR="$work/temp" XDG_STATE_HOME="$work/state"
cli() { "$build/halvora" --no-probe --disk "$image" --no scan "Disk 0" --type diagnostics >/dev/null || true; }
gui() { "$build/bench/bench_view_draw" "$image" | sed 's/.*: \([0-9.]*\) s/\1/'; }
cli; gui >/dev/null  # warm-up: the image in the page cache
c=(); g=()
for _ in $(seq "$runs"); do
  t0=$(date +%s.%N); cli; t1=$(date +%s.%N)
  c+=("$(echo "$t1 - $t0" | bc)")
  g+=("$(gui)")
done
med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
cm=$(med "${c[@]}"); gm=$(med "${g[@]}")
echo "command line scan: median ${cm} s; window on the Drive Map tab: median ${gm} s; ratio $(echo "scale=3; $gm / $cm" | bc)"
