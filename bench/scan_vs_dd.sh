#!/usr/bin/env bash
# Drive Diagnostics of a 2 GiB non-sparse disk image holding one FAT32 partition, data area
# included, against dd bs=1M and a read-only badblocks over the same file, taking turns, five
# runs each after a warm-up of all three; then the peak memory of the scan.
# Usage: bench/scan_vs_dd.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$build/bench-scan
image=$work/disk-2g.img
mkdir -p "$work/config" "$work/state"

if [ ! -s "$image" ] || [ "$(stat -c %s "$image")" -ne $((2 << 30)) ]; then
  # Random bytes so that no layer can skip sparse or zero pages.
  head -c $((2 << 30)) /dev/urandom > "$image"
  sfdisk --no-reread --no-tell-kernel -q "$image" <<'TABLE'
label: dos
start=2048, size=4192256, type=c
TABLE
  # The file system is made in a file of its own over the partition's own bytes, so the data
  # area keeps its random contents, and copied back into its place.
  vol=$work/volume.tmp
  dd if="$image" of="$vol" bs=1M skip=1 count=2047 status=none
  mkfs.fat -F 32 -n DATA -h 2048 "$vol" >/dev/null 2>&1
  dd if="$vol" of="$image" bs=1M seek=1 conv=notrunc status=none
  rm -f "$vol"
fi

# --no: no question may stop the scan short of the data area.
ours=("$build/halvora" --no --no-probe --config-dir "$work/config" --temp-dir "$work/state"
  --disk "$image" scan "Disk 0" --type diagnostics)
dd_cmd=(dd if="$image" of=/dev/null bs=1M status=none)
badblocks_cmd=(badblocks -b 512 -c 128 "$image")

sectors=$(($(stat -c %s "$image") / 512))
report=$("${ours[@]}" 2>/dev/null) || true
if ! grep -q "Analysis complete - $sectors sectors analyzed." <<<"$report"; then
  printf 'the scan did not read the whole disk:\n%s\n' "$report" >&2
  exit 1
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }
run_ours() { "${ours[@]}" >/dev/null 2>&1 || true; }

run_ours; "${dd_cmd[@]}"; "${badblocks_cmd[@]}" >/dev/null 2>&1
ours_t=() dd_t=() bb_t=()
for _ in 1 2 3 4 5; do
  t0=$(now); run_ours; t1=$(now); "${dd_cmd[@]}"; t2=$(now)
  "${badblocks_cmd[@]}" >/dev/null 2>&1; t3=$(now)
  ours_t+=("$(echo "$t1 - $t0" | bc -l)")
  dd_t+=("$(echo "$t2 - $t1" | bc -l)")
  bb_t+=("$(echo "$t3 - $t2" | bc -l)")
done
o=$(printf '%s\n' "${ours_t[@]}" | median)
d=$(printf '%s\n' "${dd_t[@]}" | median)
b=$(printf '%s\n' "${bb_t[@]}" | median)
/usr/bin/time -f %M -o "$work/peak.txt" "${ours[@]}" >/dev/null 2>&1 || true
peak=$(tail -n 1 "$work/peak.txt")
printf 'halvora scan --type diagnostics: %.3f s (median of 5)\n' "$o"
printf 'dd bs=1M:                        %.3f s (median of 5)\n' "$d"
printf 'badblocks -b 512 -c 128:         %.3f s (median of 5)\n' "$b"
printf 'ratio to dd: %.2f, ratio to badblocks: %.2f\n' \
  "$(echo "$o / $d" | bc -l)" "$(echo "$o / $b" | bc -l)"
printf 'peak memory of the scan: %d KiB (%.1f MiB)\n' "$peak" "$(echo "$peak / 1024" | bc -l)"
