#!/usr/bin/env bash
# A GUID partition table of 8,192 entries (a 1 MiB array, as sgdisk -S 8192 makes room for) on
# a 64 MiB disk, one sound partition and 8,191 entries lying past the last usable sector: a boot
# scan, which tells each entry once, and `repair --yes --select all`, which refuses each of those
# findings without writing. The table is read and parsed once for each; five runs each after a
# warm-up, medians. (sgdisk -v of this image takes over half a minute: it compares every pair
# of entries, so it is left out.)
# Usage: bench/gpt_8192.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$build/bench-gpt-8192
mkdir -p "$work/config" "$work/state"
image=$work/wide.img

if [ ! -s "$image" ]; then
  rm -f "$image"; truncate -s 64M "$image"
  sgdisk -S 8192 -n 1:0:+8M -t 1:0700 "$image" >/dev/null
  # Every free slot of both arrays gets an entry of one sector past the last usable one, each
  # further on; both CRCs are made again so that the table stays sound.
  python3 - "$image" <<'PY'
import struct, sys, zlib
with open(sys.argv[1], 'r+b') as f:
    sectors = f.seek(0, 2) // 512
    for at in (1, sectors - 1):
        f.seek(at * 512); h = bytearray(f.read(512))
        lba, count, size = struct.unpack_from('<QII', h, 72)
        last_usable = struct.unpack_from('<Q', h, 48)[0]
        f.seek(lba * 512); a = bytearray(f.read(count * size))
        for n in range(1, count):
            e = n * size
            a[e:e + 16] = a[0:16]
            a[e + 16:e + 32] = struct.pack('<QQ', n, 0x5EC7)
            struct.pack_into('<QQ', a, e + 32, last_usable + n, last_usable + n)
        f.seek(lba * 512); f.write(a)
        struct.pack_into('<I', h, 88, zlib.crc32(bytes(a)))
        struct.pack_into('<I', h, 16, 0)
        struct.pack_into('<I', h, 16, zlib.crc32(bytes(h[:struct.unpack_from('<I', h, 12)[0]])))
        f.seek(at * 512); f.write(h)
PY
fi

. bench/timing.sh

hv=("$build/halvora" --no-probe --config-dir "$work/config" --temp-dir "$work/state" --disk "$image")
s=$(time_of "${hv[@]}" --no scan "Disk 0" --type boot)
r=$(time_of "${hv[@]}" --yes repair "Disk 0" --type boot --select all --no-rollback)
printf 'halvora scan (boot) %.3f s, halvora repair --yes --select all %.3f s (medians of 5)\n' "$s" "$r"
