#!/usr/bin/env bash
# The lost-partition search of a 4 GiB GPT disk whose FAT32 basic-data entry was deleted
# (sgdisk -d, the slot zeroed): halvora's Lost Drive scan against TestDisk's search of the same
# image, taking turns, five runs each after a warm-up of both. MODE=layout times the partition
# list (lost partitions detected automatically) against TestDisk's analysis instead.
# Needs sgdisk, mkfs.fat, mkntfs and testdisk (Debian package testdisk).
# Usage: [MODE=layout] bench/gpt_search.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/testdisk_race.sh
build=${1:-build}
for tool in sgdisk mkfs.fat mkntfs testdisk bc; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (testdisk: apt-get install testdisk)" >&2
    exit 1
  fi
done
work=$build/bench-gpt
image=$work/gpt-4g.img
mkdir -p "$work/config" "$work/state" "$work/testdisk"

if [ ! -s "$image" ]; then
  # Sparse is enough: the search reads boot sectors and tables, not the data area.
  rm -f "$image"; truncate -s 4G "$image"
  sgdisk -n 1:2048:+100M -t 1:ef00 -n 2:206848:+1G -t 2:0700 -c 2:SYSTEM \
    -n 3:2304000:+2G -t 3:0700 -c 3:DATA -n 4:0:0 -t 4:8300 "$image" >/dev/null
  place 206848 2097152 mkfs.fat -F 32 -n SYSTEM -h 206848
  place 2304000 4194304 mkntfs -F -f -q -s 512 -L DATA -p 2304000 -H 255 -S 63
  sgdisk -d 2 "$image" >/dev/null
fi

hv=("$build/halvora" --no-probe --config-dir "$work/config" --temp-dir "$work/state"
  --disk "$image")
mode=${MODE:-search}
if [ "$mode" = layout ]; then
  "${hv[@]}" settings set auto_detect_lost on >/dev/null
  ours=("${hv[@]}" layout "Disk 0")
  testdisk_cmd=(testdisk /cmd "$(realpath "$image")" "partition_gpt,analyze")
  ours_name="halvora layout, lost partitions on:"
  peer_name="testdisk partition_gpt,analyze:"
  found='Lost/Deleted Partition'
else
  ours=("${hv[@]}" --no scan "Disk 0" --type lost)
  testdisk_cmd=(testdisk /cmd "$(realpath "$image")" "partition_gpt,analyze,search")
  ours_name="halvora scan --type lost:"
  peer_name="testdisk partition_gpt,analyze,search:"
  found='A lost volume has been detected at sector 206848'
fi
what=volume
testdisk_race
