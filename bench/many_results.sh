#!/usr/bin/env bash
# A data-area scan that records 100,000 bad-sector results over the fault-injecting disk of the
# tests: its time, its longest stretch between two reads, and the peak memory of the process,
# the program's own figures followed by the system's accounting of the whole process.
# Usage: bench/many_results.sh [BUILD_DIR] [BATCHES]   (defaults: build, 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
batches=${2:-100000}
work=$build/bench-results
mkdir -p "$work"
program=$build/bench/bench_many_results
if [ ! -x "$program" ]; then
  echo "$program is missing: build the tests and the benchmarks (target bench_many_results)" >&2
  exit 1
fi
/usr/bin/time -f '%e %M' -o "$work/time.txt" "$program" "$batches" "$work"
read -r wall peak < "$work/time.txt"
printf 'whole process: %.2f s, peak memory %d KiB (%.1f MiB)\n' "$wall" "$peak" \
  "$(echo "$peak / 1024" | bc -l)"
