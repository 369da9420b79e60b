#!/usr/bin/env bash
# The rollback of a file of 20,000 change pairs (target: under 2 s): every pair one sector of
# its own, its after-image what the disk holds, so that no question stops the run. The file is
# made here with perl in the rollback file format; the image is restored to zeros before every
# run. Five runs after a warm-up, the median printed, with the image once on the build folder's
# file system and once in /dev/shm (memory), which tells the time of the walk and the reads
# from the time the disk takes to make each write durable.
# Usage: bench/rollback_20000.sh [BUILD_DIR] [PAIRS]   (defaults: build, 20000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pairs=${2:-20000}
work=$build/bench-rollback
mkdir -p "$work/config" "$work/state"
rbk=$work/pairs.RBK

# Header: magic 11 98 EF 43, drive 0 (disk 0), a sector 0 of zeros. Pair i changes sector
# 100 + i from 512 bytes of "B" (the before-image) to zeros (the after-image), tag 48.
perl -e 'my $n = shift;
  print pack("VC", 0x43EF9811, 0), "\0" x 512;
  for my $i (0 .. $n - 1) {
    print pack("VVVV", 100 + $i, 0, 1, 48), "B" x 512, pack("VVVV", 0, 0, 1, 48), "\0" x 512;
  }' "$pairs" >"$rbk"
expected=$((517 + pairs * 2 * (16 + 512)))
[ "$(stat -c %s "$rbk")" -eq "$expected" ] || { echo "the rollback file is $(stat -c %s "$rbk") bytes, not $expected" >&2; exit 1; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

time_on() {
  local image=$1
  local hv=("$build/halvora" --yes --no-probe --config-dir "$work/config" --temp-dir "$work/state"
    --disk "$image")
  reset() { rm -f "$image"; truncate -s 64M "$image"; }
  reset
  out=$("${hv[@]}" rollback "Disk 0" "$rbk" 2>&1) || true
  grep -q "$pairs Repairs Successfully Rolled Back" <<<"$out" || {
    printf 'the rollback did not undo %s pairs:\n%s\n' "$pairs" "$(tail -n 3 <<<"$out")" >&2; exit 1; }
  cmp -s -n $((pairs * 512)) -i $((100 * 512)):0 "$image" <(head -c $((pairs * 512)) /dev/zero | tr '\0' B) || {
    echo 'the rollback did not give back every before-image' >&2; exit 1; }
  local t=()
  for _ in 1 2 3 4 5; do
    reset
    t0=$(now); "${hv[@]}" rollback "Disk 0" "$rbk" >/dev/null 2>&1 || true; t1=$(now)
    t+=("$(echo "$t1 - $t0" | bc -l)")
  done
  rm -f "$image"
  printf '%s\n' "${t[@]}" | median
}

on_disk=$(time_on "$work/disk.img")
printf 'halvora rollback, %s pairs, image on %s: %.3f s (median of 5)\n' "$pairs" \
  "$(df --output=fstype "$work" | tail -n 1)" "$on_disk"
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  shm=$(mktemp -d /dev/shm/halvora-bench.XXXXXX)
  in_memory=$(time_on "$shm/disk.img")
  rmdir "$shm"
  printf 'halvora rollback, %s pairs, image in /dev/shm: %.3f s (median of 5)\n' "$pairs" "$in_memory"
fi
