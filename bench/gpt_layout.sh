#!/usr/bin/env bash
# The partition list of a 4 GiB GPT disk (EFI System FAT32, basic-data FAT32 and NTFS, Linux
# filesystem) against TestDisk's analysis of the same image, taking turns, five runs each after
# a warm-up of both. Needs sgdisk, mkfs.fat, mkntfs and TestDisk (Debian: apt install gdisk
# dosfstools ntfs-3g testdisk).
# Usage: bench/gpt_layout.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$build/bench-gpt-layout
image=$work/gpt-4g.img
mkdir -p "$work/config" "$work/state" "$work/testdisk"
command -v testdisk >/dev/null || { echo "testdisk is missing (apt install testdisk)" >&2; exit 1; }

if [ ! -s "$image" ]; then
  # Sparse is enough: the layout reads the headers, the entries and the boot sectors.
  rm -f "$image"; truncate -s 4G "$image"
  sgdisk -n 1:2048:+512M -t 1:ef00 -c 1:"EFI system partition" \
         -n 2:0:+1G -t 2:0700 -c 2:DATA -n 3:0:+1G -t 3:0700 -c 3:WINDOWS \
         -n 4:0:0 -t 4:8300 -c 4:linux "$image" >/dev/null
  place() {  # first_sector sectors command...
    local first=$1 sectors=$2; shift 2
    local vol=$work/volume.tmp
    rm -f "$vol"; truncate -s $((sectors * 512)) "$vol"
    "$@" "$vol" >/dev/null 2>&1
    dd if="$vol" of="$image" bs=1M oflag=seek_bytes seek=$((first * 512)) conv=notrunc,sparse \
      status=none
    rm -f "$vol"
  }
  place 2048 1048576 mkfs.fat -F 32 -n EFI -h 2048
  place 1050624 2097152 mkfs.fat -F 32 -n DATA -h 1050624
  place 3147776 2097152 mkntfs -F -f -q -s 512 -L WINDOWS -p 3147776 -H 255 -S 63
fi

hv=("$build/halvora" --no-probe --config-dir "$work/config" --temp-dir "$work/state"
  --disk "$image")
ours=("${hv[@]}" layout "Disk 0")
testdisk_cmd=(testdisk /cmd "$(realpath "$image")" "partition_gpt,analyze")
# TestDisk leaves testdisk.log in the folder it runs in.
run_testdisk() { (cd "$work/testdisk" && "${testdisk_cmd[@]}" >/dev/null 2>&1); }

listing=$("${ours[@]}" 2>&1 || true)
if ! grep -q 'WINDOWS (Microsoft basic data)' <<<"$listing"; then
  printf 'halvora did not list the GPT partitions:\n%s\n' "$listing" >&2
  exit 1
fi

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

"${ours[@]}" >/dev/null 2>&1 || true; run_testdisk
ours_t=() td_t=()
for _ in 1 2 3 4 5; do
  t0=$(now); "${ours[@]}" >/dev/null 2>&1 || true; t1=$(now); run_testdisk; t2=$(now)
  ours_t+=("$(echo "$t1 - $t0" | bc -l)")
  td_t+=("$(echo "$t2 - $t1" | bc -l)")
done
o=$(printf '%s\n' "${ours_t[@]}" | median)
t=$(printf '%s\n' "${td_t[@]}" | median)
printf '%-42s %.3f s (median of 5)\n' "halvora layout (GPT):" "$o" "testdisk partition_gpt,analyze:" "$t"
printf 'ratio: %.3f\n' "$(echo "$o / $t" | bc -l)"
