#!/usr/bin/env bash
# Reading a 1 GiB non-sparse image through sector_read in 128-sector batches, against
# dd bs=64K on the same file, taking turns, five runs each after a warm-up of both.
# Usage: bench/sector_read.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
image=${BENCH_IMAGE:-$build/bench-1g.img}
if [ ! -s "$image" ] || [ "$(stat -c %s "$image")" -ne $((1 << 30)) ]; then
  # Random bytes so that no layer can skip sparse or zero pages.
  head -c $((1 << 30)) /dev/urandom > "$image"
fi

ours=("$build/bench/bench_read_image" "$image")
dd_cmd=(dd if="$image" of=/dev/null bs=64K status=none)

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

"${ours[@]}" >/dev/null; "${dd_cmd[@]}"
ours_t=() dd_t=()
for _ in 1 2 3 4 5; do
  t0=$(now); "${ours[@]}" >/dev/null; t1=$(now); "${dd_cmd[@]}"; t2=$(now)
  ours_t+=("$(echo "$t1 - $t0" | bc -l)")
  dd_t+=("$(echo "$t2 - $t1" | bc -l)")
done
o=$(printf '%s\n' "${ours_t[@]}" | median)
d=$(printf '%s\n' "${dd_t[@]}" | median)
printf 'sector_read, 128-sector batches: %.3f s (median of 5)\n' "$o"
printf 'dd bs=64K:                        %.3f s (median of 5)\n' "$d"
printf 'ratio: %.2f\n' "$(echo "$o / $d" | bc -l)"
