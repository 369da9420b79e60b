#!/usr/bin/env bash
# The partition list of a 4 GiB disk whose FAT32 partition was deleted from the table, with
# lost partitions detected automatically, against TestDisk's analysis of the same image,
# taking turns, five runs each after a warm-up of both.
# Usage: [MODE=search] bench/layout_vs_testdisk.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/testdisk_race.sh
build=${1:-build}
work=$build/bench-layout
image=$work/disk-4g.img
mkdir -p "$work/config" "$work/state" "$work/testdisk"

if [ ! -s "$image" ]; then
  # Sparse is enough: the layout reads the boot sectors and tables, not the data area.
  rm -f "$image"; truncate -s 4G "$image"
  sfdisk --no-reread --no-tell-kernel -q "$image" <<'TABLE'
label: dos
start=2048, size=1048576, type=c
start=1050624, size=2097152, type=7
start=3147776, size=1048576, type=6
TABLE
  place 2048 1048576 mkfs.fat -F 32 -n SYSTEM -h 2048
  place 1050624 2097152 mkntfs -F -f -q -s 512 -L DATA -p 1050624 -H 255 -S 63
  place 3147776 1048576 mkfs.fat -F 16 -n PHOTOS -h 3147776
  sfdisk --no-reread --no-tell-kernel -q --delete "$image" 1
fi

hv=("$build/halvora" --no-probe --config-dir "$work/config" --temp-dir "$work/state"
  --disk "$image")
"${hv[@]}" settings set auto_detect_lost on >/dev/null
# MODE=search: a whole Drive Diagnostics scan against TestDisk's deeper search instead.
mode=${MODE:-layout}
if [ "$mode" = search ]; then
  ours=("${hv[@]}" --no scan "Disk 0" --type diagnostics)
  testdisk_cmd=(testdisk /cmd "$(realpath "$image")" "partition_i386,analyze,search")
  ours_name="halvora scan --type diagnostics:"
  peer_name="testdisk partition_i386,analyze,search:"
  found='Deleted partition detected - Sector 2048'
else
  ours=("${hv[@]}" layout "Disk 0")
  testdisk_cmd=(testdisk /cmd "$(realpath "$image")" "partition_i386,analyze")
  ours_name="halvora layout, lost partitions on:"
  peer_name="testdisk partition_i386,analyze:"
  found='Lost/Deleted Partition'
fi
what=partition
testdisk_race
