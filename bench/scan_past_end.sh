#!/usr/bin/env bash
# A boot scan and a repair of small disks whose tables claim far more sectors than the disk
# holds, with the damage that sends the scan searching: a 24 MiB disk whose FAT16 entry counts
# 0xFFFFFFFF sectors and whose first FAT sector is destroyed, and a 32 MiB disk whose NTFS
# logical drive's entry counts about 4.2 million sectors and whose $MFT record is broken. Every
# search ends at the disk's end, so each command should take about as long as on a sound disk;
# five runs each after a warm-up, medians. No peer reads these tables the same way; fsck.fat -n
# of the FAT16 volume is printed for scale.
# Usage: bench/scan_past_end.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$build/bench-past-end
mkdir -p "$work/config" "$work/state"
fat=$work/fat.img
ntfs=$work/ntfs.img
vol=$work/volume.tmp

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
put() { dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

if [ ! -s "$fat" ]; then
  rm -f "$fat"; truncate -s 24M "$fat"
  echo 'start=2048, size=45056, type=6' | sfdisk --no-reread --no-tell-kernel -q "$fat"
  rm -f "$vol"; truncate -s $((45056 * 512)) "$vol"
  mkfs.fat -F 16 -h 2048 "$vol" >/dev/null
  dd if="$vol" of="$fat" bs=512 seek=2048 conv=notrunc,sparse status=none
  le32 0xFFFFFFFF | put "$fat" $((446 + 12))
  reserved=$(od -An -tu2 -j $((2048 * 512 + 14)) -N2 "$fat" | tr -d ' ')
  dd if=/dev/zero of="$fat" bs=512 seek=$((2048 + reserved)) count=1 conv=notrunc status=none
fi

if [ ! -s "$ntfs" ]; then
  rm -f "$ntfs"; truncate -s 32M "$ntfs"
  printf 'label: dos\nstart=2048, type=5\nstart=4096, size=61440, type=7\n' |
    sfdisk --no-reread --no-tell-kernel -q "$ntfs"
  rm -f "$vol"; truncate -s $((61440 * 512)) "$vol"
  mkntfs -q -F -Q -p 4096 "$vol" >/dev/null 2>&1
  dd if="$vol" of="$ntfs" bs=512 seek=4096 conv=notrunc,sparse status=none
  # The logical drive's entry in the extended table at 2048 claims 4.2 million sectors.
  le32 4200000 | put "$ntfs" $((2048 * 512 + 446 + 12))
  # The $MFT record broken: its signature gone.
  mft=$(od -An -tu8 -j $((4096 * 512 + 48)) -N8 "$ntfs" | tr -d ' ')
  spc=$(od -An -tu1 -j $((4096 * 512 + 13)) -N1 "$ntfs" | tr -d ' ')
  printf 'XXXX' | put "$ntfs" $(((4096 + mft * spc) * 512))
fi
rm -f "$vol"

. bench/timing.sh

for image in "$fat" "$ntfs"; do
  hv=("$build/halvora" --no-probe --config-dir "$work/config" --temp-dir "$work/state" --disk "$image")
  cp --sparse=always "$image" "$image.repair"
  hr=("$build/halvora" --no-probe --config-dir "$work/config" --temp-dir "$work/state"
    --disk "$image.repair")
  s=$(time_of "${hv[@]}" --no scan "Disk 0")
  r=$(time_of "${hr[@]}" --yes repair "Disk 0" --no-rollback)
  printf '%s: halvora scan (boot) %.3f s, halvora repair --yes %.3f s (medians of 5)\n' \
    "$(basename "$image")" "$s" "$r"
  rm -f "$image.repair"
done

dd if="$fat" of="$vol" bs=512 skip=2048 count=45056 status=none
f=$(time_of fsck.fat -n "$vol")
printf 'fat.img: fsck.fat -n of the volume %.3f s (median of 5)\n' "$f"
rm -f "$vol"
