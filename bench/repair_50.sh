#!/usr/bin/env bash
# Automated Recovery of a disk with 50 repairable errors, every change saved in a rollback
# file, then the rollback of that file; five runs each after a warm-up, the image restored from
# its pristine copy before every repair. The errors: FAT16 logical partitions behind extended
# boot records whose own entry has a bad state flag (the scan reaches every one), and the
# first 19 of them sharing one volume serial number.
# Usage: bench/repair_50.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$build/bench-repair
pristine=$work/disk-pristine.img
image=$work/disk.img
rollback=$work/repair.rbk
count=50
mkdir -p "$work/config" "$work/state"

if [ ! -s "$pristine" ]; then
  rm -f "$pristine"; truncate -s 1G "$pristine"
  # Logical partition i has its boot record at 2048 + i*18432 and its data 2048 sectors on.
  {
    echo 'label: dos'
    echo 'start=2048, size=1000000, type=5'
    for i in $(seq 0 $((count - 1))); do
      echo "start=$((2048 + i * 18432 + 2048)), size=16384, type=6"
    done
  } | sfdisk --no-reread --no-tell-kernel -q "$pristine"
  vol=$work/volume.tmp
  for i in $(seq 0 $((count - 1))); do
    first=$((2048 + i * 18432 + 2048))
    rm -f "$vol"; truncate -s $((16384 * 512)) "$vol"
    serial=$(printf '%08X' $((0x4A000000 + i)))
    if [ "$i" -lt 19 ]; then serial=4A0000FF; fi
    mkfs.fat -F 16 -s 2 -n "VOL$i" -i "$serial" -h "$first" "$vol" >/dev/null 2>&1
    dd if="$vol" of="$pristine" bs=512 seek="$first" conv=notrunc,sparse status=none
    # The state flag of the boot record's own entry: neither 0x00 nor 0x80.
    printf '\x12' | dd of="$pristine" bs=1 seek=$(((2048 + i * 18432) * 512 + 446)) \
      conv=notrunc status=none
  done
  rm -f "$vol"
fi

hv=("$build/halvora" --yes --no-probe --config-dir "$work/config" --temp-dir "$work/state"
  --disk "$image")
restore() { cp --sparse=always "$pristine" "$image"; rm -f "$rollback"; }
repair_cmd=("${hv[@]}" repair "Disk 0" --select all --rollback "$rollback")
rollback_cmd=("${hv[@]}" rollback "Disk 0" "$rollback")

restore
report=$("${hv[@]/--yes/--no}" scan "Disk 0" 2>&1) || true
found=$(sed -n 's/.*: \([0-9]*\) repairable errors have been detected\..*/\1/p' <<<"$report" | head -n 1)
found=${found:-0}
printf 'repairable errors found by halvora scan: %s (boot records made: %s)\n' "$found" "$count"
[ "$found" -gt 0 ] || { echo 'the scan found nothing to repair' >&2; exit 1; }
out=$("${repair_cmd[@]}" 2>&1) || true
grep -q "$found errors have been recovered." <<<"$out" || {
  printf 'the repair did not recover %s errors:\n%s\n' "$found" "$out" >&2; exit 1; }
out=$("${rollback_cmd[@]}" 2>&1) || true
grep -q "$found Repairs Successfully Rolled Back" <<<"$out" || {
  printf 'the rollback did not undo %s repairs:\n%s\n' "$found" "$out" >&2; exit 1; }
cmp -s "$image" "$pristine" || { echo 'the rollback did not restore the image' >&2; exit 1; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

repair_t=() rollback_t=()
for _ in 1 2 3 4 5; do
  restore
  t0=$(now); "${repair_cmd[@]}" >/dev/null 2>&1 || true; t1=$(now)
  "${rollback_cmd[@]}" >/dev/null 2>&1 || true; t2=$(now)
  repair_t+=("$(echo "$t1 - $t0" | bc -l)")
  rollback_t+=("$(echo "$t2 - $t1" | bc -l)")
done
r=$(printf '%s\n' "${repair_t[@]}" | median)
b=$(printf '%s\n' "${rollback_t[@]}" | median)
printf 'halvora repair --select all --rollback, %s errors: %.3f s (median of 5)\n' "$found" "$r"
printf 'halvora rollback, %s repairs:                      %.3f s (median of 5)\n' "$found" "$b"
