#!/usr/bin/env bash
# The boot recovery disk in a real (emulated) machine: a damaged FAT disk is repaired with its
# rollback information kept on a boot disk, the machine boots from that boot disk, Kelvane is
# answered "1", Enter and "Y", and the hard disk must come back byte for byte as it was before
# the repair.
#
#   boot_disk_qemu.sh HALVORA [floppy|small-disk|large-disk]...
#
# floppy and large-disk keep a repair's rollback information (one pair); small-disk keeps an
# editor change of four sectors, so that KERNEL.SYS reads the rollback file across clusters.
#
# Each boot ends on its own: the test waits a bounded time for the last line of AUTOEXEC.BAT on
# COM1 and then stops the one qemu it started.
set -euo pipefail

halvora=$1
shift
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(floppy small-disk large-disk)
limit=${HALVORA_QEMU_SECONDS:-60}

qemu=$(command -v qemu-system-i386 || true)
if [ -z "$qemu" ]; then
  echo "qemu-system-i386 is missing (scripts/setup installs it)" >&2
  exit 1
fi

work=$(mktemp -d)
qemu_pid=
cleanup() {
  if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

export HALVORA_NO_PROBE=1
run_halvora() {
  "$halvora" --no-probe --config-dir "$work/config" --temp-dir "$work/state" "$@"
}

# Waits until COM1's log holds the text, or fails when the time is up or qemu has ended.
wait_for() {
  local text=$1 deadline=$((SECONDS + limit))
  while ! grep -qF -- "$text" "$work/com1.log" 2>/dev/null; do
    if ! kill -0 "$qemu_pid" 2>/dev/null; then
      echo "qemu ended before \"$text\" appeared on COM1" >&2
      return 1
    fi
    if [ $SECONDS -ge $deadline ]; then
      echo "\"$text\" did not appear on COM1 within ${limit}s" >&2
      return 1
    fi
    sleep 0.2
  done
}

# Boots qemu from the boot disk and answers Kelvane. COM1 and the monitor are qemu pipes
# ($work/com1.in carries keys to COM1, $work/com1.out its output; likewise $work/monitor). The
# floppy is answered on the keyboard (the monitor's sendkey, through the BIOS keyboard), the
# disk images over the serial line, so that both ways KERNEL.SYS reads keys are used.
boot() {
  local kind=$1 boot_disk=$2
  rm -f "$work"/com1.* "$work"/monitor.*
  mkfifo "$work/com1.in" "$work/com1.out" "$work/monitor.in" "$work/monitor.out"
  local drives
  if [ "$kind" = floppy ]; then
    drives=(-drive "file=$boot_disk,format=raw,if=floppy,index=0"
            -drive "file=$work/disk.img,format=raw,if=ide,index=0" -boot a)
  else
    drives=(-drive "file=$boot_disk,format=raw,if=ide,index=0"
            -drive "file=$work/disk.img,format=raw,if=ide,index=1" -boot c)
  fi
  timeout $((limit * 3)) "$qemu" -machine pc,accel=tcg -m 16 -display none -no-reboot \
    -serial "pipe:$work/com1" -monitor "pipe:$work/monitor" "${drives[@]}" &
  qemu_pid=$!
  cat "$work/com1.out" > "$work/com1.log" &
  cat "$work/monitor.out" > "$work/monitor.log" &
  # Read-write opens of the pipes never block, whatever became of qemu.
  exec 7<> "$work/com1.in" 8<> "$work/monitor.in"

  wait_for "Selection: "
  if [ "$kind" = floppy ]; then
    printf 'sendkey 1\nsendkey ret\n' >&8
  else
    printf '1\r' >&7
  fi
  wait_for "(Y/N)"
  if [ "$kind" = floppy ]; then
    printf 'sendkey shift-y\n' >&8
  else
    printf 'Y' >&7
  fi
  wait_for "Please remove this boot disk and restart your computer"
  exec 7>&- 8>&-
  kill "$qemu_pid"
  wait "$qemu_pid" 2>/dev/null || true
  qemu_pid=
  wait
}

status=0
for kind in "${kinds[@]}"; do
  echo "== $kind"
  rm -rf "$work/config" "$work/state" "$work"/*.img
  # A FAT16 volume at sector 2048 of a 24 MiB disk, whose boot indicator is then broken.
  truncate -s 24M "$work/disk.img"
  echo 'start=2048, size=40960, type=6' | sfdisk -q "$work/disk.img"
  truncate -s $((40960 * 512)) "$work/volume.img"
  mkfs.fat -F 16 -h 2048 "$work/volume.img" > /dev/null
  dd if="$work/volume.img" of="$work/disk.img" bs=512 seek=2048 conv=notrunc status=none
  rm "$work/volume.img"
  printf '\x12' | dd of="$work/disk.img" bs=1 seek=446 conv=notrunc status=none
  cp "$work/disk.img" "$work/before.img"

  case $kind in
    floppy) truncate -s 1474560 "$work/boot.img" ;;     # 2,880 sectors
    small-disk) truncate -s 32M "$work/boot.img" ;;     # up to 2,597,152 sectors
    large-disk) truncate -s 2G "$work/boot.img" ;;      # past that
  esac
  attach=(--removable --disk "$work/boot.img" --disk "$work/disk.img" --yes)
  if [ "$kind" = small-disk ]; then
    run_halvora "${attach[@]}" edit "Disk 1" --sector 2048 --zero --boot-disk "$work/boot.img" \
      > "$work/change.log" 2>&1 || true
    undone="User disk edit at sector 2048 rolled back."
  else
    run_halvora "${attach[@]}" repair "Disk 1" --boot-disk "$work/boot.img" > "$work/change.log" 2>&1 || true
    undone="Repair for error 5 at sector 0 rolled back"
  fi
  if cmp -s "$work/disk.img" "$work/before.img"; then
    echo "$kind: the change left the disk as it was:" >&2
    cat "$work/change.log" >&2
    exit 1
  fi

  if ! boot "$kind" "$work/boot.img"; then
    echo "-- COM1:" >&2
    cat "$work/com1.log" >&2 || true
    exit 1
  fi
  tr -d '\r' < "$work/com1.log" | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' > "$work/com1.txt"
  cat "$work/com1.txt"
  if [ "$kind" = floppy ]; then disk=80; else disk=81; fi
  for line in "Found match on Physical Disk $disk at Sector 0" "$undone"; do
    if ! grep -qxF -- "$line" "$work/com1.txt"; then
      echo "$kind: COM1 lacks the line \"$line\"" >&2
      status=1
    fi
  done
  if cmp "$work/disk.img" "$work/before.img"; then
    echo "$kind: the disk is back as it was before the change"
  else
    echo "$kind: the disk differs from what it was before the change" >&2
    status=1
  fi
done
exit $status
