# Sourced by the benchmarks that race TestDisk, before they build their image.
#
# place FIRST SECTORS COMMAND...: makes a file system with COMMAND in a separate sparse file of
# SECTORS sectors and copies it into $image at FIRST (holes kept), as no tool writes one into
# an image at an offset by itself.
#
# testdisk_race: the caller sets ours (the halvora command as an array), testdisk_cmd
# (TestDisk's), ours_name and peer_name (the row labels), found (a text halvora must print, so
# a race is never won by finding nothing), what (what found stands for), and work (a folder with
# a testdisk/ subfolder). Both run in turns, five runs each after a warm-up of both; the
# medians and their ratio are printed.

place() {
  local first=$1 sectors=$2; shift 2
  local vol=$work/volume.tmp
  rm -f "$vol"; truncate -s $((sectors * 512)) "$vol"
  "$@" "$vol" >/dev/null 2>&1
  dd if="$vol" of="$image" bs=1M oflag=seek_bytes seek=$((first * 512)) conv=notrunc,sparse \
    status=none
  rm -f "$vol"
}

testdisk_race() {
  # TestDisk leaves testdisk.log in the folder it runs in.
  run_testdisk() { (cd "$work/testdisk" && "${testdisk_cmd[@]}" >/dev/null 2>&1); }

  listing=$("${ours[@]}" 2>&1 || true)
  if ! grep -q "$found" <<<"$listing"; then
    printf 'halvora did not find the deleted FAT32 %s:\n%s\n' "$what" "$listing" >&2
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
  printf '%-42s %.3f s (median of 5)\n' "$ours_name" "$o" "$peer_name" "$t"
  printf 'ratio: %.3f\n' "$(echo "$o / $t" | bc -l)"
}
